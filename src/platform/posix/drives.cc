// Start-up, the error state, the environment copy, the drive table built from
// TAVI_DRIVES, the current drive and directory, and the system date.
//
//   1. error state
//   2. environment
//   3. drive table
//   4. current drive and directory
//   5. command words and start-up
//   6. system date
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

// ---- 1. error state ---------------------------------------------------------

int dos_code_from_errno(int err) {
    switch (err) {
        case ENOENT:
            return kDosFileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return kDosPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
        case ENOTEMPTY:
        case EISDIR:
        case ETXTBSY:
        case EBUSY:
            return kDosAccessDenied;
        case EXDEV:
            return kDosNotSameDevice;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kDosDiskFull;
        default:
            return kDosGeneralFailure;
    }
}

void set_host_error(int err, bool parent_exists) {
    int code = dos_code_from_errno(err);
    if (err == ENOENT && !parent_exists) code = kDosPathNotFound;
    set_dos_error(code, strerror(err));
}

// ---- 2. environment ---------------------------------------------------------

namespace {
// The copy taken at start-up: one block of "NAME=value" texts in CP932, a pointer per
// entry. An entry without a CP932 form is kept as the host gave it and flagged, so
// that only a run that uses it ends.
char** g_env = nullptr;
bool* g_env_unwritable = nullptr;

bool copy_environment() {
    char** host_env = sys::environ();
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (char** e = host_env; e != nullptr && *e != nullptr; ++e) {
        ++count;
        bytes += 2 * strlen(*e) + 1;  // no CP932 form is longer than twice its host text
    }
    char** table = static_cast<char**>(sys::malloc((count + 1) * sizeof(char*)));
    bool* flags = static_cast<bool*>(sys::malloc((count + 1) * sizeof(bool)));
    char* block = static_cast<char*>(sys::malloc(bytes + 1));
    if (table == nullptr || flags == nullptr || block == nullptr) {
        sys::free(table);
        sys::free(flags);
        sys::free(block);
        return false;
    }
    char* at = block;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view entry(host_env[i]);
        std::size_t room = static_cast<std::size_t>(block + bytes + 1 - at);
        std::size_t n = 0;
        flags[i] = !text_to_dos(entry, at, room, &n);
        if (flags[i]) n = copy_text(at, room, entry) ? entry.size() : 0;
        table[i] = at;
        at += n + 1;
    }
    table[count] = nullptr;
    g_env = table;
    g_env_unwritable = flags;
    return true;
}

[[noreturn]] void unwritable_variable(std::string_view name) {
    std::array<char, 256> shown{};
    text_to_dos_shown(name, shown.data(), shown.size());
    dos_err("The environment variable ");
    dos_err(shown.data());
    dos_err(" holds a character that code page 932 cannot write, so its value cannot be used.\n");
    dos_exit(1);
}
}  // namespace

namespace {
// The entry "NAME=..." of exactly this name in the copy of the environment (before
// start-up, as in unit tests, the live environment stands in for it): its position in
// *env, or -1.
long find_variable(std::string_view name, char*** env) {
    *env = g_env != nullptr ? g_env : sys::environ();
    for (char** e = *env; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return e - *env;
        }
    }
    return -1;
}

bool is_unwritable(long index) {
    return g_env != nullptr && g_env_unwritable[index];
}
}  // namespace

const char* dos_getenv(std::string_view name) {
    char** env = nullptr;
    long i = find_variable(name, &env);
    if (i < 0) return nullptr;
    if (is_unwritable(i)) unwritable_variable(name);
    return env[i] + name.size() + 1;
}

namespace {
char* g_list_value = nullptr;  // the latest dos_getenv_list text rebuilt from its elements

// The elements of a host value that have a CP932 form, joined by ';' into g_list_value.
const char* writable_elements(std::string_view host) {
    sys::free(g_list_value);
    g_list_value = static_cast<char*>(sys::malloc(2 * host.size() + 1));
    if (g_list_value == nullptr) return nullptr;
    std::size_t used = 0;
    bool first = true;
    for (;;) {
        std::size_t end = host.find(';');
        std::string_view element = host.substr(0, end);
        std::size_t n = 0;
        char* at = g_list_value + used + (first ? 0 : 1);
        if (text_to_dos(element, at, 2 * host.size() + 1 - (at - g_list_value), &n)) {
            if (!first) g_list_value[used] = ';';
            used = static_cast<std::size_t>(at - g_list_value) + n;
            first = false;
        }
        if (end == std::string_view::npos) break;
        host.remove_prefix(end + 1);
    }
    g_list_value[used] = '\0';
    return g_list_value;
}
}  // namespace

