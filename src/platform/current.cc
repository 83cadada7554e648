// The current drive and its current directory: the drive whose root holds the host's
// working directory (the longest root wins), and the DOS form of the working directory
// below that root, found each time the drives are mapped.
#include <array>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {
char g_drive = 0;
bool g_known = false;
std::array<char, 4096> g_below{};  // "\WORK\SUB" below the root, "" at the root

constexpr const char* kNoCurrentDirectory = "the working directory lies under no drive of this run";

// The drive whose root holds the working directory, the longest root winning, and that
// root's length in *root_len; 0 when none does.
char holding_drive(std::size_t* root_len) {
    char best = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!drive_mapped(letter)) continue;
        long len = host_root_holds_working_directory(drive_table(), letter);
        if (len >= 0 && (best == 0 || static_cast<std::size_t>(len) > *root_len)) {
            best = letter;
            *root_len = static_cast<std::size_t>(len);
        }
    }
    return best;
}

// The working directory below the root (root_len host units of it) as a DOS path
// ("\WORK\SUB") in g_below; false unless every name has a CP932 form of the 8.3 shape,
// so that the current directory put in front of a name reads back to the same place
// and shows in the program's own listings.
bool write_below(std::size_t root_len) {
    g_below[0] = '\0';
    std::size_t at = root_len;
    std::array<char, 1024> name{};
    std::size_t len = 0;
    int got = 0;
    while ((got = host_working_directory_name(&at, name.data(), name.size(), &len)) >= 0) {
        if (got == 0 || !is_dos_name(std::string_view(name.data(), len)) ||
            !append_text(g_below, "\\") || !append_text(g_below, name.data())) {
            return false;
        }
    }
    return true;
}

// Whether the DOS path of the working directory leads back to it. Of names equal
// ignoring case only the first in byte order is a DOS entry, so where "work" and "WORK"
// are both kept, \WORK names the other directory: a working directory that is not its
// names' DOS entries is no current directory, or names put after it would reach another
// directory's files. Names without a small letter are always first (capitals sort
// before small letters) and need no look.
bool leads_back(char drive) {
    std::string_view below(g_below.data());
    if (below.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos) return true;
    std::array<char, 4096 + 3> path{{drive, ':'}};
    FileId there{};
    FileId here{};
    return append_text(path, below) && dos_file_id(path.data(), &there) == 0 &&
           host_working_directory_id(&here) && same_id(there, here);
}
}  // namespace

void find_current_directory() {
    g_drive = 0;
    g_known = false;
    g_below[0] = '\0';
    if (!host_read_working_directory()) {
        names_for_drive(0);
        return;
    }
    std::size_t root_len = 0;
    const char drive = holding_drive(&root_len);
    g_drive = drive;
    names_for_drive(drive);
    g_known = drive != 0 && write_below(root_len) && leads_back(drive);
    if (!g_known) g_below[0] = '\0';
}

bool has_current_directory() {
    return g_known;
}

char dos_current_drive() {
    return g_drive;
}

int dos_current_directory(char* buf, std::size_t size) {
    if (g_drive == 0 || !g_known) return dos_fail(kDosPathNotFound, kNoCurrentDirectory);
    std::array<char, 3> drive{g_drive, ':', '\0'};
    bool fits = copy_text(buf, size, drive.data()) &&
                append_text(buf, size, g_below[0] == '\0' ? "\\" : g_below.data());
    if (!fits) {
        if (size > 0) buf[0] = '\0';
        return dos_fail(kDosPathNotFound, "the current directory is too long");
    }
    return 0;
}

}  // namespace tavi
