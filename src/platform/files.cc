// Directory changes and file handles: rename, delete, make directory, same file,
// open, read, write, seek, bulk copy, close and stamps. Every change refuses what
// the DOS view shows as read-only or special, and nothing writes through a link.
//
//   1. shared checks
//   2. rename
//   3. delete and make directory
//   4. same file
//   5. open and close
//   6. read, write, seek, size, bulk copy
//   7. stamps
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/services.h"

namespace tavi {

// ---- 1. shared checks -------------------------------------------------------

namespace {
int fail(int code, const char* reason) {
    set_dos_error(code, reason);
    return -1;
}

int fail_errno(int err, bool parent_exists) {
    set_host_error(err, parent_exists);
    return -1;
}

bool is_read_only(const Resolved& r) {
    return (host_attributes(r.host.data(), r.st) & kAttrReadOnly) != 0;
}

// The drive letter a path names, before any lookup.
char letter_of(const char* path) {
    bool lettered = path[0] != '\0' && path[1] == ':' &&
                    ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return lettered ? ascii_upper(path[0]) : dos_current_drive();
}

// A name the program makes must be one that its own listing shows.
bool creatable(const Resolved& r) {
    return !r.whole_dir && !r.wildcard && is_dos_name(r.typed.data());
}
}  // namespace

// ---- 2. rename --------------------------------------------------------------

namespace {
// The checks both renames make, in order: drive letters, host filesystems, source.
int rename_checks(const char* old_path, const char* new_path, Resolved* from, Resolved* to) {
    if (letter_of(old_path) != letter_of(new_path)) {
        return fail(kDosNotSameDevice, "Not the same drive");
    }
    if (resolve_path(old_path, from) != 0 || resolve_path(new_path, to) != 0) return -1;
    dev_t source_dev = from->found ? from->st.st_dev : from->dir_st.st_dev;
    if (source_dev != to->dir_st.st_dev) return fail(kDosNotSameDevice, strerror(EXDEV));
    if (!from->found) return fail(kDosFileNotFound, strerror(ENOENT));
    if (from->whole_dir || to->whole_dir) return fail(kDosAccessDenied, "Cannot rename a root");
    return 0;
}

// A refusal of rename other than "the target exists" must not read as one.
int fail_rename(int err) {
    int code = kDosGeneralFailure;
    if (err == ENOENT) code = kDosFileNotFound;
    if (err == ENOTDIR) code = kDosPathNotFound;
    if (err == EEXIST || err == ENOTEMPTY) code = kDosAccessDenied;
    if (err == EXDEV) code = kDosNotSameDevice;
    return fail(code, strerror(err));
}

// Where the filesystem has no RENAME_NOREPLACE: link and unlink for a file, else a
// rename after a fresh check that the target is still absent.
int rename_without_flag(const Resolved& from, const Resolved& to) {
    if (!S_ISDIR(from.st.st_mode)) {
        if (sys::link(from.host.data(), to.host.data()) == 0) {
            if (sys::unlink(from.host.data()) == 0) return 0;
            int err = errno;
            sys::unlink(to.host.data());
            return fail_rename(err);
        }
        if (errno == EEXIST) return fail_rename(EEXIST);
    }
    struct stat st {};
    if (sys::lstat(to.host.data(), &st) == 0) return fail_rename(EEXIST);
    if (sys::rename(from.host.data(), to.host.data()) != 0) return fail_rename(errno);
    return 0;
}

void forget_both(const Resolved& from, const Resolved& to) {
    cache_forget(from.dir_st);
    cache_forget(to.dir_st);
}

// The rename onto a name that must stay free, of paths already resolved and checked.
int rename_to_free_name(const Resolved& from, const Resolved& to) {
    if (to.found) return fail(kDosAccessDenied, strerror(EEXIST));
    if (!creatable(to)) return fail(kDosAccessDenied, "Not a DOS file name");
    int rc = 0;
    if (sys::renameat2(AT_FDCWD, from.host.data(), AT_FDCWD, to.host.data(), RENAME_NOREPLACE) !=
        0) {
        rc = (errno == EINVAL || errno == ENOSYS) ? rename_without_flag(from, to)
                                                  : fail_rename(errno);
    }
    forget_both(from, to);
    return rc;
}
}  // namespace

int dos_rename(const char* old_path, const char* new_path) {
    Resolved from;
    Resolved to;
    if (rename_checks(old_path, new_path, &from, &to) != 0) return -1;
    return rename_to_free_name(from, to);
}

int dos_rename_replace(const char* old_path, const char* new_path) {
    Resolved from;
    Resolved to;
    if (rename_checks(old_path, new_path, &from, &to) != 0) return -1;
    if (!to.found) return rename_to_free_name(from, to);
    if (S_ISDIR(to.st.st_mode) || is_special(to.st) || is_read_only(to)) {
        return fail(kDosAccessDenied, "The destination cannot be replaced");
    }
    if (S_ISDIR(from.st.st_mode))
        return fail(kDosAccessDenied, "A directory cannot replace a file");
    if (from.st.st_dev == to.st.st_dev && from.st.st_ino == to.st.st_ino) {
        return fail(kDosAccessDenied, "Source and destination are the same file");
    }
    // to.host holds the existing entry's name, so the replaced entry is the one found.
    int rc = sys::rename(from.host.data(), to.host.data()) == 0 ? 0 : fail_rename(errno);
    forget_both(from, to);
    return rc;
}

// ---- 3. delete and make directory -------------------------------------------

int dos_delete(const char* path) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return -1;
    if (!r.found) return fail(kDosFileNotFound, strerror(ENOENT));
    if (r.whole_dir || S_ISDIR(r.st.st_mode)) return fail(kDosAccessDenied, strerror(EISDIR));
    if (is_special(r.st)) return fail(kDosAccessDenied, "Not a regular file");
    if (is_read_only(r)) return fail(kDosAccessDenied, "The file is read-only");
    int rc = sys::unlink(r.host.data()) == 0 ? 0 : fail_errno(errno, true);
    cache_forget(r.dir_st);
    return rc;
}

