// Files on Win32, as this host changes them once the file rules (file_rules.cc) have
// judged: attributes (the file's own), renames, deletes of only the file that was
// judged, make directory, handles, stamps (SetFileTime keeps 100 ns), identities
// (volume serial and file index, with size and change time), temporary copies put in
// place once on stable storage, appends cut back when the run is ended halfway.
//
//   1. identities and what the rules ask of an entry
//   2. attributes, rename, delete, make directory
//   3. handles
//   4. stamps
//   5. temporary copies and appends
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>

#include "common/common.h"
#include "platform/win32/owned.h"
#include "platform/win32/win32.h"

namespace tavi {

// ---- 1. identities and what the rules ask of an entry -----------------------

namespace {
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int fail(HostError code, const char* reason) {
    return host_fail(code, reason);
}

int fail_host() {
    set_win32_error(::GetLastError());
    return -1;
}

bool id_of_handle(HANDLE h, FileId* id, DWORD* attributes = nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!sys::GetFileInformationByHandle(h, &info)) return false;
    id->known = true;
    id->dev = info.dwVolumeSerialNumber;
    id->ino = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (attributes != nullptr) *attributes = info.dwFileAttributes;
    return true;
}

// The identity of the file open under h with its size and change time (100 ns steps),
// and its host attributes where asked.
bool state_of_handle(HANDLE h, FileId* id, DWORD* attributes = nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!sys::GetFileInformationByHandle(h, &info) ||
        !sys::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    id->known = true;
    id->dev = info.dwVolumeSerialNumber;
    id->ino = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id->has_state = true;
    id->size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    constexpr std::int64_t kSteps = 10000000;  // per second
    id->change_sec = basic.ChangeTime.QuadPart / kSteps;
    id->change_nsec = (basic.ChangeTime.QuadPart % kSteps) * 100;
    if (attributes != nullptr) *attributes = info.dwFileAttributes;
    return true;
}

// Opens the entry itself (a link is not followed) for access.
HANDLE open_entry(const wchar_t* host, DWORD access) {
    return sys::CreateFileW(host, access, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool is_dir(const Resolved& r) {
    return (r.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_special(const Resolved& r) {
    return (r.data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0;
}

}  // namespace

namespace {

// The claim on an open file (kOpenClaim): an exclusive lock on one byte far beyond any
// end of file. Windows enforces a lock only on the range it covers, so no read or
// write of the data meets it, only a program that asks for that byte; it ends with
// the handle. 0 claimed, or unclaimed where the filesystem has no locks; -1 with 32
// while another holds it, 2 when the holder has deleted the file meanwhile.
int claim(HANDLE h) {
    OVERLAPPED beyond{};
    beyond.Offset = 0xFFFFFFFEu;
    beyond.OffsetHigh = 0xFFFFFFFFu;
    if (!sys::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                         &beyond)) {
        DWORD err = ::GetLastError();
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
            return fail(HostError::kHeld, kHeld);
        return 0;
    }
    FILE_STANDARD_INFO info{};
    if (sys::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) &&
        info.DeletePending)
        return fail(HostError::kMissing, "The file has left its name meanwhile");
    return 0;
}

// Whether nothing at all holds the name to. Wine leaves a dangling Unix link out of
// every listing and lets a rename without the replace flag go over it; a new file is
// refused the name, so the name is tried that way (and the file gone at once).
bool free_under_wine(const wchar_t* to) {
    if (!under_wine()) return true;
    FileHandle h(sys::CreateFileW(to, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (h.valid()) return true;
    DWORD err = ::GetLastError();
    return err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS;
}

// What a rename did: moved, refused because the new name is taken, or failed (the
// error set).
enum class Moved { kMoved, kTaken, kFailed };

// A name the program chose itself (an own name, or one it freed the call before) is not
// first tried for a dangling link (probe false): that try would leave an empty file
// under the name should the run be killed in it.
Moved move_entry(const wchar_t* from, const wchar_t* to, DWORD flags, bool probe = true) {
    if (probe && !(flags & MOVEFILE_REPLACE_EXISTING) && !free_under_wine(to)) {
        caches_drop(Drop::kChangedHere);
        return Moved::kTaken;
    }
    BOOL moved = sys::MoveFileExW(from, to, flags);
    caches_drop(Drop::kChangedHere);
    if (moved) return Moved::kMoved;
    DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return Moved::kTaken;
    set_win32_error(err);
    return Moved::kFailed;
}

// MoveFileExW with a taken name reported as DOS does: access denied.
int move_wide(const wchar_t* from, const wchar_t* to, DWORD flags, bool probe = true) {
    switch (move_entry(from, to, flags, probe)) {
        case Moved::kMoved:
            return 0;
        case Moved::kTaken:
            return fail(HostError::kDenied, kNameInUse);
        case Moved::kFailed:
            break;
    }
    return -1;
}

// ---- entries set aside under an own name ----

constexpr const char* kEveryNameTaken =
    "Every name tried beside it (.tavi-PID-N) is taken; nothing of them was touched";
unsigned g_own_count = 0;

// "DIR\.tavi-PID-N.suffix" in out, beside the entry r names; false when it does not fit.
bool own_name_beside(const Resolved& r, const wchar_t* suffix, WidePath* out) {
    std::size_t dir_len = r.name_at > 0 ? r.name_at - 1 : r.len;
    int n = std::swprintf(out->data() + dir_len, out->size() - dir_len, L"\\.tavi-%lu-%u.%ls",
                          ::GetCurrentProcessId(), ++g_own_count, suffix);
    if (n <= 0) return false;
    std::wmemcpy(out->data(), r.host.data(), dir_len);
    return true;
}

// A failure that leaves a file under an own name: the reason says which, so that
// nothing stays hidden without a word. The own name is ASCII.
int fail_leaving(const char* reason, const WidePath& own) {
    const wchar_t* last = std::wcsrchr(own.data(), L'\\');
    const wchar_t* name = last != nullptr ? last + 1 : own.data();
    std::array<char, 64> shown{};
    for (std::size_t i = 0; i + 1 < shown.size() && name[i] != L'\0'; ++i)
        shown[i] = char(name[i]);
    std::array<char, 320> text{};
    (void)std::snprintf(text.data(), text.size(), "%s; it stays as %s", reason, shown.data());
    return fail(HostError::kOther, text.data());
}

// Renames the entry at host (beside which r names) aside under a fresh own name, never
// over anything: a name taken is passed for the next. 0 and *aside, or -1.
int set_aside(const Resolved& r, const wchar_t* suffix, WidePath* aside) {
    for (int tries = 0; tries < 100; ++tries) {
        if (!own_name_beside(r, suffix, aside)) break;
        switch (move_entry(r.host.data(), aside->data(), MOVEFILE_WRITE_THROUGH, false)) {
            case Moved::kMoved:
                return 0;
            case Moved::kTaken:
                continue;
            case Moved::kFailed:
                return -1;
        }
    }
    return fail(HostError::kOther, kEveryNameTaken);
}

// The file set aside at aside goes back under host, unless another file has taken the
// name meanwhile: then the failure names where it stays, or with left, *left says it
// stays for the caller to name. -1 with code and reason.
int put_back(const WidePath& aside, const wchar_t* host, int code, const char* reason,
             bool* left = nullptr) {
    std::array<char, 256> why{};
    copy_text(why, reason);
    if (move_entry(aside.data(), host, MOVEFILE_WRITE_THROUGH) == Moved::kMoved) {
        return dos_fail(code, why.data());
    }
    if (left == nullptr) return fail_leaving(why.data(), aside);
    *left = true;
    return dos_fail(code, why.data());
}

// Closes the handle on a file set aside and deletes the file by its own name, which no
// other program takes: 0, or -1 with the file still there (a handle that would not
// close leaves it undeleted, so that no delete waits on a handle left open).
int delete_closed(FileHandle h, const WidePath& aside) {
    if (!sys::CloseHandle(h.release())) return fail_host();
    BOOL deleted = sys::DeleteFileW(aside.data());
    caches_drop(Drop::kChangedHere);
    return deleted ? 0 : fail_host();
}

int move_host(const Resolved& from, const Resolved& to, DWORD flags) {
    return move_wide(from.host.data(), to.host.data(), flags | MOVEFILE_WRITE_THROUGH);
}
}  // namespace

bool id_of_host(const wchar_t* host, FileId* id) {
    FileHandle h(open_entry(host, FILE_READ_ATTRIBUTES));
    return h.valid() && id_of_handle(h.get(), id);
}

EntryFacts host_facts(const Resolved& r) {
    return EntryFacts{
        r.found,           r.whole_dir, r.wildcard, r.found && is_dir(r), r.found && is_special(r),
        r.final_dos.data()};
}

int host_entry_id(const Resolved& r, FileId* id) {
    *id = FileId{};
    return id_of_host(r.host.data(), id) ? 0 : fail_host();
}

// A link is followed to its file; a dangling one is itself the entry.
Presence host_path_identity(const char* path, FileId* id) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return Presence::kNotLookedUp;
    if (!r.found) return Presence::kMissing;
    FileHandle h(sys::CreateFileW(r.host.data(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.valid()) return id_of_handle(h.get(), id) ? Presence::kFound : Presence::kInDoubt;
    DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return Presence::kInDoubt;
    return id_of_host(r.host.data(), id) ? Presence::kFound : Presence::kInDoubt;
}

namespace {
// The entry of the change under way (host_look_up).
Resolved g_entry;
}  // namespace

int host_look_up(const char* path, const Resolved** entry) {
    *entry = &g_entry;
    return resolve_path(path, &g_entry);
}

int host_entry_state(const Resolved& r, FileId* id) {
    *id = FileId{};
    FileHandle h(open_entry(r.host.data(), FILE_READ_ATTRIBUTES));
    return h.valid() && state_of_handle(h.get(), id) ? 0 : fail_host();
}

int dos_handle_id(int handle, FileId* id) {
    *id = FileId{};
    HANDLE h = host_handle(handle);
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    return state_of_handle(h, id) ? 0 : fail_host();
}

// ---- 2. attributes, rename, delete, make directory --------------------------

unsigned host_word(const Resolved& r) {
    return word_from_nt(r.data.dwFileAttributes);
}

namespace {
DWORD host_attributes_of(unsigned attribute) {
    return nt_sent_with_word(0, attribute);
}
}  // namespace

int host_set_word(const Resolved& r, unsigned word, const AttributeState*) {
    BOOL set = sys::SetFileAttributesW(r.host.data(), host_attributes_of(word));
    caches_drop(Drop::kChangedHere);
    return set ? 0 : fail_host();
}

int dos_set_handle_attributes(int handle, unsigned attribute) {
    HANDLE h = host_handle(handle);
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    FILE_BASIC_INFO info{};  // times of 0 stay as they are
    info.FileAttributes = host_attributes_of(attribute);
    BOOL set = sys::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info);
    caches_drop(Drop::kChangedHere);
    return set ? 0 : fail_host();
}

// Windows keeps no permission bits: the state is the word.
bool host_word_state(const Resolved&, AttributeState*) {
    return false;
}

namespace {
// The two entries of the rename under way.
std::array<Resolved, 2> g_pair;
}  // namespace

// The source must exist, the target's directory too; the drives must be one.
int host_look_up_pair(const char* old_path, const char* new_path, const Resolved** from,
                      const Resolved** to) {
    *from = g_pair.data();
    *to = &g_pair[1];
    if (resolve_path(old_path, g_pair.data()) != 0 || resolve_path(new_path, &g_pair[1]) != 0) {
        return -1;
    }
    if (g_pair[0].drive != g_pair[1].drive)
        return fail(HostError::kCrossDevice, "Not the same drive");
    if (g_pair[1].whole_dir) return fail(HostError::kDenied, "Cannot rename a root");
    return may_rename(g_pair[0]);
}

namespace {
// Windows has no exchange of two names, and a replacing rename replaces whatever holds
// the name by then, another program's file too. So the name is freed first: what holds
// it is set aside under an own name (.old), never over anything, and only the very
// file consented to (shown through a handle) stays aside; from then takes the free
// name, never over anything, and the file set aside is deleted last. A file that is
// not the one consented to, or the consented one when from cannot take the name, goes
// back; one that cannot go back is named, or with left (*left set) left for the caller
// to name. 0, -1 (from keeps its name) or 1 (from has the name, the replaced file left
// aside under *aside: the reason names it).
int replace_consented(const wchar_t* from, const Resolved& to, const FileId& replacing,
                      WidePath* aside, bool* left) {
    if (set_aside(to, L"old", aside) != 0) {
        if (dos_error() != dos_code_of(HostError::kMissing)) return -1;
        return move_wide(from, to.host.data(), MOVEFILE_WRITE_THROUGH);
    }
    FileHandle old(open_entry(aside->data(), FILE_READ_ATTRIBUTES));
    FileId there{};
    if (!old.valid() || !id_of_handle(old.get(), &there) || !same_id(there, replacing)) {
        old.reset();
        return put_back(*aside, to.host.data(), dos_code_of(HostError::kDenied), kNameTaken, left);
    }
    // The name was freed just now: from takes it in the very next call.
    if (move_wide(from, to.host.data(), MOVEFILE_WRITE_THROUGH, false) != 0) {
        old.reset();
        return put_back(*aside, to.host.data(), dos_error(), dos_reason(), left);
    }
    if (delete_closed(std::move(old), *aside) == 0) return 0;
    fail_leaving(dos_reason(), *aside);
    return 1;
}

// A rename claims the source as a copy does, so that a file another run is copying is
// not also moved here; a source that cannot be opened for the claim is moved unclaimed.
// Over the file consented to (replacing), only over that file; a replaced file that
// could not be deleted fails the rename with its name, though the source has moved.
int move_claimed(const Resolved& from, const Resolved& to, const FileId* replacing) {
    FileHandle h(sys::CreateFileW(from.host.data(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (h.valid() && claim(h.get()) != 0) return -1;
    if (replacing == nullptr) return move_host(from, to, 0);
    WidePath aside{};
    return replace_consented(from.host.data(), to, *replacing, &aside, nullptr) == 0 ? 0 : -1;
}
}  // namespace

int host_rename_pair(Rename how, const FileId* replacing) {
    switch (how) {
        case Rename::kToFreeName:
            return move_host(g_pair[0], g_pair[1], 0);
        case Rename::kOverFound:
            return move_host(g_pair[0], g_pair[1], MOVEFILE_REPLACE_EXISTING);
        case Rename::kClaimedToFreeName:
            return move_claimed(g_pair[0], g_pair[1], nullptr);
        case Rename::kClaimedOverConsented:
            if (replacing == nullptr) return fail(HostError::kOther, "No file consented to");
            return move_claimed(g_pair[0], g_pair[1], replacing);
    }
    return fail(HostError::kOther, "Unknown rename");
}

namespace {
// Why the file open under h may not be deleted as the file wanted (nullptr: any file):
// nullptr when it may. The word is read again through the handle, as it may have
// changed since the listing.
const char* why_not_deleted(HANDLE h, const FileId* wanted, int* code) {
    FileId now{};
    DWORD attributes = 0;
    *code = dos_code_of(HostError::kDenied);
    if (!state_of_handle(h, &now, &attributes)) {
        set_win32_error(::GetLastError());
        *code = dos_error();
        return dos_reason();
    }
    if (wanted != nullptr && wanted->known && !same_id(now, *wanted)) return kNotListed;
    if (wanted != nullptr && wanted->has_state && now.size != wanted->size)
        return "The file has changed since it was copied";
    if (attributes & FILE_ATTRIBUTE_READONLY) return "The file is read-only";
    return nullptr;
}

// Deletes the file open under h, marked for deletion: it goes as its last handle
// closes (the caller may hold another). A close that fails may leave it.
int delete_open(FileHandle h) {
    if (!sys::MarkForDeletion(h.get())) return fail_host();
    const BOOL closed = sys::CloseHandle(h.release());
    caches_drop(Drop::kChangedHere);
    return closed ? 0 : fail_host();
}

// Deletes the file r found once it stands aside under an own name and has shown itself,
// through a handle, to be the file wanted, of the same size (the rename aside changes
// its change time); a different file goes back, and so does one whose delete fails.
// The delete goes by the own name: Wine removes the name a handle was opened by,
// whatever file holds that name by the close, and another program takes no own name.
int delete_aside(const Resolved& r, const FileId& wanted) {
    WidePath aside{};
    if (set_aside(r, L"gone", &aside) != 0) return -1;
    FileHandle h(open_entry(aside.data(), FILE_READ_ATTRIBUTES));
    int code = dos_code_of(HostError::kDenied);
    const char* why = nullptr;
    if (!h.valid()) {
        set_win32_error(::GetLastError());
        code = dos_error();
        why = dos_reason();
    } else {
        why = why_not_deleted(h.get(), &wanted, &code);
    }
    if (why == nullptr) {
        if (delete_closed(std::move(h), aside) == 0) return 0;
        return put_back(aside, r.host.data(), dos_error(), dos_reason());
    }
    h.reset();
    return put_back(aside, r.host.data(), code, why);
}
}  // namespace

int host_delete_entry(const Resolved& r, const FileId* checked) {
    if (checked != nullptr) return delete_aside(r, *checked);
    FileHandle h(open_entry(r.host.data(), DELETE | FILE_READ_ATTRIBUTES));
    if (!h.valid()) return fail_host();
    int code = 0;
    const char* why = why_not_deleted(h.get(), nullptr, &code);
    if (why != nullptr) return dos_fail(code, why);
    return delete_open(std::move(h));
}

int host_make_directory(const Resolved& r) {
    BOOL made = sys::CreateDirectoryW(r.host.data(), nullptr);
    caches_drop(Drop::kChangedHere);
    return made ? 0 : fail_host();
}

// ---- 3. handles -------------------------------------------------------------

namespace {
struct Slot {
    bool used = false;
    HANDLE h = INVALID_HANDLE_VALUE;
    bool append = false;
};
constexpr int kSlots = 20;
std::array<Slot, kSlots> g_slots{};

// The slot owns the handle from here on, until dos_close (or the commit or discard of
// a temporary copy) closes it; with no slot free it is closed at once.
int take_slot(FileHandle h, bool append) {
    for (int i = 0; i < kSlots; ++i) {
        if (!g_slots[i].used) {
            g_slots[i] = Slot{true, h.release(), append};
            return i;
        }
    }
    return fail(HostError::kOther, "Too many open files");
}

void free_slot(int handle) {
    g_slots[handle] = Slot{};
}

DWORD disposition_of(unsigned flags, bool found) {
    if (flags & kOpenNew) return CREATE_NEW;
    if ((flags & kOpenCreate) && !found) return CREATE_NEW;
    return (flags & kOpenTruncate) ? TRUNCATE_EXISTING : OPEN_EXISTING;
}
}  // namespace

HANDLE host_handle(int handle) {
    if (handle < 0 || handle >= kSlots || !g_slots[handle].used) return INVALID_HANDLE_VALUE;
    return g_slots[handle].h;
}

int host_open(const Resolved& r, unsigned flags) {
    bool writes = (flags & (kOpenWrite | kOpenTruncate | kOpenAppend)) != 0;
    DWORD access = ((flags & kOpenRead) ? GENERIC_READ : 0) | (writes ? GENERIC_WRITE : 0);
    FileHandle h(sys::CreateFileW(r.host.data(), access, kShareAll, nullptr,
                                  disposition_of(flags, r.found), FILE_ATTRIBUTE_NORMAL, nullptr));
    if (writes || (flags & (kOpenCreate | kOpenNew))) caches_drop(Drop::kChangedHere);
    if (!h.valid()) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_EXISTS) return fail(HostError::kDenied, kNameInUse);
        set_win32_error(err);
        return -1;
    }
    if (r.found && (flags & kOpenClaim) && claim(h.get()) != 0) return -1;
    return take_slot(std::move(h), (flags & kOpenAppend) != 0);
}

long dos_read(int handle, void* buffer, std::size_t count) {
    HANDLE h = host_handle(handle);
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    DWORD got = 0;
    DWORD want = DWORD(count > (1u << 30) ? (1u << 30) : count);
    if (!sys::ReadFile(h, buffer, want, &got, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return fail_host();
    }
    return long(got);
}

// A synchronous handle read at an offset moves its position past what was read: it is
// put back after.
long dos_read_at(int handle, std::uint64_t offset, void* buffer, std::size_t count) {
    HANDLE h = host_handle(handle);
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    LARGE_INTEGER zero{};
    LARGE_INTEGER was{};
    if (!sys::SetFilePointerEx(h, zero, &was, FILE_CURRENT)) return fail_host();
    OVERLAPPED at{};
    at.Offset = DWORD(offset & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    DWORD want = DWORD(count > (1u << 30) ? (1u << 30) : count);
    const BOOL read = sys::ReadFile(h, buffer, want, &got, &at);
    const DWORD err = read ? 0 : ::GetLastError();
    if (!sys::SetFilePointerEx(h, was, nullptr, FILE_BEGIN)) return fail_host();
    if (!read && err != ERROR_HANDLE_EOF) {
        set_win32_error(err);
        return -1;
    }
    return read ? long(got) : 0;
}

long dos_write(int handle, const void* buffer, std::size_t count) {
    HANDLE h = host_handle(handle);
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    LARGE_INTEGER zero{};
    // One writer at a time here: the end is found before every write.
    if (g_slots[handle].append && !sys::SetFilePointerEx(h, zero, nullptr, FILE_END))
        return fail_host();
    const char* at = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        DWORD put = 0;
        std::size_t left = count - done;
        DWORD want = DWORD(left > (1u << 30) ? (1u << 30) : left);
        BOOL wrote = sys::WriteFile(h, at + done, want, &put, nullptr);
        caches_drop(Drop::kChangedHere);
        if (!wrote) {
            if (done > 0) return long(done);
            return fail_host();
        }
        if (put == 0) break;
        done += put;
    }
    return long(done);
}

int dos_seek(int handle, std::uint64_t offset) {
    HANDLE h = host_handle(handle);
    LARGE_INTEGER to{};
    to.QuadPart = LONGLONG(offset);
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    return sys::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) ? 0 : fail_host();
}

long long dos_file_size(int handle) {
    HANDLE h = host_handle(handle);
    LARGE_INTEGER size{};
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    return sys::GetFileSizeEx(h, &size) ? size.QuadPart : fail_host();
}

// No Windows filesystem this program meets shares blocks between files.
Cloning dos_clone_file(int, int) {
    return Cloning::kCannot;
}

long long dos_copy_bytes(int src, int dst, long long count) {
    static std::array<char, std::size_t{64} * 1024> block{};
    long long done = 0;
    while (done < count) {
        long long left = count - done;
        std::size_t want =
            left < static_cast<long long>(block.size()) ? std::size_t(left) : block.size();
        long got = dos_read(src, block.data(), want);
        if (got < 0) return -1;
        if (got == 0) break;
        long put = dos_write(dst, block.data(), std::size_t(got));
        if (put < 0) return -1;
        done += put;
        if (put < got) {
            set_host_failure(HostError::kFull, "There is not enough space on the disk");
            return done;
        }
    }
    return done;
}

int dos_close(int handle) {
    HANDLE h = host_handle(handle);
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    free_slot(handle);
    BOOL closed = sys::CloseHandle(h);
    caches_drop(Drop::kChangedHere);  // a written file's size and time are final here
    return closed ? 0 : fail_host();
}

int dos_truncate(int handle, long long length) {
    HANDLE h = host_handle(handle);
    LARGE_INTEGER to{};
    to.QuadPart = length;
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    bool cut = sys::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && sys::SetEndOfFile(h);
    caches_drop(Drop::kChangedHere);
    return cut ? 0 : fail_host();
}

int host_sync_data(int handle) {
    HANDLE h = host_handle(handle);
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    return sys::FlushFileBuffers(h) ? 0 : fail_host();
}

// ---- 4. stamps --------------------------------------------------------------

namespace {
// The host's part of a stamp: the exact modification time, 100 ns steps.
static_assert(sizeof(FILETIME) <= sizeof(FileStamp::host), "the stamp holds a file time");

bool file_time_of_words(std::uint16_t date, std::uint16_t time, FILETIME* ft) {
    SYSTEMTIME local{};
    local.wYear = WORD(1980 + (date >> 9));
    local.wMonth = WORD((date >> 5) & 0x0F);
    local.wDay = WORD(date & 0x1F);
    local.wHour = WORD(time >> 11);
    local.wMinute = WORD((time >> 5) & 0x3F);
    local.wSecond = WORD((time & 0x1F) * 2);
    SYSTEMTIME utc{};
    return ::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) &&
           ::SystemTimeToFileTime(&utc, ft);
}
}  // namespace

int dos_get_stamp(int handle, FileStamp* stamp) {
    HANDLE h = host_handle(handle);
    FILETIME write{};
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    if (!sys::GetFileTime(h, nullptr, nullptr, &write)) return fail_host();
    *stamp = FileStamp{};
    dos_words_of(write, &stamp->date, &stamp->time);
    stamp->has_host = true;
    std::memcpy(stamp->host.data(), &write, sizeof write);
    return 0;
}

int dos_set_stamp(int handle, const FileStamp& stamp) {
    HANDLE h = host_handle(handle);
    if (h == INVALID_HANDLE_VALUE) return fail(HostError::kOther, "Invalid handle");
    FILETIME ft{};
    if (stamp.has_host) {
        std::memcpy(&ft, stamp.host.data(), sizeof ft);
    } else if (!file_time_of_words(stamp.date, stamp.time, &ft)) {
        return fail(HostError::kOther, "The date cannot be set");
    }
    BOOL set = sys::SetFileTime(h, nullptr, nullptr, &ft);
    caches_drop(Drop::kChangedHere);
    return set ? 0 : fail_host();
}

// Windows keeps no owner or mode beside the time.
int dos_set_time(int handle, const FileStamp& stamp) {
    return dos_set_stamp(handle, stamp);
}

// ---- 5. temporary copies and appends ----------------------------------------

namespace {
// The temporary file of the copy under way; the end of a run by Ctrl-C reads it.
struct Temporary {
    volatile bool active = false;
    int handle = -1;
    WidePath host{};
    bool read_only = false;  // the word to give the copy, once closed, holds read-only
    unsigned attribute = 0;
    // The file that held the destination's name, set aside for the commit and left
    // under its own name (it could not go back): the discard names it.
    bool left_aside = false;
    WidePath aside{};
};
Temporary g_temp;

struct Append {
    volatile bool active = false;
    int handle = -1;
    long long length = 0;
    bool has_source = false;
    PathText source{};
    FileId source_id{};
    FileHandle keeps_deletable;  // the source opened for its delete
};
Append g_append;

void let_source_go() {
    g_append.keeps_deletable.reset();
}

// The reason the source of an append cannot go, from the host's error.
int fail_source_stays(DWORD err) {
    set_win32_error(err);
    std::array<char, 256> why{};
    (void)std::snprintf(why.data(), why.size(), "The source cannot be deleted (%s)", dos_reason());
    return dos_fail(dos_error(), why.data());
}

// Whether the source can go, asked before any byte is appended: another program that
// holds it open without FILE_SHARE_DELETE refuses the delete, and so does a directory
// that takes no change (a read-only mount, where Wine opens the file for its delete
// all the same: a file made and dropped beside it tells). Held open for its delete
// (sharing everything) until the append ends, so that no program opened later can
// refuse it.
int hold_source_for_delete(const char* source_path, const FileId& id) {
    Resolved r;
    if (resolve_path(source_path, &r) != 0) return -1;
    if (!r.found || r.whole_dir || is_dir(r) || is_special(r))
        return fail(HostError::kDenied, kNotListed);
    FileHandle h(open_entry(r.host.data(), DELETE | FILE_READ_ATTRIBUTES));
    if (!h.valid()) return fail_source_stays(::GetLastError());
    FileId now{};
    if (!id_of_handle(h.get(), &now) || !same_id(now, id))
        return fail(HostError::kDenied, kNotListed);
    WidePath probe{};
    if (!own_name_beside(r, L"probe", &probe))
        return fail(HostError::kNoPath, "the path is too long");
    FileHandle made(sys::CreateFileW(probe.data(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!made.valid()) return fail_source_stays(::GetLastError());
    made.reset();
    caches_drop(Drop::kChangedHere);
    g_append.keeps_deletable = std::move(h);
    return 0;
}

bool is_temporary(int handle) {
    return g_temp.active && g_temp.handle == handle;
}
}  // namespace

int host_create_temporary(const char* path) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return -1;
    if (r.whole_dir) return fail(HostError::kDenied, "Is a directory");
    if (!own_name_beside(r, L"part", &g_temp.host))
        return fail(HostError::kNoPath, "the path is too long");
    FileHandle h(sys::CreateFileW(g_temp.host.data(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    caches_drop(Drop::kChangedHere);
    if (!h.valid()) return fail_host();
    int handle = take_slot(std::move(h), false);
    if (handle < 0) {
        ::DeleteFileW(g_temp.host.data());
        caches_drop(Drop::kChangedHere);
        return -1;
    }
    g_temp.handle = handle;
    g_temp.read_only = false;
    g_temp.left_aside = false;
    g_temp.active = true;
    return handle;
}

// Windows keeps nothing beside the bytes that a copy here carries over: the word and
// the write time are the file's own.
int dos_copy_extended(int source, int handle) {
    (void)source;
    if (!is_temporary(handle)) return fail(HostError::kDenied, kNotTemporary);
    return 0;
}

// The word goes on the copy's handle at once, so that a failure is the word's alone
// and the copy still goes in place; read-only waits for the copy to be closed, since
// a read-only temporary could not be removed through its handle.
int dos_set_temporary_attributes(int handle, unsigned attribute) {
    if (!is_temporary(handle)) return fail(HostError::kDenied, kNotTemporary);
    if (dos_set_handle_attributes(handle, word_writable(attribute)) != 0) return -1;
    g_temp.read_only = word_read_only(attribute);
    g_temp.attribute = attribute;
    return 0;
}

namespace {
// Puts the closed temporary file at path: 0, 1 (in place, the replaced file left under
// its own name, which the reason gives), or -1 with it still under its own name.
int put_in_place(const char* path, const FileId* replacing) {
    Resolved to;
    bool over = false;
    if (resolve_path(path, &to) != 0 || may_place(to, replacing, nullptr, &over) != 0) return -1;
    if (over && replacing != nullptr) {
        // A file left aside is named by the discard that follows a copy not placed.
        return replace_consented(g_temp.host.data(), to, *replacing, &g_temp.aside,
                                 &g_temp.left_aside);
    }
    return move_wide(g_temp.host.data(), to.host.data(), MOVEFILE_WRITE_THROUGH);
}

// The move goes by name once the file is closed; a failure from here on leaves the
// closed file under its temporary name for dos_discard_temporary.
int close_for_move(int handle) {
    HANDLE h = host_handle(handle);
    g_slots[handle].h = INVALID_HANDLE_VALUE;
    BOOL closed = sys::CloseHandle(h);
    caches_drop(Drop::kChangedHere);
    if (!closed) return fail_host();
    if (!g_temp.read_only) return 0;
    BOOL set = sys::SetFileAttributesW(g_temp.host.data(), host_attributes_of(g_temp.attribute));
    caches_drop(Drop::kChangedHere);
    return set ? 0 : fail_host();
}
}  // namespace

Placement host_place_temporary(int handle, const char* path, const FileId* replacing) {
    if (!is_temporary(handle)) {
        fail(HostError::kDenied, kNotTemporary);
        return Placement::kNotPlaced;
    }
    if (close_for_move(handle) != 0) return Placement::kNotPlaced;
    const int placed = put_in_place(path, replacing);
    if (placed < 0) return Placement::kNotPlaced;
    return placed == 0 ? Placement::kPlaced : Placement::kPlacedLeaving;
}

// The rename went through with MOVEFILE_WRITE_THROUGH; the directory's own buffers go
// too, through a handle on the directory.
int host_sync_directory(int handle) {
    if (!is_temporary(handle)) return fail(HostError::kDenied, kNotTemporary);
    WidePath dir = g_temp.host;
    wchar_t* last = std::wcsrchr(dir.data(), L'\\');
    if (last != nullptr) *last = L'\0';
    FileHandle h(sys::CreateFileW(dir.data(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid() || !sys::FlushFileBuffers(h.get())) return fail_host();
    return 0;
}

void host_close_placed(int handle) {
    if (!is_temporary(handle)) return;
    g_temp.active = false;
    free_slot(handle);
}

namespace {
int remove_temporary(HANDLE h) {
    if (h != INVALID_HANDLE_VALUE) {
        FileHandle open(h);
        bool removed = sys::MarkForDeletion(h);
        open.reset();
        caches_drop(Drop::kChangedHere);
        return removed ? 0 : fail_host();
    }
    sys::SetFileAttributesW(g_temp.host.data(), FILE_ATTRIBUTE_NORMAL);
    BOOL deleted = sys::DeleteFileW(g_temp.host.data());
    caches_drop(Drop::kChangedHere);
    return deleted ? 0 : fail_host();
}
}  // namespace

// A file the commit set aside and could not put back is never removed, and never left
// without a word.
int host_discard_temporary(int handle) {
    if (!is_temporary(handle)) return fail(HostError::kDenied, kNotTemporary);
    HANDLE h = g_slots[handle].h;
    g_temp.active = false;
    free_slot(handle);
    const int rc = remove_temporary(h);
    if (!g_temp.left_aside) return rc;
    g_temp.left_aside = false;
    return fail_leaving("The file that held the name was set aside and could not go back",
                        g_temp.aside);
}

// No journal here yet: a run ended by Ctrl-C cuts the file back, and the source is
// deleted once the bytes are flushed. That it can go is made sure of first; should its
// delete fail all the same, the append is undone.
long long dos_begin_append(int handle, const char* path, int source_handle,
                           const char* source_path) {
    (void)path;
    long long length = dos_file_size(handle);
    if (length < 0) return -1;
    g_append.has_source = source_path != nullptr;
    if (g_append.has_source) {
        if (dos_handle_id(source_handle, &g_append.source_id) != 0 ||
            hold_source_for_delete(source_path, g_append.source_id) != 0)
            return -1;
        copy_text(g_append.source, source_path);
    }
    g_append.handle = handle;
    g_append.length = length;
    g_append.active = true;
    return length;
}

int dos_end_append(int handle, bool keep) {
    if (!g_append.active || handle != g_append.handle) {
        return fail(HostError::kOther, "No append under way");
    }
    g_append.active = false;
    let_source_go();
    if (keep && (!g_append.has_source ||
                 dos_delete_file(g_append.source.data(), g_append.source_id) == 0)) {
        return 0;
    }
    int error = dos_error();
    std::array<char, 256> why{};
    copy_text(why, dos_reason());
    if (dos_truncate(handle, g_append.length) != 0) return -1;
    if (!keep) return 0;
    return dos_fail(error, why.data());
}

// Called as Ctrl-C ends the run, from either thread: host calls directly, none through
// the table.
void remove_incomplete_file() {
    if (g_temp.active) {
        g_temp.active = false;
        HANDLE h = g_slots[g_temp.handle].h;
        if (h != INVALID_HANDLE_VALUE) {
            FILE_DISPOSITION_INFO gone{TRUE};
            ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
            ::CloseHandle(h);
        } else {
            ::SetFileAttributesW(g_temp.host.data(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(g_temp.host.data());
        }
    }
    if (g_append.active) {
        g_append.active = false;
        HANDLE h = host_handle(g_append.handle);
        LARGE_INTEGER to{};
        to.QuadPart = g_append.length;
        if (h != INVALID_HANDLE_VALUE && ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN))
            ::SetEndOfFile(h);
    }
}

}  // namespace tavi
