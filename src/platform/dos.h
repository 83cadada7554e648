// The DOS services: the only door to the host. Everything above this header sees
// DOS paths (drive letters, '\', 8.3 names), DOS attribute words, DOS error codes,
// DOS date and time words and a one-key console, never the host itself.
//
//   1. start-up, environment, exit
//   2. errors
//   3. directory search (find first / find next)
//   4. attributes, rename, delete, make directory, same file
//   5. handles: open, read, write, seek, close, stamps, bulk copy
//   5a. identities, checked renames and deletes, temporary copies, appends
//   6. current drive and directory, system date
//   7. console: keys and the two text streams
//   8. memory
//
// Every call that fails returns -1 (or non-zero where noted) and leaves the DOS
// error code in dos_error(), and a host reason text in dos_reason().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavi {

// ---- 1. start-up, environment, exit -----------------------------------------

// Outcome of dos_start.
// kBadDrives: TAVI_DRIVES is malformed or names a directory that does not exist.
// kNoMemory: memory ran out for the words.
// kBlankInWord: an argument is empty or holds a blank or a tab.
// kUnwritableWord: an argument holds a character that code page 932 cannot write.
enum class StartResult { kOk, kBadDrives, kNoMemory, kBlankInWord, kUnwritableWord };

// Opens closed standard descriptors on /dev/null before anything else is opened,
// copies the environment, maps the drives from TAVI_DRIVES, turns argv into DOS
// words (an empty argument is refused; words[0] is the program path) and installs the
// Ctrl-C / signal handling. Words and environment values are taken in code page 932
// (converted from the locale's character set unless it is C, POSIX or Shift_JIS).
// Every outcome but kOk leaves a message text in dos_reason(); the caller prints it
// and ends the run.
StartResult dos_start(int argc, char** argv, int* word_count, char*** words);

// Maps the drives from a TAVI_DRIVES-style text ("C=/srv/c;D=/media/usb"; empty: C=/)
// and works out the current drive and directory again; 0, or -1 with a message in
// dos_reason(). dos_start calls it; tests call it directly.
int dos_map_drives(std::string_view map);

// The host directory that drive letter is mapped on, as a message can show it (CP932,
// a character without a form as '?') in out (size bytes); false when the letter is
// not mapped. For messages only: nothing may be opened through it.
bool dos_drive_root_shown(char letter, char* out, std::size_t size);

// A number that changes each time the drives are mapped again: what a caller learnt
// about DOS paths holds only while it stays the same.
std::uint32_t dos_map_serial();

// Value of the environment variable of exactly this name in the program's copy of
// the environment (the first entry "NAME=..."), or nullptr when there is none. A
// value that has no code page 932 form ends the run with a message naming it.
const char* dos_getenv(std::string_view name);

// As dos_getenv, for a variable that holds a ';'-separated list (PATH): an element
// without a code page 932 form is left out instead of ending the run (an empty one,
// the current directory, stays).
const char* dos_getenv_list(std::string_view name);

// From now on the layer changes nothing on disk of its own accord (a dry run): the
// journal of an interrupted append is left for a later run to undo.
void dos_change_nothing();

// Flushes and closes the streams, restores the console, ends the run with status.
[[noreturn]] void dos_exit(int status);

// Ends the run at once with status, without flushing (Ctrl-C, Ctrl-Break).
[[noreturn]] void dos_abort(int status);

// ---- 2. errors --------------------------------------------------------------

// DOS error code of the last failed service (2, 3, 5, 15, 17, 18, ...).
int dos_error();

// Host reason text of the last failed service ("No space left on device"), or "".
const char* dos_reason();

// ---- 3. directory search ----------------------------------------------------

// An 8.3 name: a base name of at most 8 characters, then a dot and an extension of
// at most 3. The longest is what a find record holds; a record's name text holds it
// and the NUL.
constexpr std::size_t kBaseNameLength = 8;
constexpr std::size_t kExtensionLength = 3;
constexpr std::size_t kLongestEntryName = kBaseNameLength + 1 + kExtensionLength;
using EntryNameText = std::array<char, kLongestEntryName + 1>;

// The find record: what find first fills and find next refills. name is the 8.3
// name in its host case with a dot before the extension (at most 12 characters).
struct FindRecord {
    std::uint8_t attribute = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t size = 0;
    EntryNameText name{};
    // kept for find next; owned by the platform layer
    int search_slot = -1;
    std::uint32_t search_serial = 0;
};

