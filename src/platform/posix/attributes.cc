// Attribute words and DOS date and time words from the host. The word lives where
// the filesystem's own users keep it: on a FAT filesystem (vfat, msdos) in the
// directory entry itself, through the FAT ioctls; on an ntfs-3g mount in the file's
// NTFS attributes; on a share mounted by the kernel's CIFS client in the server's own word,
// which the client shows as an extended attribute; elsewhere in the extended
// attribute user.DOSATTRIB, as text ("0x" and hex digits, as Wine and DOSBox keep it)
// or as the record Samba keeps, with read-only also in the owner-write bit. Local
// time gives the stamps.
//
//   1. where a filesystem keeps the word
//   2. reading the stores
//   3. reading an attribute word
//   4. setting an attribute word
//   5. date and time words
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

// ---- 1. where a filesystem keeps the word -----------------------------------

namespace {
constexpr const char* kXattrName = "user.DOSATTRIB";
// ntfs-3g shows the NTFS attribute word as four big-endian bytes under this name.
constexpr const char* kNtfsName = "system.ntfs_attrib_be";
// The CIFS client shows the server's attribute word under this name, as the four
// bytes of the client's own 32-bit copy of it (in the CPU's order, little-endian
// here), and sends a word set there to the server. The server keeps user.DOSATTRIB
// for itself: the mount refuses that name.
constexpr const char* kCifsName = "user.cifs.dosattrib";
// A record read whole; a longer value is not one this layer can parse.
constexpr std::size_t kValueSize = 256;

enum class Store { kXattr, kNtfs, kCifs, kFat };

// One probe per filesystem met: every drive's files share their device.
struct StoreMemo {
    dev_t dev;
    Store store;
};
std::array<StoreMemo, 16> g_stores{};
std::size_t g_store_count = 0;

// The store a filesystem's magic number names: the CIFS client's mounts (SMB2 and
// later, and SMB1) and the FAT drivers (vfat and msdos alike). By the open file fd
// when host is nullptr, as in the probes below. *certain when the magic could be read.
bool store_by_magic(const char* host, int fd, bool* certain, Store* store) {
    struct statfs sf {};
    *certain = (host != nullptr ? sys::statfs(host, &sf) : sys::fstatfs(fd, &sf)) == 0;
    auto type = static_cast<std::uint32_t>(sf.f_type);
    if (!*certain) return false;
    if (type == 0xFE534D42U || type == 0xFF534D42U)
        *store = Store::kCifs;
    else if (type == 0x4D44U)
        *store = Store::kFat;
    else
        return false;
    return true;
}

Store probe_store(const char* host, int fd, bool* certain) {
    bool known_kind = false;
    Store by_magic = Store::kXattr;
    if (store_by_magic(host, fd, &known_kind, &by_magic)) {
        *certain = true;
        return by_magic;
    }
    std::array<unsigned char, 4> v{};
    ssize_t n = host != nullptr ? sys::lgetxattr(host, kNtfsName, v.data(), v.size())
                                : sys::fgetxattr(fd, kNtfsName, v.data(), v.size());
    *certain = known_kind && (n >= 0 || errno == ENODATA || errno == EOPNOTSUPP);
    return n == static_cast<ssize_t>(v.size()) ? Store::kNtfs : Store::kXattr;
}

Store store_of_open(const char* host, int fd, dev_t dev) {
    for (std::size_t i = 0; i < g_store_count; ++i)
        if (g_stores[i].dev == dev) return g_stores[i].store;
    bool certain = false;
    Store store = probe_store(host, fd, &certain);
    if (certain && g_store_count < g_stores.size()) g_stores[g_store_count++] = {dev, store};
    return store;
}

Store store_of_device(const char* host, dev_t dev) {
    return store_of_open(host, -1, dev);
}

Store store_of(const char* host, const struct stat& st) {
    return store_of_device(host, st.st_dev);
}
}  // namespace

