// The current drive and its current directory as DOS reports them, once the host has
// found them (the drive whose root holds the working directory, and the DOS form of
// the working directory below that root).
#include <array>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {
char g_drive = 0;
bool g_known = false;
std::array<char, 4096> g_below{};  // "\WORK\SUB" below the root, "" at the root
const char* g_none_reason = "";
}  // namespace

bool set_current_directory(char drive, const char* below_root, const char* none_reason) {
    g_drive = drive;
    g_none_reason = none_reason;
    g_known = drive != 0 && below_root != nullptr && copy_text(g_below, below_root);
    if (!g_known) g_below[0] = '\0';
    return g_known;
}

bool has_current_directory() {
    return g_known;
}

char dos_current_drive() {
    return g_drive;
}

int dos_current_directory(char* buf, std::size_t size) {
    if (g_drive == 0 || !g_known) return dos_fail(kDosPathNotFound, g_none_reason);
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