// Finds the first entry matching pattern (DOS wildcards in the last component) that
// the attribute mask admits: hidden (0x02), system (0x04) and directory (0x10)
// entries only when their bits are in the mask. 0 and a filled record, or -1 (error 2
// none found, 3 no such directory or a wildcard in a directory part, 18 no more).
int dos_find_first(const char* pattern, unsigned mask, FindRecord* record);

// A test of an entry's name that the caller would apply to every entry it is given,
// ignoring ASCII case as the DOS entry rule does: keep(name, context) false leaves the
// entry out before it is examined (its word, size and time are never asked of the
// host).
struct NameTest {
    bool (*keep)(std::string_view name, const void* context) = nullptr;
    const void* context = nullptr;
};

// The same as dos_find_first, of the entries whose names test keeps.
int dos_find_first_kept(const char* pattern, unsigned mask, NameTest test, FindRecord* record);

// The next entry of the search that record began; 0, or -1 (error 18) at the end.
int dos_find_next(FindRecord* record);

// 1 when an entry holds the name path: one that dos_find_first(path, hidden | system
// | directory) would find, or a special entry (FIFO, socket, device, link); else 0.
// A plain name costs no attribute read.
int dos_exists(const char* path);

// Between these two calls dos_exists answers a name of a watched directory from its
// listing as it stood at the first question of the series, the queue of changes read
// once: a search through thousands of candidate names costs no host call per name.
// A name another process takes meanwhile is found taken when the file gets there,
// as it is after any check. The program changes nothing within a series.
void dos_begin_series();
void dos_end_series();

// Between these two calls (one step of a move: one file's checks up to its transfer)
// the lookups made with no change between them (nothing made, written, renamed,
// deleted or set, no key waited for) read the queue of changes once, at the first of
// them: what one check learnt of an entry serves the next. A change another process
// makes meanwhile is seen by the next lookup after the program's own next change, so
// every change still checks what it acts on first. Outside a step every lookup reads
// the queue.
void dos_begin_step();
void dos_end_step();

// 1 when every name in path, its directories' and its own ("." and ".." aside, a
// final '.' dropped), is one the view can show and make: the 8.3 form, with a form in
// the host's character set, and no device name. Else 0. Asks nothing of the host.
int dos_is_view_path(const char* path);

// 1 when the final name of path is no name the view can show (not 8.3, no form in the
// host's character set here) and yet a host entry of exactly that name lies in the
// directory path names; else 0. A word that names such a file is told why it selects
// nothing.
int dos_outside_view(const char* path);

// 1 when name is a DOS device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9,
// CLOCK$), with or without an extension, in any case: no file or directory is made
// under it (dos_is_view_path is 0 for a path holding one). Else 0.
int dos_is_device_name(std::string_view name);

// 1 when the host reaches an entry under path's name, or under a directory's on its
// way, that the directory's listing does not hold under that name (a short alias of a
// long name such as LONGFI~1.TXT, a spelling the filesystem folds onto another name):
// that entry is outside the view, never written, replaced or moved into. Else 0.
int dos_is_unlisted(const char* path);

// ---- 4. attributes, rename, delete, make directory, same file ---------------

// Reads the attribute word of path; 0, or -1 when no such entry exists.
int dos_get_attributes(const char* path, unsigned* attribute);

// Sets the attribute word of path (0x20 clears read-only, hidden and system); 0 or -1.
int dos_set_attributes(const char* path, unsigned attribute);

// Sets the attribute word of the file open under handle (written for writing), the
// very file the handle reached; 0 or -1.
int dos_set_handle_attributes(int handle, unsigned attribute);

// A file's attribute word with what the host keeps beside it (the permission bits),
// read before the word is changed so that it can be put back as it was.
struct AttributeState {
    unsigned attribute = 0;
    bool has_host = false;
    alignas(std::uint64_t) std::array<unsigned char, 24> host{};
};

// Reads the state of path; 0, or -1 when no such entry exists.
int dos_get_attribute_state(const char* path, AttributeState* state);

// Puts a state back on path: the word, and the host's part where path is still the
// file it was read from. 0 or -1.
int dos_set_attribute_state(const char* path, const AttributeState& state);

// Renames old_path to new_path, also between directories of one drive; never
// replaces an existing entry. 0, or -1 with error 17 across drives or host
// filesystems, 2/3 for a missing source, 5 when new_path exists (also the same file).
int dos_rename(const char* old_path, const char* new_path);