void attribute_stores_forget() {
    g_store_count = 0;
}

// ---- 2. reading the stores --------------------------------------------------

namespace {
// getxattrat (Linux 6.13) reads the attribute by a name relative to an open
// directory, sparing a listing the walk of the whole path for every entry. The C
// library here has no wrapper; where the kernel lacks the call, the path is used.
bool g_have_getxattrat = kGetxattratNumber >= 0;

struct XattrArgs {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};

// The value's size, or -1 with errno; by name in dir_fd when dir_fd >= 0.
ssize_t read_value(int dir_fd, const char* name, const char* host, const char* attr,
                   unsigned char* value, std::size_t size) {
    if (dir_fd >= 0 && g_have_getxattrat) {
        XattrArgs args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size),
                       0};
        long n = sys::getxattrat(dir_fd, name, AT_SYMLINK_NOFOLLOW, attr, &args, sizeof args);
        if (n >= 0 || (errno != ENOSYS && errno != EINVAL && errno != E2BIG)) return n;
        g_have_getxattrat = false;
    }
    return sys::lgetxattr(host, attr, value, size);
}

std::uint32_t from_big_endian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint32_t from_cpu_order(const unsigned char* p) {
    std::uint32_t v = 0;
    memcpy(&v, p, sizeof v);
    return v;
}

// Opens the entry itself (a file or a directory, never through a link) for a FAT
// ioctl: by name in dir_fd when dir_fd >= 0. A descriptor, or -1.
int open_fat_entry(int dir_fd, const char* name, const char* host) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    return dir_fd >= 0 ? sys::openat(dir_fd, name, kFlags, 0) : sys::open(host, kFlags, 0);
}

bool fat_word(int dir_fd, const char* name, const char* host, unsigned* word) {
    int fd = open_fat_entry(dir_fd, name, host);
    if (fd < 0) return false;
    std::uint32_t bits = 0;
    bool ok = sys::fat_get_attributes(fd, &bits) == 0;
    sys::close(fd);
    *word = bits;
    return ok;
}

// The word a store holds; false when it holds none this layer can read.
bool stored_word(int dir_fd, const char* name, const char* host, const struct stat& st,
                 unsigned* word) {
    std::array<unsigned char, kValueSize> value{};
    Store store = store_of(host, st);
    if (store == Store::kFat) return fat_word(dir_fd, name, host, word);
    if (store == Store::kNtfs || store == Store::kCifs) {
        bool ntfs = store == Store::kNtfs;
        ssize_t n = read_value(dir_fd, name, host, ntfs ? kNtfsName : kCifsName, value.data(), 4);
        if (n != 4) return false;
        *word = ntfs ? from_big_endian(value.data()) : from_cpu_order(value.data());
        return true;
    }
    ssize_t n = read_value(dir_fd, name, host, kXattrName, value.data(), value.size());
    if (n < 0) return false;
    DosAttribRecord rec;
    DosAttribForm form = parse_dosattrib(value.data(), static_cast<std::size_t>(n), word, &rec);
    return form != DosAttribForm::kForeign;
}

unsigned attributes_of(int dir_fd, const char* name, const char* host, const struct stat& st) {
    WordFacts f;
    f.special = is_special(st);
    if (f.special) return word_from_facts(f);
    unsigned stored = 0;
    f.directory = S_ISDIR(st.st_mode);
    f.kept = stored_word(dir_fd, name, host, st, &stored);
    f.stored = stored;
    f.owner_writes = (st.st_mode & S_IWUSR) != 0;
    return word_from_facts(f);
}
}  // namespace

// ---- 3. reading an attribute word -------------------------------------------

// A special entry reads as an existing read-only file; a directory is read-only only
// when its store says so; a file also when its owner may not write it.
unsigned host_attributes(const char* host, const struct stat& st) {
    return attributes_of(-1, nullptr, host, st);
}

