// The POSIX host's table of services, memory for the program, and (in a TAVI_FAULTS
// build) the host work of the fault machinery: error names and what another process
// does at a hook.
//
//   1. the table
//   2. memory
//   3. the host work of fault injection
#include "platform/posix/services.h"

#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <array>
#include <iterator>

#include "common/common.h"
#include "platform/dos.h"

namespace tavi {

// ---- 1. the table -----------------------------------------------------------

long call_getxattrat(int dir_fd, const char* name, int flags, const char* attr, void* args,
                     std::size_t size) {
    if (kGetxattratNumber < 0) {
        errno = ENOSYS;
        return -1;
    }
    return syscall(kGetxattratNumber, dir_fd, name, flags, attr, args, size);
}

int call_tcgetwinsize(int fd, struct winsize* size) {
    return ::ioctl(fd, TIOCGWINSZ, size);
}

int call_ficlone(int dst, int src) {
    return ::ioctl(dst, FICLONE, src);
}

char** call_environ() {
    return ::environ;
}

int call_inode_flags(int fd, int* flags) {
    return ::ioctl(fd, FS_IOC_GETFLAGS, flags);
}

int call_fat_get_attributes(int fd, std::uint32_t* attributes) {
    return ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, attributes);
}

int call_fat_set_attributes(int fd, std::uint32_t attributes) {
    return ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
}

TAVI_SERVICE_TABLE(TAVI_HOST_SERVICES)

// ---- 2. memory --------------------------------------------------------------

void* dos_alloc(std::size_t size) {
    return sys::malloc(size > 0 ? size : 1);
}

void dos_free(void* block) {
    sys::free(block);
}

void* host_grow(void* block, std::size_t size) {
    return sys::realloc(block, size);
}

// ---- 3. the host work of fault injection ---------------------------------------

#ifdef TAVI_FAULTS
namespace {
constexpr Named<int> kErrnoNames[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC},   {"EACCES", EACCES},   {"EPERM", EPERM},
    {"ENOENT", ENOENT}, {"EEXIST", EEXIST},   {"EXDEV", EXDEV},     {"ENOMEM", ENOMEM},
    {"EINTR", EINTR},   {"EDQUOT", EDQUOT},   {"EROFS", EROFS},     {"EBUSY", EBUSY},
    {"EINVAL", EINVAL}, {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR},   {"EMFILE", EMFILE},
    {"ENFILE", ENFILE}, {"ELOOP", ELOOP},     {"EAGAIN", EAGAIN},   {"EBADF", EBADF},
    {"ENOSYS", ENOSYS}, {"EFBIG", EFBIG},     {"ENOTSUP", ENOTSUP}, {"ENAMETOOLONG", ENAMETOOLONG},
};

// Writes bytes to the file at path, opened with flags (and created).
void write_file(const char* path, int flags, std::string_view bytes) {
    int fd = ::open(path, flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace

bool fault_host_action(HookAction action, const char* arg, long pause_ms) {
    switch (action) {
        case HookAction::kCreate: {
            // Another process creating a file under a free name: a name already
            // taken (by the program's own copy, say) is left alone.
            int fd = ::open(arg, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            constexpr std::string_view kText = "made by another process\n";
            ssize_t ignored = ::write(fd, kText.data(), kText.size());
            (void)ignored;
            ::close(fd);
            return true;
        }
        case HookAction::kReplace: {
            std::array<char, 1100> tmp{};
            (void)snprintf(tmp.data(), tmp.size(), "%s.hook-tmp", arg);
            write_file(tmp.data(), O_TRUNC, "replaced by another process\n");
            (void)::rename(tmp.data(), arg);
            break;
        }
        case HookAction::kRemove:
            if (::unlink(arg) != 0) ::rmdir(arg);
            break;
        case HookAction::kMove: {
            // "FROM>TO": another process renaming an entry (over whatever TO holds).
            std::string_view both(arg);
            std::size_t cut = both.find('>');
            if (cut == both.npos) break;
            std::array<char, 1024> from{};
            copy_text(from, both.substr(0, cut));
            (void)::rename(from.data(), arg + cut + 1);
            break;
        }
        case HookAction::kKill:
            // The run killed outright, as by SIGKILL or a power cut: no handler runs.
            ::kill(::getpid(), SIGKILL);
            break;
        case HookAction::kPause: {
            struct timespec ts {
                pause_ms / 1000, (pause_ms % 1000) * 1000000L
            };
            ::nanosleep(&ts, nullptr);
            break;
        }
    }
    return true;
}

bool fault_host_error(std::string_view name, int* error) {
    return find_named(kErrnoNames, name, error);
}

int fault_host_shared_error(FaultError error) {
    // In the order of FaultError.
    constexpr int kShared[] = {EIO, ENOSPC, ENOMEM, EACCES, EEXIST, ENOENT, EXDEV, EINVAL};
    return kShared[static_cast<int>(error)];
}

namespace {
// The services by the primitive they serve, named as the Win32 host names its own.
constexpr ServicePrimitive kPrimitives[] = {
    {"open", "open"},
    {"open", "openat"},
    {"close", "close"},
    {"close", "closedir"},
    {"read", "read"},
    {"read", "pread"},
    {"write", "write"},
    {"seek", "lseek"},
    {"handle-info", "fstat"},
    {"lookup", "stat"},
    {"lookup", "lstat"},
    {"lookup", "fstatat"},
    {"truncate", "ftruncate"},
    {"sync", "fsync"},
    {"sync", "fdatasync"},
    {"lock", "flock"},
    {"rename", "rename"},
    {"rename", "renameat2"},
    {"link", "link"},
    {"link", "linkat"},
    {"delete", "unlink"},
    {"delete", "unlinkat"},
    {"mkdir", "mkdir"},
    {"list", "opendir"},
    {"list", "fdopendir"},
    {"list", "readdir"},
    {"copy", "copy_file_range"},
    {"copy", "sendfile"},
    {"copy", "ficlone"},
    {"stamp", "futimens"},
    {"attributes", "fchmod"},
    {"attributes", "fsetxattr"},
    {"attributes", "lsetxattr"},
    {"attributes", "fat_set_attributes"},
    {"alloc", "malloc"},
    {"alloc", "realloc"},
    {"watch", "inotify_init1"},
    {"watch", "inotify_add_watch"},
    {"full-path", "realpath"},
    {"current-directory", "getcwd"},
};
}  // namespace

ServicePrimitives fault_host_primitives() {
    return {kPrimitives, static_cast<int>(std::size(kPrimitives))};
}

void fault_set_host_error(int error) {
    errno = error;
}

void fault_host_append(const char* path, std::string_view line) {
    write_file(path, O_APPEND, line);
}

const char* fault_host_setting(const char* name) {
    return ::getenv(name);
}

void fault_host_stop(std::string_view text, int status) {
    ssize_t ignored = ::write(2, text.data(), text.size());
    (void)ignored;
    ::_exit(status);
}
#endif

}  // namespace tavi
