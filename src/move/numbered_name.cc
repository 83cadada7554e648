// Numbered renaming: rewrites the name part of an existing destination into the
// first free numbered name of the same directory (switch r = 2 or 3).
//
//   mode 2: a number after the base name, the extension kept (REPORT.TXT -> REPORT0.TXT)
//   mode 3: a number as the extension (REPORT.TXT -> REPORT.1)
#include <array>
#include <cstddef>
#include <cstring>

#include "common/common.h"
#include "move/move.h"

namespace tavi {

namespace {

// Where the digits go and the last number tried, by base length in bytes (index 7
// stands for every length from 7 up). Lengths 4 to 6 fill an eight-byte base exactly;
// 3 and shorter stop at three digits; 7 and longer get one digit as the eighth byte.
struct NumberRange {
    std::size_t digits_at;  // offset in the name part
    int last;
};
constexpr std::array<NumberRange, 8> kModeTwoRanges = {{
    {0, 999},
    {1, 999},
    {2, 999},
    {3, 999},
    {4, 9999},
    {5, 999},
    {6, 99},
    {7, 9},
}};

constexpr int kModeThreeLast = 999;

// Decimal text of n (0 <= n <= 9999), no sign, no leading zeros.
std::array<char, 8> decimal_text(int n) {
    std::array<char, 8> reversed{};
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < reversed.size() - 1);
    std::array<char, 8> text{};
    for (std::size_t i = 0; i < count; ++i)
        text[i] = reversed[count - 1 - i];
    return text;
}

// Writes n at offset at of path, then tail; false when the candidate would not fit
// in size bytes (nothing is written past the buffer).
bool write_candidate(char* path, std::size_t size, std::size_t at, int n, const char* tail) {
    if (at >= size) return false;
    path[at] = '\0';
    return append_text(path, size, decimal_text(n).data()) && append_text(path, size, tail);
}

// Mode 3: the name itself with a dot at the end of its base (the same entry when it
// had no extension), then the numbers 1 to 999 as the extension.
char* number_as_extension(char* path, std::size_t size, std::size_t base_end) {
    if (base_end + 1 >= size) return nullptr;
    if (path[base_end] != '.') {
        path[base_end] = '.';
        path[base_end + 1] = '\0';
    }
    if (!path_exists(path)) return path;
    for (int n = 1; n <= kModeThreeLast; ++n) {
        if (!write_candidate(path, size, base_end + 1, n, "")) return nullptr;
        if (!path_exists(path)) return path;
    }
    return nullptr;
}

// The candidates are asked about as one series: nothing changes between them.
char* search_as_series(char* found) {
    dos_end_series();
    return found;
}

// Mode 2: numbers after the base name, the saved extension appended to each.
char* number_after_base(char* path, std::size_t size, std::size_t name_start,
                        std::size_t base_end) {
    // A typed name may carry an extension longer than three characters. It is kept
    // whole, never shortened: a cut extension would send the file to a name nobody
    // asked for. Its storage is sized for a whole path so that it always fits; a
    // candidate that no longer fits the path buffer ends the search as "no free name".
    PathText extension{};
    if (!copy_text(extension, path + base_end)) return nullptr;

    std::size_t base_length = base_end - name_start;
    const NumberRange& range = kModeTwoRanges[base_length < 7 ? base_length : 7];
    std::size_t at = name_start + range.digits_at;
    for (int n = 0; n <= range.last; ++n) {
        if (!write_candidate(path, size, at, n, extension.data())) return nullptr;
        if (!path_exists(path)) return path;
    }
    return nullptr;
}

}  // namespace

char* make_numbered_name(char* path, std::size_t size, int rename_mode) {
    std::size_t name_start = file_name_part(path);
    const char* dot = std::strchr(path + name_start, '.');
    std::size_t base_end = dot != nullptr ? static_cast<std::size_t>(dot - path)
                                          : name_start + std::strlen(path + name_start);

    switch (rename_mode) {
        case 2:
            dos_begin_series();
            return search_as_series(number_after_base(path, size, name_start, base_end));
        case 3:
            dos_begin_series();
            return search_as_series(number_as_extension(path, size, base_end));
        default:
            return path;
    }
}

}  // namespace tavi
