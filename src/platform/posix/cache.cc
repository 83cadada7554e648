// The watched listing cache: a directory's names in both forms, sorted so that the
// first match ignoring case is the DOS entry, kept current by an inotify watch (or,
// where none can be had, by the directory's time), so that a lookup does not rescan a
// directory for every name.
//
//   1. the slots
//   2. the watch
//   3. the proof that the listings are current, and what it carries
//   4. lookups
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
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
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

std::uint64_t g_proof_ending_calls = 0;

// ---- 1. the slots ----------------------------------------------------------

namespace {
// A directory's names in CP932, sorted by their upper-cased form and then by their
// bytes, so that the first match ignoring case is the first in byte order. Each name
// is stored as "folded\0dos\0host\0": the upper-cased form first (so that sorting
// and searching compare plain bytes, folding each name once), the host form empty
// where it equals the DOS form; names without a CP932 form are left out, as the
// listing leaves them out.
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
    FileId id{};  // the directory's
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
    // the held directory was seen linked since a name stood in it, and one has ever
    // since: a directory with an entry cannot be removed, and the entry's going would
    // have come as an event
    bool alive = false;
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

// The form the slots sort by: ASCII letters in capitals, the second byte of a
// double-byte character as it is; byte order of this form is the order of the
// case-folded compare. out holds len + 1 bytes.
void fold(const char* dos, std::size_t len, char* out) {
    bool second = false;
    for (std::size_t i = 0; i < len; ++i) {
        out[i] = second ? dos[i] : ascii_upper(dos[i]);
        second = !second && is_lead_byte(static_cast<unsigned char>(dos[i]));
    }
    out[len] = '\0';
}

// The folded form of a name looked for; false when it cannot be one of a listing.
bool folded_key(std::string_view name, std::array<char, kHostNameSize>* key) {
    if (name.size() >= key->size()) return false;
    fold(name.data(), name.size(), key->data());
    return true;
}

// The DOS form of the entry at offset at (after its folded form of the same length).
const char* dos_of(const char* base, std::uint32_t at) {
    return base + at + strlen(base + at) + 1;
}

bool slot_add(CacheSlot* s, const char* host) {
    std::array<char, kHostNameSize> dos{};
    std::size_t dos_len = 0;
    std::size_t host_len = strlen(host);
    if (!name_to_dos(host, dos.data(), dos.size(), &dos_len)) return true;  // not in the view
    bool same = dos_len == host_len && memcmp(dos.data(), host, host_len) == 0;
    std::size_t n = 2 * (dos_len + 1) + (same ? 0 : host_len) + 1;
    if (!reserve_items(&s->names, &s->bytes_cap, s->bytes + n, 4096) ||
        !reserve_items(&s->offsets, &s->count_cap, s->count + 1, 256)) {
        return false;
    }
    char* at = s->names + s->bytes;
    fold(dos.data(), dos_len, at);
    at += dos_len + 1;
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

bool slot_less(const char* base, std::uint32_t a, std::uint32_t b) {
    int c = strcmp(base + a, base + b);
    return c != 0 ? c < 0 : strcmp(dos_of(base, a), dos_of(base, b)) < 0;
}

// The first entry whose folded form is not below key.
std::uint32_t* first_not_below(const CacheSlot& s, const char* key) {
    const char* base = s.names;
    return std::lower_bound(
        s.offsets, s.offsets + s.count, key,
        [base](std::uint32_t a, const char* k) { return strcmp(base + a, k) < 0; });
}

// ---- 2. the watch ----------------------------------------------------------

int g_notify = -2;  // the inotify descriptor; -2 before the first try, -1 none

// The whole life of the child that holds the watches past the run's exit. Its calls go
// to the host directly, not through the table: a fault injected into the run must not
// leave it holding its own end of the gate. It keeps only the watches and the gate's
// reading end, and ends when the run has ended (the gate reads its end) or, whatever
// else may hold the gate open, after ten seconds at most.
[[noreturn]] void hold_watches_until_the_run_ends(int notify, int gate_read, int gate_write) {
    ::close(gate_write);
    auto a = static_cast<unsigned>(notify < gate_read ? notify : gate_read);
    auto b = static_cast<unsigned>(notify < gate_read ? gate_read : notify);
    if (a > 0) ::close_range(0, a - 1, 0);
    if (b > a + 1) ::close_range(a + 1, b - 1, 0);
    ::close_range(b + 1, ~0U, 0);
    struct pollfd gate {};
    gate.fd = gate_read;
    gate.events = POLLIN;
    while (::poll(&gate, 1, 10000) < 0 && errno == EINTR) {
    }
    _exit(0);
}

int notify_fd() {
    if (g_notify == -2) g_notify = sys::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return g_notify;
}

void known_forget_watch(int watch);

void slot_drop(CacheSlot* s) {
    if (s->watch >= 0) known_forget_watch(s->watch);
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
    // A change of an entry's bytes, times, mode, owner, links or word comes too, so
    // that what a lookup learnt of the entry stands until its next event.
    constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF | IN_ONLYDIR;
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
    if (sys::fstat(fd, &st) != 0 || !same_id(id_of(st), id_of(dir_st)) ||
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
        journal_note_name(e->d_name);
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
    s->id = id_of(dir_st);
    s->mtime = dir_st.st_mtim;
    s->trusted = scan_is_trusted(dir_st.st_mtim, started);
    s->changed = false;
    s->alive = false;
    return true;
}

// The position of the entry whose DOS form is exactly dos, or s->count.
std::size_t slot_position(const CacheSlot& s, const char* dos) {
    std::array<char, kHostNameSize> key{};
    if (!folded_key(dos, &key)) return s.count;
    const char* base = s.names;
    std::uint32_t* end = s.offsets + s.count;
    for (std::uint32_t* at = first_not_below(s, key.data());
         at != end && strcmp(base + *at, key.data()) == 0; ++at) {
        if (strcmp(dos_of(base, *at), dos) == 0) return static_cast<std::size_t>(at - s.offsets);
    }
    return s.count;
}

// A name that came: appended, then moved to its sorted place. False when memory ran out.
bool slot_insert(CacheSlot* s, const char* host) {
    std::array<char, kHostNameSize> dos{};
    std::size_t len = 0;
    if (!name_to_dos(host, dos.data(), dos.size(), &len)) return true;  // not in the view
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
    if (!name_to_dos(host, dos.data(), dos.size(), &len)) return;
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

// An exchange of two names (RENAME_EXCHANGE) comes as two moves: "a" moved to "b",
// which the slot already holds, then "b" moved to "a". The second's move from "b"
// must not take away the name "b", which still stands. A name moved onto one the slot
// holds is remembered until the next event; a move from it right then keeps it. (A
// rename over a name followed at once by a rename of it away then leaves the name
// shown a while: a lookup of it finds no entry and reads the directory, whereas a
// name taken away wrongly would read as free.)
struct NameMovedOnto {
    int watch = -1;
    std::array<char, kHostNameSize> name{};
};
NameMovedOnto g_moved_onto;

bool slot_holds(const CacheSlot& s, const char* host) {
    std::array<char, kHostNameSize> dos{};
    std::size_t len = 0;
    return name_to_dos(host, dos.data(), dos.size(), &len) &&
           slot_position(s, dos.data()) != s.count;
}

// The second half of an exchange onto the name of e; forgets the name either way.
bool completes_exchange(const struct inotify_event& e) {
    bool second = (e.mask & IN_MOVED_FROM) != 0 && e.len > 0 && e.wd == g_moved_onto.watch &&
                  strcmp(e.name, g_moved_onto.name.data()) == 0;
    g_moved_onto.watch = -1;
    return second;
}

void known_forget(int watch, const char* name);

void apply_event(const struct inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
        g_moved_onto.watch = -1;
        for (CacheSlot& s : g_cache)
            if (s.watch >= 0) slot_drop(&s);
        return;
    }
    if (e.len > 0) known_forget(e.wd, e.name);
    // An entry's own change (bytes, times, mode, word) leaves the names as they were.
    constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                          IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;
    if ((e.mask & kNameEvents) == 0) return;
    bool exchanged = completes_exchange(e);
    CacheSlot* s = slot_of_watch(e.wd);
    if (s == nullptr) return;
    s->changed = true;
    s->trusted = false;  // its time no longer dates its scan
    bool came = (e.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
    bool went = (e.mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
    if (e.mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        s->used = false;  // the kernel has ended the watch or is ending it
        s->watch = -1;
    } else if (came && e.len > 0) {
        if ((e.mask & IN_MOVED_TO) != 0 && slot_holds(*s, e.name) &&
            copy_text(g_moved_onto.name, std::string_view(e.name))) {
            g_moved_onto.watch = e.wd;
        }
        if (!slot_insert(s, e.name)) slot_drop(s);
    } else if (went && e.len > 0 && !exchanged) {
        slot_remove(s, e.name);
        if (s->count == 0) s->alive = false;
    }
}

std::uint64_t g_queue_reads = 0;

// Applies every change queued since the last lookup to the slots.
void apply_events() {
    if (g_notify < 0) return;
    ++g_queue_reads;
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

// ---- 3. the proof that the listings are current, and what it carries ---------
//
// Reading the change queue proves every watched listing current. Within a step
// (dos_begin_step) the proof stands until the layer next asks the host anything but a
// read (g_proof_ending_calls, counted by the table of services): a call that may
// change what a lookup answers, wait for the user, or bring an answer newer than the
// listings. So the lookups of one step that the listings and what they carry answer
// alone read the queue once, and every answer stays at least as new as any answer
// of the host before it. A change another process makes meanwhile is seen at the
// next read, before anything is changed: at the latest by the checks a change makes
// first. Outside a step each lookup reads the queue.

bool g_in_step = false;
bool g_proven = false;
std::uint64_t g_proven_at = 0;
std::uint64_t g_step_began_at = 0;

bool proof_holds() {
    return g_in_step && g_proven && g_proven_at == g_proof_ending_calls;
}

void read_events() {
    if (g_notify < 0 || proof_holds()) return;
    apply_events();
    g_proven = true;
    g_proven_at = g_proof_ending_calls;
}

void read_queue_now() {
    g_proven = false;
    read_events();
}

// What a lookup learnt of an entry of a watched listing: its lstat, and its word once
// read. It stands until an event names the entry (its name went, came, or the entry
// changed), so a later lookup of the same entry under the proof asks the host
// nothing. Kept only for a regular file with one link: a change made through another
// link, in another directory, would come as no event here.
struct KnownEntry {
    int watch = -1;
    std::array<char, kHostNameSize> name{};
    struct stat st {};
    bool has_word = false;
    unsigned word = 0;
};
// Room for the entries of one source list and the destinations of its moves.
std::array<KnownEntry, 128> g_known{};
std::size_t g_known_next = 0;

void known_forget(int watch, const char* name) {
    for (KnownEntry& k : g_known) {
        if (k.watch == watch && strcmp(k.name.data(), name) == 0) k.watch = -1;
    }
}

void known_forget_watch(int watch) {
    for (KnownEntry& k : g_known) {
        if (k.watch == watch) k.watch = -1;
    }
}

void known_forget_all() {
    for (KnownEntry& k : g_known)
        k.watch = -1;
}

// The watch of the listing held for dir_st; -1 when none.
int current_watch(const struct stat& dir_st);

// What the listings carry answers only the lookups of a step that come before it
// asks the host anything. A change another process makes is visible a moment before
// its event is queued; an answer of the host may show it already, and an answer
// from memory after it would then be older than the one before.
bool known_answers() {
    return g_in_step && g_step_began_at == g_proof_ending_calls;
}

KnownEntry* find_known(const struct stat& dir_st, const char* name) {
    int watch = current_watch(dir_st);
    if (watch < 0) return nullptr;
    for (KnownEntry& k : g_known) {
        if (k.watch == watch && strcmp(k.name.data(), name) == 0) return &k;
    }
    return nullptr;
}

// ---- 4. lookups --------------------------------------------------------------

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
    return s.used && same_id(s.id, id_of(dir_st));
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
        if (slot_matches(s, dir_st)) return &s;
        if (!s.used || (oldest->used && s.age < oldest->age)) oldest = &s;
    }
    slot_drop(oldest);
    return oldest;
}

bool slot_find(const CacheSlot& s, std::string_view name, std::array<char, kHostNameSize>* out) {
    std::array<char, kHostNameSize> key{};
    if (!folded_key(name, &key)) return false;
    std::uint32_t* end = s.offsets + s.count;
    const char* base = s.names;
    std::uint32_t* at = first_not_below(s, key.data());
    if (at == end || strcmp(base + *at, key.data()) != 0) return false;
    const char* dos = dos_of(base, *at);
    const char* host = dos + strlen(dos) + 1;
    return copy_text(*out, *host != '\0' ? host : dos);
}

}  // namespace

// Without memory for a cache, the lookup still works by one pass over the directory.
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
        if (is_dot_entry(e->d_name) || !name_to_dos(e->d_name, dos.data(), dos.size(), &len) ||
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

int cache_lookup(const char* dir, const struct stat& dir_st, std::string_view name,
                 std::array<char, kHostNameSize>* found) {
    CacheSlot* s = slot_for(dir_st);
    // A trusted slot under an unchanged time has seen no change since its scan, so
    // the queue can wait; anything else reads it first.
    bool quiet = s->used && s->trusted && same_time(s->mtime, dir_st.st_mtim);
    if (!quiet) read_queue_now();  // the host is asked here: the queue goes first
    if (!slot_is_fresh(s, dir_st)) {
        bool filled = slot_fill(s, dir, dir_st);
        // A journal left by an earlier run is replayed first: the listing may change.
        if (journal_replay_noted(dir)) filled = slot_fill(s, dir, dir_st);
        if (!filled) return scan_once(dir, name, found);
    }
    s->age = ++g_cache_clock;
    return slot_find(*s, name, found) ? 1 : 0;
}

bool cache_each_name(const char* dir, const struct stat& dir_st,
                     bool (*each)(const char* host, std::string_view dos, void* context),
                     void* context) {
    CacheSlot* s = slot_for(dir_st);
    read_events();
    // A listing without a watch is read anew: only a watch keeps it exact.
    if (s->watch < 0 || !slot_is_fresh(s, dir_st)) {
        bool filled = slot_fill(s, dir, dir_st);
        // A journal left by an earlier run is replayed first: the listing may change.
        if (journal_replay_noted(dir)) filled = slot_fill(s, dir, dir_st);
        if (!filled) return false;
    }
    s->age = ++g_cache_clock;
    const char* base = s->names;
    for (std::size_t i = 0; i < s->count; ++i) {
        const char* dos = dos_of(base, s->offsets[i]);
        const char* host = dos + strlen(dos) + 1;
        if (!each(*host != '\0' ? host : dos, dos, context)) return false;
    }
    return true;
}

namespace {
// A listing already held and current answers without the host. Only a watched slot
// stands in for the lstat, and only when its events are applied or its time shows
// that none can be waiting. For a held directory (held) the watch follows the
// directory's inode as the descriptor does, so the slot stands for the directory
// whatever its time or path says meanwhile.
int probe(const struct stat& dir_st, std::string_view name, bool held,
          std::array<char, kHostNameSize>* found) {
    CacheSlot* s = slot_held(dir_st);
    if (s == nullptr || s->watch < 0) return -1;
    if (held || !(s->trusted && same_time(s->mtime, dir_st.st_mtim))) read_events();
    if (!slot_matches(*s, dir_st) || s->watch < 0) return -1;
    if (!held && !slot_is_fresh(s, dir_st)) return -1;
    s->age = ++g_cache_clock;
    return slot_find(*s, name, found) ? 1 : 0;
}
}  // namespace

int cache_probe(const struct stat& dir_st, std::string_view name,
                std::array<char, kHostNameSize>* found) {
    return probe(dir_st, name, false, found);
}

int cache_probe_held(const struct stat& dir_st, std::string_view name,
                     std::array<char, kHostNameSize>* found) {
    return probe(dir_st, name, true, found);
}

bool cache_is_watched(const struct stat& dir_st) {
    const CacheSlot* s = slot_held(dir_st);
    return s != nullptr && s->watch >= 0;
}

void cache_clear() {
    for (CacheSlot& s : g_cache)
        slot_drop(&s);
    known_forget_all();
    g_proven = false;
}

// A watched slot learns of the change from its events, read before the next lookup.
void cache_forget(const FileId* dir) {
    for (CacheSlot& s : g_cache) {
        if (s.used && s.watch < 0 && (dir == nullptr || same_id(s.id, *dir))) s.used = false;
    }
}

// Closing the last descriptor of an inotify instance waits for the kernel's grace
// period (some 10 ms, more on a loaded machine), and a process's exit would wait for it
// before its parent saw the status. A child made here holds the last reference: it
// closes everything else at once, so no pipe or terminal waits on it, then sleeps on a
// gate whose writing end only this process holds and ends when that closes at our exit.
void cache_hand_off_watches() {
    if (g_notify < 0) return;
    int gate[2] = {-1, -1};
    if (sys::pipe2(gate, O_CLOEXEC) != 0) return;
    pid_t child = sys::fork();
    if (child == 0) hold_watches_until_the_run_ends(g_notify, gate[0], gate[1]);
    sys::close(gate[0]);
    if (child < 0) {
        sys::close(gate[1]);
        return;
    }
    sys::close(g_notify);  // the child's reference is the last one now
    g_notify = -1;
    known_forget_all();
    for (CacheSlot& s : g_cache) {
        s.watch = -1;
        s.used = false;
    }
}

namespace {
// Reads the held directory into a watched slot; nullptr when none can be had.
CacheSlot* watched_slot_of(int fd, const struct stat& held_st, const char* host) {
    struct stat st {};
    if (sys::fstat(fd, &st) != 0 || !same_id(id_of(st), id_of(held_st))) {
        return nullptr;
    }
    CacheSlot* s = slot_for(st);
    if (!slot_fill(s, host, st)) return nullptr;
    if (s->watch < 0) return nullptr;
    s->age = ++g_cache_clock;
    return s;
}
}  // namespace

int cache_held_shows(int fd, const struct stat& st, const char* host, const char* name,
                     bool read_queue) {
    CacheSlot* s = slot_held(st);
    if (s == nullptr || s->watch < 0) {
        s = watched_slot_of(fd, st, host);  // read after its watch was put: current
        if (s == nullptr) return -2;
    } else if (read_queue) {
        read_events();
    }
    if (!slot_matches(*s, st) || s->watch < 0) return -1;
    std::array<char, kHostNameSize> found{};
    return slot_find(*s, name, &found) ? 1 : 0;
}

namespace {
int current_watch(const struct stat& dir_st) {
    const CacheSlot* s = slot_held(dir_st);
    return s != nullptr ? s->watch : -1;
}

bool worth_keeping(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}
}  // namespace

bool cache_known_stat(const struct stat& dir_st, const char* name, struct stat* st) {
    const KnownEntry* k = known_answers() ? find_known(dir_st, name) : nullptr;
    if (k == nullptr) return false;
    *st = k->st;
    return true;
}

void cache_note_stat(const struct stat& dir_st, const char* name, const struct stat& st) {
    if (!worth_keeping(st) || strlen(name) >= kHostNameSize) return;
    KnownEntry* k = find_known(dir_st, name);
    if (k == nullptr) {
        int watch = current_watch(dir_st);
        if (watch < 0) return;
        k = &g_known[g_known_next];
        g_known_next = (g_known_next + 1) % g_known.size();
        k->watch = watch;
        copy_text(k->name, std::string_view(name));
    }
    k->st = st;
    k->has_word = false;
}

bool cache_known_word(const struct stat& dir_st, const char* name, const struct stat& st,
                      unsigned* word) {
    const KnownEntry* k = known_answers() ? find_known(dir_st, name) : nullptr;
    if (k == nullptr || !k->has_word || !same_id(id_of(k->st), id_of(st)) ||
        !same_time(k->st.st_ctim, st.st_ctim)) {
        return false;
    }
    *word = k->word;
    return true;
}

void cache_note_word(const struct stat& dir_st, const char* name, const struct stat& st,
                     unsigned word) {
    KnownEntry* k = find_known(dir_st, name);
    if (k == nullptr || !same_id(id_of(k->st), id_of(st)) || !same_time(k->st.st_ctim, st.st_ctim))
        return;
    k->has_word = true;
    k->word = word;
}

bool cache_held_alive(const struct stat& dir_st) {
    const CacheSlot* s = slot_held(dir_st);
    return s != nullptr && s->watch >= 0 && s->alive;
}

void cache_note_alive(const struct stat& dir_st, nlink_t links) {
    CacheSlot* s = slot_held(dir_st);
    if (s != nullptr && s->watch >= 0 && links > 0 && s->count > 0) s->alive = true;
}

std::uint64_t cache_queue_reads() {
    return g_queue_reads;
}

void cache_read_queue() {
    read_queue_now();
}

void dos_begin_step() {
    g_in_step = true;
    g_proven = false;
    g_step_began_at = g_proof_ending_calls;
}

void dos_end_step() {
    g_in_step = false;
}

}  // namespace tavi