unsigned host_attributes_at(int dir_fd, const struct stat& dir_st, const char* name,
                            const char* host, const struct stat& st) {
    unsigned word = 0;
    if (cache_known_word(dir_st, name, st, &word)) return word;
    word = attributes_of(dir_fd, name, host, st);
    if (store_of(host, st) == Store::kXattr) cache_note_word(dir_st, name, st, word);
    return word;
}

// Read relative to the directory the lookup holds, when it holds one, so that the
// word is the very entry's found there.
// A word read from user.DOSATTRIB or the mode stands while the watched listing shows
// no event for the entry (a word set there changes its ctime and comes as an event);
// one kept in a FAT entry is read again each time.
unsigned resolved_attributes(const Resolved& r) {
    if (r.dir_fd.fd < 0 || r.whole_dir) return attributes_of(-1, nullptr, r.host.data(), r.st);
    return host_attributes_at(r.dir_fd.fd, r.dir_st, r.host.data() + r.name_at, r.host.data(),
                              r.st);
}

unsigned host_word(const Resolved& r) {
    return resolved_attributes(r);
}

// ---- 4. setting an attribute word -------------------------------------------

namespace {
// A refusal that only says the filesystem keeps no such attribute: hidden and system
// are then dropped, as for every file there.
bool no_store(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP;
}

// The word is always written out, plain archive included, so that every reader of
// the file sees the same word. A record keeps every field but the attribute; a
// value of a form this layer does not know is never touched. 0, or -1 (errno set).
int write_dosattrib(int fd, unsigned word) {
    std::array<unsigned char, kValueSize> value{};
    ssize_t n = sys::fgetxattr(fd, kXattrName, value.data(), value.size());
    if (n < 0 && errno == ERANGE) return 0;
    if (n < 0 && no_store(errno)) return 0;
    int rc = 0;
    if (n >= 0) {
        unsigned old = 0;
        DosAttribRecord rec;
        auto size = static_cast<std::size_t>(n);
        DosAttribForm form = parse_dosattrib(value.data(), size, &old, &rec);
        if (form == DosAttribForm::kForeign) return 0;
        if (form == DosAttribForm::kRecord) {
            patch_dosattrib_record(value.data(), size, rec, word);
            rc = sys::fsetxattr(fd, kXattrName, value.data(), size, XATTR_REPLACE);
            return (rc == 0 || no_store(errno)) ? 0 : -1;
        }
    }
    std::array<char, 16> text{};
    int len = snprintf(text.data(), text.size(), "0x%x", word);
    if (len > 0) {
        rc = sys::fsetxattr(fd, kXattrName, text.data(), static_cast<std::size_t>(len), 0);
    }
    return (rc == 0 || no_store(errno)) ? 0 : -1;
}

// The server's word changes in its DOS bits; the directory bit and the NT bits stay.
// It is always sent: the client's copy of the old word may be a second out of date.
// A word the server refuses is a failure (errno set).
int write_cifs_attributes(int fd, unsigned word) {
    std::array<unsigned char, 4> value{};
    if (sys::fgetxattr(fd, kCifsName, value.data(), value.size()) != 4) return -1;
    std::uint32_t next = nt_sent_with_word(from_cpu_order(value.data()), word);
    memcpy(value.data(), &next, sizeof next);
    return sys::fsetxattr(fd, kCifsName, value.data(), value.size(), 0);
}

// The DOS bits of the NTFS word change; compressed, sparse and the rest stay.
int write_ntfs_attributes(int fd, unsigned word) {
    std::array<unsigned char, 4> value{};
    if (sys::fgetxattr(fd, kNtfsName, value.data(), value.size()) != 4) return -1;
    std::uint32_t old = from_big_endian(value.data());
    std::uint32_t next = nt_with_word(old, word);
    if (next == old) return 0;
    for (int i = 0; i < 4; ++i)
        value[i] = static_cast<unsigned char>(next >> (24 - 8 * i));
    return sys::fsetxattr(fd, kNtfsName, value.data(), value.size(), 0);
}

// FAT keeps the word in the directory entry, read-only included (the driver shows it
// in the permission bits). A change of the system bit can be refused (a mount with
// sys_immutable, for a user without CAP_LINUX_IMMUTABLE): the other bits are set all
// the same, and -2 with the reason says which bit could not be kept; else 0, or -1
// with errno.
int write_fat_attributes(int fd, unsigned word) {
    std::uint32_t old = 0;
    if (sys::fat_get_attributes(fd, &old) != 0) return -1;
    std::uint32_t next = fat_with_word(old, word);
    if (next == old || sys::fat_set_attributes(fd, next) == 0) return 0;
    std::uint32_t without_system = with_system_bit_of(next, old);
    if (errno != EPERM || without_system == next) return -1;
    if (without_system != old && sys::fat_set_attributes(fd, without_system) != 0) return -1;
    set_host_reason(EPERM, word_system(word) ? "the FAT entry refused the system bit"
                                             : "the FAT entry refused to clear the system bit");
    return -2;
}

// host may be nullptr: the store is then found through fd.
int write_word(int fd, const char* host, const struct stat& st, unsigned word) {
    switch (store_of_open(host, fd, st.st_dev)) {
        case Store::kNtfs:
            return write_ntfs_attributes(fd, word);
        case Store::kCifs:
            return write_cifs_attributes(fd, word);
        case Store::kFat:
            return write_fat_attributes(fd, word);
        case Store::kXattr:
            break;
    }
    return write_dosattrib(fd, word);
}

// Sets the word, and read-only also in the permission bits (all write bits cleared,
// or the owner's write bit given back), through fd, open on the entry st describes.
// Write permission comes first when read-only goes, and goes last when it comes, so
// that an owner without it may still write the word. mode: the permission bits to
// give instead (a mode put back), or -1.
// On FAT the entry's byte is all there is: the driver derives the permission bits
// from it. -2 as write_fat_attributes.
int set_through(int fd, const char* host, const struct stat& st, unsigned attribute, long mode) {
    bool dir = S_ISDIR(st.st_mode);
    unsigned word = word_kept(attribute, dir);
    if (dir || store_of_open(host, fd, st.st_dev) == Store::kFat)
        return write_word(fd, host, st, word);
    const mode_t now = st.st_mode & 07777;
    const bool read_only = word_read_only(attribute);
    mode_t wanted = read_only ? (now & ~mode_t(0222)) : (now | S_IWUSR);
    if (mode >= 0) wanted = static_cast<mode_t>(mode) & 07777;
    const bool widen_first = (wanted & S_IWUSR) != 0;
    if (widen_first && wanted != now && sys::fchmod(fd, wanted) != 0) return -1;
    if (write_word(fd, host, st, word) != 0) return -1;
    if (!widen_first && wanted != now && sys::fchmod(fd, wanted) != 0) return -1;
    return 0;
}

// Opens the entry r found, in the directory the lookup holds when it holds one, and
// only while it is still the very entry the lookup saw: a link or another file put in
// its place since is never changed.
int open_checked(const Resolved& r) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool held = r.dir_fd.fd >= 0 && !r.whole_dir;
    int fd = held ? sys::openat(r.dir_fd.fd, r.host.data() + r.name_at, kFlags, 0)
                  : sys::open(r.host.data(), kFlags, 0);
    if (fd < 0) return -1;
    struct stat st {};
    if (sys::fstat(fd, &st) == 0 && same_id(id_of(st), id_of(r.st))) {
        return fd;
    }
    sys::close(fd);
    errno = ENOENT;
    return -1;
}

