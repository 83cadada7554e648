// Directory listings on Win32, and the few the run holds. A directory is read whole
// through FindFirstFileExW and sorted so that the DOS entry of each name comes first
// among the names equal to it ignoring case. On a local drive the listing of a recently read
// directory is held in one of a few slots and answers later lookups while a change notification,
// armed before the read, stays unsignalled; the notification of its parent directory guards a
// drive's mapped root, which no held listing above it watches. Every change the program makes drops
// them all (caches_drop), so its own changes never wait for a notification that the host may
// deliver late.
//
//   1. reading a directory
//   2. the held slots
//   3. listings and series
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "common/common.h"
#include "platform/win32/owned.h"
#include "platform/win32/win32.h"

namespace tavi {

namespace {

// ---- 1. reading a directory ---------------------------------------------------

struct Slot {
    bool used = false;
    bool current = false;  // entries hold the directory as read since the last signal
    bool checked = false;  // asked about once in the series under way
    WidePath key{};
    std::size_t len = 0;
    ChangeHandle change;  // the directory's own notification
    ChangeHandle guard;   // its parent's, for a drive's root only
    HostEntry* entries = nullptr;
    std::size_t entries_cap = 0;
    char* names = nullptr;
    std::size_t names_cap = 0;
    long count = 0;
    std::uint64_t last_use = 0;
};

constexpr int kHeldSlots = 8;
// The held slots and, last, the one a directory that is never held is read into.
std::array<Slot, kHeldSlots + 1> g_slots{};
std::uint64_t g_clock = 0;
bool g_in_series = false;
bool g_release_at_exit = false;

constexpr DWORD kWatched = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                           FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

bool is_dots(const wchar_t* name) {
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Reads the directory whole into s; the count, or -1 with the error set.
long read_directory(const wchar_t* host, std::size_t len, Slot* s) {
    WidePath pattern{};
    if (len + 3 > pattern.size()) {
        set_host_failure(HostError::kNoPath, "the path is too long");
        return -1;
    }
    std::wmemcpy(pattern.data(), host, len);
    std::wmemcpy(pattern.data() + len, L"\\*", 3);
    WIN32_FIND_DATAW data{};
    FindHandle find(sys::FindFirstFileExW(pattern.data(), FindExInfoBasic, &data,
                                          FindExSearchNameMatch, nullptr,
                                          FIND_FIRST_EX_LARGE_FETCH));
    if (!find.valid()) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return 0;
        set_win32_error(err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err);
        return -1;
    }
    long count = 0;
    std::size_t used = 0;
    bool ok = true;
    do {
        if (is_dots(data.cFileName)) continue;
        std::array<char, std::size_t{3} * MAX_PATH> dos{};
        std::size_t n = 0;
        if (!wide_to_cp932(data.cFileName, dos.data(), dos.size(), &n)) continue;  // no CP932 form
        ok = reserve_items(&s->entries, &s->entries_cap, std::size_t(count) + 1, 64) &&
             reserve_items(&s->names, &s->names_cap, used + n + 1, 4096);
        if (!ok) break;
        std::memcpy(s->names + used, dos.data(), n + 1);
        s->entries[count].data = data;
        s->entries[count].name_at = std::uint32_t(used);
        used += n + 1;
        ++count;
    } while (sys::FindNextFileW(find.get(), &data));
    DWORD err = ok ? ::GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    find.reset();
    if (!ok || err != ERROR_NO_MORE_FILES) {
        set_win32_error(err);
        return -1;
    }
    return count;
}

// In DOS entry order, a lookup finds the DOS entry of a name by halving.
void sort_entries(Slot* s) {
    const char* names = s->names;
    std::sort(s->entries, s->entries + s->count, [names](const HostEntry& a, const HostEntry& b) {
        return dos_entry_before(names + a.name_at, names + b.name_at);
    });
}

bool fill(const wchar_t* host, std::size_t len, Slot* s) {
    s->current = false;
    long count = read_directory(host, len, s);
    if (count < 0) return false;
    s->count = count;
    sort_entries(s);
    return true;
}

// ---- 2. the held slots ----------------------------------------------------------

void release(Slot* s) {
    s->change.reset();
    s->guard.reset();
    s->used = s->current = s->checked = false;
    s->count = 0;
}

void release_all() {
    for (int i = 0; i < kHeldSlots; ++i)
        release(&g_slots[i]);
}

// A directory replaced under its name leaves the slots below it watching the old one.
void release_below(const wchar_t* host, std::size_t len) {
    for (int i = 0; i < kHeldSlots; ++i) {
        Slot& s = g_slots[i];
        if (s.used && s.len > len && s.key[len] == L'\\' &&
            std::wmemcmp(s.key.data(), host, len) == 0)
            release(&s);
    }
}

Slot* held_slot(const wchar_t* host, std::size_t len) {
    for (int i = 0; i < kHeldSlots; ++i) {
        Slot& s = g_slots[i];
        if (s.used && s.len == len && std::wmemcmp(s.key.data(), host, len) == 0) return &s;
    }
    return nullptr;
}

// Only a local disk's directory, reached through no link, is held: a share's server
// and a link's target may change without this host's notification.
bool may_hold(const Resolved& dir) {
    const wchar_t* h = dir.host.data();
    if (dir.linked || dir.len < 6 || std::wcsncmp(h, L"\\\\?\\", 4) != 0 || h[5] != L':')
        return false;
    const wchar_t root[] = {h[4], L':', L'\\', L'\0'};
    UINT type = sys::GetDriveTypeW(root);
    return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK;
}

// A notification for the directory at path (len characters), or INVALID_HANDLE_VALUE.
HANDLE arm(const wchar_t* path, std::size_t len, DWORD filter) {
    WidePath dir{};
    if (len + 2 > dir.size()) return INVALID_HANDLE_VALUE;
    std::wmemcpy(dir.data(), path, len);
    if (len > 0 && path[len - 1] == L':') dir[len++] = L'\\';  // a bare drive
    dir[len] = L'\0';
    HANDLE h = sys::FindFirstChangeNotificationW(dir.data(), FALSE, filter);
    return h == nullptr ? INVALID_HANDLE_VALUE : h;
}

// The parent of a drive's mapped root: false for a bare drive, which has none.
bool parent_of(const wchar_t* host, std::size_t len, std::size_t* parent_len) {
    if (len > 0 && host[len - 1] == L':') return false;
    std::size_t cut = len;
    while (cut > 0 && host[cut - 1] != L'\\')
        --cut;
    if (cut < 2) return false;
    *parent_len = cut - 1;
    return true;
}

// A free slot or the one used longest ago, its notifications armed for the directory
// before anything of it is read; nullptr when no notification can be had.
Slot* take_slot(const Resolved& dir) {
    Slot* s = g_slots.data();
    for (int i = 0; i < kHeldSlots; ++i) {
        if (!g_slots[i].used) {
            s = &g_slots[i];
            break;
        }
        if (g_slots[i].last_use < s->last_use) s = &g_slots[i];
    }
    release(s);
    if (!g_release_at_exit) g_release_at_exit = host_at_exit(release_all);
    std::size_t parent_len = 0;
    if (dir.depth == 0 && parent_of(dir.host.data(), dir.len, &parent_len)) {
        s->guard.reset(arm(dir.host.data(), parent_len, FILE_NOTIFY_CHANGE_DIR_NAME));
        if (!s->guard.valid()) return nullptr;
    }
    s->change.reset(arm(dir.host.data(), dir.len, kWatched));
    if (!s->change.valid()) {
        release(s);
        return nullptr;
    }
    std::wmemcpy(s->key.data(), dir.host.data(), dir.len);
    s->len = dir.len;
    s->used = true;
    return s;
}

enum class Watch { kQuiet, kChanged, kLost };

// Whether anything changed since the last look; a signalled notification is armed
// again before the directory is read anew.
Watch look_at(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return Watch::kQuiet;
    DWORD got = sys::WaitForSingleObject(h, 0);
    if (got == WAIT_TIMEOUT) return Watch::kQuiet;
    if (got != WAIT_OBJECT_0) return Watch::kLost;
    return sys::FindNextChangeNotification(h) ? Watch::kChanged : Watch::kLost;
}

// The held slot of the directory, still to be trusted or marked for a new read;
// nullptr when it is not held (any more).
Slot* check_held(const Resolved& dir) {
    Slot* s = held_slot(dir.host.data(), dir.len);
    if (s == nullptr) return nullptr;
    std::size_t parent_len = 0;
    // Held as a folder of one drive, it may be the root of another (drives that
    // overlap): as a root it needs its guard.
    if (dir.depth == 0 && !s->guard.valid() && parent_of(dir.host.data(), dir.len, &parent_len)) {
        release(s);
        return nullptr;
    }
    if (g_in_series && s->checked) return s;
    Watch guard = look_at(s->guard.get());
    Watch own = look_at(s->change.get());
    if (guard == Watch::kLost || own == Watch::kLost) {
        release(s);
        return nullptr;
    }
    if (guard == Watch::kChanged || own == Watch::kChanged) s->current = false;
    s->checked = true;
    return s;
}

}  // namespace

// ---- 3. listings and series -------------------------------------------------------

bool list_directory(const Resolved& dir, DirListing* out) {
    Slot* s = check_held(dir);
    if (s == nullptr && may_hold(dir)) s = take_slot(dir);
    if (s != nullptr) s->checked = true;
    Slot* scratch = &g_slots[kHeldSlots];
    if (s == nullptr) s = scratch;
    if (!s->current) {
        release_below(dir.host.data(), dir.len);
        if (!fill(dir.host.data(), dir.len, s)) {
            if (s != scratch) release(s);
            return false;
        }
        s->current = s != scratch;
    }
    s->last_use = ++g_clock;
    out->entries = s->entries;
    out->count = s->count;
    out->names = s->names;
    return true;
}

void held_listings_forget() {
    release_all();
}

void dos_begin_series() {
    g_in_series = true;
    for (int i = 0; i < kHeldSlots; ++i)
        g_slots[i].checked = false;
}

void dos_end_series() {
    g_in_series = false;
}

// Each lookup asks its change notification anyway; a step changes nothing here.
void dos_begin_step() {}
void dos_end_step() {}

}  // namespace tavi