// Renames old_path over an existing file new_path in one step, so that a failure
// leaves new_path as it was. 0, or -1 with error 5 when new_path cannot be deleted
// (read-only, a directory, a special entry), 17 across filesystems, 2/3 missing.
int dos_rename_replace(const char* old_path, const char* new_path);

// Deletes the file path; 0, or -1 (5 for a read-only file, a directory or a special
// entry, 2/3 when missing).
int dos_delete(const char* path);

// Makes the directory path; 0, or -1 (3 when the parent is missing, 5 when it exists).
int dos_make_directory(const char* path);

// Whether path is the directory whose making was last noted (made, found there or
// refused) with no cache dropped since, asked of no host: a run's one destination
// directory is handled once. dos_note_directory notes path (too long: nothing noted).
bool dos_directory_noted(const char* path);
void dos_note_directory(const char* path);

// 1 when the two paths name one host file (same device and inode), also when an
// existing path cannot be examined; 0 when they differ or either does not exist.
int dos_same_file(const char* a, const char* b);

// ---- 5. handles -------------------------------------------------------------

// Open flags (combinable).
constexpr unsigned kOpenRead = 0x01;
constexpr unsigned kOpenWrite = 0x02;
constexpr unsigned kOpenReadWrite = kOpenRead | kOpenWrite;
constexpr unsigned kOpenCreate = 0x04;    // create with plain attributes when missing
constexpr unsigned kOpenTruncate = 0x08;  // cut an existing file to length 0
constexpr unsigned kOpenAppend = 0x10;    // every write goes to the end
constexpr unsigned kOpenNew = 0x20;       // create only: fails (5) when the name exists
// Claims the existing file for this run while the handle stays open, so that no other
// run moves it meanwhile: fails with 32 (sharing violation) while another run (or a
// program locking it) holds it, and with 2 when the file left its name before the claim
// was had. The claim is a lock no other program meets unless it asks for one; it
// changes neither the file nor its name, and it ends with the handle or the process.
// Where the filesystem has no such lock the file is opened unclaimed.
constexpr unsigned kOpenClaim = 0x40;

// Opens path; a handle (>= 0), or -1 (2/3 missing, 5 read-only file opened for
// writing, a directory, a special entry written to, a name the listing would not show).
int dos_open(const char* path, unsigned flags);

// Reads up to count bytes; the count read (0 at end of file), or -1.
long dos_read(int handle, void* buffer, std::size_t count);

// Reads up to count bytes at offset from the start, the handle's position left where it
// stands; the count read (0 at end of file), or -1.
long dos_read_at(int handle, std::uint64_t offset, void* buffer, std::size_t count);

// Writes count bytes; the count written (less than count on a full disk), or -1.
long dos_write(int handle, const void* buffer, std::size_t count);

// Sets the read/write position to offset from the start; 0 or -1.
int dos_seek(int handle, std::uint64_t offset);

// Size of the open file in bytes, or -1.
long long dos_file_size(int handle);

// Copies up to count bytes from the current position of src to dst in large blocks
// (no buffer of the caller's); the count copied (less at end of file), or -1.
long long dos_copy_bytes(int src, int dst, long long count);

// What dos_clone_file did.
enum class Cloning {
    kCloned,  // dst shares every block of src, both positions at the end
    kCannot,  // the filesystem cannot share them here: nothing changed, copy instead
    kFailed,  // the error says why
};

// Makes the empty file open as dst share every block of src, where one filesystem
// holds both and can share blocks (a whole-file clone).
Cloning dos_clone_file(int src, int dst);

// Closes the handle; 0, or -1 when the host reports a failure (data not written).
int dos_close(int handle);

// A file's stamp as the layer hands it out: DOS date and time words, plus what the
// host keeps beside them (the exact modification time, the mode, the owner), which
// only the platform layer reads and the program passes through untouched.
struct FileStamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    // the host's part, restored by dos_set_stamp; empty for a stamp of words alone
    bool has_host = false;
    alignas(std::uint64_t) std::array<unsigned char, 48> host{};
};

// Reads the stamp of the open file; 0 or -1.
int dos_get_stamp(int handle, FileStamp* stamp);

// Gives the open file the stamp; a stamp from dos_get_stamp also restores the exact
// time, the permission bits and (as root) the owner. 0 or -1.
int dos_set_stamp(int handle, const FileStamp& stamp);

