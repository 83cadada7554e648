// What the platform files share among themselves, never above src/platform: the
// error state, the drive table, DOS path resolution to host paths, the directories
// held for the run, the existence series, the listing cache, the 8.3 rule, attribute
// and stamp conversion, the console clean-up, and the conversion between the host's
// character set and code page 932.
//
//   1. errors
//   2. drives
//   3. resolution (resolve.cc)
//   3a. held directories (held_dirs.cc)
//   3b. the existence series (series.cc)
//   4. listing cache
//   4a. dropping the caches (caches.cc)
//   5. attributes and stamps
//   6. console and streams
//   7. character sets
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/common.h"
#include "platform/caches.h"
#include "platform/posix/owned.h"
#include "platform/shared.h"

namespace tavi {

constexpr std::size_t kHostPathSize = 4096;
constexpr std::size_t kHostNameSize = 256;
using HostPath = std::array<char, kHostPathSize>;

// ---- 1. errors --------------------------------------------------------------

// Records a failure from a host errno; ENOENT gives 2 when parent_exists, else 3.
void set_host_error(int err, bool parent_exists);

// The same with a reason of the layer's own.
void set_host_reason(int err, const char* reason);

// The shared name of a host errno (ENOENT as missing).
HostError host_error_of(int err);

// ---- 2. drives --------------------------------------------------------------

// A drive's root as this host keeps it (host_take_root).
struct Drive {
    HostPath root{};  // resolved, without a final '/'; "" for the host root
    std::size_t root_len = 0;
};

// The drive of letter 'A'..'Z', or nullptr when it is not mapped.
const Drive* drive_of(char letter);

// Host path of the current directory of letter (its root unless it is the current
// drive); false when there is none.
bool drive_base(char letter, HostPath* out, std::size_t* len);

// ---- 3. resolution ----------------------------------------------------------

// Among host names equal ignoring ASCII case, the first in byte order is the DOS
// entry of that name; the others are hidden, as long names are. The listing and every
// lookup see only DOS entries.

struct HeldDir;

// Where a DOS path leads on the host. resolve_path sets every field; host and typed
// are left unset until then (clearing 4 KB for every path costs more than the lookup).
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): host and typed, as said
struct Resolved {
    char drive = 0;
    HostPath host;             // the entry's host path (found name or typed name)
    std::size_t len = 0;       // length of host
    std::size_t name_at = 0;   // offset of the final component's name in host
    bool whole_dir = false;    // the path names a directory without a name of its own
    bool wildcard = false;     // the final component holds '*' or '?' (not resolved)
    bool found = false;        // the final entry exists (st is its lstat)
    bool must_be_dir = false;  // the path ended in a separator
    int depth = 0;             // components below the drive root of the entry
    struct stat st {};         // lstat of the entry when found
    struct stat dir_st {};     // stat of the directory that holds the final component
    // the directory that holds the final component, held open for the run (held_dirs.cc
    // owns it), or -1
    FdView dir_fd;
    // a directory's name on the way reaches an entry the listing does not hold under
    // it (a short alias, a folded spelling); for the final name, see
    // resolved_reaches_unlisted
    bool unlisted = false;
    // st is what an earlier look learnt of the entry (cache_known_stat), not asked now
    bool carried = false;
    // final component as given (CP932), final '.' dropped; "" when it has no host form
    std::array<char, kHostNameSize> typed;
    // while the walk goes (resolve.cc): the drive root's length in host, the directory
    // the walk stands in (host up to dir_len), whether dir_st is still to be taken, and
    // the held directory it started in (nullptr: none) with whether that is watched
    std::size_t root_len = 0;
    std::size_t dir_len = 0;
    bool pending = true;
    HeldDir* held = nullptr;
    bool watched = false;
};

// resolve_path (shared.h) walks a DOS path over the primitives of resolve.cc.

// Resolves a path that must name a directory (symbolic links followed): 0 with
// r->host the directory and r->st its stat, or -1 with error 3 or 15.
int resolve_directory(std::string_view dos_path, Resolved* r);

// True when r (resolved, its final entry not found) names a directory on the way, or
// a final name, under which the host reaches an entry the listing does not hold (a
// short alias, a spelling the filesystem folds onto another name): nothing may be
// made or written there. Costs one lstat for the final name.
bool resolved_reaches_unlisted(Resolved* r);

// The name of the final component as it stands in r->host.
std::string_view final_name(const Resolved& r);

// ---- 3a. held directories ---------------------------------------------------

