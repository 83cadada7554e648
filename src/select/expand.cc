// Source list expansion: lists the directory of one completed source pattern and
// keeps the full names of the files whose names the matcher accepts.
#include <cstring>
#include <string_view>

#include "common/common.h"
#include "platform/dos.h"
#include "select/select.h"

namespace tavi {

namespace {

// Ordinary and read-only files and subdirectories; hidden and system files stay out.
constexpr unsigned kListingMask = kAttrReadOnly | kAttrDirectory;

// The entry's name as the matcher sees it: a name without "." gets one appended.
bool matches(const char* name_pattern, std::string_view entry) {
    std::array<char, kLongestEntryName + 2> text{};
    if (!copy_text(text, entry)) return false;
    if (entry.find('.') == std::string_view::npos && !append_text(text, ".")) return false;
    return match_name(name_pattern, text.data());
}

// The matcher as the listing's test, asked before an entry is examined: a name it
// would refuse, or a dot entry, which no source list holds, costs no look at the
// entry (context: the name pattern).
bool pattern_keeps(std::string_view entry, const void* context) {
    return !is_dot_entry(entry) && matches(static_cast<const char*>(context), entry);
}

// A copy of directory + entry in dynamic memory, or nullptr when memory is short.
char* copy_full_name(std::string_view directory, std::string_view entry) {
    const std::size_t size = directory.size() + entry.size() + 1;
    char* copy = static_cast<char*>(dos_alloc(size));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, directory.data(), directory.size());
    std::memcpy(copy + directory.size(), entry.data(), entry.size());
    copy[size - 1] = '\0';
    return copy;
}

}  // namespace

bool directory_part(char* out, std::size_t size, const char* path) {
    // Under the Shift_JIS rule, as the platform splits paths: a second byte 0x5C taken
    // for a separator would list one directory and name its files in another.
    return copy_text(out, size, std::string_view(path, file_name_part(path)));
}

namespace {
// A word that names one file directly, which lies there under a name the DOS view
// cannot show (a long name, or one this locale gives no code page 932 form), is told
// that it is passed over, rather than selecting nothing in silence.
void say_outside_view(const char* pattern) {
    if (dos_outside_view(pattern) == 0) return;
    dos_err(pattern);
    dos_err(": not a DOS name here (8.3, in code page 932), so it is passed over.\n");
}
}  // namespace

int expand_source(const char* pattern, int capacity, char** slots) {
    // 1. The directory part, and the name pattern after it.
    PathText directory{};
    if (!directory_part(directory.data(), directory.size(), pattern)) return 0;
    const std::string_view dir(directory.data());
    const char* name_pattern = pattern + dir.size();

    // 2. List "*.*" there. Every path this listing builds must fit a path text, so a
    //    directory part with no room for a full 8.3 name is refused as a whole rather
    //    than listed in part.
    if (dir.size() + kLongestEntryName >= kPathSize) return 0;
    PathText listing = directory;
    if (!append_text(listing, "*.*")) return 0;
    FindRecord record;
    const NameTest test{pattern_keeps, name_pattern};
    if (dos_find_first_kept(listing.data(), kListingMask, test, &record) != 0) {
        say_outside_view(pattern);
        return 0;
    }

    // 3. Keep every matching file, in the order the directory reports them.
    int stored = 0;
    do {
        const std::size_t length = strnlen(record.name.data(), record.name.size());
        if (length == record.name.size()) continue;  // no terminator: not a name
        const std::string_view entry(record.name.data(), length);
        if (is_dot_entry(entry) || (record.attribute & kAttrDirectory) != 0) continue;
        if (!matches(name_pattern, entry)) continue;
        if (stored == capacity) return -1;
        char* copy = copy_full_name(dir, entry);
        if (copy == nullptr) return -1;
        slots[stored++] = copy;
    } while (dos_find_next(&record) == 0);

    // 4. The listing has ended.
    if (stored == 0) say_outside_view(pattern);
    return stored;
}

}  // namespace tavi