// Gives the open file the stamp's time alone (exact where the stamp has the host's
// part), its owner and permission bits left as they are: what an append gives the
// file it grows. 0 or -1.
int dos_set_time(int handle, const FileStamp& stamp);

// ---- 5a. identities, checked renames and deletes, temporary copies, appends ----

// A host file's identity (device and inode), opaque above this layer; known is
// false when it could not be had.
// From an open handle it also holds the file's size and change time at the opening
// (has_state), so that a delete can tell whether the file is still what was read.
struct FileId {
    bool known = false;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool has_state = false;
    std::uint64_t size = 0;
    std::int64_t change_sec = 0;
    std::int64_t change_nsec = 0;
};

// True when a and b are both known and are one host file.
inline bool same_id(const FileId& a, const FileId& b) {
    return a.known && b.known && a.dev == b.dev && a.ino == b.ino;
}

// The identity of the entry path names itself (a link is not followed); 0, or -1
// (2/3 when missing).
int dos_file_id(const char* path, FileId* id);

// The identity of the open file, with its size and change time as the opening found
// them; 0 or -1.
int dos_handle_id(int handle, FileId* id);

// Renames the regular file old_path to new_path on one host filesystem, only while
// it is still the file source (when known) and no other run holds it (as kOpenClaim):
// to a free name when replacing is nullptr, else only over the very file *replacing
// (or a name gone free). 0, or -1 with 17 across drives or filesystems, 5 when
// new_path is taken by another file (also the same file) or old_path is no longer that
// regular file, 32 while another run holds it, 2/3 missing.
int dos_move_entry(const char* old_path, const char* new_path, const FileId& source,
                   const FileId* replacing);

// Deletes the file path only while it is still the file id, and, when id has its
// state, while it still holds what it held then (same size and change time): it is
// renamed aside first and checked there, and a different or changed file is put back.
// 0, or -1 (5 read-only, special, another file under the name, or changed; 2/3 missing).
int dos_delete_file(const char* path, const FileId& id);

// Creates a fresh temporary file beside path (in the directory that would hold it),
// under a name the listing never shows (".tavi-" and a number, ending ".part"), and
// opens it for writing; a handle, or -1 (3 missing directory, 5 refused, 31 while
// another temporary file is open: one at a time). A run ended by a signal meanwhile
// removes it.
int dos_create_temporary(const char* path);

// Gives the temporary file open under handle what the host keeps beside the bytes of
// the open file source (its access control list and user extended attributes, the
// record of its attribute word among them), before its stamp and word are set. 0, or
// -1 when the destination refused one: the reason names it, the copy stays usable
// with no more access than the source gave.
int dos_copy_extended(int source, int handle);

// Sets the attribute word of the temporary file open under handle; 0 or -1.
int dos_set_temporary_attributes(int handle, unsigned attribute);

// What dos_commit_temporary did with the copy.
enum class Commit {
    kDurable,     // in place, it and its directory on stable storage
    kInPlace,     // in place, but its directory could not be synced or the replaced file
                  // could not go (the reason says which): its source must stay
    kNotInPlace,  // not in place: it stays open under its name for dos_discard_temporary
};

// Puts the temporary file open under handle in place at path once its data are on
// stable storage: under a free name when replacing is nullptr, else only over the
// very file *replacing (exchanged, checked, and exchanged back when another file has
// taken the name). Then the directory goes to stable storage and the handle is
// closed.
Commit dos_commit_temporary(int handle, const char* path, const FileId* replacing);

// Removes the temporary file open under handle and closes the handle; 0, or -1 when
// the entry could not be removed (it keeps its temporary name).
int dos_discard_temporary(int handle);

// A commit with others, in passes, so that the syncs of many small copies overlap:
// dos_stage_temporary sets each whole copy aside as it is made, then dos_sync_data
// puts the data of each on stable storage, dos_place_temporary puts each in place, and
// dos_finish_placed syncs each one's directory.

// Sets the temporary file open under handle aside to wait for a commit with others:
// its data start on their way to the disk, and it waits, open, under its temporary
// name (never shown), while further temporaries are made; a run ended by a signal
// meanwhile removes it. 0, or -1 when no more can wait here or the host keeps none
// waiting: it is then still the temporary under way, for dos_commit_temporary.
int dos_stage_temporary(int handle);

