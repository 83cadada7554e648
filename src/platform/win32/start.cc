// Start-up on Win32: the command words from GetCommandLineW, the environment copy,
// the drives (the host's own letters, or those TAVI_DRIVES maps onto directories),
// the current drive and directory, the error codes, the date and the clock.
//
//   1. errors
//   2. code page 932
//   3. environment
//   4. drives and the current directory
//   5. command words and start-up
//   6. date and clock
#include <cwchar>
#include <cwctype>

#include "common/common.h"
#include "platform/win32/win32.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace tavi {

// ---- 1. errors --------------------------------------------------------------

int dos_code_from_win32(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
            return kDosFileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
        case ERROR_FILENAME_EXCED_RANGE:
            return kDosPathNotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_DIR_NOT_EMPTY:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY:
            return kDosAccessDenied;
        case ERROR_NOT_SAME_DEVICE:
            return kDosNotSameDevice;
        case ERROR_INVALID_DRIVE:
            return kDosInvalidDrive;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_FILE_TOO_LARGE:
            return kDosDiskFull;
        default:
            return kDosGeneralFailure;
    }
}

void set_win32_error(DWORD err, bool parent_exists) {
    int code = dos_code_from_win32(err);
    if (err == ERROR_FILE_NOT_FOUND && !parent_exists) code = kDosPathNotFound;
    std::array<wchar_t, 256> text{};
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               err, 0, text.data(), DWORD(text.size()), nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.'))
        --n;
    std::array<char, 300> reason{};
    if (n == 0) {
        int made = std::swprintf(text.data(), text.size(), L"Windows error %lu", err);
        n = made > 0 ? DWORD(made) : 0;
    }
    wide_to_cp932_shown(std::wstring_view(text.data(), n), reason.data(), reason.size());
    set_dos_error(code, reason.data());
}

// ---- 2. code page 932 -------------------------------------------------------

namespace {
constexpr UINT kCp932 = 932;
}  // namespace

bool cp932_to_wide(std::string_view dos, wchar_t* out, std::size_t size, std::size_t* len) {
    if (size == 0) return false;
    if (dos.empty()) {
        out[0] = L'\0';
        *len = 0;
        return true;
    }
    int n = sys::MultiByteToWideChar(kCp932, MB_ERR_INVALID_CHARS, dos.data(), int(dos.size()), out,
                                     int(size - 1));
    if (n <= 0) return false;
    out[n] = L'\0';
    *len = std::size_t(n);
    return true;
}

bool wide_to_cp932(std::wstring_view wide, char* out, std::size_t size, std::size_t* len) {
    if (size == 0) return false;
    if (wide.empty()) {
        out[0] = '\0';
        *len = 0;
        return true;
    }
    BOOL defaulted = FALSE;
    int n = sys::WideCharToMultiByte(kCp932, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
                                     out, int(size - 1), nullptr, &defaulted);
    if (n <= 0 || defaulted) return false;
    out[n] = '\0';
    // A form that reads back as other characters would name another file.
    std::array<wchar_t, 520> back{};
    std::size_t back_len = 0;
    if (wide.size() < back.size() && (!cp932_to_wide(std::string_view(out, std::size_t(n)),
                                                     back.data(), back.size(), &back_len) ||
                                      std::wstring_view(back.data(), back_len) != wide)) {
        return false;
    }
    *len = std::size_t(n);
    return true;
}

void wide_to_cp932_shown(std::wstring_view wide, char* out, std::size_t size) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // A character beyond the first plane is two UTF-16 units and one '?'.
        bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size();
        std::wstring_view c = wide.substr(i, pair ? 2 : 1);
        if (pair) ++i;
        std::array<char, 4> one{};
        std::size_t n = 0;
        if (!wide_to_cp932(c, one.data(), one.size(), &n)) {
            one[0] = '?';
            n = 1;
        }
        if (used + n + 1 > size) break;
        for (std::size_t k = 0; k < n; ++k)
            out[used++] = one[k];
    }
    if (size > 0) out[used] = '\0';
}