int set_resolved(const Resolved& r, unsigned attribute, long mode) {
    int fd = open_checked(r);
    if (fd < 0) {
        set_host_error(errno, true);
        return -1;
    }
    int rc = set_through(fd, r.host.data(), r.st, attribute, mode);
    if (rc == -1) set_host_error(errno, true);
    sys::close(fd);
    caches_drop(Drop::kChangedHere, &r.dir_st);
    return rc == 0 ? 0 : -1;
}

// What AttributeState::host holds on this host: the permission bits and the identity
// of the file they belong to.
struct HostState {
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned mode = 0;
};

static_assert(sizeof(HostState) <= sizeof(AttributeState::host), "the state holds a HostState");
}  // namespace

int dos_set_handle_attributes(int handle, unsigned attribute) {
    struct stat st {};
    if (sys::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_host_error(S_ISREG(st.st_mode) ? errno : EINVAL, true);
        return -1;
    }
    if (set_through(handle, nullptr, st, attribute, -1) == 0) return 0;
    set_host_error(errno, true);
    return -1;
}

bool host_word_state(const Resolved& r, AttributeState* state) {
    const HostState h{r.st.st_dev, r.st.st_ino, r.st.st_mode & 07777u};
    std::memcpy(state->host.data(), &h, sizeof h);
    return true;
}

