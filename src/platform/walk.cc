// Walking a DOS path: the drive letter, the components under the Shift_JIS rule, the
// judging of every name on the way, and the walk itself, which both hosts make through
// the primitives of primitives.h (section 10): each name is looked up as its DOS entry
// in the directory the walk stands in, and a name the listing does not hold but the
// host reaches is never taken for a free one.
#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

bool has_drive_letter(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0]);
}

bool next_component(std::string_view text, std::size_t* pos, PathComponent* c) {
    std::size_t i = *pos;
    while (i < text.size() && is_separator(text[i]))
        ++i;
    if (i >= text.size()) return false;
    c->at = i;
    while (i < text.size() && !is_separator(text[i]))
        i += char_width(text, i);
    c->size = i - c->at;
    std::size_t j = i;
    while (j < text.size() && is_separator(text[j]))
        ++j;
    c->last = j >= text.size();
    c->trailing_separator = c->last && j > i;
    *pos = i;
    return true;
}

bool only_dots(std::string_view name) {
    return name.find_first_not_of('.') == name.npos;
}

Step judge_step(std::string_view* name) {
    if (*name == ".") return Step::kHere;
    if (*name == "..") return Step::kUp;
    std::string_view n = *name;
    if (!n.empty() && n.back() == '.') n.remove_suffix(1);
    if (only_dots(n) || n.size() > kLongestComponent) return Step::kNoName;
    *name = n;
    if (has_wildcard(n)) return Step::kWildcard;
    return is_dos_name(n) ? Step::kName : Step::kOutsideView;
}

int dos_is_view_path(const char* path) {
    std::string_view text(path);
    names_for_drive(has_drive_letter(text) ? text[0] : '\0');
    if (text.size() >= 2 && text[1] == ':') text.remove_prefix(2);
    std::size_t pos = 0;
    PathComponent c;
    while (next_component(text, &pos, &c)) {
        std::string_view name = text.substr(c.at, c.size);
        Step step = judge_step(&name);
        if (step == Step::kHere || step == Step::kUp) continue;
        // An 8.3 name has at most 12 bytes; its host form fits three times over.
        std::array<char, 64> host{};
        std::size_t len = 0;
        if (step != Step::kName || is_device_name(name) ||
            !name_to_host(name, host.data(), host.size(), &len))
            return 0;
    }
    return 1;
}

bool final_name_in_view(std::string_view path, PathComponent* last, std::string_view* name) {
    std::size_t pos = has_drive_letter(path) ? 2 : 0;
    PathComponent c;
    bool any = false;
    while (next_component(path, &pos, &c))
        any = true;
    if (!any) return false;
    std::string_view n = path.substr(c.at, c.size);
    if (judge_step(&n) != Step::kName) return false;
    *last = c;
    *name = n;
    return true;
}

