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
#include "platform/services.h"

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
    ssize_t n = sys::lgetxattr(host, kAttrName, value.data(), value.size());
    if (n < 0) return errno == ERANGE ? XattrState::kForeign : XattrState::kAbsent;
    return parse_dosattrib(value.data(), n, bits);
}

// getxattrat (Linux 6.13) reads the attribute by a name relative to an open
// directory, sparing a listing the walk of the whole path for every entry. The C
// library here has no wrapper; where the kernel lacks the call, the path is used.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr long kGetxattrat = 464;
#else
constexpr long kGetxattrat = -1;
#endif
bool g_have_getxattrat = kGetxattrat >= 0;

struct XattrArgs {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};

XattrState read_dosattrib_at(int dir_fd, const char* name, const char* host, unsigned* bits) {
    if (!g_have_getxattrat) return read_dosattrib(host, bits);
    std::array<char, 64> value{};
    XattrArgs args{reinterpret_cast<std::uintptr_t>(value.data()),
                   static_cast<std::uint32_t>(value.size()), 0};
    long n = sys::getxattrat(dir_fd, name, AT_SYMLINK_NOFOLLOW, kAttrName, &args, sizeof args);
    if (n < 0 && (errno == ENOSYS || errno == EINVAL || errno == E2BIG)) {
        g_have_getxattrat = false;
        return read_dosattrib(host, bits);
    }
    if (n < 0) return errno == ERANGE ? XattrState::kForeign : XattrState::kAbsent;
    return parse_dosattrib(value.data(), n, bits);
}

unsigned word_from(XattrState state, unsigned bits, const struct stat& st) {
    bool dir = S_ISDIR(st.st_mode);
    unsigned word = dir ? 0 : kAttrArchive;
    if (state == XattrState::kText) word = bits & kKeptBits;
    if (dir) return word | kAttrDirectory;
    if ((st.st_mode & S_IWUSR) == 0) word |= kAttrReadOnly;
    return word;
}
}  // namespace

// ---- 2. reading an attribute word -------------------------------------------

// A special entry reads as an existing read-only file; a directory is read-only only
// when the extended attribute says so; a file also when its owner may not write it.
unsigned host_attributes(const char* host, const struct stat& st) {
    if (is_special(st)) return kAttrReadOnly | kAttrArchive;
    unsigned bits = 0;
    XattrState state = read_dosattrib(host, &bits);
    return word_from(state, bits, st);
}

unsigned host_attributes_at(int dir_fd, const char* name, const char* host, const struct stat& st) {
    if (is_special(st)) return kAttrReadOnly | kAttrArchive;
    unsigned bits = 0;
    XattrState state = read_dosattrib_at(dir_fd, name, host, &bits);
    return word_from(state, bits, st);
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
        sys::lremovexattr(host, kAttrName);
        return;
    }
    std::array<char, 16> text{};
    int n = snprintf(text.data(), text.size(), "0x%x", bits);
    if (n > 0) sys::lsetxattr(host, kAttrName, text.data(), static_cast<std::size_t>(n), 0);
}

// Read-only lives in the permission bits: all write bits cleared, or the owner's
// write bit given back. The file is opened without following links, so a link that
// replaced it since the lookup is never changed.
int set_write_bits(const char* host, bool read_only) {
    int fd = sys::open(host, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st {};
    int rc = -1;
    if (sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        mode_t mode = st.st_mode & 07777;
        mode_t wanted = read_only ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
        rc = wanted == mode ? 0 : sys::fchmod(fd, wanted);
    }
    sys::close(fd);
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

namespace {
// A listing meets the same second again and again; the zone is part of the key, as
// a test or a caller may change it between calls.
struct WordsMemo {
    bool used = false;
    std::int64_t sec = 0;
    long zone = 0;
    const char* zone_name = nullptr;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};
WordsMemo g_words_memo;

void words_from_local_time(std::int64_t sec, std::uint16_t* date, std::uint16_t* time);
}  // namespace

void dos_words_from_time(std::int64_t sec, std::uint16_t* date, std::uint16_t* time) {
    WordsMemo& m = g_words_memo;
    if (m.used && m.sec == sec && m.zone == timezone && m.zone_name == tzname[0]) {
        *date = m.date;
        *time = m.time;
        return;
    }
    words_from_local_time(sec, date, time);
    m = WordsMemo{true, sec, timezone, tzname[0], *date, *time};
}

namespace {
void words_from_local_time(std::int64_t sec, std::uint16_t* date, std::uint16_t* time) {
    time_t t = static_cast<time_t>(sec);
    struct tm local {};
    if (sys::localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 1980) {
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
}  // namespace

}  // namespace tavi