// ---- 3. environment ---------------------------------------------------------

namespace {
// The block host_environment_read took, and where each of its entries starts.
wchar_t* g_block = nullptr;
const wchar_t** g_entries = nullptr;
std::size_t g_entries_cap = 0;
}  // namespace

std::size_t host_environment_read(std::size_t* bytes) {
    *bytes = 0;
    if (g_block != nullptr) ::FreeEnvironmentStringsW(g_block);
    g_block = ::GetEnvironmentStringsW();
    if (g_block == nullptr) return 0;
    std::size_t count = 0;
    for (const wchar_t* e = g_block; *e != L'\0'; e += std::wcslen(e) + 1)
        ++count;
    if (!reserve_items(&g_entries, &g_entries_cap, count, 64)) return 0;
    std::size_t i = 0;
    for (const wchar_t* e = g_block; *e != L'\0'; e += std::wcslen(e) + 1) {
        g_entries[i++] = e;
        *bytes += 2 * std::wcslen(e) + 1;  // one CP932 character is at most two bytes
    }
    return count;
}

int host_environment_piece(std::size_t index, char cut, std::size_t* at, char* out,
                           std::size_t size, std::size_t* len) {
    if (*at == kEndOfEntry) return -1;
    std::wstring_view rest = std::wstring_view(g_entries[index]).substr(*at);
    std::size_t end = rest.find(wchar_t(cut));
    *at = end == rest.npos ? kEndOfEntry : *at + end + 1;
    return wide_to_cp932(rest.substr(0, end), out, size, len) ? 1 : 0;
}

// ---- 4. drives and the current directory ------------------------------------

const char* const kDriveMapExample = "C=D:\\dos\\c;E=\\\\server\\share\\dos";

namespace {
struct Drive {
    bool mapped = false;
    WidePath root{};  // "\\?\X:\dir" without a final '\'
    std::size_t len = 0;
};
using DriveTable = std::array<Drive, 26>;
std::array<DriveTable, 2> g_tables{};
std::size_t g_active = 0;
bool g_host_letters = true;  // no map given: every letter is the host's own

std::array<char, kPathSize * 3> g_cwd_dos{};  // "\WORK\SUB" below the root, "" at the root

constexpr const char* kNoCurrentDirectory = "the working directory lies under no drive of this run";

// "\\?\" in front of a full path ("\\?\UNC\" for a share), without a final '\'.
bool extended_form(const wchar_t* full, WidePath* out, std::size_t* len) {
    std::wstring_view f(full);
    std::wstring_view prefix = L"\\\\?\\";
    if (f.compare(0, 4, prefix) == 0) {
        prefix = L"";
    } else if (f.compare(0, 2, L"\\\\") == 0) {
        prefix = L"\\\\?\\UNC";
        f.remove_prefix(1);
    }
    while (!f.empty() && (f.back() == L'\\' || f.back() == L'/'))
        f.remove_suffix(1);
    if (prefix.size() + f.size() + 1 > out->size()) return false;
    std::size_t n = 0;
    for (wchar_t c : prefix)
        (*out)[n++] = c;
    for (wchar_t c : f)
        (*out)[n++] = c == L'/' ? L'\\' : c;
    (*out)[n] = L'\0';
    *len = n;
    return true;
}

// The directory text as the drive's root; false when it names no directory. The map
// is UTF-8 on this host (see dos_start): a host folder may hold any character the host
// allows, not only those of code page 932.
bool resolve_root(std::string_view dir, Drive* d) {
    WidePath given{};
    WidePath full{};
    int len = sys::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, dir.data(), int(dir.size()),
                                       given.data(), int(given.size() - 1));
    if (len <= 0) return false;
    given[std::size_t(len)] = L'\0';
    DWORD n = sys::GetFullPathNameW(given.data(), DWORD(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size() || !extended_form(full.data(), &d->root, &d->len)) return false;
    // A whole drive ("D:\", kept as "\\?\D:") is asked about as its root directory.
    WidePath asked = d->root;
    if (d->len > 0 && asked[d->len - 1] == L':' && d->len + 1 < asked.size()) {
        asked[d->len] = L'\\';
        asked[d->len + 1] = L'\0';
    }
    DWORD attr = sys::GetFileAttributesW(asked.data());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A name setting after the directory (":utf8", ":cp932") is taken so that one
// TAVI_DRIVES serves both builds; Windows keeps every name in UTF-16, so it changes
// nothing here.
bool map_entry(const DriveMapEntry& entry, DriveTable* table) {
    Drive& d = (*table)[entry.letter - 'A'];
    std::string_view dir;
    NameSet ignored = NameSet::kLocale;
    if (!resolve_root(entry.dir, &d) &&
        !(split_name_set(entry.dir, &dir, &ignored) && resolve_root(dir, &d))) {
        drive_map_message("no such directory in", entry.text);
        return false;
    }
    d.mapped = true;
    return true;
}

bool starts_with_folded(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::towupper(text[i]) != std::towupper(prefix[i])) return false;
    }
    return true;
}

