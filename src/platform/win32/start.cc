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

namespace tavi {

// ---- 1. errors --------------------------------------------------------------

HostError host_error_of(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
            return HostError::kMissing;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
        case ERROR_FILENAME_EXCED_RANGE:
            return HostError::kNoPath;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_DIR_NOT_EMPTY:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY:
            return HostError::kDenied;
        case ERROR_NOT_SAME_DEVICE:
            return HostError::kCrossDevice;
        case ERROR_INVALID_DRIVE:
            return HostError::kNoDrive;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_FILE_TOO_LARGE:
            return HostError::kFull;
        default:
            return HostError::kOther;
    }
}

void set_win32_error(DWORD err, bool parent_exists) {
    HostError error = host_error_of(err);
    if (err == ERROR_FILE_NOT_FOUND && !parent_exists) error = HostError::kNoPath;
    std::array<wchar_t, 256> text{};
    DWORD n = sys::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, err, 0, text.data(), DWORD(text.size()), nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.'))
        --n;
    std::array<char, 300> reason{};
    if (n == 0) {
        int made = std::swprintf(text.data(), text.size(), L"Windows error %lu", err);
        n = made > 0 ? DWORD(made) : 0;
    }
    wide_to_cp932_shown(std::wstring_view(text.data(), n), reason.data(), reason.size());
    set_host_failure(error, reason.data());
}

void win32_failure(std::string_view what, DWORD err) {
    set_win32_error(err);
    std::array<char, 512> text{};
    copy_text(text, what);
    append_text(text, ": ");
    append_text(text, dos_reason());
    set_dos_error(dos_error(), text.data());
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

bool host_environment_read(std::size_t* count, std::size_t* bytes) {
    *count = 0;
    *bytes = 0;
    if (g_block != nullptr) sys::FreeEnvironmentStringsW(g_block);
    g_block = sys::GetEnvironmentStringsW();
    if (g_block == nullptr) return false;
    std::size_t n = 0;
    for (const wchar_t* e = g_block; *e != L'\0'; e += std::wcslen(e) + 1)
        ++n;
    if (!reserve_items(&g_entries, &g_entries_cap, n, 64)) return false;
    std::size_t i = 0;
    for (const wchar_t* e = g_block; *e != L'\0'; e += std::wcslen(e) + 1) {
        g_entries[i++] = e;
        *bytes += 2 * std::wcslen(e) + 1;  // one CP932 character is at most two bytes
    }
    *count = n;
    return true;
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
// A drive's root as this host keeps it: "\\?\X:\dir" without a final '\'.
struct Root {
    WidePath root{};
    std::size_t len = 0;
};
std::array<std::array<Root, 26>, 2> g_roots{};

WidePath g_cwd{};  // the working directory as host_read_working_directory read it
std::size_t g_cwd_len = 0;

Root& root_of(std::size_t table, char letter) {
    return g_roots[table][std::size_t(letter - 'A')];
}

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

bool starts_with_folded(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::towupper(text[i]) != std::towupper(prefix[i])) return false;
    }
    return true;
}
}  // namespace

void host_drives_changing() {}

// The map is UTF-8 on this host (see dos_start): a host folder may hold any character
// the host allows, not only those of code page 932.
RootFound host_take_root(std::size_t table, char letter, std::string_view dir) {
    WidePath given{};
    WidePath full{};
    int len = sys::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, dir.data(), int(dir.size()),
                                       given.data(), int(given.size() - 1));
    if (len <= 0) return dir.size() >= given.size() ? RootFound::kTooLong : RootFound::kNoDirectory;
    given[std::size_t(len)] = L'\0';
    Root& d = root_of(table, letter);
    DWORD n = sys::GetFullPathNameW(given.data(), DWORD(full.size()), full.data(), nullptr);
    if (n >= full.size() || (n > 0 && !extended_form(full.data(), &d.root, &d.len))) {
        return RootFound::kTooLong;
    }
    if (n == 0) return RootFound::kNoDirectory;
    // A whole drive ("D:\", kept as "\\?\D:") is asked about as its root directory.
    WidePath asked = d.root;
    if (d.len > 0 && asked[d.len - 1] == L':' && d.len + 1 < asked.size()) {
        asked[d.len] = L'\\';
        asked[d.len + 1] = L'\0';
    }
    DWORD attr = sys::GetFileAttributesW(asked.data());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? RootFound::kDirectory
               : RootFound::kNoDirectory;
}

// Without a map every letter is the host's own. Windows always has a drive: no drive
// at all is a failure to read them.
HostDrive host_default_root(std::size_t table, char letter) {
    const DWORD drives = sys::GetLogicalDrives();
    if (drives == 0) {
        win32_failure("The drives of Windows cannot be read", ::GetLastError());
        return HostDrive::kUnknown;
    }
    if ((drives & (1u << (letter - 'A'))) == 0) return HostDrive::kNoDrive;
    Root& d = root_of(table, letter);
    constexpr std::wstring_view kPrefix = L"\\\\?\\";
    kPrefix.copy(d.root.data(), kPrefix.size());
    d.root[4] = wchar_t(letter);
    d.root[5] = L':';
    d.root[6] = L'\0';
    d.len = 6;
    return HostDrive::kDrive;
}

