// The plan of a dry run: what each move would leave where, so that a later file's
// questions (is this name taken? is this directory there? how old is that file?)
// get the answers the real run would get at that point, while nothing on disk
// changes.
//
//   1. one spelling per path
//   2. the plan
#include <array>
#include <cstring>

#include "move/move.h"

namespace tavi {

namespace {

// ---- 1. one spelling per path ----------------------------------------------------

// Room for a path with the current directory in front of it.
constexpr std::size_t kKeySize = kPathKeySize;
using Key = PathKey;
constexpr std::size_t kMaxDepth = kKeySize / 2;

// Builds the key of a path: its drive, then each component after a '\', in capitals
// (second bytes of double-byte characters as they are) with final dots dropped, "."
// and ".." resolved. Components are split under the Shift_JIS rule.
struct KeyBuilder {
    Key key{};
    std::size_t used = 0;
    std::array<std::size_t, kMaxDepth> starts{};
    std::size_t depth = 0;
    bool ok = true;

    void put(char c) {
        if (used + 1 >= key.size()) {
            ok = false;
            return;
        }
        key[used++] = c;
        key[used] = '\0';
    }

    void component(std::string_view name) {
        while (!name.empty() && name.back() == '.' && !is_dot_entry(name)) {
            name.remove_suffix(1);
        }
        if (name.empty() || name == ".") return;
        if (name == "..") {
            if (depth > 0) used = starts[--depth];
            key[used] = '\0';
            return;
        }
        if (depth == starts.size()) {
            ok = false;
            return;
        }
        starts[depth++] = used;
        put('\\');
        for (std::size_t i = 0; i < name.size(); i += char_width(name, i)) {
            put(ascii_upper(name[i]));
            if (char_width(name, i) == 2) put(name[i + 1]);
        }
    }

    // Every component of text, split at '\' and '/' outside double-byte characters.
    void components(std::string_view text) {
        std::size_t begin = 0;
        for (std::size_t i = 0; i <= text.size();) {
            if (i == text.size() || is_separator(text[i])) {
                component(text.substr(begin, i - begin));
                begin = ++i;
                continue;
            }
            i += char_width(text, i);
        }
    }
};

// False when the path cannot be written as one spelling (no current drive for it).
bool make_key(const char* path, Key* out) {
    KeyBuilder b;
    std::string_view text(path);
    char drive = dos_current_drive();
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
        drive = ascii_upper(text[0]);
        text.remove_prefix(2);
    }
    if (drive == 0) return false;
    b.put(drive);
    b.put(':');
    // A path without a root starts at the current directory, which only the current
    // drive has; every other drive's current directory is its root.
    if (text.empty() || !is_separator(text[0])) {
        std::array<char, kKeySize> cwd{};
        if (drive == dos_current_drive() && dos_current_directory(cwd.data(), cwd.size()) == 0) {
            b.components(std::string_view(cwd.data()).substr(2));
        }
    }
    b.components(text);
    if (!b.ok) return false;
    *out = b.key;
    return true;
}

}  // namespace

bool path_key(const char* path, PathKey* key) {
    return make_key(path, key);
}

namespace {

// ---- 2. the plan -----------------------------------------------------------------

struct PlanEntry {
    Key key{};
    bool present = false;
    unsigned attribute = 0;
    std::uint32_t stamp = 0;
};

// Each listed file adds at most its source, its destination and one directory.
constexpr std::size_t kPlanEntries = 3 * 96 + 8;
std::array<PlanEntry, kPlanEntries> g_plan{};
std::size_t g_plan_used = 0;
bool g_planning = false;

PlanEntry* find(const Key& key) {
    for (std::size_t i = 0; i < g_plan_used; ++i) {
        if (std::strcmp(g_plan[i].key.data(), key.data()) == 0) return &g_plan[i];
    }
    return nullptr;
}

// The entry for path, made when it is new; nullptr when the path has no key or the
// plan is full (the answers then come from the disk).
PlanEntry* entry_for(const char* path) {
    Key key{};
    if (!make_key(path, &key)) return nullptr;
    if (PlanEntry* e = find(key)) return e;
    if (g_plan_used == g_plan.size()) return nullptr;
    PlanEntry& e = g_plan[g_plan_used++];
    e = PlanEntry{};
    e.key = key;
    return &e;
}

// True when a present entry lies below the directory key.
bool holds_planned_entry(const Key& key) {
    const std::size_t n = std::strlen(key.data());
    for (std::size_t i = 0; i < g_plan_used; ++i) {
        const PlanEntry& e = g_plan[i];
        if (e.present && std::strncmp(e.key.data(), key.data(), n) == 0 && e.key[n] == '\\') {
            return true;
        }
    }
    return false;
}

}  // namespace

void plan_begin() {
    g_planning = true;
    g_plan_used = 0;
}

bool planning() {
    return g_planning;
}

Planned plan_state(const char* path, unsigned* attribute, std::uint32_t* stamp) {
    Key key{};
    if (!g_planning || !make_key(path, &key)) return Planned::kSilent;
    if (const PlanEntry* e = find(key)) {
        *attribute = e->attribute;
        *stamp = e->stamp;
        return e->present ? Planned::kThere : Planned::kGone;
    }
    if (holds_planned_entry(key)) {
        *attribute = kAttrDirectory;
        *stamp = 0;
        return Planned::kThere;
    }
    return Planned::kSilent;
}

void plan_directory(const char* path) {
    PlanEntry* e = entry_for(path);
    if (e == nullptr) return;
    e->present = true;
    e->attribute = kAttrDirectory;
    e->stamp = 0;
}

void plan_move(const char* source, const char* destination, unsigned word, std::uint32_t stamp) {
    if (PlanEntry* from = entry_for(source)) {
        from->present = false;
    }
    if (PlanEntry* to = entry_for(destination)) {
        to->present = true;
        to->attribute = word;
        to->stamp = stamp;
    }
}

bool plan_same_path(const char* a, const char* b) {
    Key ka{};
    Key kb{};
    return make_key(a, &ka) && make_key(b, &kb) && std::strcmp(ka.data(), kb.data()) == 0;
}

}  // namespace tavi