// A directory a walk reached, kept open for the run under the DOS text that led to it
// (up to its final separator), so that the next path through it starts there. Valid
// for the drive map it was reached in.
struct HeldDir {
    bool used = false;
    std::uint32_t serial = 0;  // dos_map_serial when it was reached
    PathText dos{};
    std::size_t dos_len = 0;
    Fd fd;
    char drive = 0;
    HostPath host{};
    std::size_t len = 0;
    int depth = 0;
    struct stat st {};
    std::uint64_t age = 0;
};

// The directory held under the DOS text dos_dir, or nullptr.
HeldDir* held_for(std::string_view dos_dir);

// The directory held for dos_path's directory part when its final component is a
// plain name (no wildcard, not of dots alone, a final dot dropped): *last and *name
// that component; nullptr otherwise.
HeldDir* held_for_name(std::string_view dos_path, PathComponent* last, std::string_view* name);

// Keeps the directory r's walk is in (r.host up to dir_len, its stat dir_st) under the
// text dos_dir; nothing when it cannot be opened as that very directory.
void hold_directory(std::string_view dos_dir, const Resolved& r, std::size_t dir_len,
                    const struct stat& dir_st);

// Lets the directory go (it was removed: whatever stands at its path is another).
void release_held(HeldDir* h);

// The device of the directory held for dos_path's directory part, with no host call;
// false when none is held.
bool held_directory_device(std::string_view dos_path, dev_t* dev);

// ---- 3b. the existence series -----------------------------------------------

// Within a series (dos_begin_series), whether dos_path names an entry, answered from
// the watched listing of its held directory: 1 or 0, or -1 when no such listing can
// answer (outside a series too).
int cache_series_exists(std::string_view dos_path);

// ---- 4. listing cache -------------------------------------------------------

// Looks the CP932 name up ignoring ASCII case among the CP932 forms of the names in
// directory dir (dir_st its stat); 1 and the host name of the first in byte order in
// found, 0 when none, -1 (errno set) when the directory cannot be read whole. Names
// without a CP932 form are never found.
int cache_lookup(const char* dir, const struct stat& dir_st, std::string_view name,
                 std::array<char, kHostNameSize>* found);
// Calls each with the host name and CP932 form of every name of directory dir
// (dir_st its stat) that has one, from its watched listing, read now (the watch put
// first) unless one is held and current; in the listing's order (by the upper-cased
// form, then the bytes). False when the directory cannot be read whole, memory runs
// out, or each said stop.
bool cache_each_name(const char* dir, const struct stat& dir_st,
                     bool (*each)(const char* host, std::string_view dos, void* context),
                     void* context);

// The same lookup (the host name into out) by one pass over the directory, with no
// cache, watch or held descriptor (what a lookup does without memory for a cache).
int scan_once(const char* dir, std::string_view name, std::array<char, kHostNameSize>* out);

// The same lookup answered only from a listing already held and current (never a
// scan): 1 and the host name of the first in byte order, 0 when the listing shows
// none, -1 when no listing can answer.
int cache_probe(const struct stat& dir_st, std::string_view name,
                std::array<char, kHostNameSize>* found);

// The same answered from a watched listing of a directory the layer holds open (so
// dir_st's time may be old): its events applied, the watch alone proves it current.
// -1 when no watched listing can answer.
int cache_probe_held(const struct stat& dir_st, std::string_view name,
                     std::array<char, kHostNameSize>* found);

// Whether the directory held open under fd (st its stat when it was reached, host its
// host path) shows the entry of listing form name, from a watched listing: 1 or 0; -1
// when its listing cannot answer, -2 when no watched listing could be had (the queue
// of changes then unread). read_queue: the queue is read first.
int cache_held_shows(int fd, const struct stat& st, const char* host, const char* name,
                     bool read_queue);

// What a lookup learnt of the entry name (its host name) in the watched listing of
// the directory dir_st: its lstat (and its word), standing until an event names the
// entry. Current as of the last read of the change queue: asked right after a lookup
// that read it (or found the proof that the listings are current still holding).
// known: false when nothing stands; note: kept only for a regular file of one link in
// a watched listing, and a word only for the lstat it was read with.
bool cache_known_stat(const struct stat& dir_st, const char* name, struct stat* st);
void cache_note_stat(const struct stat& dir_st, const char* name, const struct stat& st);
bool cache_known_word(const struct stat& dir_st, const char* name, const struct stat& st,
                      unsigned* word);
void cache_note_word(const struct stat& dir_st, const char* name, const struct stat& st,
                     unsigned word);

// How many times the change queue has been read in the run; cache_read_queue reads
// it now (applied to every watched listing), whether or not the proof still holds.
std::uint64_t cache_queue_reads();
void cache_read_queue();

