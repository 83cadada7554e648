// The POSIX host's list of services, never seen above src/platform: each call the
// POSIX files make into the host, in the table of src/platform/service_table.h, with
// a call wrapper per entry (sys::open, ...) and a typed swap per entry (a function of
// the wrong type does not build).
//
//   1. the list of services
//   2. the calls and swaps
//
// Called directly, not through the table: the signal handlers (which may not depend
// on an entry a test swapped), the fault machinery's own host work, and exit and
// _exit, which end the process (a swapped exit that returned would let the run go on
// past its end). getenv is the table's too, except where the fault machinery reads
// its own settings.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/service_table.h"

namespace tavi {

// ---- 1. the list of services ------------------------------------------------

// The getxattrat system call (Linux 6.13; no C library wrapper here), and whether
// this architecture has a number for it; without one the call gives -1 with ENOSYS.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr long kGetxattratNumber = 464;
#else
constexpr long kGetxattratNumber = -1;
#endif
long call_getxattrat(int dir_fd, const char* name, int flags, const char* attr, void* args,
                     std::size_t size);

// The size of the terminal on fd (TIOCGWINSZ); 0, or -1 with errno.
int call_tcgetwinsize(int fd, struct winsize* size);

// Makes dst share every block of src (the FICLONE ioctl); 0, or -1 with errno.
int call_ficlone(int dst, int src);

// The process's environment block (the C library's environ).
char** call_environ();

// The attribute byte of a file on a FAT filesystem (vfat, msdos), read and written
// on its open descriptor (FAT_IOCTL_GET_ATTRIBUTES, FAT_IOCTL_SET_ATTRIBUTES); 0, or
// -1 with errno.
int call_fat_get_attributes(int fd, std::uint32_t* attributes);
// The inode flags of the open file or directory (FS_IOC_GETFLAGS); 0, or -1 with errno.
int call_inode_flags(int fd, int* flags);
int call_fat_set_attributes(int fd, std::uint32_t attributes);

// X(name, can fail, host function, result type, parameters, arguments, failure result)
// The clock and the zone conversions are computations that do not fail on this host
// (nor does free): they can be swapped but are never failed by injection.
#define TAVI_HOST_SERVICES(X)                                                                      \
    X(open, true, ::open, int, (const char* p, int f, mode_t m), (p, f, m), -1)                    \
    X(close, true, ::close, int, (int fd), (fd), -1)                                               \
    X(read, true, ::read, ssize_t, (int fd, void* b, std::size_t n), (fd, b, n), -1)               \
    X(pread, true, ::pread, ssize_t, (int fd, void* b, std::size_t n, off_t o), (fd, b, n, o), -1) \
    X(write, true, ::write, ssize_t, (int fd, const void* b, std::size_t n), (fd, b, n), -1)       \
    X(lseek, true, ::lseek, off_t, (int fd, off_t o, int w), (fd, o, w), -1)                       \
    X(fstat, true, ::fstat, int, (int fd, struct stat* st), (fd, st), -1)                          \
    X(stat, true, ::stat, int, (const char* p, struct stat* st), (p, st), -1)                      \
    X(lstat, true, ::lstat, int, (const char* p, struct stat* st), (p, st), -1)                    \
    X(fstatat, true, ::fstatat, int, (int d, const char* p, struct stat* st, int f),               \
      (d, p, st, f), -1)                                                                           \
    X(fcntl, true, ::fcntl, int, (int fd, int cmd, int arg), (fd, cmd, arg), -1)                   \
    X(ftruncate, true, ::ftruncate, int, (int fd, off_t n), (fd, n), -1)                           \
    X(fchmod, true, ::fchmod, int, (int fd, mode_t m), (fd, m), -1)                                \
    X(fchown, true, ::fchown, int, (int fd, uid_t u, gid_t g), (fd, u, g), -1)                     \
    X(futimens, true, ::futimens, int, (int fd, const struct timespec* t), (fd, t), -1)            \
    X(openat, true, ::openat, int, (int d, const char* p, int f, mode_t m), (d, p, f, m), -1)      \
    X(fsync, true, ::fsync, int, (int fd), (fd), -1)                                               \
    X(flock, true, ::flock, int, (int fd, int op), (fd, op), -1)                                   \
    X(fdatasync, true, ::fdatasync, int, (int fd), (fd), -1)                                       \
    X(sync_file_range, true, ::sync_file_range, int, (int fd, off_t o, off_t n, unsigned f),       \
      (fd, o, n, f), -1)                                                                           \
    X(unlinkat, true, ::unlinkat, int, (int d, const char* p, int f), (d, p, f), -1)               \
    X(linkat, true, ::linkat, int, (int da, const char* a, int db, const char* b, int f),          \
      (da, a, db, b, f), -1)                                                                       \
    X(rename, true, ::rename, int, (const char* a, const char* b), (a, b), -1)                     \
    X(renameat2, true, ::renameat2, int,                                                           \
      (int da, const char* a, int db, const char* b, unsigned f), (da, a, db, b, f), -1)           \
    X(link, true, ::link, int, (const char* a, const char* b), (a, b), -1)                         \
    X(unlink, true, ::unlink, int, (const char* p), (p), -1)                                       \
    X(mkdir, true, ::mkdir, int, (const char* p, mode_t m), (p, m), -1)                            \
    X(readlink, true, ::readlink, ssize_t, (const char* p, char* b, std::size_t n), (p, b, n), -1) \
    X(opendir, true, ::opendir, DIR*, (const char* p), (p), nullptr)                               \
    X(fdopendir, true, ::fdopendir, DIR*, (int fd), (fd), nullptr)                                 \
    X(readdir, true, ::readdir, struct dirent*, (DIR * d), (d), nullptr)                           \
    X(closedir, true, ::closedir, int, (DIR * d), (d), -1)                                         \
    X(lgetxattr, true, ::lgetxattr, ssize_t,                                                       \
      (const char* p, const char* n, void* v, std::size_t s), (p, n, v, s), -1)                    \
    X(lsetxattr, true, ::lsetxattr, int,                                                           \
      (const char* p, const char* n, const void* v, std::size_t s, int f), (p, n, v, s, f), -1)    \
    X(lremovexattr, true, ::lremovexattr, int, (const char* p, const char* n), (p, n), -1)         \
    X(fsetxattr, true, ::fsetxattr, int,                                                           \
      (int fd, const char* n, const void* v, std::size_t s, int f), (fd, n, v, s, f), -1)          \
    X(fgetxattr, true, ::fgetxattr, ssize_t, (int fd, const char* n, void* v, std::size_t s),      \
      (fd, n, v, s), -1)                                                                           \
    X(flistxattr, true, ::flistxattr, ssize_t, (int fd, char* l, std::size_t s), (fd, l, s), -1)   \
    X(fremovexattr, true, ::fremovexattr, int, (int fd, const char* n), (fd, n), -1)               \
    X(getxattrat, true, call_getxattrat, long,                                                     \
      (int d, const char* p, int f, const char* n, void* a, std::size_t s), (d, p, f, n, a, s),    \
      -1)                                                                                          \
    X(copy_file_range, true, ::copy_file_range, ssize_t,                                           \
      (int in, off_t* io, int out, off_t* oo, std::size_t n, unsigned f), (in, io, out, oo, n, f), \
      -1)                                                                                          \
    X(ficlone, true, call_ficlone, int, (int dst, int src), (dst, src), -1)                        \
    X(sendfile, true, ::sendfile, ssize_t, (int out, int in, off_t* o, std::size_t n),             \
      (out, in, o, n), -1)                                                                         \
    X(inotify_init1, true, ::inotify_init1, int, (int f), (f), -1)                                 \
    X(inotify_add_watch, true, ::inotify_add_watch, int, (int fd, const char* p, std::uint32_t m), \
      (fd, p, m), -1)                                                                              \
    X(inotify_rm_watch, true, ::inotify_rm_watch, int, (int fd, int w), (fd, w), -1)               \
    X(fstatfs, true, ::fstatfs, int, (int fd, struct statfs* sf), (fd, sf), -1)                    \
    X(statfs, true, ::statfs, int, (const char* p, struct statfs* sf), (p, sf), -1)                \
    X(inode_flags, true, call_inode_flags, int, (int fd, int* f), (fd, f), -1)                     \
    X(fat_get_attributes, true, call_fat_get_attributes, int, (int fd, std::uint32_t* a), (fd, a), \
      -1)                                                                                          \
    X(fat_set_attributes, true, call_fat_set_attributes, int, (int fd, std::uint32_t a), (fd, a),  \
      -1)                                                                                          \
    X(getcwd, true, ::getcwd, char*, (char* b, std::size_t n), (b, n), nullptr)                    \
    X(realpath, true, ::realpath, char*, (const char* p, char* b), (p, b), nullptr)                \
    X(clock_gettime, true, ::clock_gettime, int, (clockid_t c, struct timespec * t), (c, t), -1)   \
    X(time, false, ::time, time_t, (time_t * t), (t), -1)                                          \
    X(localtime_r, false, ::localtime_r, struct tm*, (const time_t* t, struct tm* r), (t, r),      \
      nullptr)                                                                                     \
    X(mktime, false, ::mktime, time_t, (struct tm * t), (t), -1)                                   \
    X(getpid, false, ::getpid, pid_t, (), (), -1)                                                  \
    X(geteuid, false, ::geteuid, uid_t, (), (), 0)                                                 \
    X(isatty, true, ::isatty, int, (int fd), (fd), 0)                                              \
    X(tcgetwinsize, true, call_tcgetwinsize, int, (int fd, struct winsize* w), (fd, w), -1)        \
    X(tcgetattr, true, ::tcgetattr, int, (int fd, struct termios* t), (fd, t), -1)                 \
    X(tcsetattr, true, ::tcsetattr, int, (int fd, int a, const struct termios* t), (fd, a, t), -1) \
    X(tcflush, true, ::tcflush, int, (int fd, int q), (fd, q), -1)                                 \
    X(poll, true, ::poll, int, (struct pollfd * p, nfds_t n, int t), (p, n, t), -1)                \
    X(malloc, true, ::malloc, void*, (std::size_t n), (n), nullptr)                                \
    X(realloc, true, ::realloc, void*, (void* p, std::size_t n), (p, n), nullptr)                  \
    X(free, false, ::free, void, (void* p), (p), )                                                 \
    X(iconv_open, true, ::iconv_open, iconv_t, (const char* to, const char* from), (to, from),     \
      reinterpret_cast<iconv_t>(-1))                                                               \
    X(iconv, true, ::iconv, std::size_t,                                                           \
      (iconv_t cd, char** in, std::size_t* il, char** out, std::size_t* ol),                       \
      (cd, in, il, out, ol), static_cast<std::size_t>(-1))                                         \
    X(iconv_close, true, ::iconv_close, int, (iconv_t cd), (cd), -1)                               \
    X(getenv, false, ::getenv, char*, (const char* n), (n), nullptr)                               \
    X(environ, false, call_environ, char**, (), (), nullptr)                                       \
    X(setlocale, true, ::setlocale, char*, (int c, const char* l), (c, l), nullptr)                \
    X(nl_langinfo, false, ::nl_langinfo, char*, (nl_item i), (i), nullptr)                         \
    X(atexit, true, ::atexit, int, (void (*f)()), (f), -1)                                         \
    X(pipe2, true, ::pipe2, int, (int* fds, int f), (fds, f), -1)                                  \
    X(fork, true, ::fork, pid_t, (), (), -1)

// ---- 2. the calls and swaps -------------------------------------------------

// Every call but a read (of the change queue, or of a file's bytes) and the C
// library's own computations and memory ends the proof that the watched listings are
// current (cache.cc): it may change what a lookup answers (a name, an entry's bytes,
// times, mode, owner or word), wait for the user, or bring an answer of the host newer
// than the listings, so the next lookup reads the change queue again. Counted before
// the call is made.
extern std::uint64_t g_proof_ending_calls;

template <typename S>
constexpr bool ends_proof(S s) {
    constexpr S kKeeping[] = {S::k_read,    S::k_pread,         S::k_malloc,     S::k_realloc,
                              S::k_free,    S::k_clock_gettime, S::k_time,       S::k_localtime_r,
                              S::k_mktime,  S::k_getpid,        S::k_geteuid,    S::k_getenv,
                              S::k_environ, S::k_iconv,         S::k_nl_langinfo};
    for (S k : kKeeping) {
        if (k == s) return false;
    }
    return true;
}

template <typename S>
inline void note_host_call(S s) {
    if (ends_proof(s)) ++g_proof_ending_calls;
}
#undef TAVI_SERVICE_BEFORE_CALL
#define TAVI_SERVICE_BEFORE_CALL(id) note_host_call(id)

// sys::open(...) and so on: the calls the layer makes, each through its entry;
// swap_service::write(&my_write) puts my_write in the entry "write".
#define TAVI_SERVICE_CONV
// iconv is legitimately called with null buffers to reset a conversion.
// cppcheck-suppress nullPointer
TAVI_SERVICE_CALLS(TAVI_HOST_SERVICES)

}  // namespace tavi
