// The drive table built from TAVI_DRIVES, and where the working directory lies in it
// (current.cc keeps what was found).
#include <limits.h>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

const char* const kDriveMapExample = "C=/srv/dos/c;D=/media/usb";

namespace {
using DriveTable = std::array<Drive, 26>;

// Two tables: a new map is built in the one not in use and then takes over, so that a
// malformed text leaves the old map standing without a copy of either (a table is
// over 100 KB).
std::array<DriveTable, 2> g_tables{};
std::size_t g_active = 0;

const DriveTable& drives() {
    return g_tables[g_active];
}
HostPath g_cwd_host{};  // host path of the working directory
std::size_t g_cwd_len = 0;

constexpr const char* kNoCurrentDirectory =
    "the working directory lies under no drive root of TAVI_DRIVES";

// The directory text resolved into real; false when it names no directory.
bool real_directory(std::string_view text, char* real) {
    HostPath dir{};
    struct stat st {};
    return copy_text(dir, text) && sys::realpath(dir.data(), real) != nullptr &&
           sys::stat(real, &st) == 0 && S_ISDIR(st.st_mode);
}

// Maps one entry into table; false with a message when its directory is no use. A
// name setting after the directory (":utf8", ":cp932") counts only when the whole text
// names no directory: a directory whose own name ends so keeps its meaning.
bool map_entry(const DriveMapEntry& entry, DriveTable* table) {
    Drive& d = (*table)[entry.letter - 'A'];
    if (entry.dir.size() >= kHostPathSize) {
        drive_map_message("directory name too long in", entry.text);
        return false;
    }
    char real[PATH_MAX];
    d.names = NameSet::kLocale;
    std::string_view dir;
    if (!real_directory(entry.dir, real) &&
        !(split_name_set(entry.dir, &dir, &d.names) && real_directory(dir, real))) {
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
        if (!name_to_dos(below.substr(0, cut), name.data(), name.size(), &len) ||
            !is_dos_name(std::string_view(name.data(), len)) || !append_text(*out, "\\") ||
            !append_text(*out, name.data())) {
            return false;
        }
        below = cut == std::string_view::npos ? std::string_view() : below.substr(cut);
    }
    return true;
}

// Whether the host name in directory dir is the DOS entry of its name: the first of
// the names equal to it ignoring case. A directory that cannot be read says nothing
// against it (no path through it resolves either).
bool is_dos_entry(std::string_view dir, std::string_view name) {
    HostPath parent{};
    std::array<char, kHostNameSize> dos{};
    std::array<char, kHostNameSize> first{};
    std::size_t len = 0;
    if (!copy_text(parent, dir.empty() ? std::string_view("/") : dir) ||
        !name_to_dos(name, dos.data(), dos.size(), &len)) {
        return false;
    }
    int got = scan_once(parent.data(), std::string_view(dos.data(), len), &first);
    return got != 1 || name == first.data();
}

// Whether every component of the working directory below the root (root_len bytes
// of it) is the DOS entry of its name. In "work" beside "WORK" the DOS path \WORK
// names the other directory: a working directory reached through a later spelling is
// no current directory, or names put after it would reach another directory's files.
// A component without a small letter is always first (capitals sort before small
// letters), so only the others cost a read of their parent.
bool reached_by_dos_names(std::string_view cwd, std::size_t root_len) {
    for (std::size_t at = root_len; at < cwd.size();) {
        std::size_t end = cwd.find('/', at + 1);
        if (end == std::string_view::npos) end = cwd.size();
        std::string_view name = cwd.substr(at + 1, end - at - 1);
        if (name.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos &&
            !is_dos_entry(cwd.substr(0, at), name)) {
            return false;
        }
        at = end;
    }
    return true;
}

// Finds the drive whose root holds the working directory (the longest root wins) and
// the DOS form of the working directory below it.
void find_current_directory() {
    char current = 0;
    if (sys::getcwd(g_cwd_host.data(), g_cwd_host.size()) == nullptr) {
        set_current_directory(0, nullptr, kNoCurrentDirectory);
        return;
    }
    std::string_view cwd(g_cwd_host.data());
    std::size_t best = 0;
    for (int i = 0; i < 26; ++i) {
        const Drive& d = drives()[i];
        std::string_view root(d.root.data(), d.root_len);
        bool holds = d.mapped && cwd.compare(0, root.size(), root) == 0 &&
                     (cwd.size() == root.size() || cwd[root.size()] == '/');
        if (holds && (current == 0 || root.size() > best)) {
            current = static_cast<char>('A' + i);
            best = root.size();
        }
    }
    std::array<char, kHostPathSize> below{};
    names_for_drive(current);
    bool written =
        current != 0 && write_as_dos(cwd.substr(best), &below) && reached_by_dos_names(cwd, best);
    g_cwd_len = cwd.size();
    set_current_directory(current, written ? below.data() : nullptr, kNoCurrentDirectory);
}
}  // namespace

int dos_map_drives(std::string_view map) {
    charset_init();
    caches_drop(Drop::kDrivesMapped);
    DriveTable& table = g_tables[1 - g_active];
    for (Drive& d : table) {
        d.mapped = false;
        d.root_len = 0;
        d.names = NameSet::kLocale;
    }
    int mapped =
        map_drive_entries(map, [&](const DriveMapEntry& e) { return map_entry(e, &table); });
    if (mapped < 0) return -1;
    if (mapped == 0) {
        table[2].mapped = true;
        table[2].root[0] = '\0';
        table[2].root_len = 0;
    }
    g_active = 1 - g_active;
    count_new_drive_map();
    find_current_directory();
    return 0;
}

bool dos_drive_root_shown(char letter, char* out, std::size_t size) {
    const Drive* d = drive_of(letter);
    if (d == nullptr || size == 0) return false;
    text_to_dos_shown(
        d->root_len == 0 ? std::string_view("/") : std::string_view(d->root.data(), d->root_len),
        out, size);
    return true;
}

void names_for_drive(char letter) {
    const Drive* d = drive_of(letter != 0 ? letter : dos_current_drive());
    charset_select(d != nullptr ? d->names : NameSet::kLocale);
}

const Drive* drive_of(char letter) {
    char up = ascii_upper(letter);
    if (up < 'A' || up > 'Z' || !drives()[up - 'A'].mapped) return nullptr;
    return &drives()[up - 'A'];
}

bool drive_base(char letter, HostPath* out, std::size_t* len) {
    const Drive* d = drive_of(letter);
    if (d == nullptr) return false;
    if (ascii_upper(letter) == dos_current_drive()) {
        if (!has_current_directory()) return false;
        *out = g_cwd_host;
        *len = g_cwd_len;
        return true;
    }
    *out = d->root;
    *len = d->root_len;
    return true;
}

}  // namespace tavi