const char* dos_getenv_list(std::string_view name) {
    char** env = nullptr;
    long i = find_variable(name, &env);
    if (i < 0) return nullptr;
    const char* value = env[i] + name.size() + 1;
    return is_unwritable(i) ? writable_elements(value) : value;
}

// ---- 3. drive table ---------------------------------------------------------

namespace {
using DriveTable = std::array<Drive, 26>;

// Two tables: a new map is built in the one not in use and then takes over, so that a
// malformed text leaves the old map standing without a copy of either (a table is
// over 100 KB).
std::array<DriveTable, 2> g_tables{};
std::size_t g_active = 0;
std::uint32_t g_map_serial = 0;

const DriveTable& drives() {
    return g_tables[g_active];
}
char g_current_drive = 0;
HostPath g_cwd_host{};  // host path of the working directory
std::size_t g_cwd_len = 0;
std::array<char, kHostPathSize> g_cwd_dos{};  // "\WORK\SUB" below the root, "" at the root
bool g_has_cwd = false;

// Maps one entry into table; false with a message when its directory is no use.
bool map_entry(const DriveMapEntry& entry, DriveTable* table) {
    Drive& d = (*table)[entry.letter - 'A'];
    HostPath dir{};
    if (!copy_text(dir, entry.dir)) {
        drive_map_message("directory name too long in", entry.text);
        return false;
    }
    char real[PATH_MAX];
    struct stat st {};
    if (sys::realpath(dir.data(), real) == nullptr || sys::stat(real, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        drive_map_message("no such directory in", entry.text);
        return false;
    }
    std::string_view root(real);
    if (root == "/") root = "";
    if (!copy_text(d.root, root)) {
        drive_map_message("directory name too long in", entry.text);
        return false;
    }
    d.root_len = root.size();
    d.mapped = true;
    return true;
}

// Writes the host path below a root as a DOS path ("\\WORK\\SUB") into out; false
// unless every component has a CP932 form of the 8.3 shape, so that the current
// directory put in front of a name reads back to the same place and shows in the
// program's own listings.
bool write_as_dos(std::string_view below, std::array<char, kHostPathSize>* out) {
    (*out)[0] = '\0';
    while (!below.empty()) {
        below.remove_prefix(1);  // the '/' before each component
        std::size_t cut = below.find('/');
        std::array<char, kHostNameSize> name{};
        std::size_t len = 0;
        if (!text_to_dos(below.substr(0, cut), name.data(), name.size(), &len) ||
            !is_dos_name(std::string_view(name.data(), len)) || !append_text(*out, "\\") ||
            !append_text(*out, name.data())) {
            return false;
        }
        below = cut == std::string_view::npos ? std::string_view() : below.substr(cut);
    }
    return true;
}

// Finds the drive whose root holds the working directory (the longest root wins) and
// the DOS form of the working directory below it.
void find_current_directory() {
    g_current_drive = 0;
    g_has_cwd = false;
    g_cwd_dos[0] = '\0';
    if (sys::getcwd(g_cwd_host.data(), g_cwd_host.size()) == nullptr) return;
    std::string_view cwd(g_cwd_host.data());
    std::size_t best = 0;
    for (int i = 0; i < 26; ++i) {
        const Drive& d = drives()[i];
        std::string_view root(d.root.data(), d.root_len);
        bool holds = d.mapped && cwd.compare(0, root.size(), root) == 0 &&
                     (cwd.size() == root.size() || cwd[root.size()] == '/');
        if (holds && (g_current_drive == 0 || root.size() > best)) {
            g_current_drive = static_cast<char>('A' + i);
            best = root.size();
        }
    }
    if (g_current_drive == 0) return;
    if (!write_as_dos(cwd.substr(best), &g_cwd_dos)) {
        g_cwd_dos[0] = '\0';
        return;
    }
    g_cwd_len = cwd.size();
    g_has_cwd = true;
}
}  // namespace

int dos_map_drives(std::string_view map) {
    charset_init();
    cache_clear();              // names cached in another character set
    attribute_stores_forget();  // a directory may now be reached on another filesystem
    DriveTable& table = g_tables[1 - g_active];
    for (Drive& d : table) {
        d.mapped = false;
        d.root_len = 0;
    }
    bool any = false;
    std::uint32_t seen = 0;
    DriveMapEntry entry;
    int got = 0;
    while ((got = next_drive_entry(&map, &seen, &entry)) > 0) {
        if (!map_entry(entry, &table)) return -1;
        any = true;
    }
    if (got < 0) return -1;
    if (!any) {
        table[2].mapped = true;
        table[2].root[0] = '\0';
        table[2].root_len = 0;
    }
    g_active = 1 - g_active;
    ++g_map_serial;
    find_current_directory();
    return 0;
}

std::uint32_t dos_map_serial() {
    return g_map_serial;
}

const Drive* drive_of(char letter) {
    char up = ascii_upper(letter);
    if (up < 'A' || up > 'Z' || !drives()[up - 'A'].mapped) return nullptr;
    return &drives()[up - 'A'];
}

bool drive_base(char letter, HostPath* out, std::size_t* len) {
    const Drive* d = drive_of(letter);
    if (d == nullptr) return false;
    if (ascii_upper(letter) == g_current_drive) {
        if (!g_has_cwd) return false;
        *out = g_cwd_host;
        *len = g_cwd_len;
        return true;
    }
    *out = d->root;
    *len = d->root_len;
    return true;
}

// ---- 4. current drive and directory -----------------------------------------

char dos_current_drive() {
    return g_current_drive;
}

int dos_current_directory(char* buf, std::size_t size) {
    if (g_current_drive == 0 || !g_has_cwd) {
        set_dos_error(kDosPathNotFound,
                      "the working directory lies under no drive root of TAVI_DRIVES");
        return -1;
    }
    std::array<char, 3> drive{g_current_drive, ':', '\0'};
    bool fits = copy_text(buf, size, drive.data()) &&
                append_text(buf, size, g_cwd_dos[0] == '\0' ? "\\" : g_cwd_dos.data());
    if (!fits) {
        if (size > 0) buf[0] = '\0';
        set_dos_error(kDosPathNotFound, "the current directory is too long");
        return -1;
    }
    return 0;
}

// ---- 5. command words and start-up ------------------------------------------

namespace {
bool holds_blank(const char* word) {
    return strchr(word, ' ') != nullptr || strchr(word, '\t');
}

// The reason for refusing a word, with the word quoted (cut with "..." when long).
void word_message(std::string_view why, const char* word) {
    std::array<char, 512> text{};
    copy_text(text, why);
    std::array<char, 300> shown{};
    text_to_dos_shown(word, shown.data(), shown.size());
    if (!append_text(text, shown.data()) || strlen(word) >= shown.size() - 1) {
        append_text(text, "...");
    }
    append_text(text, "\"");
    set_dos_error(kDosGeneralFailure, text.data());
}

void blank_message(const char* word) {
    word_message("An argument holds a blank or a tab, which DOS cannot pass as one word: \"", word);
}

void unwritable_message(const char* word) {
    word_message(
        "An argument holds a character that code page 932 cannot write, "
        "so DOS could not pass it (shown as '?'): \"",
        word);
}

// The word in CP932, in memory of its own; nullptr when it has no CP932 form (or
// memory ran out, *unwritable false).
char* dos_word(const char* word, bool* unwritable) {
    std::size_t size = 2 * strlen(word) + 1;
    char* copy = static_cast<char*>(sys::malloc(size));
    std::size_t len = 0;
    *unwritable = copy != nullptr && !text_to_dos(word, copy, size, &len);
    if (*unwritable) {
        sys::free(copy);
        return nullptr;
    }
    return copy;
}

char g_no_word[] = "";

// The program path is only shown, never looked up: it may not fail.
char* dos_program_path(const char* path) {
    std::size_t size = 2 * strlen(path) + 1;
    char* copy = static_cast<char*>(sys::malloc(size));
    if (copy != nullptr) text_to_dos_shown(path, copy, size);
    return copy;
}

// Fills list with the DOS words; on a refusal list still holds (and ends after) the
// words taken so far.
StartResult words_from_argv(int argc, char** argv, char** list, int* count) {
    int n = 0;
    char* program = argc > 0 ? dos_program_path(argv[0]) : nullptr;
    list[n++] = program != nullptr ? program : g_no_word;
    list[n] = nullptr;
    *count = n;
    for (int i = 1; i < argc; ++i) {
        // A command tail never carries an empty word; dropping one would silently
        // make another word the destination.
        if (argv[i][0] == '\0') {
            set_dos_error(kDosGeneralFailure,
                          "An argument is empty, which DOS cannot pass as a word (an empty "
                          "variable?)");
            return StartResult::kBlankInWord;
        }
        if (holds_blank(argv[i])) {
            blank_message(argv[i]);
            return StartResult::kBlankInWord;
        }
        bool unwritable = false;
        char* word = dos_word(argv[i], &unwritable);
        if (unwritable) {
            unwritable_message(argv[i]);
            return StartResult::kUnwritableWord;
        }
        if (word == nullptr) {
            set_dos_error(kDosGeneralFailure, "Not enough memory.");
            return StartResult::kBadDrives;
        }
        list[n++] = word;
        list[n] = nullptr;
        *count = n;
    }
    return StartResult::kOk;
}

void free_words(char** list) {
    for (char** w = list; *w != nullptr; ++w) {
        if (*w != g_no_word) sys::free(*w);
    }
    sys::free(list);
}
}  // namespace

namespace {
// A standard descriptor left closed would be taken by the next file opened, and a
// message meant for standard error would land inside that file.
void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys::fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
        int null_fd = sys::open("/dev/null", O_RDWR, 0);
        if (null_fd >= 0 && null_fd != fd) sys::close(null_fd);  // fd is taken after all
    }
}
}  // namespace

