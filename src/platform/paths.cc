// DOS paths to host paths: the 8.3 rule, component-by-component resolution with the
// case-insensitive lookup, and the listing cache that keeps that lookup from
// rescanning a directory for every name. Components are CP932 on the DOS side and in
// the host's character set on the host side; the cache keeps both forms.
//
//   1. names
//   2. the listing cache
//   3. resolution
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/posix/services.h"

namespace tavi {

// ---- 1. names ---------------------------------------------------------------

bool is_special(const struct stat& st) {
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// ---- 2. the listing cache ---------------------------------------------------

namespace {
// A directory's names in CP932, sorted by their upper-cased form and then by their
// bytes, so that the first match ignoring case is the first in byte order. Each name
// is stored as "dos\0host\0", the host form empty where it equals the DOS form (so
// that an ASCII directory costs no more than before); names without a CP932 form are
// left out, as the listing leaves them out.
//
// A slot is kept current by a watch on its directory, put in place before the scan:
// every change made on this host, by the program or by anyone else, arrives as an
// event that inserts or removes its name in the sorted slot, so the program's own
// renames never cost a rescan and nobody's change is missed. The watch's events are
// queued inside the changing call itself, so reading them before each lookup leaves
// only the check-then-act window that any lookup followed by a change has. Without
// a watch (no inotify, no /proc), a slot is used only while the directory time is
// unchanged and the scan began clearly after that time.
struct CacheSlot {
    bool used = false;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    bool trusted = false;  // the scan began clearly after the last change
    int watch = -1;        // the inotify watch, or -1
    bool changed = false;  // events were applied since mtime was recorded
    char* names = nullptr;
    std::size_t bytes = 0;
    std::size_t bytes_cap = 0;
    std::uint32_t* offsets = nullptr;
    std::size_t count = 0;
    std::size_t count_cap = 0;
    std::uint64_t age = 0;
};

constexpr int kCacheSlots = 8;
std::array<CacheSlot, kCacheSlots> g_cache{};
std::uint64_t g_cache_clock = 0;

// Directory times come from a coarse clock: a change within one tick of a scan may
// leave the time unchanged, so a scan is trusted only when it began this long after it.
constexpr long kRacyNanoseconds = 50L * 1000 * 1000;

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A time of whole seconds may come from a filesystem that keeps no finer one, where
// a change later in the same second leaves the time as it was: it dates no scan.
bool scan_is_trusted(const struct timespec& mtime, const struct timespec& started) {
    if (mtime.tv_nsec == 0) return false;
    long long gap = (static_cast<long long>(started.tv_sec) - mtime.tv_sec) * 1000000000LL +
                    (started.tv_nsec - mtime.tv_nsec);
    return gap > kRacyNanoseconds;
}

bool slot_add(CacheSlot* s, const char* host) {
    std::array<char, kHostNameSize> dos{};
    std::size_t dos_len = 0;
    std::size_t host_len = strlen(host);
    if (!text_to_dos(host, dos.data(), dos.size(), &dos_len)) return true;  // not in the view
    bool same = dos_len == host_len && memcmp(dos.data(), host, host_len) == 0;
    std::size_t n = dos_len + 1 + (same ? 0 : host_len) + 1;
    if (!reserve_items(&s->names, &s->bytes_cap, s->bytes + n, 4096) ||
        !reserve_items(&s->offsets, &s->count_cap, s->count + 1, 256)) {
        return false;
    }
    char* at = s->names + s->bytes;
    memcpy(at, dos.data(), dos_len + 1);
    if (same) {
        at[dos_len + 1] = '\0';
    } else {
        memcpy(at + dos_len + 1, host, host_len + 1);
    }
    s->offsets[s->count++] = static_cast<std::uint32_t>(s->bytes);
    s->bytes += n;
    return true;
}

bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool slot_less(const char* base, std::uint32_t a, std::uint32_t b) {
    int c = compare_folded(base + a, base + b);
    return c != 0 ? c < 0 : strcmp(base + a, base + b) < 0;
}

// ---- the watch ----

int g_notify = -2;  // the inotify descriptor; -2 before the first try, -1 none

int notify_fd() {
    if (g_notify == -2) g_notify = sys::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return g_notify;
}

void slot_drop(CacheSlot* s) {
    if (s->watch >= 0 && g_notify >= 0) sys::inotify_rm_watch(g_notify, s->watch);
    s->watch = -1;
    s->used = false;
}

// inotify sees only the changes made on this host: on a network or FUSE filesystem
// another machine's change would go unseen, so such directories get no watch and are
// trusted only as far as their directory time shows.
bool changes_are_all_seen(int fd) {
    struct statfs sf {};
    if (sys::fstatfs(fd, &sf) != 0) return false;
    constexpr long kUnseen[] = {
        0x6969,                         // NFS
        0x517B,                         // SMB
        static_cast<long>(0xFF534D42),  // CIFS
        static_cast<long>(0xFE534D42),  // SMB2
        0x65735546,                     // FUSE
        0x01021997,                     // 9P
        0x00C36400,                     // Ceph
        0x5346414F,                     // AFS
        0x6B414653,                     // kAFS
        0x47504653,                     // GPFS
        0x0BD00BD0,                     // Lustre
    };
    for (long magic : kUnseen) {
        if (static_cast<long>(sf.f_type) == magic) return false;
    }
    return true;
}

// The watch goes on the directory already opened, through its /proc link, so that it
// is the very directory read; -1 when there is none to be had.
int watch_directory(int fd) {
    if (notify_fd() < 0 || !changes_are_all_seen(fd)) return -1;
    std::array<char, 64> link{};
    (void)snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
    constexpr std::uint32_t kEvents =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
    return sys::inotify_add_watch(g_notify, link.data(), kEvents);
}

// Reads the whole directory into s; false when it cannot be read, is no longer the
// directory of dir_st, or memory runs out.
bool slot_fill(CacheSlot* s, const char* dir, const struct stat& dir_st) {
    struct timespec started {};
    sys::clock_gettime(CLOCK_REALTIME, &started);
    slot_drop(s);
    s->count = 0;
    s->bytes = 0;
    int fd = sys::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    DIR* d = nullptr;
    if (sys::fstat(fd, &st) != 0 || st.st_dev != dir_st.st_dev || st.st_ino != dir_st.st_ino ||
        (d = sys::fdopendir(fd)) == nullptr) {
        sys::close(fd);
        return false;
    }
    int watch = watch_directory(fd);
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent* e = sys::readdir(d);
        if (e == nullptr) {
            ok = errno == 0;  // an error is no end of the directory
            break;
        }
        if (is_dot_entry(e->d_name)) continue;
        if (!slot_add(s, e->d_name)) {
            ok = false;
            break;
        }
    }
    int err = errno;
    sys::closedir(d);
    errno = err;
    s->watch = watch;  // dropped with the slot when the scan failed
    if (!ok) {
        slot_drop(s);
        return false;
    }
    const char* base = s->names;
    std::sort(s->offsets, s->offsets + s->count,
              [base](std::uint32_t a, std::uint32_t b) { return slot_less(base, a, b); });
    s->used = true;
    s->dev = dir_st.st_dev;
    s->ino = dir_st.st_ino;
    s->mtime = dir_st.st_mtim;
    s->trusted = scan_is_trusted(dir_st.st_mtim, started);
    s->changed = false;
    return true;
}

// The position of the entry whose DOS form is exactly dos, or s->count.
std::size_t slot_position(const CacheSlot& s, const char* dos) {
    const char* base = s.names;
    std::uint32_t* end = s.offsets + s.count;
    std::uint32_t* at = std::lower_bound(
        s.offsets, end, std::string_view(dos),
        [base](std::uint32_t a, std::string_view n) { return compare_folded(base + a, n) < 0; });
    for (; at != end && compare_folded(base + *at, dos) == 0; ++at) {
        if (strcmp(base + *at, dos) == 0) return static_cast<std::size_t>(at - s.offsets);
    }
    return s.count;
}

// A name that came: appended, then moved to its sorted place. False when memory ran out.
bool slot_insert(CacheSlot* s, const char* host) {
    std::array<char, kHostNameSize> dos{};
    std::size_t len = 0;
    if (!text_to_dos(host, dos.data(), dos.size(), &len)) return true;  // not in the view
    if (slot_position(*s, dos.data()) != s->count) return true;         // the scan saw it
    if (!slot_add(s, host)) return false;
    const char* base = s->names;
    std::uint32_t* last = s->offsets + s->count - 1;
    std::uint32_t* at = std::upper_bound(
        s->offsets, last, *last,
        [base](std::uint32_t a, std::uint32_t b) { return slot_less(base, a, b); });
    std::rotate(at, last, last + 1);
    return true;
}

// A name that went. Its bytes stay in names until the next scan.
void slot_remove(CacheSlot* s, const char* host) {
    std::array<char, kHostNameSize> dos{};
    std::size_t len = 0;
    if (!text_to_dos(host, dos.data(), dos.size(), &len)) return;
    std::size_t at = slot_position(*s, dos.data());
    if (at == s->count) return;
    memmove(s->offsets + at, s->offsets + at + 1, (s->count - at - 1) * sizeof(std::uint32_t));
    --s->count;
}

CacheSlot* slot_of_watch(int watch) {
    for (CacheSlot& s : g_cache) {
        if (s.used && s.watch == watch) return &s;
    }
    return nullptr;
}

void apply_event(const struct inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
        for (CacheSlot& s : g_cache)
            if (s.watch >= 0) slot_drop(&s);
        return;
    }
    CacheSlot* s = slot_of_watch(e.wd);
    if (s == nullptr) return;
    s->changed = true;
    s->trusted = false;  // its time no longer dates its scan
    bool came = (e.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
    bool went = (e.mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
    if (e.mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        s->used = false;  // the kernel has ended the watch or is ending it
        s->watch = -1;
    } else if (came && e.len > 0 && !slot_insert(s, e.name)) {
        slot_drop(s);
    } else if (went && e.len > 0) {
        slot_remove(s, e.name);
    }
}

// Applies every change queued since the last lookup to the slots.
void apply_events() {
    if (g_notify < 0) return;
    alignas(struct inotify_event) static char buffer[16384];
    // A read hands out every queued event that fits: one that left room for the
    // largest event has emptied the queue, and a second read would only say so.
    constexpr ssize_t kRoomForAll =
        static_cast<ssize_t>(sizeof buffer - (sizeof(struct inotify_event) + NAME_MAX + 1));
    for (;;) {
        ssize_t n = sys::read(g_notify, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
            apply_event(*e);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        }
        if (n < kRoomForAll) return;
    }
}

// A watched slot holds every change made on this host; a directory time that moved
// with no event to explain it (a change made elsewhere on a network filesystem)
// still calls for a scan.
bool slot_is_fresh(CacheSlot* s, const struct stat& dir_st) {
    if (!s->used) return false;
    if (same_time(s->mtime, dir_st.st_mtim)) return s->watch >= 0 || s->trusted;
    if (s->watch < 0 || !s->changed) return false;
    s->mtime = dir_st.st_mtim;
    s->changed = false;
    return true;
}

bool slot_matches(const CacheSlot& s, const struct stat& dir_st) {
    return s.used && s.dev == dir_st.st_dev && s.ino == dir_st.st_ino;
}

// The slot of the directory, if one is held; nothing is scanned or evicted.
CacheSlot* slot_held(const struct stat& dir_st) {
    for (CacheSlot& s : g_cache) {
        if (slot_matches(s, dir_st)) return &s;
    }
    return nullptr;
}

CacheSlot* slot_for(const struct stat& dir_st) {
    CacheSlot* oldest = g_cache.data();
    for (CacheSlot& s : g_cache) {
        if (s.used && s.dev == dir_st.st_dev && s.ino == dir_st.st_ino) return &s;
        if (!s.used || (oldest->used && s.age < oldest->age)) oldest = &s;
    }
    slot_drop(oldest);
    return oldest;
}

bool slot_find(const CacheSlot& s, std::string_view name, std::array<char, kHostNameSize>* out) {
    std::uint32_t* end = s.offsets + s.count;
    const char* base = s.names;
    std::uint32_t* at = std::lower_bound(
        s.offsets, end, name,
        [base](std::uint32_t a, std::string_view n) { return compare_folded(base + a, n) < 0; });
    if (at == end || compare_folded(base + *at, name) != 0) return false;
    const char* dos = base + *at;
    const char* host = dos + strlen(dos) + 1;
    return copy_text(*out, *host != '\0' ? host : dos);
}

// Without memory for a cache, the lookup still works by one pass over the directory.
// 1 found, 0 not there, -1 (errno set) when the directory cannot be read whole.
int scan_once(const char* dir, std::string_view name, std::array<char, kHostNameSize>* out) {
    DIR* d = sys::opendir(dir);
    if (d == nullptr) return -1;
    bool found = false;
    std::array<char, kHostNameSize> best{};  // the DOS form of what out holds
    for (;;) {
        errno = 0;
        struct dirent* e = sys::readdir(d);
        if (e == nullptr) break;
        std::array<char, kHostNameSize> dos{};
        std::size_t len = 0;
        if (is_dot_entry(e->d_name) || !text_to_dos(e->d_name, dos.data(), dos.size(), &len) ||
            compare_folded(dos.data(), name) != 0) {
            continue;
        }
        if (!found || strcmp(dos.data(), best.data()) < 0) {
            found = copy_text(*out, e->d_name);
            best = dos;
        }
    }
    int err = errno;
    sys::closedir(d);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return found ? 1 : 0;
}
}  // namespace

int cache_lookup(const char* dir, const struct stat& dir_st, std::string_view name,
                 std::array<char, kHostNameSize>* found) {
    CacheSlot* s = slot_for(dir_st);
    // A trusted slot under an unchanged time has seen no change since its scan, so
    // the queue can wait; anything else reads it first.
    bool quiet = s->used && s->trusted && same_time(s->mtime, dir_st.st_mtim);
    if (!quiet) apply_events();
    if (!slot_is_fresh(s, dir_st) && !slot_fill(s, dir, dir_st)) {
        return scan_once(dir, name, found);
    }
    s->age = ++g_cache_clock;
    return slot_find(*s, name, found) ? 1 : 0;
}

// A listing already held and current answers without the host. Only a watched slot
// stands in for the lstat, and only when its events are applied or its time shows
// that none can be waiting.
int cache_probe(const struct stat& dir_st, std::string_view name,
                std::array<char, kHostNameSize>* found) {
    CacheSlot* s = slot_held(dir_st);
    if (s == nullptr || s->watch < 0) return -1;
    if (!(s->trusted && same_time(s->mtime, dir_st.st_mtim))) apply_events();
    if (!slot_matches(*s, dir_st) || s->watch < 0 || !slot_is_fresh(s, dir_st)) return -1;
    s->age = ++g_cache_clock;
    return slot_find(*s, name, found) ? 1 : 0;
}

// The watch follows the directory's inode as the held descriptor does, so a watched
// slot stands for the directory whatever its time or path says meanwhile.
int cache_probe_held(const struct stat& dir_st, std::string_view name,
                     std::array<char, kHostNameSize>* found) {
    CacheSlot* s = slot_held(dir_st);
    if (s == nullptr || s->watch < 0) return -1;
    apply_events();
    if (!slot_matches(*s, dir_st) || s->watch < 0) return -1;
    s->age = ++g_cache_clock;
    return slot_find(*s, name, found) ? 1 : 0;
}

bool cache_is_watched(const struct stat& dir_st) {
    const CacheSlot* s = slot_held(dir_st);
    return s != nullptr && s->watch >= 0;
}

void cache_clear() {
    for (CacheSlot& s : g_cache)
        slot_drop(&s);
}

// A watched slot learns of the change from its events, read before the next lookup.
void cache_forget(const struct stat& dir_st) {
    for (CacheSlot& s : g_cache) {
        if (s.used && s.watch < 0 && s.dev == dir_st.st_dev && s.ino == dir_st.st_ino) {
            s.used = false;
        }
    }
}

// ---- 3. resolution ----------------------------------------------------------

namespace {
// One component of a DOS path: [at, at + size) of the text, split under the Shift_JIS
// rule (a second byte 0x5C is part of its character, not a separator).
struct Component {
    std::size_t at = 0;
    std::size_t size = 0;
    bool last = false;
    bool trailing_separator = false;
};

bool next_component(std::string_view text, std::size_t* pos, Component* c) {
    std::size_t i = *pos;
    while (i < text.size() && is_separator(text[i]))
        ++i;
    if (i >= text.size()) return false;
    c->at = i;
    while (i < text.size() && !is_separator(text[i])) {
        bool pair = is_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size();
        i += pair ? 2 : 1;
    }
    c->size = i - c->at;
    std::size_t j = i;
    while (j < text.size() && is_separator(text[j]))
        ++j;
    c->last = j >= text.size();
    c->trailing_separator = c->last && j > i;
    *pos = i;
    return true;
}

// host must read as a C text; the host root is "" in the table and "/" on the host.
void terminate(Resolved* r) {
    if (r->len == 0) {
        r->host[0] = '/';
        r->host[1] = '\0';
    } else {
        r->host[r->len] = '\0';
    }
}

bool append_name(Resolved* r, std::string_view name) {
    if (r->len + 1 + name.size() >= r->host.size()) return false;
    r->host[r->len] = '/';
    memcpy(r->host.data() + r->len + 1, name.data(), name.size());
    r->len += 1 + name.size();
    terminate(r);
    return true;
}

void replace_name(Resolved* r, std::size_t name_at, const char* name) {
    r->len = name_at - 1;
    append_name(r, name);
}

// Drops the last component, never going above root_len.
void pop_name(Resolved* r, std::size_t root_len) {
    if (r->len <= root_len) return;
    std::size_t i = r->len;
    while (i > root_len && r->host[i - 1] != '/')
        --i;
    r->len = i > root_len ? i - 1 : root_len;
    terminate(r);
}

bool only_dots(std::string_view name) {
    return name.find_first_not_of('.') == name.npos;
}

int fail(int code, const char* reason) {
    set_dos_error(code, reason);
    return -1;
}

// A directory of the walk that could not be examined: missing is "path not found",
// but an I/O error must not read as absence, which would let a caller make or
// replace what is there.
int fail_walk(int err) {
    bool missing = err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG;
    return fail(missing ? kDosPathNotFound : dos_code_from_errno(err), strerror(err));
}

// The start of a walk: the drive root for "\..." or the drive's current directory.
int start_walk(std::string_view* path, Resolved* r, std::size_t* root_len) {
    std::string_view p = *path;
    bool lettered = p.size() >= 2 && p[1] == ':' &&
                    ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    r->drive = lettered ? ascii_upper(p[0]) : dos_current_drive();
    if (lettered) p.remove_prefix(2);
    if (r->drive == 0) {
        if (!p.empty() && is_separator(p[0])) return fail(kDosPathNotFound, "No current drive");
        return fail(kDosPathNotFound, "No current directory");
    }
    const Drive* d = drive_of(r->drive);
    if (d == nullptr) return fail(kDosInvalidDrive, "Invalid drive");
    *root_len = d->root_len;
    if (!p.empty() && is_separator(p[0])) {
        memcpy(r->host.data(), d->root.data(), d->root_len);  // terminated below
        r->len = d->root_len;
    } else if (!drive_base(r->drive, &r->host, &r->len)) {
        return fail(kDosPathNotFound, "No current directory");
    }
    terminate(r);
    r->depth = 0;
    for (std::size_t i = d->root_len; i < r->len; ++i)
        r->depth += r->host[i] == '/';
    *path = p;
    return 0;
}

// What look_up returns for a DOS name the view cannot hold (no 8.3 form, or no form
// in the host's character set): nothing on the host can be that entry, and nothing
// may be made under it.
constexpr int kOutsideView = EILSEQ;

// The stat of the directory that holds the name appended at name_at, unless it is
// already in *dir_st (*pending false); 0, or the errno of the stat negated.
int settle_dir(Resolved* r, std::size_t name_at, bool* pending, struct stat* dir_st) {
    if (!*pending) return 0;
    if (r->dir_fd >= 0) {
        if (sys::fstat(r->dir_fd, dir_st) != 0) return -errno;
        *pending = false;
        return 0;
    }
    std::size_t dir_len = name_at - 1;
    char kept = r->host[dir_len];
    r->host[dir_len] = '\0';
    int rc = sys::stat(dir_len == 0 ? "/" : r->host.data(), dir_st);
    int err = errno;
    r->host[dir_len] = kept;
    if (rc != 0) return -err;
    *pending = false;
    return 0;
}

// A failed or final lookup reports the holding directory's own failure first, as a
// walk that took its stat at the start would.
void err_or_settle(Resolved* r, std::size_t dir_len, bool* pending, struct stat* dir_st, int* err) {
    int dir_err = settle_dir(r, dir_len + 1, pending, dir_st);
    if (dir_err != 0) *err = dir_err;
}

// The name with its ASCII letters in capitals (second bytes of double-byte
// characters keep theirs); false when it has no small letter to change.
bool capitalise(std::string_view name, std::array<char, kHostNameSize>* out) {
    bool changed = false;
    bool second = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = second ? name[i] : ascii_upper(name[i]);
        changed = changed || c != name[i];
        (*out)[i] = c;
        second = !second && is_lead_byte(static_cast<unsigned char>(name[i]));
    }
    (*out)[name.size()] = '\0';
    return changed;
}

// The lstat of the entry whose name starts at name_at in r->host: relative to the
// directory held open when there is one, so that the name is looked for in the very
// directory held. 0, or the errno.
int stat_entry(const Resolved& r, std::size_t name_at, struct stat* st) {
    int rc = r.dir_fd >= 0
                 ? sys::fstatat(r.dir_fd, r.host.data() + name_at, st, AT_SYMLINK_NOFOLLOW)
                 : sys::lstat(r.host.data(), st);
    return rc == 0 ? 0 : errno;
}

// The host entry spelt in capitals is the DOS entry whenever it exists: in every
// other spelling of the name some letter is small, and so sorts after it. 0 and its
// lstat, else the errno (ENOENT when it is not there).
int look_up_capitals(Resolved* r, std::string_view name, std::size_t name_at, struct stat* st) {
    std::array<char, kHostNameSize> capitals{};
    if (capitalise(name, &capitals)) {
        std::array<char, kHostNameSize> host{};
        std::size_t len = 0;
        if (!text_to_host(std::string_view(capitals.data(), name.size()), host.data(), host.size(),
                          &len)) {
            return ENOENT;
        }
        replace_name(r, name_at, host.data());
    }
    return stat_entry(*r, name_at, st);
}

// Looks the DOS name up in the directory r->host (its stat in dir_st, or still to be
// taken when *pending) and finds its DOS entry: the first host name in byte order
// whose CP932 form equals it ignoring case. A current listing already held answers
// first, so that a name it shows absent costs no lstat; then the spelling in capitals,
// which is first whenever it exists; then the listing. Leaves the found (or typed)
// name appended and returns the lstat result (0 found, else the errno, or
// kOutsideView), or the errno of the directory's own stat negated. watched_held:
// the directory is held open (r->dir_fd) and its watched listing answers as current
// whatever dir_st's time says.
int look_up(Resolved* r, std::string_view name, bool* pending, struct stat* dir_st, struct stat* st,
            bool watched_held = false) {
    std::size_t dir_len = r->len;
    std::array<char, kHostNameSize> host{};
    std::size_t host_len = 0;
    if (!is_dos_name(name) || !text_to_host(name, host.data(), host.size(), &host_len)) {
        return append_name(r, name) ? kOutsideView : ENAMETOOLONG;
    }
    if (!append_name(r, std::string_view(host.data(), host_len))) return ENAMETOOLONG;
    std::size_t name_at = dir_len + 1;
    // Several CP932 spellings may lead to one host name; the listing keeps the form
    // of the host bytes, so that is the form to look for.
    std::array<char, kHostNameSize> held{};
    std::size_t held_len = 0;
    if (text_to_dos(std::string_view(host.data(), host_len), held.data(), held.size(), &held_len)) {
        name = std::string_view(held.data(), held_len);
    }
    std::array<char, kHostNameSize> other{};
    if (!*pending) {
        int known = watched_held ? cache_probe_held(*dir_st, name, &other)
                                 : cache_probe(*dir_st, name, &other);
        if (known == 0) return ENOENT;
        if (known == 1) {
            replace_name(r, name_at, other.data());
            if (stat_entry(*r, name_at, st) == 0) return 0;
            replace_name(r, name_at, host.data());  // gone meanwhile: ask the host itself
        }
    }
    int err = look_up_capitals(r, name, name_at, st);
    if (err == 0) return 0;
    replace_name(r, name_at, host.data());
    // A watched listing that could not answer: the directory's own time decides again.
    if (watched_held) *pending = true;
    int dir_err = settle_dir(r, name_at, pending, dir_st);
    if (dir_err != 0) return dir_err;
    if (err != ENOENT) return err;
    r->host[dir_len] = '\0';
    int alias = cache_lookup(dir_len == 0 ? "/" : r->host.data(), *dir_st, name, &other);
    err = errno;
    r->host[dir_len] = '/';
    // A directory that cannot be read must not make an existing name look absent.
    if (alias < 0) return err != 0 ? err : EIO;
    if (alias == 0) return ENOENT;
    replace_name(r, name_at, other.data());
    err = stat_entry(*r, name_at, st);
    if (err == 0) return 0;
    replace_name(r, name_at, host.data());  // vanished since the scan: keep the typed case
    return err;
}

// Steps into the directory entry just looked up (symbolic links followed).
int enter_directory(Resolved* r, const struct stat& st, struct stat* dir_st) {
    if (S_ISLNK(st.st_mode)) {
        if (sys::stat(r->host.data(), dir_st) != 0) return fail_walk(errno);
    } else {
        *dir_st = st;
    }
    if (!S_ISDIR(dir_st->st_mode)) return fail(kDosPathNotFound, strerror(ENOTDIR));
    ++r->depth;
    return 0;
}

// The final component: record what was found and where.
// typed keeps the DOS form, which the 8.3 rule judges; a name without a host form
// leaves it empty, so that nothing is made under it.
int finish_name(Resolved* r, const Component& c, std::string_view name, int err,
                const struct stat& st, const struct stat& dir_st) {
    r->name_at = r->len - final_name(*r).size();
    r->dir_st = dir_st;
    r->must_be_dir = c.trailing_separator;
    r->depth += 1;
    copy_text(r->typed, err == kOutsideView ? std::string_view("") : name);
    if (err == kOutsideView) err = ENOENT;
    if (err == 0) {
        r->found = true;
        r->st = st;
        r->name_at = r->len - final_name(*r).size();
        if (!r->must_be_dir) return 0;
        struct stat target {};
        if (sys::stat(r->host.data(), &target) == 0 && S_ISDIR(target.st_mode)) return 0;
        return fail(kDosPathNotFound, strerror(ENOTDIR));
    }
    if (err == ENOENT) return 0;
    set_host_error(err, true);
    return -1;
}

// Everything resolve_path sets, without clearing the large buffers it overwrites.
void reset(Resolved* r) {
    r->drive = 0;
    r->host[0] = '\0';
    r->len = 0;
    r->name_at = 0;
    r->whole_dir = false;
    r->wildcard = false;
    r->found = false;
    r->must_be_dir = false;
    r->depth = 0;
    r->st = {};
    r->dir_st = {};
    r->dir_fd = -1;
    r->typed[0] = '\0';
}

// ---- directories held for the run ----

// A directory a walk reached, kept open under the DOS text that led to it, so that
// the next path through it starts there: no walk from the root, no lstat of every
// parent, and every name is looked for in the very directory first reached (a
// directory renamed meanwhile by another process is followed, as its descriptor
// follows it). A new drive map starts afresh.
struct HeldDir {
    bool used = false;
    std::uint32_t serial = 0;  // the drive map it was reached in
    PathText dos{};            // the DOS text of the directory, up to the final separator
    std::size_t dos_len = 0;
    int fd = -1;
    char drive = 0;
    HostPath host{};
    std::size_t len = 0;
    int depth = 0;
    struct stat st {};
    std::uint64_t age = 0;
};

constexpr int kHeldDirs = 8;
std::array<HeldDir, kHeldDirs> g_held{};
std::uint64_t g_held_clock = 0;

void release(HeldDir* h) {
    if (h->used && h->fd >= 0) sys::close(h->fd);
    h->used = false;
    h->fd = -1;
}

HeldDir* held_for(std::string_view dos_dir) {
    for (HeldDir& h : g_held) {
        if (!h.used) continue;
        if (h.serial != dos_map_serial()) {
            release(&h);
            continue;
        }
        if (std::string_view(h.dos.data(), h.dos_len) == dos_dir) return &h;
    }
    return nullptr;
}

// Keeps the directory the walk is in (r->host up to dir_len, its stat dir_st) under
// the text dos_dir; nothing when it cannot be opened as that very directory.
void hold_directory(std::string_view dos_dir, const Resolved& r, std::size_t dir_len,
                    const struct stat& dir_st) {
    if (dos_dir.size() >= kPathSize || held_for(dos_dir) != nullptr) return;
    HeldDir* slot = g_held.data();
    for (HeldDir& h : g_held) {
        if (!h.used) {
            slot = &h;
            break;
        }
        if (h.age < slot->age) slot = &h;
    }
    HostPath dir{};
    memcpy(dir.data(), r.host.data(), dir_len);
    dir[dir_len] = '\0';
    int fd = sys::open(dir_len == 0 ? "/" : dir.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    struct stat st {};
    if (sys::fstat(fd, &st) != 0 || st.st_dev != dir_st.st_dev || st.st_ino != dir_st.st_ino) {
        sys::close(fd);
        return;
    }
    release(slot);
    slot->used = true;
    slot->serial = dos_map_serial();
    memcpy(slot->dos.data(), dos_dir.data(), dos_dir.size());
    slot->dos_len = dos_dir.size();
    slot->fd = fd;
    slot->drive = r.drive;
    slot->host = dir;
    slot->len = dir_len;
    slot->depth = r.depth;
    slot->st = st;
    slot->age = ++g_held_clock;
}

// The final component of dos_path when it is a plain name (no wildcard, not . or ..);
// false otherwise.
bool plain_final_name(std::string_view dos_path, Component* last) {
    std::size_t pos = dos_path.size() >= 2 && dos_path[1] == ':' ? 2 : 0;
    Component c;
    bool any = false;
    while (next_component(dos_path, &pos, &c))
        any = true;
    if (!any) return false;
    std::string_view name = dos_path.substr(c.at, c.size);
    if (name == "." || name == ".." || has_wildcard(name)) return false;
    *last = c;
    return true;
}

constexpr int kNotHeld = 1;

// Resolves dos_path from the directory held for its directory part: 0 or -1 as
// resolve_path, or kNotHeld when no held directory serves.
int resolve_in_held(std::string_view dos_path, Resolved* r) {
    Component c;
    if (!plain_final_name(dos_path, &c)) return kNotHeld;
    HeldDir* h = held_for(dos_path.substr(0, c.at));
    if (h == nullptr) return kNotHeld;
    std::string_view name = dos_path.substr(c.at, c.size);
    if (name.back() == '.') name.remove_suffix(1);
    if (only_dots(name) || name.size() >= kHostNameSize) return kNotHeld;
    // Without a watch only the directory's time tells whether a listing is current:
    // its stat is taken when a listing is asked (pending). Either way the held stat
    // names the directory by device and inode.
    struct stat dir_st = h->st;
    bool watched = cache_is_watched(h->st);
    h->age = ++g_held_clock;
    r->drive = h->drive;
    memcpy(r->host.data(), h->host.data(), h->len);
    r->len = h->len;
    terminate(r);
    r->depth = h->depth;
    r->dir_fd = h->fd;
    struct stat st {};
    bool pending = !watched;
    int err = look_up(r, name, &pending, &dir_st, &st, watched);
    if (err < 0) return fail_walk(-err);
    // A directory removed since holds nothing: whatever now stands at its path is
    // another directory, found by a walk. (A name not found has had the directory's
    // fresh stat taken, unless its watched listing answered.)
    if (err == ENOENT && !pending && dir_st.st_nlink == 0) {
        release(h);
        reset(r);
        return kNotHeld;
    }
    return finish_name(r, c, name, err, st, dir_st);
}

// ---- a series of existence questions ----

bool g_series = false;
bool g_series_read = false;  // the change queue has been read in this series

// The CP932 form the listing keeps for the DOS name: that of its host bytes, since
// several CP932 spellings may lead to one host name. False when it has none.
bool listing_form(std::string_view name, std::array<char, kHostNameSize>* held) {
    std::array<char, kHostNameSize> host{};
    std::size_t host_len = 0;
    std::size_t held_len = 0;
    return is_dos_name(name) && text_to_host(name, host.data(), host.size(), &host_len) &&
           text_to_dos(std::string_view(host.data(), host_len), held->data(), held->size(),
                       &held_len);
}

// Reads the held directory into a watched slot; nullptr when none can be had.
CacheSlot* watched_slot_of(const HeldDir& h) {
    struct stat st {};
    if (sys::fstat(h.fd, &st) != 0 || st.st_dev != h.st.st_dev || st.st_ino != h.st.st_ino) {
        return nullptr;
    }
    CacheSlot* s = slot_for(st);
    if (!slot_fill(s, h.len == 0 ? "/" : h.host.data(), st)) return nullptr;
    if (s->watch < 0) return nullptr;
    s->age = ++g_cache_clock;
    return s;
}
}  // namespace

void dos_begin_series() {
    g_series = true;
    g_series_read = false;
}

void dos_end_series() {
    g_series = false;
}

int cache_series_exists(std::string_view dos_path) {
    if (!g_series) return -1;
    Component c;
    if (!plain_final_name(dos_path, &c)) return -1;
    HeldDir* h = held_for(dos_path.substr(0, c.at));
    if (h == nullptr) return -1;
    std::string_view name = dos_path.substr(c.at, c.size);
    if (name.back() == '.') name.remove_suffix(1);
    std::array<char, kHostNameSize> held{};
    if (only_dots(name) || name.size() >= kHostNameSize || !listing_form(name, &held)) return -1;
    CacheSlot* s = slot_held(h->st);
    if (s == nullptr || s->watch < 0) {
        s = watched_slot_of(*h);  // read after its watch was put: current
        if (s == nullptr) return -1;
    } else if (!g_series_read) {
        apply_events();
    }
    g_series_read = true;
    if (!slot_matches(*s, h->st) || s->watch < 0) return -1;
    std::array<char, kHostNameSize> found{};
    return slot_find(*s, held.data(), &found) ? 1 : 0;
}

std::string_view final_name(const Resolved& r) {
    std::string_view host(r.host.data(), r.len);
    std::size_t cut = host.rfind('/');
    return cut == host.npos ? host : host.substr(cut + 1);
}

// The stat of the directory a walk starts in waits until a step needs it: a path
// through an existing subdirectory never does, and existence probes make thousands.
int resolve_path(std::string_view dos_path, Resolved* r) {
    reset(r);
    int held = resolve_in_held(dos_path, r);
    if (held != kNotHeld) return held;
    reset(r);
    const std::string_view whole = dos_path;
    std::size_t root_len = 0;
    if (start_walk(&dos_path, r, &root_len) != 0) return -1;
    const std::size_t prefix = whole.size() - dos_path.size();
    struct stat dir_st {};
    bool pending = true;
    auto settle = [r, &pending, &dir_st]() {
        if (!pending) return 0;
        if (sys::stat(r->host.data(), &dir_st) != 0) return fail_walk(errno);
        pending = false;
        return 0;
    };
    std::size_t pos = 0;
    Component c;
    while (next_component(dos_path, &pos, &c)) {
        std::string_view name = dos_path.substr(c.at, c.size);
        if (name == "." || name == "..") {
            if (settle() != 0) return -1;
            if (name == "..") pop_name(r, root_len);
            if (name == ".." && r->depth > 0) --r->depth;
            if (name == ".." && sys::stat(r->host.data(), &dir_st) != 0) {
                return fail_walk(errno);
            }
            continue;
        }
        if (name.back() == '.') name.remove_suffix(1);  // DOS drops a final dot: README.
        if (only_dots(name) || name.size() >= kHostNameSize) {
            if (settle() != 0) return -1;
            return fail(c.last ? kDosFileNotFound : kDosPathNotFound, "Invalid name");
        }
        if (has_wildcard(name)) {
            if (settle() != 0) return -1;
            if (!c.last) return fail(kDosPathNotFound, "Wildcard in a directory name");
            r->wildcard = true;
            hold_directory(whole.substr(0, prefix + c.at), *r, r->len, dir_st);
            append_name(r, name);
            return finish_name(r, c, name, ENOENT, dir_st, dir_st);
        }
        struct stat st {};
        std::size_t dir_len = r->len;
        int err = look_up(r, name, &pending, &dir_st, &st);
        if (err == 0 && !c.last) {
            if (enter_directory(r, st, &dir_st) != 0) return -1;
            pending = false;
            continue;
        }
        if (err >= 0) err_or_settle(r, dir_len, &pending, &dir_st, &err);
        if (err < 0) return fail_walk(-err);
        if (c.last) {
            hold_directory(whole.substr(0, prefix + c.at), *r, dir_len, dir_st);
            return finish_name(r, c, name, err, st, dir_st);
        }
        if (err == kOutsideView) return fail(kDosPathNotFound, "Not a DOS directory name");
        if (err != 0) {
            set_host_error(err, false);
            return -1;
        }
    }
    if (settle() != 0) return -1;
    r->whole_dir = true;
    r->found = true;
    r->st = dir_st;
    r->dir_st = dir_st;
    r->name_at = r->len;
    return 0;
}

int resolve_directory(std::string_view dos_path, Resolved* r) {
    if (resolve_path(dos_path, r) != 0) return -1;
    if (r->wildcard) return fail(kDosPathNotFound, "Wildcard in a directory name");
    if (!r->found) return fail(kDosPathNotFound, strerror(ENOENT));
    if (r->whole_dir) return 0;
    struct stat st {};
    if (sys::stat(r->host.data(), &st) != 0) return fail_walk(errno);
    if (!S_ISDIR(st.st_mode)) return fail(kDosPathNotFound, strerror(ENOTDIR));
    r->st = st;
    return 0;
}

}  // namespace tavi