// Whether the held directory dir_st is known to be still linked, with no host call:
// seen linked while a name stood in it, and never emptied since by an event.
bool cache_held_alive(const struct stat& dir_st);
// Records its fstat's link count (links), taken just now.
void cache_note_alive(const struct stat& dir_st, nlink_t links);

// True when a watched listing of the directory with this device and inode is held.
bool cache_is_watched(const struct stat& dir_st);

// Drops the listing of the directory dir kept by its time only (nullptr: every one).
void cache_forget(const FileId* dir);

// Just before the process ends: the watches pass to a child that lets them go once
// this process is gone, so that the exit itself does not wait for their teardown.
void cache_hand_off_watches();

// Drops every cached listing (the character set changed).
void cache_clear();

// ---- 4a. dropping the caches ------------------------------------------------

// caches_drop (platform/caches.h) for a change made in the directory with stat dir_st.
void caches_drop(Drop why, const struct stat* dir_st);

// What host_cache_drop (caches.cc) drops besides the listings: every held directory,
// what each directory's filesystem was found to do with a name's case, and the
// filesystems found to refuse a kernel copy or a clone, or kept in memory alone.
void held_directories_forget();
void fold_knowledge_forget();
void kernel_copy_refusals_forget();
void clone_refusals_forget();
void in_memory_forget();

// ---- 5. attributes and stamps -----------------------------------------------

// True for an entry that is neither a regular file nor a directory.
bool is_special(const struct stat& st);

// The identity of the file on device dev with inode ino, or of the file st
// describes, as dos_file_id gives one (no state). Safe in a signal handler.
inline FileId id_of(dev_t dev, ino_t ino) {
    FileId id;
    id.known = true;
    id.dev = static_cast<std::uint64_t>(dev);
    id.ino = static_cast<std::uint64_t>(ino);
    return id;
}
inline FileId id_of(const struct stat& st) {
    return id_of(st.st_dev, st.st_ino);
}

// The DOS attribute word of the entry at host path with lstat st.
unsigned host_attributes(const char* host, const struct stat& st);

// The same, for the entry name in the open directory dir_fd (dir_st its stat, host
// the entry's full path). A word read from user.DOSATTRIB or the mode is kept with
// the entry in the directory's watched listing (cache_note_word) and serves the next
// asking until an event names the entry; one in a FAT entry is read each time.
unsigned host_attributes_at(int dir_fd, const struct stat& dir_st, const char* name,
                            const char* host, const struct stat& st);

// The DOS attribute word of the entry r found (relative to its held directory when
// it has one).
unsigned resolved_attributes(const Resolved& r);

// The attribute word that a change of name may alter (ntfs-3g and Samba set the
// archive bit of a file they link or rename): taken from the entry at host on device
// dev before the change, and put back on the entry at its new host path after it.
struct NameChangeWord {
    bool held = false;
    bool unseen = false;  // the host's copy of the word may not show the change
    std::uint32_t word = 0;
    FileId id;  // the file the word belongs to, the only one it is put back on
};
NameChangeWord word_before_name_change(const char* host, dev_t dev);
// The same for a fresh entry of the layer's own that was given *attribute (nullptr:
// none): what a server reports for it may hold more (Samba shows a name that begins
// with a dot as hidden), so only the word given is carried there.
NameChangeWord own_word_before_name_change(const char* host, dev_t dev, const unsigned* attribute);
void word_after_name_change(const char* host, const NameChangeWord& w);

// Forgets which store each filesystem uses (the drives were mapped anew).
void attribute_stores_forget();

// Sets the attribute word of the entry at host path with lstat st; 0 or -1.
int host_set_attributes(const char* host, const struct stat& st, unsigned attribute);

// The same for a fresh entry of the layer's own open under fd (st its fstat), written
// through fd where the store allows. record: the source's record of its word (size
// bytes; 0 none), written with this word in its attribute field; a size beyond the
// record's room says the source's value was of no form the layer reads and was
// kept as it is, so no word is written over it.
int host_set_own_attributes(int fd, const char* host, const struct stat& st, unsigned attribute,
                            const unsigned char* record, std::size_t size);

// DOS date and time words of a host modification time (local time).
void dos_words_from_time(std::int64_t sec, std::uint16_t* date, std::uint16_t* time);

// ---- 5a. own names and append journals --------------------------------------

// ".tavi-PID-N.SUFFIX", a fresh N for each: it begins with a dot, so it is never a
// DOS name and the listing never shows, matches or looks it up. False when it does
// not fit.
using OwnName = std::array<char, 64>;
bool make_own_name(OwnName* name, const char* suffix);