int dos_make_directory(const char* path) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return -1;
    if (r.found) return fail(kDosAccessDenied, strerror(EEXIST));
    if (!creatable(r)) return fail(kDosAccessDenied, "Not a DOS file name");
    int rc = sys::mkdir(r.host.data(), 0777) == 0 ? 0 : fail_errno(errno, false);
    cache_forget(r.dir_st);
    return rc;
}

// ---- 4. same file -----------------------------------------------------------

namespace {
// 1 and the host identity when path exists, 0 when it does not, -1 when in doubt.
int identity(const char* path, struct stat* st) {
    Resolved r;
    if (resolve_path(path, &r) != 0) {
        int e = dos_error();
        return (e == kDosFileNotFound || e == kDosPathNotFound || e == kDosInvalidDrive) ? 0 : -1;
    }
    if (!r.found) return 0;
    if (sys::stat(r.host.data(), st) == 0) return 1;
    if (errno != ENOENT) return -1;
    *st = r.st;  // a dangling link is itself the entry
    return 1;
}
}  // namespace

int dos_same_file(const char* a, const char* b) {
    struct stat sa {};
    struct stat sb {};
    int ia = identity(a, &sa);
    int ib = identity(b, &sb);
    if (ia < 0 || ib < 0) return 1;
    if (ia == 0 || ib == 0) return 0;
    return (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) ? 1 : 0;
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

// Only a regular file becomes a handle: a FIFO, device or socket met through a link
// or a race is closed again.
int keep_regular(int fd) {
    struct stat st {};
    if (sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        int fl = sys::fcntl(fd, F_GETFL, 0);
        if (fl >= 0) sys::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        return fd;
    }
    sys::close(fd);
    return fail(kDosAccessDenied, "Not a regular file");
}

int open_existing(const Resolved& r, unsigned flags) {
    bool write = wants_write(flags);
    if (S_ISDIR(r.st.st_mode)) return fail(kDosAccessDenied, strerror(EISDIR));
    if (write && (is_special(r.st) || is_read_only(r))) {
        return fail(kDosAccessDenied, "The file is read-only");
    }
    // Reading may go through a link to a regular file; writing never does.
    int fd = sys::open(r.host.data(), host_flags(flags) | (write ? O_NOFOLLOW : 0), 0);
    if (fd < 0) return fail_errno(errno, true);
    fd = keep_regular(fd);
    if (fd >= 0 && (flags & kOpenTruncate) && sys::ftruncate(fd, 0) != 0) {
        int err = errno;
        sys::close(fd);
        return fail_errno(err, true);
    }
    return fd;
}

int create_new(const Resolved& r, unsigned flags) {
    if (!creatable(r)) return fail(kDosAccessDenied, "Not a DOS file name");
    int fd = sys::open(r.host.data(), host_flags(flags) | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    int err = errno;
    cache_forget(r.dir_st);
    if (fd < 0) return fail_errno(err, true);
    return keep_regular(fd);
}
}  // namespace

int dos_open(const char* path, unsigned flags) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return -1;
    if (r.whole_dir) return fail(kDosAccessDenied, strerror(EISDIR));
    if (r.found && (flags & kOpenNew)) return fail(kDosAccessDenied, "The file exists");
    if (r.found) return open_existing(r, flags);
    if (!(flags & kOpenCreate)) return fail(kDosFileNotFound, strerror(ENOENT));
    return create_new(r, flags);
}