void host_root_shown(std::size_t table, char letter, char* out, std::size_t size) {
    const Root& d = root_of(table, letter);
    std::wstring_view shown(d.root.data(), d.len);
    if (shown.substr(0, 4) == L"\\\\?\\") shown.remove_prefix(4);  // the extended form's prefix
    wide_to_cp932_shown(shown, out, size);
}

bool host_read_working_directory() {
    WidePath raw{};
    g_cwd_len = 0;
    DWORD n = sys::GetCurrentDirectoryW(DWORD(raw.size()), raw.data());
    return n != 0 && n < raw.size() && extended_form(raw.data(), &g_cwd, &g_cwd_len);
}

long host_root_holds_working_directory(std::size_t table, char letter) {
    const Root& d = root_of(table, letter);
    std::wstring_view here(g_cwd.data(), g_cwd_len);
    std::wstring_view r(d.root.data(), d.len);
    bool holds =
        starts_with_folded(here, r) && (here.size() == r.size() || here[r.size()] == L'\\');
    return holds ? long(r.size()) : -1;
}

int host_working_directory_name(std::size_t* at, char* out, std::size_t size, std::size_t* len) {
    std::wstring_view here(g_cwd.data(), g_cwd_len);
    while (*at < here.size() && here[*at] == L'\\')
        ++*at;
    if (*at >= here.size()) return -1;
    std::size_t end = here.find(L'\\', *at);
    if (end == here.npos) end = here.size();
    std::wstring_view name = here.substr(*at, end - *at);
    *at = end;
    return wide_to_cp932(name, out, size, len) ? 1 : 0;
}

bool host_working_directory_id(FileId* id) {
    return id_of_host(g_cwd.data(), id);
}

bool drive_root(char letter, WidePath* root, std::size_t* len) {
    if (!drive_mapped(letter)) return false;
    const Root& d = root_of(drive_table(), ascii_upper(letter));
    *root = d.root;
    *len = d.len;
    return true;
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
    set_host_failure(HostError::kOther, text.data());
}

// One argument as a DOS word in memory of its own, or a refusal with its message.
StartResult take_word(std::wstring_view arg, char** word) {
    if (arg.empty()) {
        set_host_failure(HostError::kOther,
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
        set_host_failure(HostError::kOther, "Not enough memory.");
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
    LPWSTR* argv = sys::CommandLineToArgvW(sys::GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 1) {
        set_host_failure(HostError::kOther, "Not enough memory.");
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
    sys::LocalFree(argv);
    if (made != StartResult::kOk) {
        if (list == nullptr) set_host_failure(HostError::kOther, "Not enough memory.");
        return made;
    }
    list[argc] = nullptr;
    *count = argc;
    *words = list;
    return StartResult::kOk;
}
}  // namespace

namespace {
constexpr const char* kDrivesUnread = "TAVI_DRIVES cannot be read";

// TAVI_DRIVES in UTF-8 in *text, read from the host's own environment: only its DOS
// side, the letters, is bound to code page 932; nullptr when it is not set. A
// variable that is set but cannot be read is a failure, never a run on the host's
// own letters.
StartResult drive_map_text(char** text) {
    *text = nullptr;
    const DWORD need = sys::GetEnvironmentVariableW(L"TAVI_DRIVES", nullptr, 0);
    if (need == 0) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_ENVVAR_NOT_FOUND) return StartResult::kOk;
        win32_failure(kDrivesUnread, err);
        return StartResult::kBadDrives;
    }
    auto* wide = static_cast<wchar_t*>(dos_alloc(std::size_t(need) * sizeof(wchar_t)));
    auto* utf8 = static_cast<char*>(dos_alloc(4 * std::size_t(need) + 1));
    if (wide == nullptr || utf8 == nullptr) {
        dos_free(wide);
        dos_free(utf8);
        set_host_failure(HostError::kOther, "Not enough memory.");
        return StartResult::kNoMemory;
    }
    const DWORD got = sys::GetEnvironmentVariableW(L"TAVI_DRIVES", wide, need);
    // An empty value reads as 0 characters of the 1 asked for.
    if (got >= need || (got == 0 && need > 1)) {
        win32_failure(kDrivesUnread, ::GetLastError());
        dos_free(wide);
        dos_free(utf8);
        return StartResult::kBadDrives;
    }
    int n = got == 0 ? 0
                     : sys::WideCharToMultiByte(CP_UTF8, 0, wide, int(got), utf8,
                                                int(4 * std::size_t(need)), nullptr, nullptr);
    dos_free(wide);
    utf8[n > 0 ? n : 0] = '\0';
    *text = utf8;
    return StartResult::kOk;
}
}  // namespace

StartResult dos_start(int, char**, int* word_count, char*** words) {
    sys::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    environment_copy();
    console_install_handler();
    StartResult made = words_from_command_line(word_count, words);
    if (made != StartResult::kOk) return made;
    char* drives = nullptr;
    made = drive_map_text(&drives);
    if (made != StartResult::kOk) return made;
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