// The words and the environment are taken in CP932; TAVI_DRIVES names host
// directories and is read as the host gave it.
StartResult dos_start(int argc, char** argv, int* word_count, char*** words) {
    open_closed_standard_descriptors();
    charset_init();
    if (!copy_environment()) g_env = nullptr;
    console_install_signals();
    char** list = static_cast<char**>(sys::malloc((argc + 1) * sizeof(char*)));
    if (list == nullptr) {
        set_dos_error(kDosGeneralFailure, "Not enough memory.");
        return StartResult::kBadDrives;
    }
    StartResult made = words_from_argv(argc, argv, list, word_count);
    if (made != StartResult::kOk) {
        free_words(list);
        return made;
    }
    *words = list;
    const char* drives = sys::getenv("TAVI_DRIVES");
    if (dos_map_drives(drives == nullptr ? "" : drives) != 0) return StartResult::kBadDrives;
    return StartResult::kOk;
}

// ---- 6. system date ---------------------------------------------------------

namespace {
#ifdef TAVI_TEST_HOOKS
// TAVI_TEST_DATE=YYYY-MM-DD fixes the date for tests.
bool test_date(DosDate* out) {
    const char* text = dos_getenv("TAVI_TEST_DATE");
    int y = 0;
    int m = 0;
    int d = 0;
    // A test hook: a malformed date simply leaves the clock alone.
    // NOLINTNEXTLINE(cert-err34-c)
    if (text == nullptr || sscanf(text, "%4d-%2d-%2d", &y, &m, &d) != 3) return false;
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    if (sys::mktime(&t) == -1) return false;
    *out = DosDate{t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_wday};
    return true;
}
#endif
}  // namespace

DosDate dos_get_date() {
    DosDate date;
#ifdef TAVI_TEST_HOOKS
    if (test_date(&date)) return date;
#endif
    time_t now = sys::time(nullptr);
    struct tm t {};
    sys::localtime_r(&now, &t);
    date.day = t.tm_mday;
    date.month = t.tm_mon + 1;
    date.year = t.tm_year + 1900;
    date.weekday = t.tm_wday;
    return date;
}

}  // namespace tavi
