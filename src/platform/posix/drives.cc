// The drives' roots as this host keeps them (realpath of each mapped directory), and
// the working directory as the shared part asks about it (current.cc).
#include <limits.h>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

const char* const kDriveMapExample = "C=/srv/dos/c;D=/media/usb";

namespace {
// The two tables of roots (drive_table() names the one in use); a table is over
// 100 KB, so a new map is built in the other and never copied.
std::array<std::array<Drive, 26>, 2> g_roots{};

HostPath g_cwd_host{};  // the working directory as host_read_working_directory read it
std::size_t g_cwd_len = 0;

Drive& root_of(std::size_t table, char letter) {
    return g_roots[table][static_cast<std::size_t>(letter - 'A')];
}
}  // namespace

void host_drives_changing() {
    charset_init();
}

RootFound host_take_root(std::size_t table, char letter, std::string_view dir) {
    HostPath text{};
    if (!copy_text(text, dir)) return RootFound::kTooLong;
    char real[PATH_MAX];
    struct stat st {};
    if (sys::realpath(text.data(), real) == nullptr || sys::stat(real, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        return RootFound::kNoDirectory;
    }
    std::string_view root(real);
    if (root == "/") root = "";
    Drive& d = root_of(table, letter);
    if (!copy_text(d.root, root)) return RootFound::kTooLong;
    d.root_len = root.size();
    return RootFound::kDirectory;
}

// Without a map, C is the host's root and there is no other drive.
HostDrive host_default_root(std::size_t table, char letter) {
    if (letter != 'C') return HostDrive::kNoDrive;
    Drive& d = root_of(table, letter);
    d.root[0] = '\0';
    d.root_len = 0;
    return HostDrive::kDrive;
}

void host_root_shown(std::size_t table, char letter, char* out, std::size_t size) {
    const Drive& d = root_of(table, letter);
    text_to_dos_shown(
        d.root_len == 0 ? std::string_view("/") : std::string_view(d.root.data(), d.root_len), out,
        size);
}

bool host_read_working_directory() {
    g_cwd_len = 0;
    if (sys::getcwd(g_cwd_host.data(), g_cwd_host.size()) == nullptr) return false;
    g_cwd_len = std::string_view(g_cwd_host.data()).size();
    return true;
}

long host_root_holds_working_directory(std::size_t table, char letter) {
    const Drive& d = root_of(table, letter);
    std::string_view cwd(g_cwd_host.data(), g_cwd_len);
    std::string_view root(d.root.data(), d.root_len);
    bool holds = cwd.compare(0, root.size(), root) == 0 &&
                 (cwd.size() == root.size() || cwd[root.size()] == '/');
    return holds ? static_cast<long>(root.size()) : -1;
}

int host_working_directory_name(std::size_t* at, char* out, std::size_t size, std::size_t* len) {
    std::string_view cwd(g_cwd_host.data(), g_cwd_len);
    while (*at < cwd.size() && cwd[*at] == '/')
        ++*at;
    if (*at >= cwd.size()) return -1;
    std::size_t end = cwd.find('/', *at);
    if (end == std::string_view::npos) end = cwd.size();
    std::string_view name = cwd.substr(*at, end - *at);
    *at = end;
    return name_to_dos(name, out, size, len) ? 1 : 0;
}

bool host_working_directory_id(FileId* id) {
    struct stat st {};
    if (sys::stat(g_cwd_host.data(), &st) != 0) return false;
    id->known = true;
    id->dev = static_cast<std::uint64_t>(st.st_dev);
    id->ino = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

const Drive* drive_of(char letter) {
    if (!drive_mapped(letter)) return nullptr;
    return &root_of(drive_table(), ascii_upper(letter));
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
