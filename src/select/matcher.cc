// The name pattern matcher: "*", "?", bracketed classes with ranges, ASCII case
// ignored, Shift_JIS double-byte characters taken as one character each.
//
//   1. characters: reading, counting, skipping
//   2. one pattern element
//   3. the whole pattern
#include <cstdint>

#include "common/common.h"
#include "select/select.h"

namespace tavi {

namespace {

// Reads the members from just after the "[" up to "]" or the end of the pattern; every
// member is read, matched or not, so that the element always ends after the class.
const char* match_class(const char* member, std::uint16_t code) {
    bool matched = false;
    while (*member != '\0') {
        const std::uint16_t low = read_char(&member);
        if (low == ']') break;
        // A "-" before the end or "]" makes a range; anywhere else it is a member.
        if (member[0] == '-' && member[1] != '\0' && member[1] != ']') {
            ++member;
            const std::uint16_t high = read_char(&member);
            if (low <= code && code <= high) matched = true;
        } else if (low == code) {
            matched = true;
        }
    }
    return matched ? member : nullptr;
}

}  // namespace

// ---- 1. characters ------------------------------------------------------------

std::uint16_t read_char(const char** cursor) {
    const char* p = *cursor;
    const auto first = static_cast<unsigned char>(*p);
    if (first == 0) return 0;
    *cursor = next_char(p);
    if (*cursor - p == 2) {
        const auto second = static_cast<unsigned char>(p[1]);
        return static_cast<std::uint16_t>(first * 256 + second);
    }
    if (first >= 'A' && first <= 'Z') return static_cast<std::uint16_t>(first - 'A' + 'a');
    return first;
}

int base_length(const char* name) {
    int count = 0;
    for (const char* p = name; *p != '\0' && *p != '.'; p = next_char(p))
        ++count;
    return count;
}

const char* skip_chars(const char* name, int n) {
    for (int i = 0; i < n && *name != '\0'; ++i)
        name = next_char(name);
    return name;
}

// ---- 2. one pattern element -----------------------------------------------------

const char* match_element(const char* pattern, std::uint16_t code) {
    switch (*pattern) {
        case '\0':
            return nullptr;
        case '?':
            return (code == 0 || code == '.') ? nullptr : pattern + 1;
        case '[':
            return match_class(pattern + 1, code);
        default:
            return read_char(&pattern) == code ? pattern : nullptr;
    }
}

// ---- 3. the whole pattern -------------------------------------------------------

// Each level takes one run of "*" off the pattern, which bounds the depth.
// NOLINTNEXTLINE(misc-no-recursion)
bool match_name(const char* pattern, const char* name) {
    while (*pattern != '\0') {
        if (*pattern == '*') {
            // A run of "*" takes what one "*" takes; trying every split of the name
            // among the stars of a run would take time exponential in its length.
            while (pattern[1] == '*')
                ++pattern;
            // Longest first; a "*" never takes the "." that ends the base name.
            for (int k = base_length(name); k >= 0; --k) {
                if (match_name(pattern + 1, skip_chars(name, k))) return true;
            }
            return false;
        }
        pattern = match_element(pattern, read_char(&name));
        if (pattern == nullptr) return false;
    }
    // The "." appended to an extension-less name may stay unmatched.
    return name[0] == '\0' || (name[0] == '.' && name[1] == '\0');
}

}  // namespace tavi
