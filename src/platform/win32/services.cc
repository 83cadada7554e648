// The Win32 host's table of services, memory for the program, and (in a TAVI_FAULTS
// build) the host work of the fault machinery: error names and what another process
// does at a hook.
//
//   1. the table
//   2. memory
//   3. the host work of fault injection
#include <array>
#include <cstdio>
#include <iterator>

#include "common/common.h"
#include "platform/win32/win32.h"

namespace tavi {

// ---- 1. the table -----------------------------------------------------------

BOOL WINAPI mark_for_deletion(HANDLE h) {
    // The mark takes effect when the last handle on the file closes, and the call needs h opened
    // with DELETE access.
    FILE_DISPOSITION_INFO gone{TRUE};
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
}

TAVI_SERVICE_TABLE(TAVI_WIN32_SERVICES)

// ---- 2. memory --------------------------------------------------------------

void* dos_alloc(std::size_t size) {
    // A request for 0 bytes asks for 1, so a null result can only mean that memory ran out. The
    // bytes are not cleared.
    return sys::HeapAlloc(::GetProcessHeap(), 0, size > 0 ? size : 1);
}

void dos_free(void* block) {
    // The block must come from dos_alloc or host_grow, which take from this same process heap.
    if (block != nullptr) sys::HeapFree(::GetProcessHeap(), 0, block);
}

void* host_grow(void* block, std::size_t size) {
    // HeapReAlloc needs an existing block, so a first growth from null allocates instead. When
    // growing fails the old block stays valid and still belongs to the caller, who must not
    // overwrite its only pointer with the null result.
    if (block == nullptr) return sys::HeapAlloc(::GetProcessHeap(), 0, size > 0 ? size : 1);
    return sys::HeapReAlloc(::GetProcessHeap(), 0, block, size > 0 ? size : 1);
}

// ---- 3. the host work of fault injection ---------------------------------------

#ifdef TAVI_FAULTS
namespace {
struct ErrorName {
    const char* name;
    int value;
};
constexpr ErrorName kErrorNames[] = {
    {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND},
    {"ERROR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND},
    {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
    {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY},
    {"ERROR_WRITE_PROTECT", ERROR_WRITE_PROTECT},
    {"ERROR_SHARING_VIOLATION", ERROR_SHARING_VIOLATION},
    {"ERROR_LOCK_VIOLATION", ERROR_LOCK_VIOLATION},
    {"ERROR_HANDLE_DISK_FULL", ERROR_HANDLE_DISK_FULL},
    {"ERROR_DISK_FULL", ERROR_DISK_FULL},
    {"ERROR_NOT_SAME_DEVICE", ERROR_NOT_SAME_DEVICE},
    {"ERROR_ALREADY_EXISTS", ERROR_ALREADY_EXISTS},
    {"ERROR_FILE_EXISTS", ERROR_FILE_EXISTS},
    {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER},
    {"ERROR_GEN_FAILURE", ERROR_GEN_FAILURE},
    {"ERROR_IO_DEVICE", ERROR_IO_DEVICE},
};

// A host path in CP932 (as the hook texts come) in its wide form.
bool wide_path(const char* path, WidePath* out) {
    std::size_t len = 0;
    return cp932_to_wide(path, out->data(), out->size(), &len);
}

// Calls Win32 through :: and not sys::, as the other file calls of this section do. The
// disposition decides what an existing file means: CREATE_NEW fails on it, CREATE_ALWAYS empties
// it.
bool write_new(const wchar_t* path, std::string_view bytes, DWORD disposition) {
    HANDLE h = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = ::WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) != 0;
    ::CloseHandle(h);
    return ok;
}
}  // namespace

// The match is exact, case included; an unknown name returns false and leaves *error as it was.
bool fault_host_error(std::string_view name, int* error) {
    for (const ErrorName& e : kErrorNames) {
        if (name == e.name) {
            *error = e.value;
            return true;
        }
    }
    return false;
}

int fault_host_shared_error(FaultError error) {
    // In the order of FaultError.
    constexpr int kShared[] = {
        ERROR_IO_DEVICE,   ERROR_DISK_FULL,      ERROR_NOT_ENOUGH_MEMORY, ERROR_ACCESS_DENIED,
        ERROR_FILE_EXISTS, ERROR_FILE_NOT_FOUND, ERROR_NOT_SAME_DEVICE,   ERROR_INVALID_PARAMETER};
    // The value indexes the table unchecked, so a new FaultError needs its entry here at the same
    // position.
    return kShared[static_cast<int>(error)];
}

namespace {
// The services by the primitive they serve, named as the POSIX host names its own.
// SetFileInformationByHandle sets a handle's times and word; the mark for deletion
// it also makes goes through MarkForDeletion, counted as a delete.
constexpr ServicePrimitive kPrimitives[] = {
    {"open", "CreateFileW"},
    {"close", "CloseHandle"},
    {"close", "FindClose"},
    {"read", "ReadFile"},
    {"write", "WriteFile"},
    {"seek", "SetFilePointerEx"},
    {"handle-info", "GetFileInformationByHandle"},
    {"handle-info", "GetFileInformationByHandleEx"},
    {"handle-info", "GetFileSizeEx"},
    {"lookup", "GetFileAttributesW"},
    {"truncate", "SetEndOfFile"},
    {"sync", "FlushFileBuffers"},
    {"lock", "LockFileEx"},
    {"rename", "MoveFileExW"},
    {"delete", "DeleteFileW"},
    {"delete", "MarkForDeletion"},
    {"mkdir", "CreateDirectoryW"},
    {"list", "FindFirstFileExW"},
    {"list", "FindNextFileW"},
    {"stamp", "SetFileTime"},
    {"attributes", "SetFileAttributesW"},
    {"attributes", "SetFileInformationByHandle"},
    {"alloc", "HeapAlloc"},
    {"alloc", "HeapReAlloc"},
    {"watch", "FindFirstChangeNotificationW"},
    {"watch", "FindNextChangeNotification"},
    {"full-path", "GetFullPathNameW"},
    {"full-path", "GetFinalPathNameByHandleW"},
    {"current-directory", "GetCurrentDirectoryW"},
    {"environment", "GetEnvironmentStringsW"},
    {"environment", "GetEnvironmentVariableW"},
    {"command-line", "CommandLineToArgvW"},
    {"drives", "GetLogicalDrives"},
};
}  // namespace

// Hands out the static table itself, so the pointer stays good for the whole run; the count
// follows the array when a row is added.
ServicePrimitives fault_host_primitives() {
    return {kPrimitives, static_cast<int>(std::size(kPrimitives))};
}

// Sets what the next ::GetLastError() on this thread returns, so no other Win32 call may come
// between the two.
void fault_set_host_error(int error) {
    ::SetLastError(DWORD(error));
}

namespace {
bool act_on_host(HookAction action, const char* arg, long pause_ms) {
    WidePath path{};
    switch (action) {
        case HookAction::kCreate:
            return wide_path(arg, &path) &&
                   write_new(path.data(), "made by another process\n", CREATE_NEW);
        case HookAction::kReplace: {
            WidePath tmp{};
            if (!wide_path(arg, &path) || !wide_path(arg, &tmp)) return false;
            std::size_t len = std::wcslen(tmp.data());
            // The suffix is 9 characters and its zero, 10 units in all: with len 20 it fills units
            // 20 to 29. A path without that room is refused before anything is written.
            if (len + 10 >= tmp.size()) return false;
            std::wmemcpy(tmp.data() + len, L".hook-tmp", 10);
            // The new text is completed under a name in the same directory and then renamed over
            // the target, so the path ends up naming a different file rather than the old one
            // rewritten.
            return write_new(tmp.data(), "replaced by another process\n", CREATE_ALWAYS) &&
                   ::MoveFileExW(tmp.data(), path.data(), MOVEFILE_REPLACE_EXISTING);
        }
        case HookAction::kRemove:
            if (!wide_path(arg, &path)) return false;
            // DeleteFileW refuses a directory, so RemoveDirectoryW gets the second try; it removes
            // only an empty one.
            return ::DeleteFileW(path.data()) || ::RemoveDirectoryW(path.data());
        case HookAction::kPause:
            ::Sleep(DWORD(pause_ms));
            return true;
        case HookAction::kKill:
            ::TerminateProcess(::GetCurrentProcess(), 137);
            // Reached only if the process could not be ended.
            return false;
        case HookAction::kMove: {
            std::string_view text(arg);
            // The argument is "from>to", cut at the first '>': in "A.TXT>B.TXT" cut is 5, so from
            // is the 5 characters before it and to starts at arg + 6. Only the first half needs a
            // copy, because the second already ends at arg's own zero.
            std::size_t cut = text.find('>');
            if (cut == text.npos) return false;
            std::array<char, 1100> from{};
            WidePath to{};
            if (!copy_text(from, text.substr(0, cut)) || !wide_path(from.data(), &path) ||
                !wide_path(arg + cut + 1, &to)) {
                return false;
            }
            // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into
            // a copy and a delete.
            return ::MoveFileExW(path.data(), to.data(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    return false;
}
}  // namespace

// A hook's change is seen at once, as the program's own are: the host may deliver its
// notification late, and the cases it drives would then depend on the timing.
bool fault_host_action(HookAction action, const char* arg, long pause_ms) {
    // The caches are dropped even when the action failed, since a replace can leave its
    // ".hook-tmp" file behind after the rename fails.
    bool done = act_on_host(action, arg, pause_ms);
    caches_drop(Drop::kChangedHere);
    return done;
}

void fault_host_append(const char* path, std::string_view line) {
    WidePath wide{};
    if (!wide_path(path, &wide)) return;
    // Append access without general write access puts each write at the current end of the file,
    // and the sharing mode lets other writers hold it open meanwhile. A path or open that fails
    // drops the line silently.
    HANDLE h = ::CreateFileW(wide.data(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    ::WriteFile(h, line.data(), DWORD(line.size()), &put, nullptr);
    ::CloseHandle(h);
}

const char* fault_host_setting(const char* name) {
    // Three buffers are used in turn, so a result survives two further calls and the fourth call
    // overwrites the first one's text. The shared index has no lock.
    static std::array<std::array<char, 2048>, 3> values{};
    static int next = 0;
    std::array<char, 2048>& value = values[next];
    next = (next + 1) % int(values.size());
    DWORD n = ::GetEnvironmentVariableA(name, value.data(), DWORD(value.size()));
    // An unset and an empty variable both give null. A value that does not fit returns the size it
    // needs, zero included, so 2047 characters is the longest accepted.
    if (n == 0 || n >= value.size()) return nullptr;
    return value.data();
}

// Writes straight to the standard error handle, so no buffer needs flushing before the process
// ends; control does not come back to the caller.
void fault_host_stop(std::string_view text, int status) {
    DWORD put = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), DWORD(text.size()), &put, nullptr);
    ::ExitProcess(UINT(status));
}
#endif

}  // namespace tavi
