// DOS paths to "\\?\" host paths on Win32. Every name is decided by the program's own
// rules, never by the host's lookup: a directory is read whole through
// FindFirstFileExW and each entry judged on its own name, so the host's wider case
// folding (a-umlaut finding A-umlaut), its generated short names and its device names
// never reach a DOS name; the "\\?\" form keeps the host from rewriting a path.
//
//   1. host entries of a directory
//   2. resolution
//   3. attribute and time conversion
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "common/common.h"
#include "platform/win32/win32.h"

namespace tavi {

// ---- 1. host entries of a directory -----------------------------------------

namespace {
struct Listed {
    WIN32_FIND_DATAW data;
    std::uint32_t name_at;  // the CP932 name in g_names
};

Listed* g_listed = nullptr;
std::size_t g_listed_cap = 0;
char* g_names = nullptr;
std::size_t g_names_cap = 0;

bool is_dots(const wchar_t* name) {
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Reads the directory whole into g_listed; the count, or -1 with the error set.
long read_directory(const wchar_t* host, std::size_t len) {
    WidePath pattern{};
    if (len + 3 > pattern.size()) {
        set_dos_error(kDosPathNotFound, "the path is too long");
        return -1;
    }
    std::wmemcpy(pattern.data(), host, len);
    std::wmemcpy(pattern.data() + len, L"\\*", 3);
    WIN32_FIND_DATAW data{};
    HANDLE find = sys::FindFirstFileExW(pattern.data(), FindExInfoBasic, &data,
                                        FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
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
        ok = reserve_items(&g_listed, &g_listed_cap, std::size_t(count) + 1, 64) &&
             reserve_items(&g_names, &g_names_cap, used + n + 1, 4096);
        if (!ok) break;
        std::memcpy(g_names + used, dos.data(), n + 1);
        g_listed[count].data = data;
        g_listed[count].name_at = std::uint32_t(used);
        used += n + 1;
        ++count;
    } while (sys::FindNextFileW(find, &data));
    DWORD err = ok ? ::GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    sys::FindClose(find);
    if (!ok || err != ERROR_NO_MORE_FILES) {
        set_win32_error(err);
        return -1;
    }
    return count;
}
}  // namespace

bool for_each_entry(const wchar_t* host, std::size_t len, EntryFn fn, void* context) {
    long count = read_directory(host, len);
    if (count < 0) return false;
    // Sorted by the folded name and then by bytes: the first of each run of names equal
    // ignoring case is the DOS entry of that name.
    const char* names = g_names;
    std::sort(g_listed, g_listed + count, [names](const Listed& a, const Listed& b) {
        int c = compare_folded(names + a.name_at, names + b.name_at);
        return c != 0 ? c < 0 : std::strcmp(names + a.name_at, names + b.name_at) < 0;
    });
    for (long i = 0; i < count; ++i) {
        const char* name = names + g_listed[i].name_at;
        if (i > 0 && compare_folded(names + g_listed[i - 1].name_at, name) == 0) continue;
        if (!fn(g_listed[i].data, name, context)) break;
    }
    return true;
}

// ---- 2. resolution ----------------------------------------------------------

namespace {
int fail(int code, const char* reason) {
    return dos_fail(code, reason);
}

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

struct Wanted {
    std::string_view name;
    bool found = false;
    WIN32_FIND_DATAW data{};
    std::array<char, 260> dos{};
};

bool match_wanted(const WIN32_FIND_DATAW& data, std::string_view dos, void* context) {
    auto* w = static_cast<Wanted*>(context);
    if (compare_folded(dos.data(), w->name) != 0) return true;
    w->found = true;
    w->data = data;
    copy_text(w->dos, dos);
    return false;
}

// Looks name up in the directory r->host; 1 found, 0 missing, -1 error.
int look_up(const Resolved& r, std::string_view name, Wanted* w) {
    w->name = name;
    w->found = false;
    if (!for_each_entry(r.host.data(), r.len, match_wanted, w)) return -1;
    return w->found ? 1 : 0;
}

// The DOS path made whole: "X:" and the path from the root.
int full_dos_path(std::string_view path, char* drive, std::array<char, 3 * kPathSize>* out) {
    char letter = dos_current_drive();
    if (path.size() >= 2 && path[1] == ':') {
        letter = ascii_upper(path[0]);
        path.remove_prefix(2);
    }
    if (letter < 'A' || letter > 'Z') return fail(kDosInvalidDrive, "no such drive");
    *drive = letter;
    (*out)[0] = '\0';
    if (path.empty() || !is_separator(path[0])) {
        std::array<char, 3 * kPathSize> cwd{};
        if (letter == dos_current_drive() && dos_current_directory(cwd.data(), cwd.size()) == 0) {
            copy_text(*out, cwd.data() + 2);
        }
        add_separator(*out);
    }
    if (!append_text(*out, path)) return fail(kDosPathNotFound, "the path is too long");
    return 0;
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
}  // namespace

int resolve_path(std::string_view dos_path, Resolved* r) {
    r->found = r->whole_dir = r->wildcard = r->must_be_dir = false;
    r->depth = 0;
    r->final_dos[0] = '\0';
    std::array<char, 3 * kPathSize> whole{};
    if (full_dos_path(dos_path, &r->drive, &whole) != 0) return -1;
    if (!drive_root(r->drive, &r->host, &r->len)) return fail(kDosInvalidDrive, "no such drive");
    const std::size_t root_len = r->len;
    r->name_at = r->len;
    std::string_view rest(whole.data());
    r->must_be_dir = !rest.empty() && is_separator(rest.back());
    for (;;) {
        while (!rest.empty() && is_separator(rest.front()))
            rest.remove_prefix(1);
        std::size_t cut = 0;
        while (cut < rest.size() && !is_separator(rest[cut]))
            cut += is_lead_byte(static_cast<unsigned char>(rest[cut])) ? 2 : 1;
        cut = std::min(cut, rest.size());
        std::string_view name = rest.substr(0, cut);
        rest.remove_prefix(cut);
        bool last = rest.find_first_not_of("\\/") == rest.npos;
        if (name.empty()) {  // the path names a directory of its own
            r->whole_dir = r->found = true;
            r->data = WIN32_FIND_DATAW{};
            r->data.dwFileAttributes = directory_attributes(*r);
            if (r->data.dwFileAttributes == INVALID_FILE_ATTRIBUTES) {
                set_win32_error(::GetLastError());
                return -1;
            }
            return 0;
        }
        if (name == "." || name == "..") {
            if (name == ".." && r->depth > 0) {
                pop_name(r, root_len);
                --r->depth;
            }
            if (!last) continue;
            rest = "";
            continue;  // ends as a whole directory on the next turn
        }
        if (name.back() == '.') name.remove_suffix(1);  // DOS drops a final dot
        if (has_wildcard(name)) {
            if (!last) return fail(kDosPathNotFound, "a wildcard in a directory name");
            r->wildcard = true;
            copy_text(r->final_dos, name);
            r->name_at = r->len + 1;
            return 0;
        }
        Wanted w;
        int got = look_up(*r, name, &w);
        if (got < 0) return -1;
        // A linked directory on the way is followed, as a mapped root may be.
        if (!last && (got == 0 || !(w.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
            return fail(kDosPathNotFound, "no such directory");
        }
        if (!append_wide(r, got == 1 ? std::string_view(w.dos.data()) : name)) {
            if (!last) return fail(kDosPathNotFound, "the path is too long");
            r->len = r->name_at = r->len + 1;  // no host form: the name stays missing
            copy_text(r->final_dos, name);
            return 0;
        }
        ++r->depth;
        if (last) {
            r->found = got == 1;
            if (r->found) r->data = w.data;
            copy_text(r->final_dos, got == 1 ? std::string_view(w.dos.data()) : name);
            return 0;
        }
    }
}

// ---- 3. attribute and time conversion ---------------------------------------

unsigned dos_attributes_of(DWORD host) {
    unsigned word = 0;
    if (host & FILE_ATTRIBUTE_READONLY) word |= kAttrReadOnly;
    if (host & FILE_ATTRIBUTE_HIDDEN) word |= kAttrHidden;
    if (host & FILE_ATTRIBUTE_SYSTEM) word |= kAttrSystem;
    if (host & FILE_ATTRIBUTE_DIRECTORY) word |= kAttrDirectory;
    if (host & FILE_ATTRIBUTE_ARCHIVE) word |= kAttrArchive;
    return word;
}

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
