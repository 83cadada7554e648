// Path texts, the Shift_JIS rule, attribute words, error numbers and the one
// bounded text helper that every fixed buffer is written through.
//
//   1. sizes and attribute bits
//   2. error numbers
//   3. bounded text writes
//   4. path operations
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavi {

// ---- 1. sizes and attribute bits -------------------------------------------

constexpr std::size_t kPathSize = 100;  // 99 characters and the NUL
constexpr std::size_t kNameSize = 15;   // dest_name: 14 characters and the NUL
using PathText = std::array<char, kPathSize>;
using NameText = std::array<char, kNameSize>;

constexpr unsigned kAttrReadOnly = 0x01;
constexpr unsigned kAttrHidden = 0x02;
constexpr unsigned kAttrSystem = 0x04;
constexpr unsigned kAttrVolume = 0x08;
constexpr unsigned kAttrDirectory = 0x10;
constexpr unsigned kAttrArchive = 0x20;

// ---- 2. error numbers -------------------------------------------------------

// DOS error codes the platform layer reports.
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosAccessDenied = 5;
constexpr int kDosInvalidDrive = 15;
constexpr int kDosNotSameDevice = 17;
constexpr int kDosCurrentDirectory = 16;  // the current directory cannot be removed
constexpr int kDosNoMoreFiles = 18;
constexpr int kDosSharingViolation = 32;
constexpr int kDosLockViolation = 33;

// The three error numbers the program looks at after a failed service.
constexpr int kErrNotFound = 2;
constexpr int kErrAccess = 13;
constexpr int kErrNotSameDrive = 18;

// Maps a DOS error code to the error number callers test: 2, 13, 18, or the code itself.
int error_number_from_dos(int dos_error);

// ---- 3. bounded text writes -------------------------------------------------

// Copies text into buf (size bytes) with a NUL; returns false, leaving buf an empty
// text, when it does not fit. Nothing is ever written past buf.
bool copy_text(char* buf, std::size_t size, std::string_view text);

// Appends text to the NUL-terminated text in buf; returns false, leaving buf unchanged,
// when the result would not fit.
bool append_text(char* buf, std::size_t size, std::string_view text);

template <std::size_t N>
bool copy_text(std::array<char, N>& buf, std::string_view text) {
    return copy_text(buf.data(), N, text);
}
template <std::size_t N>
bool append_text(std::array<char, N>& buf, std::string_view text) {
    return append_text(buf.data(), N, text);
}

// ---- 4. path operations -----------------------------------------------------

// True for a Shift_JIS lead byte (0x81-0x9F, 0xE0-0xFC).
constexpr bool is_lead_byte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The bytes the character at text[i] takes under the Shift_JIS rule: 2 for a lead
// byte with a byte after it, 1 for any other byte (a lead byte at the end included).
constexpr std::size_t char_width(std::string_view text, std::size_t i) {
    return is_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

// The character after the one at p in a NUL-terminated text, by the same rule; p
// itself at the terminator.
constexpr const char* next_char(const char* p) {
    if (*p == '\0') return p;
    return is_lead_byte(static_cast<unsigned char>(*p)) && p[1] != '\0' ? p + 2 : p + 1;
}

// True for '\' and '/'.
constexpr bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Offset just after the last '\', '/' or ':' outside double-byte characters (0 when none).
std::size_t file_name_part(const char* path);

// In place: every '/' becomes '\', then runs of '\' become one (a second byte 0x5C is kept);
// returns path.
char* normalize_separators(char* path);

// Appends '\' unless path is empty or its last character is '\', '/' or ':'; returns false when it
// does not fit in size bytes (path unchanged).
bool add_separator(char* path, std::size_t size);

template <std::size_t N>
bool add_separator(std::array<char, N>& path) {
    return add_separator(path.data(), N);
}

// True for "." and "..", the entries a directory holds for itself and its parent.
constexpr bool is_dot_entry(std::string_view name) {
    return name == "." || name == "..";
}

// True for the ASCII letters A-Z and a-z.
constexpr bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ASCII-only upper case of one byte.
constexpr char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// A signed 16-bit number: blanks and tabs skipped, one optional sign, decimal digits,
// in 16-bit arithmetic, so a long digit string wraps modulo 65536; no digits give 0.
std::int16_t read_int16(std::string_view text);

// True when a and b are equal ignoring the case of the ASCII letters.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace tavi
