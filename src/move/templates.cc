// Destination name templates (*.BAK over README.TXT gives README.BAK) and the
// making of destination directories with their missing parents.
#include <cstddef>
#include <cstring>

#include "move/move.h"

namespace tavi {

namespace {

// Where the output stands in the 8.3 layout.
constexpr int kBaseFull = static_cast<int>(kBaseNameLength);        // the base name is full
constexpr int kExtensionStart = kBaseFull + 1;                      // a dot starts the extension
constexpr int kNameComplete = static_cast<int>(kLongestEntryName);  // the extension is full

// The mapping in progress: template, source name and output, each with its position.
struct Mapping {
    const char* templ = nullptr;
    const char* source = nullptr;
    char* out = nullptr;
    std::size_t size = 0;
    std::size_t written = 0;
    int count = 0;
    bool overflow = false;
    bool ended = false;
};

void put(Mapping& m, char c) {
    if (m.written + 1 >= m.size) {
        m.overflow = true;
        return;
    }
    m.out[m.written++] = c;
}

void map_dot(Mapping& m) {
    m.count = kExtensionStart;
    while (*m.source != '\0' && *m.source != '.')
        ++m.source;
    if (*m.source == '.') ++m.source;
    put(m, '.');
}

void map_question(Mapping& m) {
    if (m.count == kBaseFull) return;
    if (*m.source == '\0') {
        // A ? that finds the source exhausted ends the name here.
        m.ended = true;
        return;
    }
    put(m, *m.source++);
    ++m.count;
}

void map_star(Mapping& m) {
    while (m.count != kBaseFull && m.count < kNameComplete && *m.source != '\0' &&
           *m.source != '.') {
        put(m, *m.source++);
        ++m.count;
    }
}

void map_literal(Mapping& m, char c) {
    if (m.count == kBaseFull) return;
    put(m, c);
    ++m.count;
}

// Plain byte search for the last backslash that is not the second byte of a
// double-byte character; nullptr when there is none. Cutting inside a character
// would make a stray directory named after half of it.
char* last_backslash(char* path) {
    char* found = nullptr;
    for (const char* p = path; *p != '\0'; p = next_char(p)) {
        if (*p == '\\') found = path + (p - path);
    }
    return found;
}

// Makes path, its missing parents first; true when the directory was made here.
// Each missing directory is asked for at most twice: once to learn that its parent
// is missing, once after the parent was made. A parent that could not be made, or
// no backslash left to cut at, ends the attempt silently.
// Each level cuts one backslash off the path, which bounds the depth.
// NOLINTNEXTLINE(misc-no-recursion)
bool make_tree(char* path) {
    if (dos_make_directory(path) == 0) return true;
    if (error_number_from_dos(dos_error()) != kErrNotFound) return false;
    char* cut = last_backslash(path);
    if (cut == nullptr || cut == path) return false;
    *cut = '\0';
    // A parent that is there after all (a file, say) leaves the reason to the
    // directory's own attempt; one that could not be made keeps its own.
    unsigned attribute = 0;
    bool parent_there = make_tree(path) || dos_get_attributes(path, &attribute) == 0;
    *cut = '\\';
    if (!parent_there) return false;
    return dos_make_directory(path) == 0;
}

// The second byte of a double-byte character is never a wildcard: 0x81 0x5B is the
// long vowel mark of katakana names, not a '['.
bool holds_wildcard_or_bracket(const char* path) {
    for (const char* p = path; *p != '\0'; p = next_char(p)) {
        if (*p == '*' || *p == '?' || *p == '[') return true;
    }
    return false;
}

// A drive, a root or nothing at all ("C:", "C:\\", "\\", ""): there is nothing to make.
// Relative directories of any length, "X\\" too, are made.
bool names_root(const char* path) {
    const char* p = path;
    if (p[0] != '\0' && p[1] == ':') p += 2;
    while (*p == '\\' || *p == '/')
        ++p;
    return *p == '\0';
}

// A dry run makes nothing: a directory that is not there (on disk or in the plan)
// is recorded as made.
void plan_missing_directory(const char* path) {
    PathText directory{};
    std::string_view text(path);
    if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
    if (!copy_text(directory, text)) return;
    unsigned attribute = 0;
    std::uint32_t stamp = 0;
    const Planned planned = plan_state(directory.data(), &attribute, &stamp);
    if (planned == Planned::kThere) return;
    if (planned == Planned::kSilent && dos_get_attributes(directory.data(), &attribute) == 0) {
        return;
    }
    plan_directory(directory.data());
}

// A directory that could not be made, unless an entry holds its name (the directory
// itself, a link to one, or a file the transfer then reports): the reason the system
// gave, so that the failed transfer that follows is understood.
void report_unmade(const char* path) {
    std::array<char, 256> reason{};
    copy_text(reason, dos_reason());  // the attribute read below replaces it
    unsigned attribute = 0;
    if (dos_get_attributes(path, &attribute) == 0) return;
    dos_err("Can't make directory ");
    dos_err(path);
    dos_err(": ");
    dos_err(reason.data());
    dos_err("\n");
}

}  // namespace

bool apply_name_template(char* out, std::size_t size, const char* templ, const char* source_name) {
    if (size == 0) return false;
    Mapping m{templ, source_name, out, size};
    for (; *m.templ != '\0' && m.count < kNameComplete && !m.ended && !m.overflow; ++m.templ) {
        switch (*m.templ) {
            case '.':
                map_dot(m);
                break;
            case '?':
                map_question(m);
                break;
            case '*':
                map_star(m);
                break;
            default:
                map_literal(m, *m.templ);
                break;
        }
    }
    if (m.overflow) {
        // A template with several dots can spell more than the buffer holds; a cut
        // name could send the file to another name, so the mapping is refused.
        out[0] = '\0';
        return false;
    }
    out[m.written] = '\0';
    return true;
}

void check_directory(const char* path, bool explain) {
    if (!holds_wildcard_or_bracket(path)) return;
    group_commit();
    dos_err("Can't make such directory.\n");
    if (explain) {
        dos_err("tavi: the directory was ");
        dos_err(path);
        dos_err(" (it holds *, ? or [); no later file was handled.\n");
    }
    dos_exit(1);
}

void make_directory(char* path, bool explain) {
    check_directory(path, explain);
    // Every file of a run has the same destination directory: it is made (or found
    // there) once, not asked about again for each file, until the layer drops what it
    // knows (the drives mapped anew, a wait for a key).
    if (dos_directory_noted(path)) return;
    dos_note_directory(path);
    // A name outside the view is never made; the per-file move says so.
    if (names_root(path) || dos_is_view_path(path) == 0 || dos_is_unlisted(path) != 0) return;
    if (planning()) {
        plan_missing_directory(path);
        return;
    }
    std::size_t length = std::strlen(path);
    char* last = last_backslash(path);
    bool cut = last == path + length - 1;
    if (cut) *last = '\0';
    if (!make_tree(path)) report_unmade(path);
    if (cut) *last = '\\';
}

}  // namespace tavi
