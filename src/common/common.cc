// Shared path operations and the bounded text helper.
#include "common/common.h"

#include <cstring>

namespace tavi {

int error_number_from_dos(int dos_error) {
    switch (dos_error) {
        case kDosFileNotFound:
        case kDosPathNotFound:
        case kDosNoMoreFiles:
            return kErrNotFound;
        case kDosAccessDenied:
        case kDosCurrentDirectory:
        case kDosSharingViolation:
        case kDosLockViolation:
            return kErrAccess;
        case kDosInvalidDrive:
        case kDosNotSameDevice:
            return kErrNotSameDrive;
        default:
            return dos_error;
    }
}

bool copy_text(char* buf, std::size_t size, std::string_view text) {
    if (size == 0) return false;
    if (text.size() >= size) {
        buf[0] = '\0';
        return false;
    }
    // An empty view may have no data at all, which memmove must not be given.
    if (!text.empty()) std::memmove(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return true;
}

bool append_text(char* buf, std::size_t size, std::string_view text) {
    std::size_t used = strnlen(buf, size);
    if (used >= size || text.size() >= size - used) return false;
    if (!text.empty()) std::memmove(buf + used, text.data(), text.size());
    buf[used + text.size()] = '\0';
    return true;
}

std::size_t file_name_part(const char* path) {
    std::size_t part = 0;
    for (const char* p = path; *p != '\0'; p = next_char(p)) {
        if (*p == '\\' || *p == '/' || *p == ':') part = static_cast<std::size_t>(p - path) + 1;
    }
    return part;
}

// A second byte of a double-byte character is no separator: collapsing a second byte
// 0x5C with the '\' after it would turn "D:\表\" into the file name "D:\表".
char* normalize_separators(char* path) {
    char* out = path;
    const char* in = path;
    while (*in != '\0') {
        if (next_char(in) == in + 2) {
            *out++ = *in++;
            *out++ = *in++;
            continue;
        }
        bool run_goes_on = is_separator(*in) && is_separator(in[1]);
        char c = *in++;
        if (run_goes_on) continue;
        *out++ = (c == '/') ? '\\' : c;
    }
    *out = '\0';
    return path;
}

bool add_separator(char* path, std::size_t size) {
    std::size_t len = strnlen(path, size);
    if (len == 0) return true;
    // The last byte counts only when it is a character of its own, not a second byte.
    if (file_name_part(path) == len) return true;
    return append_text(path, size, "\\");
}

std::int16_t read_int16(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint16_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

}  // namespace tavi
