// What the platform files share among themselves, never above src/platform: the
// error state, the drive table, DOS path resolution to host paths, the listing cache,
// the 8.3 rule, attribute and stamp conversion, and the console clean-up.
//
//   1. errors
//   2. drives
//   3. names and resolution
//   4. listing cache
//   5. attributes and stamps
//   6. console and streams
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavi {

constexpr std::size_t kHostPathSize = 4096;
constexpr std::size_t kHostNameSize = 256;
using HostPath = std::array<char, kHostPathSize>;

// ---- 1. errors --------------------------------------------------------------

// DOS codes the layer uses beyond common.h.
constexpr int kDosGeneralFailure = 31;
constexpr int kDosDiskFull = 39;

// Records a failure with a reason text.
void set_dos_error(int code, const char* reason);

// Records a failure from a host errno; ENOENT gives 2 when parent_exists, else 3.
void set_host_error(int err, bool parent_exists);

// The DOS code for a host errno (ENOENT as 2).
int dos_code_from_errno(int err);

// ---- 2. drives --------------------------------------------------------------

struct Drive {
    bool mapped = false;
    HostPath root{};  // resolved, without a final '/'; "" for the host root
    std::size_t root_len = 0;
};

// The drive of letter 'A'..'Z', or nullptr when it is not mapped.
const Drive* drive_of(char letter);

// Host path of the current directory of letter (its root unless it is the current
// drive); false when there is none.
bool drive_base(char letter, HostPath* out, std::size_t* len);

// ---- 3. names and resolution ------------------------------------------------

// True when name has the 8.3 form the listing shows (Shift_JIS aware).
bool is_dos_name(std::string_view name);

// True when name holds '*' or '?'.
bool has_wildcard(std::string_view name);

// Where a DOS path leads on the host.
struct Resolved {
    char drive = 0;
    HostPath host{};           // the entry's host path (found name or typed name)
    std::size_t len = 0;       // length of host
    std::size_t name_at = 0;   // offset of the final component's name in host
    bool whole_dir = false;    // the path names a directory without a name of its own
    bool wildcard = false;     // the final component holds '*' or '?' (not resolved)
    bool found = false;        // the final entry exists (st is its lstat)
    bool must_be_dir = false;  // the path ended in a separator
    int depth = 0;             // components below the drive root of the entry
    struct stat st {};         // lstat of the entry when found
    struct stat dir_st {};     // stat of the directory that holds the final component
    std::array<char, kHostNameSize> typed{};  // final component as given, final '.' dropped
};

// Resolves dos_path up to its final component: 0 when the directory that holds the
// final component exists (the final entry itself may be missing), or -1 with the
// error set (3 for a missing directory or a wildcard in a directory part, 15 for an
// unmapped drive).
int resolve_path(std::string_view dos_path, Resolved* r);

// Resolves a path that must name a directory (symbolic links followed): 0 with
// r->host the directory and r->st its stat, or -1 with error 3 or 15.
int resolve_directory(std::string_view dos_path, Resolved* r);

// The name of the final component as it stands in r->host.
std::string_view final_name(const Resolved& r);

// ---- 4. listing cache -------------------------------------------------------

// Looks name up ignoring ASCII case in directory dir (dir_st its stat); true and the
// host name (first in byte order) in found, false when none.
bool cache_lookup(const char* dir, const struct stat& dir_st, std::string_view name,
                  std::array<char, kHostNameSize>* found);

// Drops the cached listing of the directory with this device and inode.
void cache_forget(const struct stat& dir_st);

// ---- 5. attributes and stamps -----------------------------------------------

// True for an entry that is neither a regular file nor a directory.
bool is_special(const struct stat& st);

// The DOS attribute word of the entry at host path with lstat st.
unsigned host_attributes(const char* host, const struct stat& st);

// DOS date and time words of a host modification time (local time).
void dos_words_from_time(std::int64_t sec, std::uint16_t* date, std::uint16_t* time);

// ---- 6. console and streams -------------------------------------------------

// Puts the terminal back as the run found it (safe in a signal handler).
void console_restore();

// Writes out what standard output holds.
void streams_flush();

// Installs the Ctrl-C, Ctrl-Break and termination handling.
void console_install_signals();

}  // namespace tavi