namespace {

constexpr int kNotHeld = 1;
constexpr const char* kNoSuchDirectory = "No such directory";
constexpr const char* kNotTheDosEntry = "Not the DOS entry of its name";

// The walk ends at its final component.
int end_at(Resolved* r, const PathComponent& c, std::string_view name, WalkEnd end) {
    host_walk_finish(r, name, end, c.trailing_separator);
    if (end == WalkEnd::kFound && c.trailing_separator && !host_walk_leads_to_directory(*r)) {
        return dos_fail(kDosPathNotFound, "Not a directory");
    }
    return 0;
}

WalkEnd end_of(Looked got) {
    if (got == Looked::kEntry) return WalkEnd::kFound;
    return got == Looked::kOutsideView ? WalkEnd::kOutsideView : WalkEnd::kMissing;
}

// A path whose directory part is held for the run is looked up there at once: no walk
// from the root, and the name is looked for in the very directory first reached.
int walk_from_held(std::string_view path, Resolved* r) {
    PathComponent c;
    std::string_view name;
    if (!final_name_in_view(path, &c, &name) || !host_walk_held(path.substr(0, c.at), r)) {
        return kNotHeld;
    }
    Looked got = host_walk_look_up(r, name, true, true);
    if (got == Looked::kHeldGone) return kNotHeld;
    if (got == Looked::kFailed || got == Looked::kDirectoryFailed) return -1;
    return end_at(r, c, name, end_of(got));
}

// Where a walk starts: *text the DOS text it walks (after the drive letter), *key_at
// where that text starts in the DOS path the held directories are known by. A host
// that keeps no current directory of its own walks the DOS current directory's names
// first, written into whole.
int start(std::string_view path, Resolved* r, std::array<char, 3 * kPathSize>* whole,
          std::string_view* text, std::string_view* keyed, std::size_t* key_at) {
    const bool lettered = has_drive_letter(path);
    const char drive = lettered ? ascii_upper(path[0]) : dos_current_drive();
    std::string_view rest = lettered ? path.substr(2) : path;
    const bool from_root = !rest.empty() && is_separator(rest[0]);
    if (drive == 0) {
        return dos_fail(kDosPathNotFound, from_root ? "No current drive" : "No current directory");
    }
    if (!drive_mapped(drive)) return dos_fail(kDosInvalidDrive, "Invalid drive");
    int started = host_walk_start(r, drive, from_root);
    if (started < 0) return -1;
    *text = rest;
    *keyed = path;
    *key_at = path.size() - rest.size();
    if (started == 1) return 0;
    const char there[] = {drive, ':', '\\', '\0'};
    copy_text(*whole, there);
    std::array<char, 3 * kPathSize> cwd{};
    if (drive == dos_current_drive() && dos_current_directory(cwd.data(), cwd.size()) == 0) {
        copy_text(*whole, cwd.data());
        add_separator(*whole);
    }
    if (!append_text(*whole, rest)) return dos_fail(kDosPathNotFound, "The path is too long");
    *keyed = std::string_view(whole->data());
    *text = keyed->substr(2);
    *key_at = 2;
    return 0;
}

// The walk from the drive's root or current directory, one component at a time.
// *unlisted: it ended at a directory's name the host reaches but the listing does not
// hold.
int walk_from_start(std::string_view path, Resolved* r, bool* unlisted) {
    std::array<char, 3 * kPathSize> whole{};
    std::string_view text;
    std::string_view keyed;
    std::size_t key_at = 0;
    if (start(path, r, &whole, &text, &keyed, &key_at) != 0) return -1;
    std::size_t pos = 0;
    PathComponent c;
    while (next_component(text, &pos, &c)) {
        std::string_view name = text.substr(c.at, c.size);
        const Step step = judge_step(&name);
        if (step != Step::kName && host_walk_settle(r) != 0) return -1;
        if (step == Step::kHere) continue;
        if (step == Step::kUp) {
            if (host_walk_up(r) != 0) return -1;
            continue;
        }
        if (step == Step::kNoName) {
            return dos_fail(c.last ? kDosFileNotFound : kDosPathNotFound, "Invalid name");
        }
        const std::string_view key = keyed.substr(0, key_at + c.at);
        if (step == Step::kWildcard) {
            if (!c.last) return dos_fail(kDosPathNotFound, "Wildcard in a directory name");
            host_walk_hold(key, *r);
            return end_at(r, c, name, WalkEnd::kWildcard);
        }
        // A directory whose name is no DOS name is outside the view, as its files are.
        if (step == Step::kOutsideView && !c.last) {
            return dos_fail(kDosPathNotFound, "Not a DOS directory name");
        }
        Looked got = host_walk_look_up(r, name, step == Step::kName, c.last);
        if (got == Looked::kMissing && !c.last && host_walk_reaches(r)) {
            // A directory another process made a moment ago is reached before the
            // listing has read of it: read again, the listing decides.
            host_walk_back(r);
            got = host_walk_look_up(r, name, true, false);
        }
        if (got == Looked::kEntry && !c.last) {
            if (host_walk_enter(r) != 0) return -1;
            continue;
        }
        if (got == Looked::kDirectoryFailed || host_walk_settle(r) != 0) return -1;
        if (c.last) {
            host_walk_hold(key, *r);
            return got == Looked::kFailed ? -1 : end_at(r, c, name, end_of(got));
        }
        if (got == Looked::kFailed) return -1;
        if (host_walk_reaches(r)) {
            *unlisted = true;
            return dos_fail(kDosPathNotFound, kNotTheDosEntry);
        }
        return dos_fail(kDosPathNotFound, kNoSuchDirectory);
    }
    if (host_walk_settle(r) != 0) return -1;
    return host_walk_whole_directory(r);
}

int walk(std::string_view path, Resolved* r, bool* unlisted) {
    names_for_drive(has_drive_letter(path) ? path[0] : '\0');
    int held = walk_from_held(path, r);
    if (held != kNotHeld) return held;
    return walk_from_start(path, r, unlisted);
}

}  // namespace

int resolve_path(std::string_view dos_path, Resolved* r) {
    bool unlisted = false;
    return walk(dos_path, r, &unlisted);
}

int dos_is_unlisted(const char* path) {
    Resolved* r = host_walk_record();
    // A file another process made a moment ago is reached before the listing has read
    // of it: read again, the listing decides.
    for (int look = 0; look < 2; ++look) {
        bool unlisted = false;
        if (walk(path, r, &unlisted) != 0) return unlisted ? 1 : 0;
        EntryFacts f = host_facts(*r);
        if (f.found || f.whole_dir || f.wildcard || f.name.empty() || !host_walk_reaches(r)) {
            return 0;
        }
    }
    return 1;
}

int dos_outside_view(const char* path) {
    std::string_view text(path);
    std::size_t cut = file_name_part(path);
    std::string_view name = text.substr(cut);
    if (name.empty() || has_wildcard(name) || dos_is_view_path(path) != 0) return 0;
    return host_directory_holds(text.substr(0, cut), name) ? 1 : 0;
}

}  // namespace tavi
