// A run that promised to change nothing (a dry run) gets a host that cannot: every
// service that would write, make, rename, delete or re-stamp anything fails with
// EROFS, as on a read-only filesystem, so that a fault of the program above can at
// worst make the plan wrong, never touch a file.
#include <errno.h>
#include <fcntl.h>

#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

namespace {
constexpr int kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;

int refused() {
    errno = EROFS;
    return -1;
}

int open_reading(const char* p, int f, mode_t m) {
    if ((f & kWriting) != 0) return refused();
    return ::open(p, f, m);
}

int openat_reading(int d, const char* p, int f, mode_t m) {
    if ((f & kWriting) != 0) return refused();
    return ::openat(d, p, f, m);
}
}  // namespace

void host_forbid_changes() {
    swap_service::open(&open_reading);
    swap_service::openat(&openat_reading);
    swap_service::ftruncate([](int, off_t) { return refused(); });
    swap_service::fchmod([](int, mode_t) { return refused(); });
    swap_service::fchown([](int, uid_t, gid_t) { return refused(); });
    swap_service::futimens([](int, const struct timespec*) { return refused(); });
    swap_service::unlinkat([](int, const char*, int) { return refused(); });
    swap_service::linkat([](int, const char*, int, const char*, int) { return refused(); });
    swap_service::rename([](const char*, const char*) { return refused(); });
    swap_service::renameat2([](int, const char*, int, const char*, unsigned) { return refused(); });
    swap_service::link([](const char*, const char*) { return refused(); });
    swap_service::unlink([](const char*) { return refused(); });
    swap_service::mkdir([](const char*, mode_t) { return refused(); });
    swap_service::lsetxattr(
        [](const char*, const char*, const void*, std::size_t, int) { return refused(); });
    swap_service::lremovexattr([](const char*, const char*) { return refused(); });
    swap_service::fsetxattr(
        [](int, const char*, const void*, std::size_t, int) { return refused(); });
    swap_service::fremovexattr([](int, const char*) { return refused(); });
    swap_service::ficlone([](int, int) { return refused(); });
}

}  // namespace tavi