// A directory read whole passes each host name it meets here, so that a journal an
// earlier run left behind is noticed at no extra cost.
void journal_note_name(const char* host_name);

// Replays the journals noticed since the last call, if any, in the directory at host
// path dir (a listing then reads it again): true when one was replayed.
bool journal_replay_noted(const char* dir);

// ---- 6. console and streams -------------------------------------------------

// Erases the status line if one is shown (safe in a signal handler).
void status_erase_now();

// Installs the Ctrl-C, Ctrl-Break and termination handling.
void console_install_signals();

// What a signal that ends the run must clean up: the temporary file of a copy under
// way and a file being appended to, with its length before the append. The transfer
// fills each part and sets its flag last; it clears the flag first.
// A temporary copy set aside to wait for a commit with others, as the signal handler
// removes it; live is set last and cleared first.
struct WaitingRecord {
    volatile sig_atomic_t live = 0;
    int dir_fd = -1;
    std::array<char, 64> name{};
    dev_t dev = 0;
    ino_t ino = 0;
};
constexpr std::size_t kWaitingMost = 32;

struct IncompleteFile {
    std::array<WaitingRecord, kWaitingMost> waiting{};
    volatile sig_atomic_t temp_live = 0;
    int temp_dir_fd = -1;
    std::array<char, 64> temp_name{};  // as the layer names its own files
    dev_t temp_dev = 0;
    ino_t temp_ino = 0;
    volatile sig_atomic_t append_live = 0;
    int append_fd = -1;
    off_t append_length = 0;
    // the source of an append move, set aside in its directory until the append is whole,
    // and the journals that say so
    int held_dir_fd = -1;  // -1: no source set aside
    std::array<char, 64> held_name{};
    std::array<char, kHostNameSize> source_name{};
    std::array<int, 2> journal_dir_fd{{-1, -1}};
    std::array<std::array<char, 64>, 2> journal_name{};
};
extern IncompleteFile g_incomplete;

// False when the open file lies on a filesystem kept in memory alone (tmpfs, ramfs),
// which writes nothing back; asked of the host once for each filesystem.
bool host_writes_back(int handle);

// Gives back a temporary copy's hold on the descriptor of its directory, which the
// copies made in one directory while any of them lives share; the last one closes it.
void temp_dir_release(int fd);

// A temporary copy's hold on its directory's descriptor, given back in one place.
class TempDir {
public:
    TempDir() = default;
    explicit TempDir(int fd) : fd_(fd) {}
    TempDir(TempDir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TempDir& operator=(TempDir&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) temp_dir_release(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The temporary file of the copy under way (one at a time); what the signal handler
// needs of it is copied into g_incomplete, whose flag is set last and cleared first.
struct Temporary {
    Fd fd;
    TempDir dir_fd;
    OwnName name{};
    HostPath host{};  // for the attribute word
    struct stat dir_st {};
    dev_t dev = 0;
    ino_t ino = 0;
    int left_errno = 0;   // the replaced file could not go and stays under the name
    bool linked = false;  // put in place by a hard link, not a rename
    bool has_attribute = false;
    unsigned attribute = 0;
    struct stat st {};        // the entry's own stat, kept as the layer changes it
    bool st_current = false;  // st holds its owner and mode as they are
    bool keeps_acl = false;   // it got the source's access control list
    // the source's record of its attribute word, written with the word set on the copy
    std::array<unsigned char, kHostNameSize> record{};
    std::size_t record_size = 0;
};
extern Temporary g_temp;

// Removes the temporary file of a copy under way, if it is still the one made, and
// undoes an append under way: the file cut back to its old length, its source put
// back, their journals removed (safe in a signal handler).
void remove_incomplete_file();

// ---- 7. character sets ------------------------------------------------------

// Reads the character set of the locale the environment selects and chooses the
// conversion: none for C, POSIX and Shift_JIS locales, iconv to CP932 otherwise.
void charset_init();

// A host name to its CP932 form by the chosen drive's setting, as text_to_dos does
// for words and the environment.
bool name_to_dos(std::string_view host, char* out, std::size_t size, std::size_t* len);

// Host text to its CP932 form in out (NUL-terminated, len bytes): false when a
// character has none, when the form would not read back to the same host bytes, or
// when it does not fit. Without conversion a plain copy.
bool text_to_dos(std::string_view host, char* out, std::size_t size, std::size_t* len);

// Host text in CP932 for a message: characters without a form become '?'.
void text_to_dos_shown(std::string_view host, char* out, std::size_t size);

}  // namespace tavi
