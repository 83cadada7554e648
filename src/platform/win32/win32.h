// What the Win32 files of the platform layer share, never seen above src/platform:
// the list of Win32 services in the table of named entries (service_table.h), wide
// host paths, errors, drives, resolution, handles, the console and the code page
// conversion.
//
//   1. the list of services
//   2. the calls
//   3. errors
//   4. code page 932
//   5. drives and resolution
//   6. handles
//   7. console
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/caches.h"
#include "platform/dos.h"
#include "platform/service_table.h"
#include "platform/shared.h"

namespace tavi {

// ---- 1. the list of services ------------------------------------------------

// Marks the file open under h for deletion as its last handle closes
// (SetFileInformationByHandle with FileDispositionInfo): a service of its own, so that
// a fault or a hook on a delete names the delete, not a change of the word.
BOOL WINAPI mark_for_deletion(HANDLE h);

// The words CommandLineToArgvW splits a command line into (a result type of the list).
using WideWords = LPWSTR*;

// X(name, can fail, host function, result type, parameters, arguments, failure result)
// Conversions and the clock do not fail on this host: they can be swapped but are
// never failed by injection.
#define TAVI_WIN32_SERVICES(X)                                                                     \
    X(CreateFileW, true, ::CreateFileW, HANDLE,                                                    \
      (LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t),         \
      (p, a, s, sa, c, f, t), INVALID_HANDLE_VALUE)                                                \
    X(CloseHandle, kFailsReleasing, ::CloseHandle, BOOL, (HANDLE h), (h), FALSE)                   \
    X(ReadFile, true, ::ReadFile, BOOL, (HANDLE h, LPVOID b, DWORD n, LPDWORD r, LPOVERLAPPED o),  \
      (h, b, n, r, o), FALSE)                                                                      \
    X(WriteFile, true, ::WriteFile, BOOL,                                                          \
      (HANDLE h, LPCVOID b, DWORD n, LPDWORD w, LPOVERLAPPED o), (h, b, n, w, o), FALSE)           \
    X(SetFilePointerEx, true, ::SetFilePointerEx, BOOL,                                            \
      (HANDLE h, LARGE_INTEGER d, PLARGE_INTEGER n, DWORD m), (h, d, n, m), FALSE)                 \
    X(GetFileSizeEx, true, ::GetFileSizeEx, BOOL, (HANDLE h, PLARGE_INTEGER s), (h, s), FALSE)     \
    X(SetEndOfFile, true, ::SetEndOfFile, BOOL, (HANDLE h), (h), FALSE)                            \
    X(FlushFileBuffers, true, ::FlushFileBuffers, BOOL, (HANDLE h), (h), FALSE)                    \
    X(GetFileTime, true, ::GetFileTime, BOOL,                                                      \
      (HANDLE h, LPFILETIME c, LPFILETIME a, LPFILETIME w), (h, c, a, w), FALSE)                   \
    X(SetFileTime, true, ::SetFileTime, BOOL,                                                      \
      (HANDLE h, const FILETIME* c, const FILETIME* a, const FILETIME* w), (h, c, a, w), FALSE)    \
    X(GetFileInformationByHandle, true, ::GetFileInformationByHandle, BOOL,                        \
      (HANDLE h, LPBY_HANDLE_FILE_INFORMATION i), (h, i), FALSE)                                   \
    X(GetFileAttributesW, true, ::GetFileAttributesW, DWORD, (LPCWSTR p), (p),                     \
      INVALID_FILE_ATTRIBUTES)                                                                     \
    X(SetFileAttributesW, true, ::SetFileAttributesW, BOOL, (LPCWSTR p, DWORD a), (p, a), FALSE)   \
    X(SetFileInformationByHandle, true, ::SetFileInformationByHandle, BOOL,                        \
      (HANDLE h, FILE_INFO_BY_HANDLE_CLASS c, LPVOID i, DWORD n), (h, c, i, n), FALSE)             \
    X(MarkForDeletion, true, mark_for_deletion, BOOL, (HANDLE h), (h), FALSE)                      \
    X(GetFileInformationByHandleEx, true, ::GetFileInformationByHandleEx, BOOL,                    \
      (HANDLE h, FILE_INFO_BY_HANDLE_CLASS c, LPVOID i, DWORD n), (h, c, i, n), FALSE)             \
    X(LockFileEx, true, ::LockFileEx, BOOL,                                                        \
      (HANDLE h, DWORD f, DWORD r, DWORD lo, DWORD hi, LPOVERLAPPED o), (h, f, r, lo, hi, o),      \
      FALSE)                                                                                       \
    X(MoveFileExW, true, ::MoveFileExW, BOOL, (LPCWSTR a, LPCWSTR b, DWORD f), (a, b, f), FALSE)   \
    X(DeleteFileW, true, ::DeleteFileW, BOOL, (LPCWSTR p), (p), FALSE)                             \
    X(CreateDirectoryW, true, ::CreateDirectoryW, BOOL, (LPCWSTR p, LPSECURITY_ATTRIBUTES s),      \
      (p, s), FALSE)                                                                               \
    X(FindFirstFileExW, true, ::FindFirstFileExW, HANDLE,                                          \
      (LPCWSTR p, FINDEX_INFO_LEVELS l, LPVOID d, FINDEX_SEARCH_OPS o, LPVOID f, DWORD x),         \
      (p, l, d, o, f, x), INVALID_HANDLE_VALUE)                                                    \
    X(FindNextFileW, true, ::FindNextFileW, BOOL, (HANDLE h, LPWIN32_FIND_DATAW d), (h, d), FALSE) \
    X(FindClose, kFailsReleasing, ::FindClose, BOOL, (HANDLE h), (h), FALSE)                       \
    X(FindFirstChangeNotificationW, true, ::FindFirstChangeNotificationW, HANDLE,                  \
      (LPCWSTR p, BOOL t, DWORD f), (p, t, f), INVALID_HANDLE_VALUE)                               \
    X(FindNextChangeNotification, true, ::FindNextChangeNotification, BOOL, (HANDLE h), (h),       \
      FALSE)                                                                                       \
    X(FindCloseChangeNotification, kFailsReleasing, ::FindCloseChangeNotification, BOOL,           \
      (HANDLE h), (h), FALSE)                                                                      \
    X(WaitForSingleObject, true, ::WaitForSingleObject, DWORD, (HANDLE h, DWORD ms), (h, ms),      \
      WAIT_FAILED)                                                                                 \
    X(GetFinalPathNameByHandleW, true, ::GetFinalPathNameByHandleW, DWORD,                         \
      (HANDLE h, LPWSTR b, DWORD n, DWORD f), (h, b, n, f), 0)                                     \
    X(GetDriveTypeW, true, ::GetDriveTypeW, UINT, (LPCWSTR p), (p), DRIVE_UNKNOWN)                 \
    X(GetFullPathNameW, true, ::GetFullPathNameW, DWORD,                                           \
      (LPCWSTR p, DWORD n, LPWSTR b, LPWSTR * f), (p, n, b, f), 0)                                 \
    X(GetCurrentDirectoryW, true, ::GetCurrentDirectoryW, DWORD, (DWORD n, LPWSTR b), (n, b), 0)   \
    X(GetStdHandle, true, ::GetStdHandle, HANDLE, (DWORD n), (n), INVALID_HANDLE_VALUE)            \
    X(GetConsoleMode, true, ::GetConsoleMode, BOOL, (HANDLE h, LPDWORD m), (h, m), FALSE)          \
    X(SetConsoleMode, true, ::SetConsoleMode, BOOL, (HANDLE h, DWORD m), (h, m), FALSE)            \
    X(ReadConsoleInputW, true, ::ReadConsoleInputW, BOOL,                                          \
      (HANDLE h, PINPUT_RECORD r, DWORD n, LPDWORD g), (h, r, n, g), FALSE)                        \
    X(FlushConsoleInputBuffer, true, ::FlushConsoleInputBuffer, BOOL, (HANDLE h), (h), FALSE)      \
    X(WriteConsoleW, true, ::WriteConsoleW, BOOL,                                                  \
      (HANDLE h, const VOID* b, DWORD n, LPDWORD w, LPVOID r), (h, b, n, w, r), FALSE)             \
    X(GetConsoleScreenBufferInfo, true, ::GetConsoleScreenBufferInfo, BOOL,                        \
      (HANDLE h, PCONSOLE_SCREEN_BUFFER_INFO i), (h, i), FALSE)                                    \
    X(MultiByteToWideChar, false, ::MultiByteToWideChar, int,                                      \
      (UINT c, DWORD f, LPCCH s, int n, LPWSTR w, int m), (c, f, s, n, w, m), 0)                   \
    X(WideCharToMultiByte, false, ::WideCharToMultiByte, int,                                      \
      (UINT c, DWORD f, LPCWCH s, int n, LPSTR b, int m, LPCCH d, LPBOOL u),                       \
      (c, f, s, n, b, m, d, u), 0)                                                                 \
    X(GetLocalTime, false, ::GetLocalTime, void, (LPSYSTEMTIME t), (t), )                          \
    X(GetTickCount64, false, ::GetTickCount64, ULONGLONG, (), (), 0)                               \
    X(HeapAlloc, true, ::HeapAlloc, LPVOID, (HANDLE h, DWORD f, SIZE_T n), (h, f, n), nullptr)     \
    X(HeapReAlloc, true, ::HeapReAlloc, LPVOID, (HANDLE h, DWORD f, LPVOID p, SIZE_T n),           \
      (h, f, p, n), nullptr)                                                                       \
    X(HeapFree, false, ::HeapFree, BOOL, (HANDLE h, DWORD f, LPVOID p), (h, f, p), FALSE)          \
    X(GetEnvironmentStringsW, true, ::GetEnvironmentStringsW, LPWCH, (), (), nullptr)              \
    X(FreeEnvironmentStringsW, false, ::FreeEnvironmentStringsW, BOOL, (LPWCH b), (b), FALSE)      \
    X(GetEnvironmentVariableW, true, ::GetEnvironmentVariableW, DWORD,                             \
      (LPCWSTR n, LPWSTR b, DWORD s), (n, b, s), 0)                                                \
    X(GetCommandLineW, false, ::GetCommandLineW, LPWSTR, (), (), nullptr)                          \
    X(CommandLineToArgvW, true, ::CommandLineToArgvW, WideWords, (LPCWSTR c, int* n), (c, n),      \
      nullptr)                                                                                     \
    X(LocalFree, false, ::LocalFree, HLOCAL, (HLOCAL p), (p), nullptr)                             \
    X(GetLogicalDrives, true, ::GetLogicalDrives, DWORD, (), (), 0)                                \
    X(SetErrorMode, false, ::SetErrorMode, UINT, (UINT m), (m), 0)                                 \
    X(SetConsoleCtrlHandler, false, ::SetConsoleCtrlHandler, BOOL, (PHANDLER_ROUTINE h, BOOL a),   \
      (h, a), FALSE)                                                                               \
    X(FormatMessageW, false, ::FormatMessageW, DWORD,                                              \
      (DWORD f, LPCVOID s, DWORD m, DWORD l, LPWSTR b, DWORD n, va_list * a),                      \
      (f, s, m, l, b, n, a), 0)

// ---- 2. the calls and swaps -------------------------------------------------

// Ctrl-C and Ctrl-Break only ask for the end of the run (the console's handler runs on
// a thread of its own, beside the one that writes files): the run ends at the next
// host call it makes, with the half-made file removed.
extern volatile LONG g_stop_asked;
[[noreturn]] void stop_now();
inline void stop_if_asked() {
    if (g_stop_asked != 0) stop_now();
}
#undef TAVI_SERVICE_BEFORE_CALL
#define TAVI_SERVICE_BEFORE_CALL(id) stop_if_asked()

// sys::CreateFileW(...) and so on: the calls the layer makes, each through its
// entry; swap_service::DeleteFileW(&my_delete) puts my_delete in the entry.
#define TAVI_SERVICE_CONV WINAPI
TAVI_SERVICE_CALLS(TAVI_WIN32_SERVICES)

// ---- 3. errors --------------------------------------------------------------

// Records the failure of the last host call (GetLastError) as a DOS code and its
// reason; ERROR_FILE_NOT_FOUND gives 3 unless parent_exists.
void set_win32_error(DWORD err, bool parent_exists = true);
// The same, the reason led by what failed ("what: reason").
void win32_failure(std::string_view what, DWORD err);
HostError host_error_of(DWORD err);

// ---- 4. code page 932 -------------------------------------------------------

constexpr std::size_t kWideSize = 4096;
using WidePath = std::array<wchar_t, kWideSize>;

// CP932 text to UTF-16 (NUL-terminated, *len characters); false for an invalid
// sequence or when it does not fit.
bool cp932_to_wide(std::string_view dos, wchar_t* out, std::size_t size, std::size_t* len);

// UTF-16 text to CP932 (NUL-terminated); false when a character has no CP932 form
// (no best-fit stand-in is taken), when the form would not read back the same, or
// when it does not fit.
bool wide_to_cp932(std::wstring_view wide, char* out, std::size_t size, std::size_t* len);

// The same for a message: characters without a form become '?'.
void wide_to_cp932_shown(std::wstring_view wide, char* out, std::size_t size);

// ---- 5. drives and resolution -----------------------------------------------

// Host root of the drive letter as "\\?\X:\dir" without a final '\' (a bare letter
// "\\?\X:"), or false when the letter is not a drive of this run.
bool drive_root(char letter, WidePath* root, std::size_t* len);

// Where a DOS path leads on the host.
struct Resolved {
    char drive = 0;
    WidePath host{};          // "\\?\..." path of the entry (found or typed name)
    std::size_t len = 0;      // characters in host
    std::size_t name_at = 0;  // where the final name starts in host
    bool whole_dir = false;   // the path names a directory without a name of its own
    bool wildcard = false;    // the final component holds '*' or '?'
    bool found = false;       // the final entry exists; data holds what the listing said
    bool must_be_dir = false;
    bool linked = false;          // a link or junction on the way, or the entry itself one
    bool existence_only = false;  // set by the caller: whether the entry is special is not asked
    bool outside_view = false;    // the final name is none the view can hold: no entry is it
    int depth = 0;                // components below the drive root of the entry
    std::size_t root_len = 0;     // characters of the drive's root in host
    WIN32_FIND_DATAW data{};
    std::array<char, 260> final_dos{};  // CP932 form of the final name ("" for a drive root)
};

// resolve_path (shared.h) walks a DOS path over the primitives of paths.cc.

// The entries of a directory: every host entry whose name has a CP932 form, in DOS
// entry order (dos_entry_before), so that the first of the names equal ignoring ASCII
// case is the DOS entry of them all. Valid until the next list_directory or
// caches_drop.
struct HostEntry {
    WIN32_FIND_DATAW data;
    std::uint32_t name_at;  // its CP932 name in names
};
struct DirListing {
    const HostEntry* entries = nullptr;
    long count = 0;
    const char* names = nullptr;
};

// The entries of the directory dir.host (dir.depth 0 for a drive's root): from the
// listing held for it while its change notification proves it current, else read
// whole (and held where the drive is local and nothing on the way is a link). false
// when the directory cannot be read (the error is set).
bool list_directory(const Resolved& dir, DirListing* out);

// Drops every held listing (host_cache_drop, for caches_drop after each change the
// program makes on the host).
void held_listings_forget();

// Whether the entry name of the directory dir (dir_len characters) is a link or a FIFO
// that the host shows as a plain file: Wine shows a Unix symbolic link to a file as the
// file it points to and a FIFO as an empty file, with no attribute to tell. Asks the
// host only under Wine; on Windows the attributes say it. The caller marks it special.
bool hides_special(const wchar_t* dir, std::size_t dir_len, const wchar_t* name);

// Forgets where directories lead (host_cache_drop, with the held listings).
void forget_final_paths();

// Whether the program runs under Wine (asked once).
bool under_wine();

// DOS date and time words of a host file time (local time).
void dos_words_of(const FILETIME& ft, std::uint16_t* date, std::uint16_t* time);

// ---- 6. handles -------------------------------------------------------------

// The host handle behind a DOS handle, or INVALID_HANDLE_VALUE.
HANDLE host_handle(int handle);
// The identity (volume and file index) of the entry at a host path, a link itself
// and not its target; false with GetLastError set.
bool id_of_host(const wchar_t* host, FileId* id);

// Removes the temporary file of a copy under way and cuts a file being appended to
// back to its old length (the end of a run by Ctrl-C calls it).
void remove_incomplete_file();

// ---- 7. console -------------------------------------------------------------

// Installs the Ctrl-C and Ctrl-Break handler.
void console_install_handler();

// Between these two calls the thread that moves files is in a call that touches no
// file (a key read, a write to a text stream), in which it may wait for long: Ctrl-C
// then ends the run at once from the handler's thread.
void begin_harmless_wait();
void end_harmless_wait();

}  // namespace tavi