// The DOS form of the host directory below a root ("\WORK\SUB"); false unless each
// component has a CP932 form of the 8.3 shape.
bool write_as_dos(std::wstring_view below) {
    g_cwd_dos[0] = '\0';
    while (!below.empty()) {
        below.remove_prefix(1);
        std::size_t cut = below.find(L'\\');
        std::array<char, 260> name{};
        std::size_t len = 0;
        if (!wide_to_cp932(below.substr(0, cut), name.data(), name.size(), &len) ||
            !is_dos_name(std::string_view(name.data(), len)) || !append_text(g_cwd_dos, "\\") ||
            !append_text(g_cwd_dos, name.data())) {
            return false;
        }
        below = cut == below.npos ? std::wstring_view() : below.substr(cut);
    }
    return true;
}

// Whether the DOS path of the working directory leads back to it. Of names equal
// ignoring case only the first in byte order is a DOS entry, so where "work" and
// "WORK" are both kept (a case-sensitive folder, a Linux one under Wine), \WORK names
// the other directory: a working directory that is not its names' DOS entries is no
// current directory, or names put after it would reach another directory's files.
// Names without a small letter are always first and need no look.
bool leads_back(char drive, const wchar_t* host) {
    std::string_view below(g_cwd_dos.data());
    if (below.empty() || below.find_first_of("abcdefghijklmnopqrstuvwxyz") == below.npos) {
        return true;
    }
    std::array<char, 3 * kPathSize + 2> path{};
    path[0] = drive;
    path[1] = ':';
    FileId there{};
    FileId here{};
    return append_text(path, below) && dos_file_id(path.data(), &there) == 0 &&
           id_of_host(host, &here) && same_id(there, here);
}

void find_current_directory() {
    char current = 0;
    WidePath raw{};
    WidePath cwd{};
    std::size_t len = 0;
    DWORD n = sys::GetCurrentDirectoryW(DWORD(raw.size()), raw.data());
    if (n == 0 || n >= raw.size() || !extended_form(raw.data(), &cwd, &len)) {
        set_current_directory(0, nullptr, kNoCurrentDirectory);
        return;
    }
    std::wstring_view here(cwd.data(), len);
    std::size_t best = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        WidePath root{};
        std::size_t root_len = 0;
        if (!drive_root(letter, &root, &root_len)) continue;
        std::wstring_view r(root.data(), root_len);
        bool holds =
            starts_with_folded(here, r) && (here.size() == r.size() || here[r.size()] == L'\\');
        if (holds && (current == 0 || r.size() > best)) {
            current = letter;
            best = r.size();
        }
    }
    bool written =
        current != 0 && write_as_dos(here.substr(best)) && leads_back(current, cwd.data());
    set_current_directory(current, written ? g_cwd_dos.data() : nullptr, kNoCurrentDirectory);
}
}  // namespace

