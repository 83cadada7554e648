// Directory changes and file handles as this host makes them once the file rules
// (file_rules.cc) have judged: rename, delete, make directory, the identity of a path,
// open, read, write, seek, bulk copy, close and stamps. Nothing writes through a link.
//
//   1. what the rules ask of an entry, claims, the placing turn
//   2. rename
//   3. the entry of a change, make directory
//   4. the identity of a path
//   5. open and close
//   6. read, write, seek, size, bulk copy
//   7. stamps
//   8. identities, checked renames and deletes
//   9. temporary copies and appends
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/owned.h"
#include "platform/posix/services.h"

namespace tavi {

// ---- 1. what the rules ask of an entry, claims, the placing turn -------------

namespace {
int fail_errno(int err, bool parent_exists) {
    set_host_error(err, parent_exists);
    return -1;
}

// The drive letter a path names, before any lookup.
char letter_of(const char* path) {
    return has_drive_letter(path) ? ascii_upper(path[0]) : dos_current_drive();
}

}  // namespace

EntryFacts host_facts(const Resolved& r) {
    const bool dir = r.found && S_ISDIR(r.st.st_mode);
    return EntryFacts{r.found,       r.whole_dir, r.wildcard, dir, r.found && is_special(r.st),
                      r.typed.data()};
}

namespace {
// Where r's entry lies for the *at calls: in the directory the lookup holds open, by
// its bare name, so that a change reaches the very directory looked in (also when
// another process has renamed it since); else by the whole host path.
struct AtName {
    int dir;
    const char* name;
};

AtName at_of(const Resolved& r) {
    if (r.dir_fd.fd >= 0) return AtName{r.dir_fd.fd, r.host.data() + r.name_at};
    return AtName{AT_FDCWD, r.host.data()};
}

// The claim on an open file (kOpenClaim): an exclusive flock, which only programs that
// ask for one meet, held by the open file and so gone with the process, whatever ends
// it. 0 claimed, or unclaimed where the filesystem has no such lock (NFS on a handle
// opened for reading); -1 with 32 while another holds it.
int claim(int fd) {
    for (;;) {
        if (sys::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return host_fail(HostError::kHeld, kHeld);
        return 0;
    }
}

// One run at a time puts a file in place over another in one directory: from the look
// at what lies under the name to the rename (or the exchange and the look at what came
// out), the run holds an exclusive flock on the directory, so that the exchanges of
// two runs never cross. Only the program's own runs ask for it. It is held for a few
// calls, so it is waited for a moment; where it cannot be had (no such lock, or a
// program holding it), the placement goes on and its own checks still stand.
class PlacingTurn {
public:
    explicit PlacingTurn(int dir) {
        if (dir < 0) return;
        for (int tries = 0; tries < 3000; ++tries) {
            if (sys::flock(dir, LOCK_EX | LOCK_NB) == 0) {
                dir_ = dir;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            sys::poll(nullptr, 0, 1);
        }
    }
    ~PlacingTurn() {
        if (dir_ >= 0) sys::flock(dir_, LOCK_UN);
    }
    PlacingTurn(const PlacingTurn&) = delete;
    PlacingTurn& operator=(const PlacingTurn&) = delete;

private:
    int dir_ = -1;
};
}  // namespace

// ---- 2. rename --------------------------------------------------------------

namespace {
// The pair of the rename under way.
Resolved g_from;
Resolved g_to;

// The checks every rename makes, in order: drive letters, host filesystems, source.
int rename_checks(const char* old_path, const char* new_path, Resolved* from, Resolved* to) {
    if (letter_of(old_path) != letter_of(new_path)) {
        return host_fail(HostError::kCrossDevice, "Not the same drive");
    }
    if (resolve_path(old_path, from) != 0) return -1;
    dev_t source_dev = from->found ? from->st.st_dev : from->dir_st.st_dev;
    // A destination directory held on another filesystem needs no lookup to say so.
    dev_t held = 0;
    if (held_directory_device(new_path, &held) && held != source_dev) {
        return host_fail(HostError::kCrossDevice, strerror(EXDEV));
    }
    if (resolve_path(new_path, to) != 0) return -1;
    if (source_dev != to->dir_st.st_dev) return host_fail(HostError::kCrossDevice, strerror(EXDEV));
    if (to->whole_dir) return host_fail(HostError::kDenied, "Cannot rename a root");
    return may_rename(*from);
}

// A refusal of rename other than "the target exists" must not read as one.
int fail_rename(int err) {
    HostError code = HostError::kOther;
    if (err == ENOENT) code = HostError::kMissing;
    if (err == ENOTDIR) code = HostError::kNoPath;
    if (err == EEXIST || err == ENOTEMPTY) code = HostError::kDenied;
    if (err == EXDEV) code = HostError::kCrossDevice;
    return host_fail(code, strerror(err));
}

// Where the filesystem has no RENAME_NOREPLACE: link and unlink for a file, else a
// rename after a fresh check that the target is still absent.
int rename_without_flag(const Resolved& from, const Resolved& to) {
    AtName a = at_of(from);
    AtName b = at_of(to);
    if (!S_ISDIR(from.st.st_mode)) {
        if (sys::linkat(a.dir, a.name, b.dir, b.name, 0) == 0) {
            if (sys::unlinkat(a.dir, a.name, 0) == 0) return 0;
            int err = errno;
            sys::unlinkat(b.dir, b.name, 0);
            return fail_rename(err);
        }
        if (errno == EEXIST) return fail_rename(EEXIST);
    }
    struct stat st {};
    if (sys::fstatat(b.dir, b.name, &st, AT_SYMLINK_NOFOLLOW) == 0) return fail_rename(EEXIST);
    if (sys::renameat2(a.dir, a.name, b.dir, b.name, 0) != 0) return fail_rename(errno);
    return 0;
}

void forget_both(const Resolved& from, const Resolved& to) {
    caches_drop(Drop::kChangedHere, &from.dir_st);
    caches_drop(Drop::kChangedHere, &to.dir_st);
}

// The rename onto a name that must stay free, of paths already resolved and checked.
int rename_to_free_name(const Resolved& from, const Resolved& to) {
    if (to.found) return host_fail(HostError::kDenied, kNameInUse);
    if (may_make(to) != 0) return -1;
    int rc = 0;
    NameChangeWord word = word_before_name_change(from.host.data(), from.st.st_dev);
    AtName a = at_of(from);
    AtName b = at_of(to);
    if (sys::renameat2(a.dir, a.name, b.dir, b.name, RENAME_NOREPLACE) != 0) {
        rc = (errno == EINVAL || errno == ENOSYS) ? rename_without_flag(from, to)
                                                  : fail_rename(errno);
    }
    if (rc == 0) word_after_name_change(to.host.data(), word);
    forget_both(from, to);
    return rc;
}

// Whether from may take the name of the entry to found.
int may_rename_over(const Resolved& from, const Resolved& to) {
    if (may_replace(to) != 0) return -1;
    if (S_ISDIR(from.st.st_mode))
        return host_fail(HostError::kDenied, "A directory cannot replace a file");
    if (from.st.st_dev == to.st.st_dev && from.st.st_ino == to.st.st_ino) {
        return host_fail(HostError::kDenied, "Source and destination are the same file");
    }
    return 0;
}

// The replacing rename, from's word carried to its new name.
int rename_over(const Resolved& from, const Resolved& to) {
    NameChangeWord word = word_before_name_change(from.host.data(), from.st.st_dev);
    AtName a = at_of(from);
    AtName b = at_of(to);
    int rc = sys::renameat2(a.dir, a.name, b.dir, b.name, 0) == 0 ? 0 : fail_rename(errno);
    if (rc == 0) word_after_name_change(to.host.data(), word);
    forget_both(from, to);
    return rc;
}

// The replacing rename of paths already resolved and checked, to.found set.
int replace_found(const Resolved& from, const Resolved& to) {
    if (may_rename_over(from, to) != 0) return -1;
    // to.host holds the existing entry's name, so the replaced entry is the one found.
    return rename_over(from, to);
}
}  // namespace

int host_look_up_pair(const char* old_path, const char* new_path, const Resolved** from,
                      const Resolved** to) {
    const int rc = rename_checks(old_path, new_path, &g_from, &g_to);
    *from = &g_from;
    *to = &g_to;
    return rc;
}

// ---- 3. the entry of a change, make directory -------------------------------

namespace {
// The entry of the change under way (host_look_up).
Resolved g_entry;
}  // namespace

int host_look_up(const char* path, const Resolved** entry) {
    *entry = &g_entry;
    return resolve_path(path, &g_entry);
}

int host_make_directory(const Resolved& r) {
    int rc = sys::mkdir(r.host.data(), 0777) == 0 ? 0 : fail_errno(errno, false);
    caches_drop(Drop::kChangedHere, &r.dir_st);
    return rc;
}

// ---- 4. the identity of a path ----------------------------------------------

// Only a link leads on to another file: any other entry is its own identity, and a
// dangling link is itself the entry.
Presence host_path_identity(const char* path, FileId* id) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return Presence::kNotLookedUp;
    if (!r.found) return Presence::kMissing;
    struct stat st = r.st;
    if (S_ISLNK(r.st.st_mode) && sys::stat(r.host.data(), &st) != 0) {
        if (errno != ENOENT) return Presence::kInDoubt;
        st = r.st;
    }
    id->known = true;
    id->dev = static_cast<std::uint64_t>(st.st_dev);
    id->ino = static_cast<std::uint64_t>(st.st_ino);
    return Presence::kFound;
}

// ---- 5. open and close ------------------------------------------------------

namespace {
bool wants_write(unsigned flags) {
    return (flags & (kOpenWrite | kOpenCreate | kOpenTruncate | kOpenAppend)) != 0;
}

int host_flags(unsigned flags) {
    int mode = O_RDONLY;
    if (wants_write(flags)) mode = (flags & kOpenRead) ? O_RDWR : O_WRONLY;
    if (flags & kOpenAppend) mode |= O_APPEND;
    return mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
}

// The filesystem of each handle the layer opened, so that a copy between two of them
// knows the pair without asking; 0 where unknown. A stale entry only costs a kernel
// copy that is not tried.
std::array<dev_t, 256> g_handle_dev{};

// The identity of each handle opened onto an existing or new file, taken by the
// fstat that checked it: an open file keeps its device and inode, so asking again
// would tell nothing new. Cleared when the handle is closed.
// A handle opened for reading only also keeps the size that fstat saw, for the
// first question about its size (the copy's start, right after the opening).
// A handle opened for reading only keeps the whole stat for the source's stamp too: a
// source changed after it was opened (its times, mode or owner move its change time)
// is never deleted, so its copy's stamp is that of the file as it was opened.
struct HandleId {
    bool known = false;
    bool reading = false;
    bool size_fresh = false;
    bool no_acl = false;  // its extended attributes were listed, with no access list
    struct stat st {};    // what the fstat saw
};
std::array<HandleId, 256> g_handle_id{};

bool noted(int fd) {
    return fd >= 0 && static_cast<std::size_t>(fd) < g_handle_dev.size();
}

void note_handle_device(int fd, dev_t dev) {
    if (!noted(fd)) return;
    g_handle_dev[static_cast<std::size_t>(fd)] = dev;
    g_handle_id[static_cast<std::size_t>(fd)] = HandleId{};
}

void note_handle_id(int fd, const struct stat& st, bool reading) {
    note_handle_device(fd, st.st_dev);
    if (noted(fd)) {
        g_handle_id[static_cast<std::size_t>(fd)] = HandleId{true, reading, reading, false, st};
    }
}

void forget_handle(int fd) {
    if (noted(fd)) g_handle_id[static_cast<std::size_t>(fd)] = HandleId{};
}

bool listed_without_acl(int fd) {
    return noted(fd) && g_handle_id[static_cast<std::size_t>(fd)].known &&
           g_handle_id[static_cast<std::size_t>(fd)].no_acl;
}

// A copy lists its source's extended attributes before it takes the source's stamp:
// a list without an access list spares the stamp reading one.
void note_listed(int fd, bool has_acl) {
    if (noted(fd) && g_handle_id[static_cast<std::size_t>(fd)].known) {
        g_handle_id[static_cast<std::size_t>(fd)].no_acl = !has_acl;
    }
}

// Only a regular file becomes a handle: a FIFO, device or socket met through a link
// or a race is closed again. A file claimed only once it had left its name (the run
// that held it has moved it) is closed again too.
int keep_regular(Fd fd, int opened_with, bool reading, bool claimed) {
    struct stat st {};
    if (sys::fstat(fd.get(), &st) == 0 && claimed && st.st_nlink == 0) {
        return host_fail(HostError::kMissing, "The file has left its name meanwhile");
    }
    if (!S_ISREG(st.st_mode)) return host_fail(HostError::kDenied, "Not a regular file");
    note_handle_id(fd.get(), st, reading);
    // The flags it was opened with are its status flags: no need to ask them back. A
    // claimed source, only read, keeps O_NONBLOCK: the kernel reads a regular file the
    // same with it, and a filesystem that answered EAGAIN would only fail the copy.
    const bool claimed_source = reading && claimed;
    if ((opened_with & O_NONBLOCK) != 0 && !claimed_source) {
        sys::fcntl(fd.get(), F_SETFL, opened_with & ~O_NONBLOCK);
    }
    return fd.release();
}

int open_existing(const Resolved& r, unsigned flags) {
    bool write = wants_write(flags);
    // Reading may go through a link to a regular file; writing never does.
    AtName a = at_of(r);
    const int opened_with = host_flags(flags) | (write ? O_NOFOLLOW : 0);
    Fd opened(sys::openat(a.dir, a.name, opened_with, 0));
    if (!opened.valid()) return fail_errno(errno, true);
    const bool claimed = (flags & kOpenClaim) != 0;
    if (claimed && claim(opened.get()) != 0) return -1;
    Fd fd(keep_regular(std::move(opened), opened_with, !write, claimed));
    if (fd.valid() && (flags & kOpenTruncate) && sys::ftruncate(fd.get(), 0) != 0) {
        int err = errno;
        forget_handle(fd.get());
        fd.reset();
        return fail_errno(err, true);
    }
    return fd.valid() ? fd.release() : -1;
}

int create_new(const Resolved& r, unsigned flags) {
    AtName a = at_of(r);
    const int opened_with = host_flags(flags) | O_CREAT | O_EXCL | O_NOFOLLOW;
    Fd fd(sys::openat(a.dir, a.name, opened_with, 0666));
    int err = errno;
    caches_drop(Drop::kChangedHere, &r.dir_st);
    if (!fd.valid()) return fail_errno(err, true);
    return keep_regular(std::move(fd), opened_with, false, false);
}
}  // namespace

int host_open(const Resolved& r, unsigned flags) {
    return r.found ? open_existing(r, flags) : create_new(r, flags);
}

int dos_close(int handle) {
    forget_handle(handle);
    if (sys::close(handle) == 0 || errno == EINTR) return 0;
    return fail_errno(errno, true);
}

// ---- 6. read, write, seek, size, bulk copy ----------------------------------

long dos_read(int handle, void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = sys::read(handle, buffer, count);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return fail_errno(errno, true);
    }
}

long dos_read_at(int handle, std::uint64_t offset, void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = sys::pread(handle, buffer, count, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return fail_errno(errno, true);
    }
}

namespace {
// Writes all of count bytes unless the host refuses; the count written, -1 when none.
long long write_all(int handle, const char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = sys::write(handle, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        int err = n == 0 ? ENOSPC : errno;
        set_host_error(err, true);
        bool full = err == ENOSPC || err == EDQUOT || err == EFBIG;
        return (done > 0 || full) ? static_cast<long long>(done) : -1;
    }
    return static_cast<long long>(done);
}
}  // namespace

long dos_write(int handle, const void* buffer, std::size_t count) {
    return static_cast<long>(write_all(handle, static_cast<const char*>(buffer), count));
}

int dos_seek(int handle, std::uint64_t offset) {
    if (sys::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0)
        return fail_errno(errno, true);
    return 0;
}

long long dos_file_size(int handle) {
    if (noted(handle) && g_handle_id[static_cast<std::size_t>(handle)].size_fresh) {
        g_handle_id[static_cast<std::size_t>(handle)].size_fresh = false;
        return static_cast<long long>(g_handle_id[static_cast<std::size_t>(handle)].st.st_size);
    }
    struct stat st {};
    if (sys::fstat(handle, &st) != 0) return fail_errno(errno, true);
    return static_cast<long long>(st.st_size);
}

namespace {
// Kernel copies fall back, in turn, where a filesystem or an append handle refuses them.
bool try_next_method(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
           err == ETXTBSY || err == EPERM;
}

std::array<char, 1 << 18> g_copy_buffer;

long long copy_through_buffer(int src, int dst, std::size_t want) {
    for (;;) {
        ssize_t n = sys::read(src, g_copy_buffer.data(), std::min(want, g_copy_buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? fail_errno(errno, true) : 0;
        // A short write has left the host's reason (a full disk, a file-size limit).
        long long w = write_all(dst, g_copy_buffer.data(), static_cast<std::size_t>(n));
        if (w != n) return -1;
        return n;
    }
}

// One step of at most want bytes; the count moved (0 at end of file) or -1.
long long copy_step(int src, int dst, std::size_t want, int* method, bool* exdev) {
    for (;;) {
        ssize_t n = 0;
        if (*method == 0) n = sys::copy_file_range(src, nullptr, dst, nullptr, want, 0);
        if (*method == 1) n = sys::sendfile(dst, src, nullptr, want);
        if (*method == 2) return copy_through_buffer(src, dst, want);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (!try_next_method(errno)) return fail_errno(errno, true);
        if (*method == 0 && errno == EXDEV) *exdev = true;
        ++*method;
    }
}
}  // namespace

namespace {
// Pairs of filesystems between which copy_file_range has failed with EXDEV this run:
// their copies start with the next method.
struct DevicePair {
    dev_t from = 0;
    dev_t to = 0;
};
std::array<DevicePair, 8> g_no_kernel_copy{};
std::size_t g_no_kernel_copy_next = 0;

dev_t handle_device(int fd) {
    bool known = fd >= 0 && static_cast<std::size_t>(fd) < g_handle_dev.size();
    return known ? g_handle_dev[static_cast<std::size_t>(fd)] : 0;
}

// Filesystems learnt to keep their files in memory alone (tmpfs, ramfs) or not, by
// device; forgotten with a new drive map, after which a device number may name
// another filesystem. A wrong answer would only start a writeback for nothing, or not
// start one that the data sync then waits for.
struct InMemory {
    dev_t dev = 0;
    bool memory = false;
};
std::array<InMemory, 8> g_in_memory{};
std::size_t g_in_memory_next = 0;
}  // namespace

bool host_writes_back(int handle) {
    const dev_t dev = handle_device(handle);
    if (dev == 0) return true;
    for (const InMemory& m : g_in_memory) {
        if (m.dev == dev) return !m.memory;
    }
    struct statfs sf {};
    if (sys::fstatfs(handle, &sf) != 0) return true;
    constexpr std::uint32_t kTmpfs = 0x01021994U;
    constexpr std::uint32_t kRamfs = 0x858458F6U;
    const auto type = static_cast<std::uint32_t>(sf.f_type);
    g_in_memory[g_in_memory_next] = InMemory{dev, type == kTmpfs || type == kRamfs};
    g_in_memory_next = (g_in_memory_next + 1) % g_in_memory.size();
    return type != kTmpfs && type != kRamfs;
}

namespace {
bool kernel_copy_refused(dev_t from, dev_t to) {
    if (from == 0 || to == 0) return false;
    for (const DevicePair& p : g_no_kernel_copy) {
        if (p.from == from && p.to == to) return true;
    }
    return false;
}

void remember_refusal(dev_t from, dev_t to) {
    if (from == 0 || to == 0 || kernel_copy_refused(from, to)) return;
    g_no_kernel_copy[g_no_kernel_copy_next] = DevicePair{from, to};
    g_no_kernel_copy_next = (g_no_kernel_copy_next + 1) % g_no_kernel_copy.size();
}
}  // namespace

long long dos_copy_bytes(int src, int dst, long long count) {
    long long done = 0;
    dev_t from = handle_device(src);
    dev_t to = handle_device(dst);
    int method = kernel_copy_refused(from, to) ? 1 : 0;
    while (done < count) {
        std::size_t want = static_cast<std::size_t>(std::min(count - done, 1LL << 30));
        bool exdev = false;
        long long n = copy_step(src, dst, want, &method, &exdev);
        if (exdev) remember_refusal(from, to);
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

namespace {
// Filesystems refuse a clone for good (EOPNOTSUPP, EXDEV, EINVAL: no shared blocks
// here, another filesystem, unaligned); a first refusal is remembered per device.
bool clone_refused(int err) {
    return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS ||
           err == EPERM || err == EBADF || err == ETXTBSY;
}

std::array<dev_t, 8> g_no_clone{};
std::size_t g_no_clone_next = 0;

bool clone_known_refused(dev_t dev) {
    return std::find(g_no_clone.begin(), g_no_clone.end(), dev) != g_no_clone.end();
}
}  // namespace

Cloning dos_clone_file(int src, int dst) {
    dev_t from = handle_device(src);
    dev_t to = handle_device(dst);
    // Only one filesystem shares blocks; a copy across two never asks.
    if (from == 0 || from != to || clone_known_refused(from)) return Cloning::kCannot;
    struct stat in {};
    struct stat out {};
    if (sys::fstat(dst, &out) != 0) {
        fail_errno(errno, true);
        return Cloning::kFailed;
    }
    if (out.st_size != 0 || sys::fstat(src, &in) != 0 || in.st_size == 0) return Cloning::kCannot;
    if (sys::ficlone(dst, src) != 0) {
        if (!clone_refused(errno)) {
            fail_errno(errno, true);
            return Cloning::kFailed;
        }
        g_no_clone[g_no_clone_next] = from;
        g_no_clone_next = (g_no_clone_next + 1) % g_no_clone.size();
        return Cloning::kCannot;
    }
    if (sys::lseek(src, in.st_size, SEEK_SET) < 0 || sys::lseek(dst, in.st_size, SEEK_SET) < 0) {
        fail_errno(errno, true);
        return Cloning::kFailed;
    }
    return Cloning::kCloned;
}

void kernel_copy_refusals_forget() {
    g_no_kernel_copy.fill(DevicePair{});
    g_no_kernel_copy_next = 0;
}

void clone_refusals_forget() {
    g_no_clone.fill(0);
    g_no_clone_next = 0;
}

void in_memory_forget() {
    g_in_memory.fill(InMemory{});
    g_in_memory_next = 0;
}

// ---- 7. stamps --------------------------------------------------------------

namespace {
// The host's part of a FileStamp on this host.
struct HostStamp {
    std::int64_t mtime_sec = 0;
    long mtime_nsec = 0;
    unsigned mode = 0;
    unsigned uid = 0;
    unsigned gid = 0;
    // The mode for a file that does not get the source's access control list: its
    // group bits are what the list gives the owning group (the group entry within the
    // mask), never the mask, which may stand for a named user's rights.
    unsigned plain_mode = 0;
};
static_assert(sizeof(HostStamp) <= sizeof(FileStamp::host), "FileStamp::host holds a HostStamp");

HostStamp host_part(const FileStamp& stamp) {
    HostStamp h;
    std::memcpy(&h, stamp.host.data(), sizeof h);
    return h;
}
}  // namespace

namespace {
constexpr const char* kAccessAcl = "system.posix_acl_access";

// The owning group's rights in an access control list as the kernel stores it (a
// version word, then entries of tag, rights and id, little-endian), within the mask;
// -1 when the list has no mask (the group bits are then the group entry itself).
int acl_group_rights(const unsigned char* value, std::size_t size) {
    constexpr unsigned kGroupObj = 0x04;
    constexpr unsigned kMask = 0x10;
    int group = -1;
    int mask = -1;
    for (std::size_t at = 4; at + 8 <= size; at += 8) {
        unsigned tag = value[at] | unsigned(value[at + 1]) << 8;
        int rights = value[at + 2] & 7;
        if (tag == kGroupObj) group = rights;
        if (tag == kMask) mask = rights;
    }
    if (group < 0 || mask < 0) return -1;
    return group & mask;
}

unsigned plain_mode_of(int fd, unsigned mode) {
    if (listed_without_acl(fd)) return mode;  // nothing but the mode to read
    std::array<unsigned char, 1024> acl{};
    ssize_t n = sys::fgetxattr(fd, kAccessAcl, acl.data(), acl.size());
    // A list too long to read here still has a mask: the group gets nothing from it.
    int rights = n < 0 ? (errno == ERANGE ? 0 : -1)
                       : acl_group_rights(acl.data(), static_cast<std::size_t>(n));
    if (rights < 0) return mode;
    return (mode & ~07070u) | (static_cast<unsigned>(rights) << 3);
}
}  // namespace

int dos_get_stamp(int handle, FileStamp* stamp) {
    struct stat st {};
    if (noted(handle) && g_handle_id[static_cast<std::size_t>(handle)].reading) {
        st = g_handle_id[static_cast<std::size_t>(handle)].st;
    } else if (sys::fstat(handle, &st) != 0) {
        return fail_errno(errno, true);
    }
    *stamp = FileStamp{};
    dos_words_from_time(st.st_mtim.tv_sec, &stamp->date, &stamp->time);
    const unsigned mode = st.st_mode & 07777u;
    const HostStamp h{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, mode,
                      st.st_uid,         st.st_gid,          plain_mode_of(handle, mode)};
    stamp->has_host = true;
    std::memcpy(stamp->host.data(), &h, sizeof h);
    return 0;
}

namespace {
// Gives the open file the stamp's owner and group; false (errno set) when either
// could not be kept. An ordinary user may still keep the group when a member of it.
bool keep_owner(int fd, const HostStamp& h) {
    if (sys::fchown(fd, h.uid, h.gid) == 0) return true;
    int err = errno;
    if (err == EPERM) (void)sys::fchown(fd, static_cast<uid_t>(-1), h.gid);
    errno = err;
    return false;
}

struct timespec time_from_words(std::uint16_t date, std::uint16_t time) {
    struct tm t {};
    t.tm_year = ((date >> 9) & 0x7F) + 1980 - 1900;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = (time >> 11) & 0x1F;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_isdst = -1;
    struct timespec ts {};
    ts.tv_sec = sys::mktime(&t);
    return ts;
}
}  // namespace

namespace {
// The temporary copy's own stat while it is current, for the handle of the copy; else
// nullptr.
struct stat* temporary_stat(int handle);
bool temporary_keeps_acl(int handle);
void forget_temporary_stat(int handle);
void mark_temporary_stat_current(int handle);
}  // namespace

int dos_set_time(int handle, const FileStamp& stamp) {
    std::array<struct timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = time_from_words(stamp.date, stamp.time);
    if (stamp.has_host) {
        const HostStamp h = host_part(stamp);
        times[1].tv_sec = static_cast<time_t>(h.mtime_sec);
        times[1].tv_nsec = h.mtime_nsec;
    }
    if (sys::futimens(handle, times.data()) != 0) return fail_errno(errno, true);
    return 0;
}

int dos_set_stamp(int handle, const FileStamp& stamp) {
    std::array<struct timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    if (stamp.has_host) {
        const HostStamp h = host_part(stamp);
        // The temporary copy's own owner and mode are known: what it already has is
        // not set again.
        struct stat* own = temporary_stat(handle);
        bool same_owner = own != nullptr && own->st_uid == h.uid && own->st_gid == h.gid;
        forget_temporary_stat(handle);
        // The owner first: a change of owner clears set-id bits that the mode then restores.
        bool kept = same_owner || keep_owner(handle, h);
        if (!kept && errno != EPERM) return fail_errno(errno, true);
        // A copy that cannot keep its owner or group (an ordinary user's copy of
        // another's file) must not run as whoever made it: its set-id bits go.
        mode_t mode = (temporary_keeps_acl(handle) ? h.mode : h.plain_mode) & 07777;
        if (!kept) mode &= ~mode_t(S_ISUID | S_ISGID);
        bool same_mode = same_owner && (own->st_mode & 07777) == mode;
        if (!same_mode && sys::fchmod(handle, mode) != 0) return fail_errno(errno, true);
        if (own != nullptr && kept) {
            own->st_uid = h.uid;
            own->st_gid = h.gid;
            own->st_mode = (own->st_mode & ~mode_t(07777)) | mode;
            mark_temporary_stat_current(handle);
        }
        times[1].tv_sec = static_cast<time_t>(h.mtime_sec);
        times[1].tv_nsec = h.mtime_nsec;
    } else {
        times[1] = time_from_words(stamp.date, stamp.time);
    }
    if (sys::futimens(handle, times.data()) != 0) return fail_errno(errno, true);
    return 0;
}

// ---- 8. identities, checked renames and deletes -------------------------------

namespace {
constexpr const char* kEveryNameTaken =
    "Every temporary name tried beside it (.tavi-PID-N) is taken, by files of another user, "
    "links or runs long gone; nothing of them was touched";

bool is_id(const struct stat& st, const FileId& id) {
    return id.known && static_cast<std::uint64_t>(st.st_dev) == id.dev &&
           static_cast<std::uint64_t>(st.st_ino) == id.ino;
}

bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void set_state(FileId* id, off_t size, const struct timespec& change) {
    id->has_state = true;
    id->size = static_cast<std::uint64_t>(size);
    id->change_sec = static_cast<std::int64_t>(change.tv_sec);
    id->change_nsec = static_cast<std::int64_t>(change.tv_nsec);
}

constexpr const char* kChanged = "The file has changed since it was copied";

// A number for every name of this run's own, so that no two are alike.
unsigned g_serial = 0;
}  // namespace

bool make_own_name(OwnName* name, const char* suffix) {
    static const long pid = static_cast<long>(sys::getpid());
    int n = snprintf(name->data(), name->size(), ".tavi-%ld-%u.%s", pid, ++g_serial, suffix);
    return n > 0 && static_cast<std::size_t>(n) < name->size();
}

namespace {
// The host path of an own name beside the entry r resolved to.
bool own_path_beside(const Resolved& r, const OwnName& name, HostPath* out) {
    int n = snprintf(out->data(), out->size(), "%.*s%s", static_cast<int>(r.name_at), r.host.data(),
                     name.data());
    return n > 0 && static_cast<std::size_t>(n) < out->size();
}

// A failure that leaves an entry under an own name: the reason says which, so that
// nothing stays hidden without a word.
int fail_leaving(const char* reason, const OwnName& name) {
    std::array<char, 256> text{};
    (void)snprintf(text.data(), text.size(), "%s; it stays as %s", reason, name.data());
    return host_fail(HostError::kOther, text.data());
}

// A file renamed aside to be deleted goes back under its name, unless the name has
// been taken again meanwhile; then the failure names where it stays.
int put_back(int dir, const char* aside, const char* host, const OwnName& name, HostError code,
             const char* reason) {
    if (sys::renameat2(dir, aside, dir, host, RENAME_NOREPLACE) == 0) {
        return host_fail(code, reason);
    }
    return fail_leaving(reason, name);
}

// Renames the entry r found aside under a fresh own name (beside it, in the held
// directory), never over anything: a name already taken, by a run of the same PID
// killed long ago or by another user, is passed for the next. 0 and the name, or -1.
int rename_aside(const Resolved& r, OwnName* name, HostPath* aside) {
    AtName a = at_of(r);
    for (int tries = 0; tries < 100; ++tries) {
        if (!make_own_name(name, "gone") || !own_path_beside(r, *name, aside)) break;
        // In the held directory the own name is enough; else the whole path beside it.
        const char* gone = a.dir == AT_FDCWD ? aside->data() : name->data();
        if (sys::renameat2(a.dir, a.name, a.dir, gone, RENAME_NOREPLACE) == 0) return 0;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return fail_errno(errno, true);
        struct stat st {};
        if (sys::fstatat(a.dir, gone, &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (errno != ENOENT) return fail_errno(errno, true);
        if (sys::renameat2(a.dir, a.name, a.dir, gone, 0) == 0) return 0;
        return fail_errno(errno, true);
    }
    return host_fail(HostError::kOther, kEveryNameTaken);
}

// Deletes the entry r found once it stands aside under an own name and has shown
// itself to be the file wanted there, of the same size (the rename aside changes its
// change time, so only the size can still be compared there).
int delete_aside(const Resolved& r, const struct stat& wanted) {
    OwnName name{};
    HostPath aside{};
    if (rename_aside(r, &name, &aside) != 0) return -1;
    AtName a = at_of(r);
    const char* gone = a.dir == AT_FDCWD ? aside.data() : name.data();
    struct stat st {};
    if (sys::fstatat(a.dir, gone, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return put_back(a.dir, gone, a.name, name, host_error_of(errno), strerror(errno));
    }
    if (!same_entry(st, wanted)) {
        // Another file took the name between the lookup and the rename: it stays.
        return put_back(a.dir, gone, a.name, name, HostError::kDenied, kNotListed);
    }
    if (st.st_size != wanted.st_size) {
        return put_back(a.dir, gone, a.name, name, HostError::kDenied, kChanged);
    }
    if (sys::unlinkat(a.dir, gone, 0) == 0) return 0;
    return put_back(a.dir, gone, a.name, name, host_error_of(errno), strerror(errno));
}
}  // namespace

int host_entry_id(const Resolved& r, FileId* id) {
    *id = id_of(r.st);
    return 0;
}

int host_entry_state(const Resolved& r, FileId* id) {
    *id = id_of(r.st);
    set_state(id, r.st.st_size, r.st.st_ctim);
    return 0;
}

int dos_handle_id(int handle, FileId* id) {
    *id = FileId{};
    if (noted(handle) && g_handle_id[static_cast<std::size_t>(handle)].known) {
        const HandleId& h = g_handle_id[static_cast<std::size_t>(handle)];
        id->known = true;
        id->dev = static_cast<std::uint64_t>(g_handle_dev[static_cast<std::size_t>(handle)]);
        id->ino = static_cast<std::uint64_t>(h.st.st_ino);
        set_state(id, h.st.st_size, h.st.st_ctim);
        return 0;
    }
    struct stat st {};
    if (sys::fstat(handle, &st) != 0) return fail_errno(errno, true);
    *id = id_of(st);
    set_state(id, st.st_size, st.st_ctim);
    return 0;
}

namespace {
// Defined below, with the renames that claim their source.
int claim_entry(const Resolved& r, Fd* fd);

// An exchange that could not be undone: the source has the destination's name and
// the file that held it the source's; the reason says so, in the names of the two.
int fail_exchanged(const char* reason, const Resolved& from, const Resolved& to) {
    std::array<char, 384> text{};
    (void)snprintf(text.data(), text.size(),
                   "%s; the exchange could not be undone: the source stays as %s in the "
                   "destination's directory, the file that held that name as %s in the source's",
                   reason, to.host.data() + to.name_at, from.host.data() + from.name_at);
    return host_fail(HostError::kOther, text.data());
}

// Exchanges the names of from and of the entry to found, then looks at what came out
// under from's name: the file consented to loses that name (its other links keep it);
// another file, put under to's name by another process since the look, is exchanged
// back, and so is the file consented to when it cannot lose the name. 1 where the
// filesystem cannot exchange two names.
int exchange_names(const Resolved& from, const Resolved& to, const FileId& replacing) {
    AtName a = at_of(from);
    AtName b = at_of(to);
    if (sys::renameat2(a.dir, a.name, b.dir, b.name, RENAME_EXCHANGE) != 0) {
        return errno == EINVAL || errno == ENOSYS ? 1 : fail_rename(errno);
    }
    struct stat st {};
    int err = 0;  // 0: another file stands under from's name
    if (sys::fstatat(a.dir, a.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
    } else if (is_id(st, replacing)) {
        if (sys::unlinkat(a.dir, a.name, 0) == 0) return 0;
        err = errno;
    }
    const char* reason = err == 0 ? kNameTaken : strerror(err);
    if (sys::renameat2(a.dir, a.name, b.dir, b.name, RENAME_EXCHANGE) != 0) {
        return fail_exchanged(reason, from, to);
    }
    return err == 0 ? host_fail(HostError::kDenied, kNameTaken) : fail_errno(err, true);
}

// The replacing rename over the very file consented to, by an exchange of names where
// the filesystem has one. Between the exchange and the removal the file consented to
// stands under the source's name: claimed as a source is, so that another run that
// meets it there passes it over instead of moving it.
int exchange_over(const Resolved& from, const Resolved& to, const FileId& replacing) {
    if (may_rename_over(from, to) != 0) return -1;
    Fd held;  // the claim on the file consented to, until it has lost the name
    if (claim_entry(to, &held) != 0) return -1;
    NameChangeWord word = word_before_name_change(from.host.data(), from.st.st_dev);
    const int rc = exchange_names(from, to, replacing);
    if (rc == 1) {
        held.reset();  // a server may refuse a rename over a file open here
        return rename_over(from, to);
    }
    if (rc == 0) word_after_name_change(to.host.data(), word);
    forget_both(from, to);
    return rc;
}

// The replacing rename, in the directory's placing turn, over the very file replacing
// as it lies under the name now (or a name gone free).
int replace_in_turn(const Resolved& from, Resolved to, const FileId& replacing) {
    PlacingTurn turn(to.dir_fd.fd);
    AtName b = at_of(to);
    struct stat now {};
    if (sys::fstatat(b.dir, b.name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return fail_errno(errno, true);
        to.found = false;
        return rename_to_free_name(from, to);
    }
    if (!is_id(now, replacing)) return host_fail(HostError::kDenied, kNameTaken);
    to.st = now;
    return exchange_over(from, to, replacing);
}

// Claims the regular file r found for a rename: *fd the claiming handle, or none where
// it cannot be opened (no read permission) or claimed; -1 with 32 while another holds it.
// A source whose stat was carried from an earlier look (the listing's) is checked
// through the claiming handle: the very file claimed, unchanged since (its change
// time moves with its mode, word, bytes and links). A second name made for it in
// another directory, and a change made through that name, bring no event here.
int claim_entry(const Resolved& r, Fd* fd) {
    AtName a = at_of(r);
    fd->reset(
        sys::openat(a.dir, a.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (!fd->valid()) return 0;
    int rc = claim(fd->get());
    struct stat now {};
    if (rc == 0 && r.carried &&
        (sys::fstat(fd->get(), &now) != 0 || now.st_dev != r.st.st_dev ||
         now.st_ino != r.st.st_ino || now.st_nlink != r.st.st_nlink ||
         now.st_ctim.tv_sec != r.st.st_ctim.tv_sec ||
         now.st_ctim.tv_nsec != r.st.st_ctim.tv_nsec)) {
        rc = host_fail(HostError::kDenied, "The file has changed since it was looked at");
    }
    if (rc == 0) return 0;
    fd->reset();
    return -1;
}
}  // namespace

int host_rename_pair(Rename how, const FileId* replacing) {
    if (how == Rename::kToFreeName) return rename_to_free_name(g_from, g_to);
    if (how == Rename::kOverFound) return replace_found(g_from, g_to);
    Fd claim;  // held until the rename is done
    if (claim_entry(g_from, &claim) != 0) return -1;
    if (how == Rename::kClaimedOverConsented && replacing != nullptr) {
        return replace_in_turn(g_from, g_to, *replacing);
    }
    return rename_to_free_name(g_from, g_to);
}

int host_delete_entry(const Resolved& r, const FileId* checked) {
    int rc = 0;
    if (checked != nullptr) {
        rc = delete_aside(r, r.st);
    } else {
        AtName a = at_of(r);
        rc = sys::unlinkat(a.dir, a.name, 0) == 0 ? 0 : fail_errno(errno, true);
    }
    caches_drop(Drop::kChangedHere, &r.dir_st);
    return rc;
}

// ---- 9. temporary copies and appends ------------------------------------------

namespace {
// The descriptors of the directories of the temporary copies that live, each shared by
// the copies made in that directory (a group waits in one directory, most often), so
// that it is duplicated once for them and closed by the last.
struct SharedDir {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    int users = 0;
};
std::array<SharedDir, 8> g_temp_dirs{};

}  // namespace

void temp_dir_release(int fd) {
    for (SharedDir& d : g_temp_dirs) {
        if (d.users > 0 && d.fd == fd) {
            if (--d.users > 0) return;
            d = SharedDir{};
            break;
        }
    }
    sys::close(fd);
}

Temporary g_temp;

namespace {

bool is_temporary(int handle) {
    return g_incomplete.temp_live != 0 && handle >= 0 && handle == g_temp.fd.get();
}

struct stat* temporary_stat(int handle) {
    return is_temporary(handle) && g_temp.st_current ? &g_temp.st : nullptr;
}

bool temporary_keeps_acl(int handle) {
    return is_temporary(handle) && g_temp.keeps_acl;
}

void forget_temporary_stat(int handle) {
    if (is_temporary(handle)) g_temp.st_current = false;
}

void mark_temporary_stat_current(int handle) {
    if (is_temporary(handle)) g_temp.st_current = true;
}

// A descriptor of the held directory held, whose stat is dir_st, for a temporary copy:
// the one its living copies share, else a duplicate; -1 with errno. An open
// descriptor keeps its directory, so no other directory can meet its device and inode.
int share_directory(int held, const struct stat& dir_st) {
    for (SharedDir& d : g_temp_dirs) {
        if (d.users > 0 && d.dev == dir_st.st_dev && d.ino == dir_st.st_ino) {
            ++d.users;
            return d.fd;
        }
    }
    const int fd = sys::fcntl(held, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return -1;
    for (SharedDir& d : g_temp_dirs) {
        if (d.users == 0) {
            d = SharedDir{fd, dir_st.st_dev, dir_st.st_ino, 1};
            break;
        }
    }
    return fd;  // with every place taken, its own copy's alone
}

// Opens the directory that would hold r's entry, the very one the lookup went through.
int open_directory_of(const Resolved& r, Temporary* t) {
    HostPath dir{};
    copy_text(dir, std::string_view(r.host.data(), r.name_at));
    // The held directory itself, under a descriptor of the copies' own: a duplicate of
    // the held one names the very directory the lookup went through.
    if (r.dir_fd.fd >= 0) {
        t->dir_fd = TempDir(share_directory(r.dir_fd.fd, r.dir_st));
        if (!t->dir_fd.valid()) return fail_errno(errno, false);
        t->dir_st = r.dir_st;
        return 0;
    }
    t->dir_fd = TempDir(sys::open(dir.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!t->dir_fd.valid()) return fail_errno(errno, false);
    if (sys::fstat(t->dir_fd.get(), &t->dir_st) == 0 && same_entry(t->dir_st, r.dir_st)) return 0;
    t->dir_fd.reset();
    return host_fail(HostError::kNoPath, "The directory changed meanwhile");
}

int open_temporary(const Resolved& r, Temporary* t) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    for (int tries = 0; tries < 100 && !t->fd.valid(); ++tries) {
        if (!make_own_name(&t->name, "part")) break;
        // No access for group and others while the bytes go in: the copy gets the
        // source's mode only once they are all there.
        t->fd.reset(sys::openat(t->dir_fd.get(), t->name.data(), kFlags, 0600));
        if (!t->fd.valid() && errno != EEXIST) break;
    }
    if (!t->fd.valid() && errno == EEXIST) return host_fail(HostError::kDenied, kEveryNameTaken);
    struct stat st {};
    int err = t->fd.valid() ? 0 : errno;
    // Near the host's path limit the entry's whole path may not fit: the reason says so.
    const bool named = t->fd.valid() && own_path_beside(r, t->name, &t->host);
    if (t->fd.valid() && !named) err = ENAMETOOLONG;
    if (named && sys::fstat(t->fd.get(), &st) == 0) {
        t->dev = st.st_dev;
        note_handle_device(t->fd.get(), st.st_dev);
        t->ino = st.st_ino;
        t->st = st;
        t->st_current = true;
        return 0;
    }
    if (err == 0) err = errno;
    if (t->fd.valid()) sys::unlinkat(t->dir_fd.get(), t->name.data(), 0);
    return fail_errno(err, true);
}

// Renames the temporary entry to name where name is free.
int place_under_free_name(const char* name) {
    const char* temp = g_temp.name.data();
    if (sys::renameat2(g_temp.dir_fd.get(), temp, g_temp.dir_fd.get(), name, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST) return host_fail(HostError::kDenied, kNameTaken);
    if (errno != EINVAL && errno != ENOSYS) return fail_rename(errno);
    // Without the flag: a hard link never replaces, then the temporary name goes.
    if (sys::linkat(g_temp.dir_fd.get(), temp, g_temp.dir_fd.get(), name, 0) != 0) {
        return errno == EEXIST ? host_fail(HostError::kDenied, kNameTaken) : fail_rename(errno);
    }
    if (sys::unlinkat(g_temp.dir_fd.get(), temp, 0) != 0) g_temp.left_errno = errno;
    g_temp.linked = true;
    return 0;
}

// Where the filesystem cannot exchange two names (exFAT, CIFS): a plain rename over
// the entry right after it has shown itself to be the one consented to, and a look
// right after it that the name now holds the copy. Between the look and the rename
// another process could still put a file there, which the rename would replace;
// the look after it reports a name that ended up holding anything but the copy, and
// the copy then counts as not in place (the source stays).
int replace_without_exchange(const char* name, const FileId& replacing) {
    struct stat copy {};
    if (sys::fstat(g_temp.fd.get(), &copy) != 0) return fail_errno(errno, true);
    struct stat st {};
    if (sys::fstatat(g_temp.dir_fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? place_under_free_name(name) : fail_errno(errno, true);
    }
    if (!is_id(st, replacing)) return host_fail(HostError::kDenied, kNameTaken);
    if (sys::renameat2(g_temp.dir_fd.get(), g_temp.name.data(), g_temp.dir_fd.get(), name, 0) !=
        0) {
        return fail_rename(errno);
    }
    if (sys::fstatat(g_temp.dir_fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_id(st, id_of(copy))) {
        return host_fail(HostError::kDenied, "Another file took the name during the replace");
    }
    return 0;
}

// Exchanges the temporary entry with the entry at name, then looks at what came out:
// the file consented to loses this one name (its other links keep it), another file
// is exchanged back and the copy stays a temporary entry.
int place_over(const char* name, const FileId& replacing) {
    const char* temp = g_temp.name.data();
    int dir = g_temp.dir_fd.get();
    if (sys::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) return place_under_free_name(name);
        if (errno != EINVAL && errno != ENOSYS) return fail_rename(errno);
        return replace_without_exchange(name, replacing);
    }
    struct stat st {};
    if (sys::fstatat(dir, temp, &st, AT_SYMLINK_NOFOLLOW) == 0 && is_id(st, replacing)) {
        if (sys::unlinkat(dir, temp, 0) != 0) g_temp.left_errno = errno;
        return 0;
    }
    int err = errno;
    if (sys::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0) return fail_rename(errno);
    return st.st_ino == 0 ? fail_errno(err, true) : host_fail(HostError::kDenied, kNameTaken);
}

// The rename into place for the entry to resolved to.
int place_temporary(const Resolved& to, const FileId* replacing) {
    if (to.whole_dir) return host_fail(HostError::kDenied, strerror(EISDIR));
    if (!same_entry(to.dir_st, g_temp.dir_st)) {
        return host_fail(HostError::kNoPath, "The directory changed meanwhile");
    }
    const char* name = to.host.data() + to.name_at;
    bool over = false;
    if (may_place(to, replacing, nullptr, &over) != 0) return -1;
    return over && replacing != nullptr ? place_over(name, *replacing)
                                        : place_under_free_name(name);
}

void forget_temporary() {
    g_incomplete.temp_live = 0;
    g_temp = Temporary{};
}
}  // namespace

int host_create_temporary(const char* path) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return -1;
    if (r.whole_dir) return host_fail(HostError::kDenied, strerror(EISDIR));
    Temporary t;
    if (open_directory_of(r, &t) != 0 || open_temporary(r, &t) != 0) return -1;
    caches_drop(Drop::kChangedHere, &r.dir_st);
    g_temp = std::move(t);
    // The signal handler's record: what it removes if the run ends before the commit.
    g_incomplete.temp_dir_fd = g_temp.dir_fd.get();
    g_incomplete.temp_name = g_temp.name;
    g_incomplete.temp_dev = g_temp.dev;
    g_incomplete.temp_ino = g_temp.ino;
    g_incomplete.temp_live = 1;
    return g_temp.fd.get();
}

namespace {
// Names and values of extended attributes, read whole (the host's own limits).
std::array<char, 65536> g_xattr_names;
std::array<unsigned char, 65536> g_xattr_value;

constexpr std::string_view kRecordName = "user.DOSATTRIB";

// Whether a copy takes the extended attribute name: the access control list and every
// user attribute (what a move across filesystems by the host's own tools keeps).
bool carried(std::string_view name) {
    return name == kAccessAcl || name.substr(0, 5) == "user.";
}

// Copies one attribute of source onto the copy; false with errno when refused.
bool copy_one_xattr(int source, int copy, const char* name) {
    ssize_t n = sys::fgetxattr(source, name, g_xattr_value.data(), g_xattr_value.size());
    if (n < 0) return errno == ENODATA;  // gone meanwhile
    if (name == kRecordName && static_cast<std::size_t>(n) <= g_temp.record.size()) {
        // Written with the copy's word, as a record of the same form.
        std::memcpy(g_temp.record.data(), g_xattr_value.data(), static_cast<std::size_t>(n));
        g_temp.record_size = static_cast<std::size_t>(n);
        return true;
    }
    if (name == kRecordName) g_temp.record_size = g_temp.record.size() + 1;  // kept as it is
    return sys::fsetxattr(copy, name, g_xattr_value.data(), static_cast<std::size_t>(n), 0) == 0;
}

int fail_refused(const char* name, int err) {
    std::array<char, 320> text{};
    (void)snprintf(text.data(), text.size(), "the destination cannot keep %s: %s", name,
                   strerror(err));
    return host_fail(host_error_of(err), text.data());
}
}  // namespace

int dos_copy_extended(int source, int handle) {
    if (!is_temporary(handle)) return host_fail(HostError::kDenied, kNotTemporary);
    ssize_t n = sys::flistxattr(source, g_xattr_names.data(), g_xattr_names.size());
    if (n < 0 && errno != ENOTSUP) return fail_errno(errno, true);
    bool has_acl = false;
    int refused = 0;
    const char* refused_name = nullptr;
    for (ssize_t at = 0; at < n;) {
        const char* name = g_xattr_names.data() + at;
        std::string_view view(name);
        at += static_cast<ssize_t>(view.size()) + 1;
        if (!carried(view)) continue;
        if (view == kAccessAcl) has_acl = true;
        if (copy_one_xattr(source, handle, name)) {
            if (view == kAccessAcl) g_temp.keeps_acl = true;
        } else if (refused == 0) {
            refused = errno;
            refused_name = name;
        }
    }
    // A list the directory's default gave the fresh entry would grant what the source
    // never did.
    if (n >= 0) note_listed(source, has_acl);
    if (!has_acl) (void)sys::fremovexattr(handle, kAccessAcl);
    if (refused != 0) return fail_refused(refused_name, refused);
    return 0;
}

int dos_set_temporary_attributes(int handle, unsigned attribute) {
    if (!is_temporary(handle)) return host_fail(HostError::kDenied, kNotTemporary);
    g_temp.attribute = attribute;
    g_temp.has_attribute = true;
    if (!g_temp.st_current && sys::fstat(handle, &g_temp.st) != 0) return fail_errno(errno, true);
    // Its mode may change with the word.
    g_temp.st_current = false;
    return host_set_own_attributes(handle, g_temp.host.data(), g_temp.st, attribute,
                                   g_temp.record.data(), g_temp.record_size);
}

Placement host_place_temporary(int handle, const char* path, const FileId* replacing) {
    if (!is_temporary(handle)) {
        host_fail(HostError::kDenied, kNotTemporary);
        return Placement::kNotPlaced;
    }
    Resolved to;
    NameChangeWord word = own_word_before_name_change(
        g_temp.host.data(), g_temp.dev, g_temp.has_attribute ? &g_temp.attribute : nullptr);
    // Over another file, in the directory's placing turn.
    PlacingTurn turn(replacing != nullptr ? g_temp.dir_fd.get() : -1);
    if (resolve_path(path, &to) != 0 || place_temporary(to, replacing) != 0) {
        return Placement::kNotPlaced;
    }
    word_after_name_change(to.host.data(), word);
    caches_drop(Drop::kChangedHere, &to.dir_st);
    // A filesystem that changes a file's attributes when its names change (ntfs-3g
    // sets archive) gets the word again under the final name.
    struct stat st {};
    if (g_temp.linked && g_temp.has_attribute && sys::fstat(handle, &st) == 0) {
        host_set_attributes(to.host.data(), st, g_temp.attribute);
    }
    if (g_temp.left_errno == 0) return Placement::kPlaced;
    fail_leaving(strerror(g_temp.left_errno), g_temp.name);
    return Placement::kPlacedLeaving;
}

int host_sync_directory(int handle) {
    if (!is_temporary(handle)) return host_fail(HostError::kDenied, kNotTemporary);
    if (sys::fsync(g_temp.dir_fd.get()) != 0) return fail_errno(errno, true);
    return 0;
}

void host_close_placed(int handle) {
    if (is_temporary(handle)) forget_temporary();
}

int host_discard_temporary(int handle) {
    if (!is_temporary(handle)) return host_fail(HostError::kDenied, kNotTemporary);
    // Another file under the temporary name (put there by an exchange that met another
    // process's rename) is never removed, and never left without a word.
    int rc = 0;
    struct stat st {};
    if (sys::fstatat(g_temp.dir_fd.get(), g_temp.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) rc = fail_leaving(strerror(errno), g_temp.name);
    } else if (st.st_dev != g_temp.dev || st.st_ino != g_temp.ino) {
        rc = fail_leaving("Another file was put in its place", g_temp.name);
    } else if (sys::unlinkat(g_temp.dir_fd.get(), g_temp.name.data(), 0) != 0) {
        rc = fail_leaving(strerror(errno), g_temp.name);
    }
    forget_temporary();
    return rc;
}

void dos_mark_append(int handle, long long length) {
    g_incomplete.append_live = 0;
    g_incomplete.append_fd = handle;
    g_incomplete.append_length = static_cast<off_t>(length);
    g_incomplete.append_live = 1;
}

void dos_clear_append() {
    g_incomplete.append_live = 0;
}

int dos_truncate(int handle, long long length) {
    if (sys::ftruncate(handle, static_cast<off_t>(length)) != 0) return fail_errno(errno, true);
    return 0;
}

int host_sync_data(int handle) {
    if (sys::fdatasync(handle) != 0) return fail_errno(errno, true);
    return 0;
}

}  // namespace tavi
