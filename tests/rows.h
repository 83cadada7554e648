// Rows of a table of test cases print by their own text (a name, a label, a path, a
// pattern) in the test list, in the test names CTest shows and in failures, rather
// than as a dump of bytes.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

// The text as a name can show it: printable ASCII as it stands, every other byte
// (blanks, ';', backslashes, control and double-byte bytes) as \xNN, and "(empty)" for
// "". A line of the test list ending in a backslash or holding ';' would confuse CTest's
// reading of it.
inline std::string shown(std::string_view text) {
    if (text.empty()) return "(empty)";
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F && b != ';' && b != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// Used once per field name, in the namespace that holds the row types.
#define TAVI_PRINT_ROWS_BY(field)                                                  \
    template <typename Row>                                                        \
    auto operator<<(std::ostream& os, const Row& row)->decltype(os << row.field) { \
        return os << shown(row.field);                                             \
    }