bool dos_drive_root_shown(char letter, char* out, std::size_t size) {
    WidePath root{};
    std::size_t len = 0;
    if (size == 0 || !drive_root(letter, &root, &len)) return false;
    std::wstring_view shown(root.data(), len);
    if (shown.substr(0, 4) == L"\\\\?\\") shown.remove_prefix(4);  // the extended form's prefix
    wide_to_cp932_shown(shown, out, size);
    return true;
}

bool drive_root(char letter, WidePath* root, std::size_t* len) {
    char up = ascii_upper(letter);
    if (up < 'A' || up > 'Z') return false;
    if (!g_host_letters) {
        const Drive& d = g_tables[g_active][up - 'A'];
        if (!d.mapped) return false;
        *root = d.root;
        *len = d.len;
        return true;
    }
    if (!(::GetLogicalDrives() & (1u << (up - 'A')))) return false;
    constexpr std::wstring_view kPrefix = L"\\\\?\\";
    kPrefix.copy(root->data(), kPrefix.size());
    (*root)[4] = wchar_t(up);
    (*root)[5] = L':';
    (*root)[6] = L'\0';
    *len = 6;
    return true;
}

int dos_map_drives(std::string_view map) {
    DriveTable& table = g_tables[1 - g_active];
    for (Drive& d : table)
        d.mapped = false;
    int mapped =
        map_drive_entries(map, [&](const DriveMapEntry& e) { return map_entry(e, &table); });
    if (mapped < 0) return -1;
    g_host_letters = mapped == 0;
    g_active = 1 - g_active;
    count_new_drive_map();
    find_current_directory();
    return 0;
}

// ---- 5. command words and start-up ------------------------------------------

namespace {
char g_no_word[] = "";

void word_message(std::string_view why, std::wstring_view word) {
    std::array<char, 512> text{};
    std::array<char, 300> shown{};
    copy_text(text, why);
    wide_to_cp932_shown(word, shown.data(), shown.size());
    if (!append_text(text, shown.data())) append_text(text, "...");
    append_text(text, "\"");
    set_dos_error(kDosGeneralFailure, text.data());
}

// One argument as a DOS word in memory of its own, or a refusal with its message.
StartResult take_word(std::wstring_view arg, char** word) {
    if (arg.empty()) {
        set_dos_error(kDosGeneralFailure,
                      "An argument is empty, which DOS cannot pass as a word (an empty "
                      "variable?)");
        return StartResult::kBlankInWord;
    }
    if (arg.find_first_of(L" \t") != arg.npos) {
        word_message("An argument holds a blank or a tab, which DOS cannot pass as one word: \"",
                     arg);
        return StartResult::kBlankInWord;
    }
    std::size_t size = 2 * arg.size() + 1;
    *word = static_cast<char*>(dos_alloc(size));
    std::size_t len = 0;
    if (*word == nullptr) {
        set_dos_error(kDosGeneralFailure, "Not enough memory.");
        return StartResult::kNoMemory;
    }
    if (!wide_to_cp932(arg, *word, size, &len)) {
        dos_free(*word);
        *word = nullptr;
        word_message(
            "An argument holds a character that code page 932 cannot write, "
            "so DOS could not pass it (shown as '?'): \"",
            arg);
        return StartResult::kUnwritableWord;
    }
    return StartResult::kOk;
}

// The words of the command line, each argument as the C runtime splits it; words[0]
// is the program path, only ever shown.
StartResult words_from_command_line(int* count, char*** words) {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 1) {
        set_dos_error(kDosGeneralFailure, "Not enough memory.");
        return StartResult::kNoMemory;
    }
    auto** list = static_cast<char**>(dos_alloc((std::size_t(argc) + 1) * sizeof(char*)));
    StartResult made = list != nullptr ? StartResult::kOk : StartResult::kNoMemory;
    if (list != nullptr) {
        std::wstring_view program(argv[0]);
        list[0] = static_cast<char*>(dos_alloc(2 * program.size() + 1));
        if (list[0] != nullptr) wide_to_cp932_shown(program, list[0], 2 * program.size() + 1);
        if (list[0] == nullptr) list[0] = g_no_word;
    }
    int n = 1;
    for (; made == StartResult::kOk && n < argc; ++n)
        made = take_word(argv[n], &list[n]);
    ::LocalFree(argv);
    if (made != StartResult::kOk) {
        if (list == nullptr) set_dos_error(kDosGeneralFailure, "Not enough memory.");
        return made;
    }
    list[argc] = nullptr;
    *count = argc;
    *words = list;
    return StartResult::kOk;
}
}  // namespace