// Puts the waiting temporary open under handle, whose data are on stable storage
// (dos_sync_data), in place at path as dos_commit_temporary does, all but the sync of
// its directory: 0 in place; 1 in place, but the replaced file could not go (the
// reason says so); -1 not in place: it is the temporary under way again, for
// dos_discard_temporary. Between files only: no other temporary may be under way.
int dos_place_temporary(int handle, const char* path, const FileId* replacing);

// Puts the directory of the temporary placed under handle on stable storage (once
// for every temporary placed there before it) and closes the handle; 0, or -1 when
// the directory could not be synced.
int dos_finish_placed(int handle);

// Begins an append to the very file open under handle, named path, of the source open
// under source_handle, named source_path (-1 and nullptr: an append that moves
// nothing). First a journal beside the destination, and one beside the source in
// another directory, records both files, the destination's length and the hidden
// name the source is set aside under, and reaches stable storage; then the source is
// renamed aside within its directory, which shows it can go before any byte is
// appended. Until dos_end_append a run ended by a signal undoes the append, and a run
// killed outright leaves the journal for the next run that reaches either directory.
// One append at a time. The destination's length, or -1 with nothing changed (5 with
// the host's reason when the source cannot go).
long long dos_begin_append(int handle, const char* path, int source_handle,
                           const char* source_path);

// Ends the append begun on handle. keep (its bytes are on stable storage): the source
// set aside is deleted; when it cannot be, the append is undone and -1 is returned.
// Otherwise the destination is cut back to its old length and the source put back
// under its name. The journals go last. 0, or -1 with a reason that names whatever
// stays under a hidden name.
int dos_end_append(int handle, bool keep);

// Cuts the open file back to length; 0 or -1.
int dos_truncate(int handle, long long length);

// Puts the open file's data on stable storage; 0 or -1.
int dos_sync_data(int handle);

// 1 when path names the very file open under handle, else 0.
int dos_names_handle(const char* path, int handle);

// ---- 6. current drive and directory, system date ----------------------------

// Current drive letter ('A'..'Z'), or 0 when no mapped root holds the working directory.
char dos_current_drive();

// Writes the current directory of the current drive as "C:\WORK" (root "C:\") into
// buf; 0, or -1 when there is none or it does not fit in size bytes.
int dos_current_directory(char* buf, std::size_t size);

struct DosDate {
    int day = 1;    // 1-31
    int month = 1;  // 1-12
    int year = 1980;
    int weekday = 0;  // 0 Sunday
};

// The system date (local time).
DosDate dos_get_date();

// ---- 7. console -------------------------------------------------------------

constexpr int kKeyNone = 0x100;  // an escape sequence or a key that is no byte

// Discards type-ahead on a terminal, reads one key without echo and without Enter.
// Returns the byte (0-255) or kKeyNone. Ctrl-C ends the run with status 1; the end
// of piped input flushes the streams and ends the run with status 1. What the layer
// cached that anyone may have changed meanwhile is dropped (caches_drop).
int dos_read_key();

// Writes CP932 text to standard output / standard error in the host's character set
// (a double-byte character split between two calls is kept whole); each '\n' goes
// out as CR LF.
void dos_out(std::string_view text);
void dos_err(std::string_view text);

// The status line on the terminal of standard error. dos_status_width: the columns a
// status text may take, or 0 when standard error is no terminal (then nothing of it
// is ever written). dos_status shows a CP932 text of at most that many bytes in place
// of the previous one; dos_status_clear erases it. A message on either stream, and
// the end of the run, erase it first.
int dos_status_width();
void dos_status(std::string_view text);
void dos_status_clear();

// What is left undone if the run ends now, in CP932 ("2 of 5 listed files were not
// handled, from C:\\IN\\B.TXT on"); empty: nothing. When the end of input stops the run
// at a question, the question's line is ended and a line with this account follows;
// when a signal ends the run while standard error is a terminal, a line saying it was
// interrupted, with the account.
void dos_set_unfinished(std::string_view account);

// True when standard error is a terminal (a console): the lines meant for a person
// watching (the summary of a run) are written only then.
bool dos_err_is_terminal();

// Milliseconds from an arbitrary start that never goes back, for measuring how long
// something takes.
std::int64_t dos_ticks_ms();

// ---- 8. memory --------------------------------------------------------------

// A block of size bytes from the heap, or nullptr; dos_free gives it back (nullptr
// is ignored).
void* dos_alloc(std::size_t size);
void dos_free(void* block);

}  // namespace tavi