int dos_close(int handle) {
    if (sys::close(handle) == 0 || errno == EINTR) return 0;
    return fail_errno(errno, true);
}

// ---- the file a replace-mode copy is writing ----

namespace {
// Read by the signal handler: the flag is set last and cleared first.
HostPath g_incomplete{};
dev_t g_incomplete_dev = 0;
ino_t g_incomplete_ino = 0;
volatile sig_atomic_t g_incomplete_set = 0;
}  // namespace

// The handle's host path comes from /proc; without it there is nothing to remove by.
void dos_mark_incomplete(int handle) {
    g_incomplete_set = 0;
    std::array<char, 64> link{};
    (void)snprintf(link.data(), link.size(), "/proc/self/fd/%d", handle);
    struct stat st {};
    ssize_t n = sys::readlink(link.data(), g_incomplete.data(), g_incomplete.size() - 1);
    if (n <= 0 || sys::fstat(handle, &st) != 0) return;
    g_incomplete[static_cast<std::size_t>(n)] = '\0';
    g_incomplete_dev = st.st_dev;
    g_incomplete_ino = st.st_ino;
    g_incomplete_set = 1;
}

void dos_clear_incomplete() {
    g_incomplete_set = 0;
}

// Only the very file that was marked goes: a name that another process has taken
// since is left alone. lstat and unlink are safe in a signal handler.
void remove_incomplete_file() {
    if (!g_incomplete_set) return;
    g_incomplete_set = 0;
    struct stat st {};
    if (::lstat(g_incomplete.data(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == g_incomplete_dev && st.st_ino == g_incomplete_ino) {
        ::unlink(g_incomplete.data());
    }
}

// ---- 6. read, write, seek, size, bulk copy ----------------------------------

long dos_read(int handle, void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = sys::read(handle, buffer, count);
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
        long long w = write_all(dst, g_copy_buffer.data(), static_cast<std::size_t>(n));
        if (w != n) {
            if (w >= 0) set_dos_error(kDosDiskFull, strerror(ENOSPC));
            return -1;
        }
        return n;
    }
}

// One step of at most want bytes; the count moved (0 at end of file) or -1.
long long copy_step(int src, int dst, std::size_t want, int* method) {
    for (;;) {
        ssize_t n = 0;
        if (*method == 0) n = sys::copy_file_range(src, nullptr, dst, nullptr, want, 0);
        if (*method == 1) n = sys::sendfile(dst, src, nullptr, want);
        if (*method == 2) return copy_through_buffer(src, dst, want);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (!try_next_method(errno)) return fail_errno(errno, true);
        ++*method;
    }
}
}  // namespace

long long dos_copy_bytes(int src, int dst, long long count) {
    long long done = 0;
    int method = 0;
    while (done < count) {
        std::size_t want = static_cast<std::size_t>(std::min(count - done, 1LL << 30));
        long long n = copy_step(src, dst, want, &method);
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// ---- 7. stamps --------------------------------------------------------------

int dos_get_stamp(int handle, FileStamp* stamp) {
    struct stat st {};
    if (sys::fstat(handle, &st) != 0) return fail_errno(errno, true);
    *stamp = FileStamp{};
    dos_words_from_time(st.st_mtim.tv_sec, &stamp->date, &stamp->time);
    stamp->has_host = true;
    stamp->mtime_sec = st.st_mtim.tv_sec;
    stamp->mtime_nsec = st.st_mtim.tv_nsec;
    stamp->mode = st.st_mode & 07777;
    stamp->uid = st.st_uid;
    stamp->gid = st.st_gid;
    return 0;
}

namespace {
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

int dos_set_stamp(int handle, const FileStamp& stamp) {
    std::array<struct timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    if (stamp.has_host) {
        // The owner first: a change of owner clears set-id bits that the mode then restores.
        if (sys::fchown(handle, stamp.uid, stamp.gid) != 0 && errno != EPERM) {
            return fail_errno(errno, true);
        }
        if (sys::fchmod(handle, stamp.mode & 07777) != 0) return fail_errno(errno, true);
        times[1].tv_sec = static_cast<time_t>(stamp.mtime_sec);
        times[1].tv_nsec = stamp.mtime_nsec;
    } else {
        times[1] = time_from_words(stamp.date, stamp.time);
    }
    if (sys::futimens(handle, times.data()) != 0) return fail_errno(errno, true);
    return 0;
}

}  // namespace tavi