namespace {
// TAVI_DRIVES in UTF-8, read from the host's own environment: only its DOS side, the
// letters, is bound to code page 932. nullptr when it is not set.
char* drive_map_text() {
    DWORD need = ::GetEnvironmentVariableW(L"TAVI_DRIVES", nullptr, 0);
    if (need == 0) return nullptr;
    auto* wide = static_cast<wchar_t*>(dos_alloc(std::size_t(need) * sizeof(wchar_t)));
    auto* text = static_cast<char*>(dos_alloc(4 * std::size_t(need) + 1));
    DWORD got = wide == nullptr ? 0 : ::GetEnvironmentVariableW(L"TAVI_DRIVES", wide, need);
    int n = got == 0 || got >= need || text == nullptr
                ? 0
                : sys::WideCharToMultiByte(CP_UTF8, 0, wide, int(got), text,
                                           int(4 * std::size_t(need)), nullptr, nullptr);
    dos_free(wide);
    if (text != nullptr) text[n > 0 ? n : 0] = '\0';
    return text;
}
}  // namespace

StartResult dos_start(int, char**, int* word_count, char*** words) {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    environment_copy();
    console_install_handler();
    StartResult made = words_from_command_line(word_count, words);
    if (made != StartResult::kOk) return made;
    char* drives = drive_map_text();
    int mapped = dos_map_drives(drives == nullptr ? "" : drives);
    dos_free(drives);
    return mapped == 0 ? StartResult::kOk : StartResult::kBadDrives;
}

// ---- 6. date and clock -------------------------------------------------------

DosDate dos_get_date() {
    DosDate date;
#ifdef TAVI_TEST_HOOKS
    // TAVI_TEST_DATE=YYYY-MM-DD fixes the date for tests.
    const char* text = dos_getenv("TAVI_TEST_DATE");
    if (text != nullptr && std::string_view(text).size() == 10) {
        auto num = [text](int at, int n) {
            int v = 0;
            for (int i = 0; i < n; ++i)
                v = v * 10 + (text[at + i] - '0');
            return v;
        };
        int y = num(0, 4);
        int m = num(5, 2);
        int d = num(8, 2);
        // Zeller's rule for the weekday, Sunday 0.
        int yy = m < 3 ? y - 1 : y;
        int mm = m < 3 ? m + 12 : m;
        int w = (d + 13 * (mm + 1) / 5 + yy + yy / 4 - yy / 100 + yy / 400 + 6) % 7;
        return DosDate{d, m, y, w};
    }
#endif
    SYSTEMTIME t{};
    sys::GetLocalTime(&t);
    date.day = t.wDay;
    date.month = t.wMonth;
    date.year = t.wYear;
    date.weekday = t.wDayOfWeek;
    return date;
}

std::int64_t dos_ticks_ms() {
    return std::int64_t(sys::GetTickCount64());
}

}  // namespace tavi
