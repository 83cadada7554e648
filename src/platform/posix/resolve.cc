// The walk's primitives on Linux: a directory stood in by its host path and, when it is
// held for the run (held_dirs.cc), by its descriptor, names looked up in it relative to
// that descriptor and answered from the watched listings of cache.cc where they can.
// The walk itself, which judges every name and decides every failure, is the shared
// part's (walk.cc). Names are CP932 on the DOS side and in the host's character set on
// the host side.
//
//   1. names
//   2. looking a name up
//   3. the walk's primitives
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

// ---- 1. names ---------------------------------------------------------------

bool is_special(const struct stat& st) {
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// ---- 2. looking a name up ---------------------------------------------------

namespace {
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

// A directory of the walk that could not be examined: missing is "path not found",
// but an I/O error must not read as absence, which would let a caller make or
// replace what is there.
int fail_walk(int err) {
    bool missing = err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG;
    return host_fail(missing ? HostError::kNoPath : host_error_of(err), strerror(err));
}

// What looking one DOS name up in a directory found: its DOS entry, no entry, a name
// the view cannot hold (no 8.3 form, or no form in the host's character set: nothing
// on the host can be that entry, and nothing may be made under it), or a failure to
// examine the entry or the directory that holds it (err the errno).
enum class Found { kEntry, kNone, kOutsideView, kEntryFailed, kDirectoryFailed };
struct Lookup {
    Found found = Found::kNone;
    int err = 0;
};

// The stat of the directory that holds the name appended at name_at, unless it is
// already in *dir_st (*pending false); 0, or the errno of the stat.
int settle_dir(Resolved* r, std::size_t name_at, bool* pending, struct stat* dir_st) {
    if (!*pending) return 0;
    if (r->dir_fd.fd >= 0) {
        if (sys::fstat(r->dir_fd.fd, dir_st) != 0) return errno;
        *pending = false;
        return 0;
    }
    std::size_t dir_len = name_at - 1;
    char kept = r->host[dir_len];
    r->host[dir_len] = '\0';
    int rc = sys::stat(dir_len == 0 ? "/" : r->host.data(), dir_st);
    int err = errno;
    r->host[dir_len] = kept;
    if (rc != 0) return err;
    *pending = false;
    return 0;
}

// The lstat of the entry whose name starts at name_at in r->host: relative to the
// directory held open when there is one, so that the name is looked for in the very
// directory held. 0, or the errno.
int stat_entry(const Resolved& r, std::size_t name_at, struct stat* st) {
    int rc = r.dir_fd.fd >= 0
                 ? sys::fstatat(r.dir_fd.fd, r.host.data() + name_at, st, AT_SYMLINK_NOFOLLOW)
                 : sys::lstat(r.host.data(), st);
    return rc == 0 ? 0 : errno;
}

// The same as what a lookup found: a name gone since it was listed has no entry.
Lookup entry_found(const Resolved& r, std::size_t name_at, struct stat* st) {
    int err = stat_entry(r, name_at, st);
    if (err == 0) return Lookup{Found::kEntry, 0};
    return err == ENOENT ? Lookup{Found::kNone, 0} : Lookup{Found::kEntryFailed, err};
}

// Looks the DOS name up in the directory r->host (its stat in dir_st, or still to be
// taken when *pending) and finds its DOS entry: the first host name in byte order
// whose CP932 form equals it ignoring case, as the directory's listing holds it. The
// answer is the listing's, never the host's own lookup, which may fold case or reach
// a short alias: a current listing already held answers first, else the listing read
// (and kept) now. Leaves the found (or typed) name appended, and the entry's lstat in
// *st when found. watched_held: the directory is held open (r->dir_fd) and its watched
// listing answers as current whatever dir_st's time says. in_view: the name is one the
// view can hold (judge_step), which it still cannot without a host form.
Lookup look_up(Resolved* r, std::string_view name, bool in_view, bool* pending, struct stat* dir_st,
               struct stat* st, bool watched_held = false) {
    constexpr Lookup kTooLong{Found::kEntryFailed, ENAMETOOLONG};
    std::size_t dir_len = r->len;
    std::array<char, kHostNameSize> host{};
    std::size_t host_len = 0;
    if (!in_view || !name_to_host(name, host.data(), host.size(), &host_len)) {
        return append_name(r, name) ? Lookup{Found::kOutsideView, 0} : kTooLong;
    }
    if (!append_name(r, std::string_view(host.data(), host_len))) return kTooLong;
    std::size_t name_at = dir_len + 1;
    // Several CP932 spellings may lead to one host name; the listing keeps the form
    // of the host bytes, so that is the form to look for.
    std::array<char, kHostNameSize> held{};
    std::size_t held_len = 0;
    if (name_to_dos(std::string_view(host.data(), host_len), held.data(), held.size(), &held_len)) {
        name = std::string_view(held.data(), held_len);
    }
    std::array<char, kHostNameSize> other{};
    if (!*pending) {
        std::uint64_t reads = cache_queue_reads();
        int known = watched_held ? cache_probe_held(*dir_st, name, &other)
                                 : cache_probe(*dir_st, name, &other);
        bool asks_host =
            known == 1 && !(watched_held && cache_known_stat(*dir_st, other.data(), st));
        // No answer of the host is newer than the listing it is read with: a lookup
        // that must ask the host reads the change queue first, if the proof spared it.
        if (asks_host && watched_held && cache_queue_reads() == reads) {
            cache_read_queue();
            known = cache_probe_held(*dir_st, name, &other);
            asks_host = known == 1 && !cache_known_stat(*dir_st, other.data(), st);
        }
        if (known == 0) return Lookup{Found::kNone, 0};
        if (known == 1) {
            replace_name(r, name_at, other.data());
            if (!asks_host) {
                r->carried = true;
                return Lookup{Found::kEntry, 0};
            }
            if (stat_entry(*r, name_at, st) == 0) {
                if (watched_held) cache_note_stat(*dir_st, other.data(), *st);
                return Lookup{Found::kEntry, 0};
            }
            replace_name(r, name_at, host.data());  // gone meanwhile: read the listing
        }
    }
    // A watched listing that could not answer: the directory's own time decides again.
    if (watched_held) *pending = true;
    int dir_err = settle_dir(r, name_at, pending, dir_st);
    if (dir_err != 0) return Lookup{Found::kDirectoryFailed, dir_err};
    r->host[dir_len] = '\0';
    int listed = cache_lookup(dir_len == 0 ? "/" : r->host.data(), *dir_st, name, &other);
    int err = errno;
    r->host[dir_len] = '/';
    // A directory that cannot be read must not make an existing name look absent.
    if (listed < 0) return Lookup{Found::kEntryFailed, err != 0 ? err : EIO};
    if (listed == 0) return Lookup{Found::kNone, 0};
    replace_name(r, name_at, other.data());
    Lookup got = entry_found(*r, name_at, st);
    // vanished since the scan: keep the typed case
    if (got.found != Found::kEntry) replace_name(r, name_at, host.data());
    return got;
}

// What lookups_may_fold found for the last few directories asked.
struct FoldKnown {
    FileId dir;
    bool folds = false;
};
std::array<FoldKnown, 8> g_fold_known{};
std::size_t g_fold_next = 0;
}  // namespace

void fold_knowledge_forget() {
    g_fold_known = {};
    g_fold_next = 0;
}

namespace {

// Whether a lookup in the directory that holds the name at name_at can reach an entry
// under a name its listing does not hold: on the FAT drivers (short aliases, case
// folding), exFAT, the SMB clients (the server's case folding), HFS+ and JFS, and in
// a directory with ext4's or f2fs's casefold flag. Elsewhere a lookup finds only what
// the listing holds, and a name the lookup alone sees was made a moment ago by
// another process: it is no other entry's. Asked once per directory.
bool lookups_may_fold(const Resolved& r, std::size_t name_at) {
    for (const FoldKnown& k : g_fold_known) {
        if (same_id(k.dir, id_of(r.dir_st))) return k.folds;
    }
    Fd opened;
    int fd = r.dir_fd.fd;
    if (fd < 0) {
        HostPath dir{};
        std::size_t len = name_at > 0 ? name_at - 1 : 0;
        memcpy(dir.data(), r.host.data(), len);
        dir[len] = '\0';
        opened.reset(sys::open(len == 0 ? "/" : dir.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (!opened.valid()) return true;  // nothing can say the lookup is exact
        fd = opened.get();
    }
    struct statfs sf {};
    bool folds = true;
    if (sys::fstatfs(fd, &sf) == 0) {
        constexpr std::uint32_t kFolding[] = {0x4D44U, 0x2011BAB0U, 0xFF534D42U, 0xFE534D42U,
                                              0x517BU, 0x482BU,     0x3153464AU};
        constexpr std::uint32_t kCasefoldable[] = {0xEF53U, 0xF2F52010U};  // ext4, f2fs
        constexpr int kCasefoldFlag = 0x40000000;                          // FS_CASEFOLD_FL
        auto type = static_cast<std::uint32_t>(sf.f_type);
        folds = std::find(std::begin(kFolding), std::end(kFolding), type) != std::end(kFolding);
        int flags = 0;
        if (std::find(std::begin(kCasefoldable), std::end(kCasefoldable), type) !=
            std::end(kCasefoldable)) {
            folds = sys::inode_flags(fd, &flags) != 0 || (flags & kCasefoldFlag) != 0;
        }
    }
    if (r.dir_st.st_ino != 0) {
        g_fold_known[g_fold_next] = FoldKnown{id_of(r.dir_st), folds};
        g_fold_next = (g_fold_next + 1) % g_fold_known.size();
    }
    return folds;
}

// True when the host reaches an entry under the spelling left in r->host at name_at,
// which the listing does not hold: a short alias, or a spelling the filesystem folds
// onto another name. Asked only where a name is to be made or judged free, so that an
// absent name costs no host call elsewhere, and one lstat there, only on a filesystem
// whose lookups may fold (known once per directory).
bool reaches_unlisted(const Resolved& r, std::size_t name_at) {
    struct stat st {};
    return lookups_may_fold(r, name_at) && stat_entry(r, name_at, &st) == 0;
}

// Steps into the directory entry just looked up (symbolic links followed).
int enter_directory(Resolved* r, const struct stat& st, struct stat* dir_st) {
    if (S_ISLNK(st.st_mode)) {
        if (sys::stat(r->host.data(), dir_st) != 0) return fail_walk(errno);
    } else {
        *dir_st = st;
    }
    if (!S_ISDIR(dir_st->st_mode)) return host_fail(HostError::kNoPath, strerror(ENOTDIR));
    ++r->depth;
    return 0;
}

// Everything a walk sets, without clearing the large buffers it overwrites.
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
    r->dir_fd = FdView{};
    r->unlisted = false;
    r->carried = false;
    r->typed[0] = '\0';
    r->root_len = 0;
    r->dir_len = 0;
    r->pending = true;
    r->held = nullptr;
    r->watched = false;
}

Resolved g_record;

}  // namespace

std::string_view final_name(const Resolved& r) {
    std::string_view host(r.host.data(), r.len);
    std::size_t cut = host.rfind('/');
    return cut == host.npos ? host : host.substr(cut + 1);
}

bool resolved_reaches_unlisted(Resolved* r) {
    if (!r->unlisted && !r->found && !r->whole_dir && !r->wildcard && r->typed[0] != '\0' &&
        reaches_unlisted(*r, r->name_at)) {
        r->unlisted = true;
    }
    return r->unlisted;
}

// ---- 3. the walk's primitives -------------------------------------------------
//
// The walk stands in r->host up to r->dir_len, a directory whose stat (r->dir_st) waits
// until a step needs it (r->pending): a path through an existing subdirectory never
// does, and existence probes make thousands. r->st is the lstat of the entry last
// found.

int host_walk_start(Resolved* r, char drive, bool from_root) {
    reset(r);
    r->drive = drive;
    const Drive* d = drive_of(drive);
    if (d == nullptr) return host_fail(HostError::kNoDrive, "Invalid drive");
    r->root_len = d->root_len;
    if (from_root) {
        memcpy(r->host.data(), d->root.data(), d->root_len);  // terminated below
        r->len = d->root_len;
    } else if (!drive_base(drive, &r->host, &r->len)) {
        return host_fail(HostError::kNoPath, "No current directory");
    }
    terminate(r);
    for (std::size_t i = d->root_len; i < r->len; ++i)
        r->depth += r->host[i] == '/';
    r->dir_len = r->len;
    return 1;
}

// Without a watch only the directory's time tells whether a listing is current: its
// stat is taken when a listing is asked (pending). Either way the held stat names the
// directory by device and inode.
bool host_walk_held(std::string_view dir, Resolved* r) {
    reset(r);
    HeldDir* h = held_for(dir);
    if (h == nullptr) return false;
    r->held = h;
    r->watched = cache_is_watched(h->st);
    r->pending = !r->watched;
    r->dir_st = h->st;
    r->drive = h->drive;
    memcpy(r->host.data(), h->host.data(), h->len);
    r->len = h->len;
    terminate(r);
    r->depth = h->depth;
    r->dir_fd = FdView{h->fd.get()};
    r->dir_len = r->len;
    return true;
}

void host_walk_hold(std::string_view dir, const Resolved& r) {
    hold_directory(dir, r, r.dir_len, r.dir_st);
}

int host_walk_settle(Resolved* r) {
    int err = settle_dir(r, r->dir_len + 1, &r->pending, &r->dir_st);
    return err == 0 ? 0 : fail_walk(err);
}

int host_walk_up(Resolved* r) {
    pop_name(r, r->root_len);
    if (r->depth > 0) --r->depth;
    r->dir_len = r->len;
    if (sys::stat(r->host.data(), &r->dir_st) != 0) return fail_walk(errno);
    r->pending = false;
    return 0;
}

Looked host_walk_look_up(Resolved* r, std::string_view name, bool in_view, bool last) {
    HeldDir* h = r->held;
    const bool watched_held = h != nullptr && r->watched;
    Lookup got = look_up(r, name, in_view, &r->pending, &r->dir_st, &r->st, watched_held);
    switch (got.found) {
        case Found::kEntry:
            return Looked::kEntry;
        case Found::kOutsideView:
            return Looked::kOutsideView;
        case Found::kEntryFailed:
            set_host_error(got.err, last);
            return Looked::kFailed;
        case Found::kDirectoryFailed:
            fail_walk(got.err);
            r->pending = false;  // told already: not examined again
            return Looked::kDirectoryFailed;
        case Found::kNone:
            break;
    }
    if (h == nullptr) return Looked::kMissing;
    // A directory removed since holds nothing: whatever now stands at its path is
    // another directory, found by a walk. (A name not found has had the directory's
    // fresh stat taken, unless its watched listing answered.)
    // A directory removed while it is held open gets no event of its own until it is
    // let go, so a watched answer of absence asks its link count.
    // A directory that has held an entry ever since it was last seen linked cannot
    // have been removed (its entry's going would have come as an event).
    if (!r->pending && r->watched && !cache_held_alive(h->st)) {
        if (sys::fstat(h->fd.get(), &r->dir_st) != 0) {
            fail_walk(errno);
            return Looked::kDirectoryFailed;
        }
        cache_note_alive(h->st, r->dir_st.st_nlink);
    }
    if (!r->pending && r->dir_st.st_nlink == 0) {
        release_held(h);
        return Looked::kHeldGone;
    }
    return Looked::kMissing;
}

bool host_walk_reaches(Resolved* r) {
    return reaches_unlisted(*r, r->dir_len + 1);
}

void host_walk_back(Resolved* r) {
    r->len = r->dir_len;
    terminate(r);
}

int host_walk_enter(Resolved* r) {
    if (enter_directory(r, r->st, &r->dir_st) != 0) return -1;
    r->pending = false;
    r->dir_len = r->len;
    return 0;
}

// typed keeps the DOS form, which the 8.3 rule judges; a name without a host form
// leaves it empty, so that nothing is made under it.
void host_walk_finish(Resolved* r, std::string_view name, WalkEnd end, bool must_be_dir) {
    if (end == WalkEnd::kWildcard) {
        r->wildcard = true;
        append_name(r, name);
    }
    r->found = end == WalkEnd::kFound;
    if (!r->found) r->st = {};
    r->name_at = r->len - final_name(*r).size();
    r->must_be_dir = must_be_dir;
    r->depth += 1;
    copy_text(r->typed, end == WalkEnd::kOutsideView ? std::string_view("") : name);
}

bool host_walk_leads_to_directory(const Resolved& r) {
    struct stat target {};
    return sys::stat(r.host.data(), &target) == 0 && S_ISDIR(target.st_mode);
}

int host_walk_whole_directory(Resolved* r) {
    r->whole_dir = true;
    r->found = true;
    r->st = r->dir_st;
    r->name_at = r->len;
    return 0;
}

Resolved* host_walk_record() {
    return &g_record;
}

bool host_directory_holds(std::string_view dir_part, std::string_view name) {
    Resolved dir;
    PathText directory{};
    if (!copy_text(directory, dir_part)) return false;
    if (dir_part.empty() && !copy_text(directory, ".")) return false;
    if (resolve_directory(directory.data(), &dir) != 0) return false;
    // The typed bytes as they stand: the very name the view cannot show.
    std::array<char, kHostNameSize> host{};
    std::size_t len = 0;
    if (!text_to_host(name, host.data(), host.size(), &len)) copy_text(host, name);
    HostPath full{};
    copy_text(full, std::string_view(dir.host.data(), dir.len));
    if (!append_text(full, "/") || !append_text(full, host.data())) return false;
    struct stat st {};
    return sys::lstat(full.data(), &st) == 0;
}

int resolve_directory(std::string_view dos_path, Resolved* r) {
    if (resolve_path(dos_path, r) != 0) return -1;
    if (r->wildcard) return host_fail(HostError::kNoPath, "Wildcard in a directory name");
    if (!r->found) return host_fail(HostError::kNoPath, strerror(ENOENT));
    if (r->whole_dir) return 0;
    struct stat st {};
    if (sys::stat(r->host.data(), &st) != 0) return fail_walk(errno);
    if (!S_ISDIR(st.st_mode)) return host_fail(HostError::kNoPath, strerror(ENOTDIR));
    r->st = st;
    return 0;
}

}  // namespace tavi
