// Attribute words and DOS date and time words from the host: the user.DOSATTRIB
// extended attribute ("0x" and hex digits, as Wine, DOSBox and Samba keep it), the
// owner-write bit for read-only, and local time for the stamps.
//
//   1. the extended attribute
//   2. reading an attribute word
//   3. setting an attribute word
//   4. date and time words
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/host.h"

namespace tavi {

// ---- 1. the extended attribute ----------------------------------------------

namespace {
constexpr const char* kAttrName = "user.DOSATTRIB";
constexpr unsigned kKeptBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

enum class XattrState { kAbsent, kText, kForeign };

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads "0x" followed by hex digits, with or without a final NUL.
XattrState parse_dosattrib(const char* value, long size, unsigned* bits) {
    if (size > 0 && value[size - 1] == '\0') --size;
    if (size < 3 || size > 10 || value[0] != '0' || value[1] != 'x') return XattrState::kForeign;
    unsigned v = 0;
    for (long i = 2; i < size; ++i) {
        int d = hex_digit(value[i]);
        if (d < 0) return XattrState::kForeign;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *bits = v;
    return XattrState::kText;
}

XattrState read_dosattrib(const char* host, unsigned* bits) {
    std::array<char, 64> value{};
    ssize_t n = lgetxattr(host, kAttrName, value.data(), value.size());
    if (n < 0) return errno == ERANGE ? XattrState::kForeign : XattrState::kAbsent;
    return parse_dosattrib(value.data(), n, bits);
}
}  // namespace

// ---- 2. reading an attribute word -------------------------------------------

// A special entry reads as an existing read-only file; a directory is read-only only
// when the extended attribute says so; a file also when its owner may not write it.
unsigned host_attributes(const char* host, const struct stat& st) {
    if (is_special(st)) return kAttrReadOnly | kAttrArchive;
    bool dir = S_ISDIR(st.st_mode);
    unsigned bits = 0;
    unsigned word = dir ? 0 : kAttrArchive;
    if (read_dosattrib(host, &bits) == XattrState::kText) word = bits & kKeptBits;
    if (dir) return word | kAttrDirectory;
    if ((st.st_mode & S_IWUSR) == 0) word |= kAttrReadOnly;
    return word;
}

int dos_get_attributes(const char* path, unsigned* attribute) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return -1;
    if (!r.found) {
        set_dos_error(kDosFileNotFound, strerror(ENOENT));
        return -1;
    }
    *attribute = host_attributes(r.host.data(), r.st);
    return 0;
}

// ---- 3. setting an attribute word -------------------------------------------

namespace {
// Writes the extended attribute, or removes it for the plain default. A filesystem
// without user extended attributes silently drops hidden and system.
void write_dosattrib(const char* host, unsigned bits, unsigned plain) {
    if (bits == plain) {
        lremovexattr(host, kAttrName);
        return;
    }
    std::array<char, 16> text{};
    int n = snprintf(text.data(), text.size(), "0x%x", bits);
    if (n > 0) lsetxattr(host, kAttrName, text.data(), static_cast<std::size_t>(n), 0);
}

// Read-only lives in the permission bits: all write bits cleared, or the owner's
// write bit given back. The file is opened without following links, so a link that
// replaced it since the lookup is never changed.
int set_write_bits(const char* host, bool read_only) {
    int fd = open(host, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int rc = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        mode_t mode = st.st_mode & 07777;
        mode_t wanted = read_only ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
        rc = wanted == mode ? 0 : fchmod(fd, wanted);
    }
    close(fd);
    return rc;
}
}  // namespace

int dos_set_attributes(const char* path, unsigned attribute) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return -1;
    if (!r.found) {
        set_dos_error(kDosFileNotFound, strerror(ENOENT));
        return -1;
    }
    if (is_special(r.st)) {
        set_dos_error(kDosAccessDenied, "Not a regular file");
        return -1;
    }
    bool dir = S_ISDIR(r.st.st_mode);
    unsigned old_bits = 0;
    // An attribute in a form this layer does not write belongs to someone else.
    bool foreign = read_dosattrib(r.host.data(), &old_bits) == XattrState::kForeign;
    if (dir) {
        if (!foreign) write_dosattrib(r.host.data(), attribute & kKeptBits, 0);
        return 0;
    }
    unsigned bits = attribute & (kAttrHidden | kAttrSystem | kAttrArchive);
    if (!foreign) write_dosattrib(r.host.data(), bits, kAttrArchive);
    if (set_write_bits(r.host.data(), (attribute & kAttrReadOnly) != 0) != 0) {
        set_host_error(errno, true);
        return -1;
    }
    return 0;
}

// ---- 4. date and time words -------------------------------------------------

void dos_words_from_time(std::int64_t sec, std::uint16_t* date, std::uint16_t* time) {
    time_t t = static_cast<time_t>(sec);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 1980) {
        *date = (1 << 5) | 1;  // 1980-01-01 00:00:00
        *time = 0;
        return;
    }
    if (local.tm_year + 1900 > 2107) {
        *date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<std::uint16_t>(((local.tm_year + 1900 - 1980) << 9) |
                                       ((local.tm_mon + 1) << 5) | local.tm_mday);
    int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    *time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
}

}  // namespace tavi
