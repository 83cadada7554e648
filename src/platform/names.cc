// DOS names as every host's listing judges them: the 8.3 rule, the comparison that
// ignores ASCII case, and the blank-padded form in which DOS matches wildcards.
#include <cstring>

#include "common/common.h"
#include "platform/shared.h"

namespace tavi {

namespace {
constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|";

bool is_forbidden_char(unsigned char b) {
    return b <= 0x20 || b == 0x7F || kForbidden.find(static_cast<char>(b)) != kForbidden.npos;
}

// The second byte of a double-byte character keeps its case: 0x88 0x61 and 0x88 0x41
// are two different characters. Up to the first difference both texts are in the
// same state, so one flag serves both.
int compare_folded_at(char a, char b, bool* second) {
    unsigned char x = static_cast<unsigned char>(*second ? a : ascii_upper(a));
    unsigned char y = static_cast<unsigned char>(*second ? b : ascii_upper(b));
    if (x != y) return x < y ? -1 : 1;
    *second = !*second && is_lead_byte(static_cast<unsigned char>(a));
    return 0;
}
}  // namespace

namespace {
bool same_ascii_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != b[i]) return false;
    }
    return true;
}
}  // namespace

// DOS opens a device under these names, with any extension, in any case; Windows
// does too, so that a file made under one can be neither read nor deleted there.
bool is_device_name(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    for (std::string_view d : kDevices) {
        if (same_ascii_folded(base, d)) return true;
    }
    return base.size() == 4 &&
           (same_ascii_folded(base.substr(0, 3), "COM") ||
            same_ascii_folded(base.substr(0, 3), "LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

int dos_is_device_name(std::string_view name) {
    return is_device_name(name) ? 1 : 0;
}

bool is_dos_name(std::string_view name) {
    std::size_t base = 0;
    std::size_t ext = 0;
    bool dot = false;
    std::size_t i = 0;
    while (i < name.size()) {
        unsigned char b = static_cast<unsigned char>(name[i]);
        std::size_t width = 1;
        if (is_lead_byte(b)) {
            if (i + 1 >= name.size()) return false;  // a lead byte with no second byte
            width = 2;
        } else if (b == '.') {
            if (dot || base == 0) return false;
            dot = true;
            ++i;
            continue;
        } else if (is_forbidden_char(b)) {
            return false;
        }
        (dot ? ext : base) += width;
        i += width;
    }
    return base >= 1 && base <= kBaseNameLength && ext <= kExtensionLength && (!dot || ext >= 1);
}

bool has_wildcard(std::string_view name) {
    return name.find('*') != name.npos || name.find('?') != name.npos;
}

// a is read up to its NUL: the searches of a large listing would otherwise measure
// every name they pass.
int compare_folded(const char* a, std::string_view b) {
    bool second = false;
    for (std::size_t i = 0;; ++i) {
        if (a[i] == '\0') return i == b.size() ? 0 : -1;
        if (i == b.size()) return 1;
        if (int c = compare_folded_at(a[i], b[i], &second); c != 0) return c;
    }
}

bool dos_entry_before(const char* a, const char* b) {
    int c = compare_folded(a, b);
    return c != 0 ? c < 0 : std::strcmp(a, b) < 0;
}

// "." and ".." fill their part with dots, as DOS lists them.
bool to_fcb(std::string_view name, FcbName* fcb) {
    fcb->fill(' ');
    if (is_dot_entry(name)) {
        for (std::size_t i = 0; i < name.size(); ++i)
            (*fcb)[i] = '.';
        return true;
    }
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == name.npos ? std::string_view() : name.substr(dot + 1);
    if (ext.find('.') != ext.npos) return false;
    auto fill = [fcb](std::string_view part, std::size_t at, std::size_t width) {
        bool second = false;  // the second byte of a double-byte character keeps its case
        for (std::size_t i = 0; i < part.size() && i < width; ++i) {
            if (part[i] == '*' && !second) {
                for (std::size_t j = i; j < width; ++j)
                    (*fcb)[at + j] = '?';
                return true;
            }
            (*fcb)[at + i] = second ? part[i] : ascii_upper(part[i]);
            second = !second && is_lead_byte(static_cast<unsigned char>(part[i]));
        }
        return part.size() <= width || part.find('*') < width;
    };
    return fill(base, 0, kBaseNameLength) && fill(ext, kBaseNameLength, kExtensionLength);
}

bool fcb_match(const FcbName& pattern, std::string_view name) {
    FcbName fcb{};
    if (!to_fcb(name, &fcb)) return false;
    for (std::size_t i = 0; i < fcb.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != fcb[i]) return false;
    }
    return true;
}

}  // namespace tavi