int host_set_word(const Resolved& r, unsigned word, const AttributeState* state) {
    if (state == nullptr) return set_resolved(r, word, -1);
    HostState h;
    std::memcpy(&h, state->host.data(), sizeof h);
    // The permission bits belong to the file they were read from, not to one that has
    // taken its name since.
    bool same = same_id(id_of(r.st), id_of(h.dev, h.ino));
    return set_resolved(r, word, same ? static_cast<long>(h.mode) : -1);
}

// A special entry keeps no word: the layer's own entries are never one.
int host_set_attributes(const char* host, const struct stat& st, unsigned attribute) {
    if (is_special(st)) {
        set_host_error(EPERM, true);
        return -1;
    }
    int fd = sys::open(host, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        set_host_error(errno, true);
        return -1;
    }
    struct stat now {};
    int rc = -1;
    if (sys::fstat(fd, &now) == 0 && same_id(id_of(now), id_of(st))) {
        rc = set_through(fd, host, now, attribute, -1);
    } else {
        errno = ENOENT;
    }
    if (rc == -1) set_host_error(errno, true);
    sys::close(fd);
    return rc == 0 ? 0 : -1;
}

namespace {
// The word of a fresh copy through its handle: the source's record with this word in
// it (its creation time and every other field kept), else the text form. A
// filesystem without user extended attributes drops hidden and system, as for any
// file there any other refusal is a failure (errno set).
int write_own_word(int fd, unsigned word, const unsigned char* record, std::size_t size) {
    if (size > kValueSize) return 0;
    std::array<unsigned char, kValueSize> value{};
    std::size_t len = 0;
    DosAttribRecord rec;
    unsigned old = 0;
    if (size > 0) {
        std::memcpy(value.data(), record, size);
        DosAttribForm form = parse_dosattrib(value.data(), size, &old, &rec);
        if (form == DosAttribForm::kRecord) {
            patch_dosattrib_record(value.data(), size, rec, word);
            len = size;
        }
        if (form == DosAttribForm::kForeign) {
            // Not a form this layer reads: kept as the source had it, with no word over it.
            len = size;
        }
    }
    if (len == 0) {
        int n = snprintf(reinterpret_cast<char*>(value.data()), value.size(), "0x%x", word);
        len = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (sys::fsetxattr(fd, kXattrName, value.data(), len, 0) == 0) return 0;
    return errno == ENOTSUP ? 0 : -1;
}
}  // namespace

// A fresh entry of the layer's own, open under fd, holds no record yet: the word is
// written through the very handle, and the read-only bit into its mode by the same
// handle, with no lookup of the path.
int host_set_own_attributes(int fd, const char* host, const struct stat& st, unsigned attribute,
                            const unsigned char* record, std::size_t size) {
    Store store = store_of(host, st);
    if (S_ISREG(st.st_mode) && store == Store::kFat) {
        int rc = write_fat_attributes(fd, attribute);
        if (rc == -1) set_host_error(errno, true);
        return rc == 0 ? 0 : -1;
    }
    if (!S_ISREG(st.st_mode) || store == Store::kNtfs) {
        return host_set_attributes(host, st, attribute);
    }
    // A fresh file's word on a share is the server's plain one: the DOS bits are all
    // of it. A record the source kept is the source's store's, never the server's.
    std::uint32_t server = nt_sent_with_word(0, attribute);
    int rc = store == Store::kCifs ? sys::fsetxattr(fd, kCifsName, &server, sizeof server, 0)
                                   : write_own_word(fd, word_kept(attribute, false), record, size);
    if (rc != 0) {
        set_host_error(errno, true);
        return -1;
    }
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = word_read_only(attribute) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    if (wanted != mode && sys::fchmod(fd, wanted) != 0) {
        set_host_error(errno, true);
        return -1;
    }
    return 0;
}

// ntfs-3g sets the archive bit of a file whose names change (a rename, a link), and
// so does a Samba server behind the CIFS client, so a word has to be carried over a
// move within the drive by hand. The CIFS client's copy of the word does not see the
// server's change until it asks again: there the word is sent back unread.
NameChangeWord word_before_name_change(const char* host, dev_t dev) {
    NameChangeWord w;
    std::array<unsigned char, 4> value{};
    Store store = store_of_device(host, dev);
    if (store == Store::kXattr) return w;
    bool ntfs = store == Store::kNtfs;
    if (sys::lgetxattr(host, ntfs ? kNtfsName : kCifsName, value.data(), value.size()) != 4)
        return w;
    struct stat st {};
    if (sys::lstat(host, &st) != 0) return w;
    w.held = true;
    w.unseen = !ntfs;
    w.word = ntfs ? from_big_endian(value.data()) : from_cpu_order(value.data());
    w.id = id_of(st);
    return w;
}

NameChangeWord own_word_before_name_change(const char* host, dev_t dev, const unsigned* attribute) {
    if (store_of_device(host, dev) != Store::kCifs) return word_before_name_change(host, dev);
    NameChangeWord w;
    struct stat st {};
    if (attribute == nullptr || sys::lstat(host, &st) != 0) return w;
    w.held = true;
    w.unseen = true;
    w.word = nt_sent_with_word(0, *attribute);
    w.id = id_of(st);
    return w;
}

namespace {
void put_word_back(int fd, const NameChangeWord& w) {
    std::array<unsigned char, 4> value{};
    if (w.unseen) {
        memcpy(value.data(), &w.word, sizeof w.word);
        sys::fsetxattr(fd, kCifsName, value.data(), value.size(), 0);
        return;
    }
    if (sys::fgetxattr(fd, kNtfsName, value.data(), value.size()) != 4) return;
    if (from_big_endian(value.data()) == w.word) return;
    for (int i = 0; i < 4; ++i)
        value[i] = static_cast<unsigned char>(w.word >> (24 - 8 * i));
    sys::fsetxattr(fd, kNtfsName, value.data(), value.size(), 0);
}
}  // namespace

// Through a handle on the file the word was read from: a link or another file put
// under the new name since the rename is never changed.
void word_after_name_change(const char* host, const NameChangeWord& w) {
    if (!w.held) return;
    int fd = sys::open(host, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return;
    struct stat st {};
    if (sys::fstat(fd, &st) == 0 && same_id(id_of(st), w.id)) put_word_back(fd, w);
    sys::close(fd);
}

// ---- 5. date and time words -------------------------------------------------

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
    CalendarTime c;
    c.known = sys::localtime_r(&t, &local) != nullptr;
    if (c.known) {
        c = CalendarTime{true,          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour, local.tm_min,         local.tm_sec};
    }
    dos_words_from_calendar(c, date, time);
}
}  // namespace

}  // namespace tavi
