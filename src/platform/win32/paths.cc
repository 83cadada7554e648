// DOS paths to "\\?\" host paths on Win32. Every name is decided by the program's own
// rules, never by the host's lookup: a directory's listing (held.cc) holds all its
// entries, each judged on its own name, so the host's wider case folding (a-umlaut
// finding A-umlaut), its generated short names and its device names never reach a DOS
// name; the "\\?\" form keeps the host from rewriting a path.
//
//   1. links and FIFOs that Wine shows as files
//   2. the walk's primitives
//   3. time conversion
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "common/common.h"
#include "platform/win32/owned.h"
#include "platform/win32/win32.h"

namespace tavi {

// ---- 1. links and FIFOs that Wine shows as files ----------------------------

bool under_wine() {
    static int known = -1;
    if (known < 0) {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        known = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }
    return known == 1;
}

namespace {
// A handle on the entry itself (on Windows a link is not followed; Wine follows it).
FileHandle open_for_path(const wchar_t* host) {
    return FileHandle(sys::CreateFileW(
        host, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The path the host resolves the open handle to, links followed; 0 characters when
// it cannot say.
DWORD final_path(HANDLE h, WidePath* out) {
    DWORD n = sys::GetFinalPathNameByHandleW(h, out->data(), DWORD(out->size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return n < out->size() ? n : 0;
}

// The last directory asked about and where it leads, until the program changes
// anything (a directory renamed meanwhile leads elsewhere).
struct DirFinal {
    WidePath key{};
    std::size_t key_len = 0;
    WidePath final{};
    DWORD len = 0;
    std::uint32_t serial = 0;
};
DirFinal g_dir_final;
std::uint32_t g_change_serial = 1;

bool dir_final(const wchar_t* dir, std::size_t dir_len, std::wstring_view* out) {
    DirFinal& c = g_dir_final;
    if (c.serial == g_change_serial && c.key_len == dir_len &&
        std::wmemcmp(c.key.data(), dir, dir_len) == 0) {
        *out = std::wstring_view(c.final.data(), c.len);
        return true;
    }
    WidePath path{};
    if (dir_len + 2 > path.size()) return false;
    std::wmemcpy(path.data(), dir, dir_len);
    if (dir_len > 0 && dir[dir_len - 1] == L':') path[dir_len++] = L'\\';  // a bare drive
    path[dir_len] = L'\0';
    FileHandle h = open_for_path(path.data());
    if (!h.valid()) return false;
    c.len = final_path(h.get(), &c.final);
    if (c.len == 0) return false;
    while (c.len > 0 && c.final[c.len - 1] == L'\\')
        --c.len;
    std::wmemcpy(c.key.data(), dir, dir_len);
    c.key_len = dir_len;
    c.serial = g_change_serial;
    *out = std::wstring_view(c.final.data(), c.len);
    return true;
}

bool same_text_folded(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && ::CompareStringOrdinal(a.data(), int(a.size()), b.data(),
                                                          int(b.size()), TRUE) == CSTR_EQUAL;
}
}  // namespace

void forget_final_paths() {
    ++g_change_serial;
}

// Opened through its name, an entry that is a link resolves to another path than its
// directory's and its own name; a FIFO or a device has no file behind it (no links,
// no index). Where the host cannot answer, the entry is taken as the file it shows.
bool hides_special(const wchar_t* dir, std::size_t dir_len, const wchar_t* name) {
    if (!under_wine()) return false;
    std::wstring_view own(name);
    WidePath path{};
    if (dir_len + own.size() + 2 > path.size()) return false;
    std::wmemcpy(path.data(), dir, dir_len);
    path[dir_len] = L'\\';
    std::wmemcpy(path.data() + dir_len + 1, own.data(), own.size());
    path[dir_len + 1 + own.size()] = L'\0';
    FileHandle h = open_for_path(path.data());
    if (!h.valid()) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool no_file = !sys::GetFileInformationByHandle(h.get(), &info) || info.nNumberOfLinks == 0;
    WidePath resolved{};
    DWORD n = no_file ? 0 : final_path(h.get(), &resolved);
    h.reset();  // before dir_final opens the directory
    if (no_file) return true;
    std::wstring_view where;
    if (n == 0 || !dir_final(dir, dir_len, &where)) return false;
    std::wstring_view got(resolved.data(), n);
    return got.size() != where.size() + 1 + own.size() || got[where.size()] != L'\\' ||
           !same_text_folded(got.substr(0, where.size()), where) ||
           !same_text_folded(got.substr(where.size() + 1), own);
}

// ---- 2. the walk's primitives -------------------------------------------------
//
// The walk (walk.cc) stands in r->host, a "\\?\" path from the drive's root, and
// looks each name up in that directory's listing (held.cc); the host's own lookup is
// asked only whether it reaches a name the listing does not hold.

namespace {
bool append_wide(Resolved* r, std::string_view dos_name) {
    std::size_t n = 0;
    if (r->len + 2 > r->host.size()) return false;
    r->host[r->len] = L'\\';
    if (!cp932_to_wide(dos_name, r->host.data() + r->len + 1, r->host.size() - r->len - 1, &n)) {
        r->host[r->len] = L'\0';
        return false;
    }
    r->name_at = r->len + 1;
    r->len += 1 + n;
    return true;
}

void pop_name(Resolved* r, std::size_t root_len) {
    while (r->len > root_len && r->host[r->len - 1] != L'\\')
        --r->len;
    if (r->len > root_len) --r->len;
    r->host[r->len] = L'\0';
}

// Looks name up in the directory r->host: 1 found (data and the CP932 form of its
// name in r), 0 missing, -1 with the error set. In DOS entry order the first entry not
// before the name is its DOS entry, found by halving.
int look_up(Resolved* r, std::string_view name) {
    DirListing l;
    if (!list_directory(*r, &l)) return -1;
    const char* names = l.names;
    const HostEntry* end = l.entries + l.count;
    const HostEntry* at =
        std::lower_bound(l.entries, end, name, [names](const HostEntry& e, std::string_view n) {
            return compare_folded(names + e.name_at, n) < 0;
        });
    if (at == end || compare_folded(names + at->name_at, name) != 0) return 0;
    r->data = at->data;
    copy_text(r->final_dos, names + at->name_at);
    return 1;
}

// A bare drive "\\?\X:" is asked about as "\\?\X:\".
DWORD directory_attributes(Resolved& r) {
    bool bare = r.len > 0 && r.host[r.len - 1] == L':';
    if (bare) {
        r.host[r.len] = L'\\';
        r.host[r.len + 1] = L'\0';
    }
    DWORD attr = sys::GetFileAttributesW(r.host.data());
    if (bare) r.host[r.len] = L'\0';
    return attr;
}

Resolved g_record;
}  // namespace

// The DOS current directory is walked from the root, name by name (0).
int host_walk_start(Resolved* r, char drive, bool from_root) {
    r->found = r->whole_dir = r->wildcard = r->must_be_dir = r->linked = r->outside_view = false;
    r->depth = 0;
    r->final_dos[0] = '\0';
    r->drive = drive;
    if (!drive_root(drive, &r->host, &r->len))
        return host_fail(HostError::kNoDrive, "Invalid drive");
    r->root_len = r->len;
    r->name_at = r->len;
    return from_root ? 1 : 0;
}

// Listings are held by their host paths instead (held.cc).
bool host_walk_held(std::string_view, Resolved*) {
    return false;
}
void host_walk_hold(std::string_view, const Resolved&) {}

// A directory is examined when its listing is read.
int host_walk_settle(Resolved*) {
    return 0;
}

int host_walk_up(Resolved* r) {
    if (r->depth > 0) {
        pop_name(r, r->root_len);
        --r->depth;
    }
    return 0;
}

Looked host_walk_look_up(Resolved* r, std::string_view name, bool in_view, bool last) {
    r->outside_view = !in_view;
    r->data = WIN32_FIND_DATAW{};
    int got = in_view ? look_up(r, name) : 0;
    if (got < 0) return Looked::kDirectoryFailed;
    if (got == 0) copy_text(r->final_dos, name);
    if (!append_wide(r, r->final_dos.data())) {
        if (!last) {
            host_fail(HostError::kNoPath, "The path is too long");
            return Looked::kDirectoryFailed;
        }
        r->len = r->name_at = r->len + 1;  // no host form: the name stays missing
        copy_text(r->final_dos, name);
        return in_view ? Looked::kMissing : Looked::kOutsideView;
    }
    ++r->depth;
    if (got == 0) return in_view ? Looked::kMissing : Looked::kOutsideView;
    DWORD& attr = r->data.dwFileAttributes;
    if (last && !r->existence_only && !(attr & FILE_ATTRIBUTE_DIRECTORY) &&
        hides_special(r->host.data(), r->name_at - 1, r->data.cFileName)) {
        attr |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    if (attr & FILE_ATTRIBUTE_REPARSE_POINT) r->linked = true;
    return Looked::kEntry;
}

// A name with no host form reaches nothing; the host's lookup reaches the short name
// Windows made for a long one, and folds case beyond ASCII.
bool host_walk_reaches(Resolved* r) {
    return !r->outside_view && r->len > r->name_at &&
           sys::GetFileAttributesW(r->host.data()) != INVALID_FILE_ATTRIBUTES;
}

void host_walk_back(Resolved* r) {
    r->len = r->name_at - 1;
    r->host[r->len] = L'\0';
    --r->depth;
}

// A linked directory on the way is followed, as a mapped root may be.
int host_walk_enter(Resolved* r) {
    if (!(r->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return host_fail(HostError::kNoPath, "Not a directory");
    }
    return 0;
}

void host_walk_finish(Resolved* r, std::string_view name, WalkEnd end, bool must_be_dir) {
    r->must_be_dir = must_be_dir;
    r->found = end == WalkEnd::kFound;
    if (end == WalkEnd::kWildcard) {
        r->wildcard = true;
        copy_text(r->final_dos, name);
        r->name_at = r->len + 1;
    }
}

bool host_walk_leads_to_directory(const Resolved& r) {
    return (r.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int host_walk_whole_directory(Resolved* r) {
    r->whole_dir = r->found = true;
    r->data = WIN32_FIND_DATAW{};
    r->data.dwFileAttributes = directory_attributes(*r);
    if (r->data.dwFileAttributes == INVALID_FILE_ATTRIBUTES) {
        set_win32_error(::GetLastError());
        return -1;
    }
    return 0;
}

// Whether the entry is special is not asked: a found name is no unlisted one.
Resolved* host_walk_record() {
    g_record.existence_only = true;
    return &g_record;
}

// ---- 3. time conversion -----------------------------------------------------

void dos_words_of(const FILETIME& ft, std::uint16_t* date, std::uint16_t* time) {
    SYSTEMTIME utc{};
    SYSTEMTIME t{};
    CalendarTime c;
    c.known =
        ::FileTimeToSystemTime(&ft, &utc) && ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &t);
    c.year = t.wYear;
    c.month = t.wMonth;
    c.day = t.wDay;
    c.hour = t.wHour;
    c.minute = t.wMinute;
    c.second = t.wSecond;
    dos_words_from_calendar(c, date, time);
}

}  // namespace tavi
