// The host primitives: what each host gives the shared part of the platform layer.
// The DOS rules (which entries a listing shows, what may be replaced or deleted, how a
// temporary copy is committed, how the drive map and the environment are read) belong
// to the shared part, written once over these; a host only turns its own calls into
// answers (raw entries, identities, success or the host's reason) for the shared part
// to judge. A host file that decides a DOS rule is a rule to move up behind a
// primitive declared here.
//
//   1. memory
//   2. finding entries
//   3. names
//   4. the environment
//   5. files: what the file rules ask of an entry a lookup found, and the temporary copy
//   6. listing a directory
//   7. drive roots and the working directory
//   8. temporary copies waiting for a commit with others
//   9. caches
//  10. walking a DOS path
//  11. the attribute word
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/caches.h"
#include "platform/dos.h"

namespace tavi {

struct FindPattern;
struct Resolved;  // a host's lookup of one DOS path (posix/host.h, win32/win32.h)

// ---- 1. memory ----------------------------------------------------------------------

// Block grown or shrunk to size bytes (nullptr: a new block), or nullptr when memory
// runs out (block then unchanged).
void* host_grow(void* block, std::size_t size);

// ---- 2. finding entries -------------------------------------------------------------

// Find first asks the host through the listing primitives of section 4.

// ---- 3. names -----------------------------------------------------------------------

// How a drive's host names are written: as the locale's character set says (when the
// drive names none), or always in UTF-8, or always as code page 932 bytes.
enum class NameSet { kLocale, kUtf8, kCp932 };

// Names are converted by this setting from now on (a drive's, names_for_drive).
void charset_select(NameSet set);

// A CP932 name to its host form by the chosen drive's setting, as text_to_host does
// for words and messages.
bool name_to_host(std::string_view dos, char* out, std::size_t size, std::size_t* len);

// ---- 4. the environment -------------------------------------------------------------

// Reads the host's environment as it stands: in *count how many entries it holds, and
// in *bytes the most their code page 932 forms take together, each with its NUL (twice
// the host text and a byte); false when it cannot be read. The entries stay as read
// until the next call.
bool host_environment_read(std::size_t* count, std::size_t* bytes);

// Where host_environment_piece leaves *at after an entry's last piece.
constexpr std::size_t kEndOfEntry = SIZE_MAX;

// A piece of entry index of what host_environment_read read: from *at (0: the entry's
// start) up to the next cut (an ASCII character) or the entry's end, in code page 932
// in out (NUL-terminated, *len bytes). 1, 0 when the piece has no code page 932 form
// or does not fit, -1 when *at is kEndOfEntry; *at moves past the piece and its cut,
// to kEndOfEntry when no cut followed.
int host_environment_piece(std::size_t index, char cut, std::size_t* at, char* out,
                           std::size_t size, std::size_t* len);

// ---- 5. files -----------------------------------------------------------------------

// What a lookup found under a DOS path that costs the host nothing more to tell, for the
// file rules (file_rules.cc) to judge. name: the final component as the caller wrote it
// (CP932, a final '.' dropped), empty when it has no host form.
struct EntryFacts {
    bool found = false;      // an entry holds the name
    bool whole_dir = false;  // the path names a directory with no name of its own
    bool wildcard = false;   // the final component holds '*' or '?'
    bool directory = false;
    bool special = false;  // neither a regular file nor a directory (a link, FIFO, device)
    std::string_view name;
};
EntryFacts host_facts(const Resolved& r);

// The identity of the entry r found (a link itself, not its target); 0, or -1 with the
// error.
int host_entry_id(const Resolved& r, FileId* id);

// One entry, looked up and held by the host until its next call here: 0 and *entry (the
// entry itself may be missing), or -1 with 3 for a missing directory, 15 for an
// unmapped drive.
int host_look_up(const char* path, const Resolved** entry);

// The identity of the entry r found with its size and change time as the lookup saw
// them (has_state where the host keeps a change time); 0, or -1 with the error.
int host_entry_state(const Resolved& r, FileId* id);

// Opens the entry r looked for with the flags of dos_open, made exclusively when it
// was not found: a handle, or -1 with the error. The rules have let it.
int host_open(const Resolved& r, unsigned flags);

// Makes the directory where r looked; 0 or -1. The rules have let it.
int host_make_directory(const Resolved& r);

// Deletes the entry r found; with checked (its identity as looked up), only while it
// is still that file holding as much (set aside and checked there, or deleted through
// a handle that shows it): a different file stays. 0 or -1.
int host_delete_entry(const Resolved& r, const FileId* checked);

// The two entries of a rename, looked up and held by the host until its next call
// here: 0 and *from, *to, or -1 with 17 across drives or host filesystems, 2/3 missing,
// 5 for a drive's root.
int host_look_up_pair(const char* old_path, const char* new_path, const Resolved** from,
                      const Resolved** to);

// How the pair looked up last is renamed, as the rules decided: onto a free name (never
// over anything), over the entry found there, and the same with the source claimed
// (kOpenClaim) first, over the very file *replacing only (checked again in the
// directory's turn; a name gone free meanwhile is taken as free).
enum class Rename { kToFreeName, kOverFound, kClaimedToFreeName, kClaimedOverConsented };
int host_rename_pair(Rename how, const FileId* replacing);

// What a path leads to, for dos_same_file: kFound with its identity (a link followed to
// its file, a dangling link itself), kMissing when nothing is there, kInDoubt when the
// host could not tell, kNotLookedUp when the path could not be looked up (the error
// says why).
enum class Presence { kFound, kMissing, kInDoubt, kNotLookedUp };
Presence host_path_identity(const char* path, FileId* id);

// The temporary copy: made beside path and opened for writing (a handle, or -1 with the
// error); its data and then its directory put on stable storage (0 or -1 with the
// error). Which handle is the temporary copy is the shared part's to know.
int host_create_temporary(const char* path);
int host_sync_data(int handle);
int host_sync_directory(int handle);

// Puts the temporary copy open under handle in place at path: under a free name when
// replacing is nullptr, else only over the very file *replacing, judged with the file
// rules. kPlaced, kPlacedLeaving (in place, but the replaced file stays under the
// temporary name: the reason says so) or kNotPlaced (the copy keeps its temporary name).
enum class Placement { kPlaced, kPlacedLeaving, kNotPlaced };
Placement host_place_temporary(int handle, const char* path, const FileId* replacing);

// Closes the temporary copy put in place (its name now the destination's).
void host_close_placed(int handle);

// Removes the temporary copy open under handle and closes the handle; 0, or -1 when the
// entry could not be removed (it keeps its temporary name).
int host_discard_temporary(int handle);

// ---- 6. listing a directory ---------------------------------------------------------

// What a host entry is to the view: a regular file, a directory, or anything else (a
// link, a device, a FIFO, an entry gone since its directory was read), which holds
// its name but is no file of the view.
enum class EntryKind { kFile, kDirectory, kOther };

// One entry as its host lists it, before the shared part judges it: the CP932 form of
// its host name and, once examined, its kind and, for a file or a directory, the
// attribute word the host keeps, the DOS date and time words of its modification time
// and its size (clamped to 0xFFFFFFFF). host_index is the host's own, to find the
// entry again.
struct RawEntry {
    EntryNameText name;
    EntryKind kind;
    unsigned attribute;
    std::uint16_t date;
    std::uint16_t time;
    std::uint32_t size;
    std::size_t host_index;
};

// Finds the directory dir_part names (a find first's directory part: "" or "X:" for
// the current directory) for the calls below: 0 and whether it lies below its drive's
// root, or -1 with the error set (3 when it is no directory of the view).
int host_open_directory(std::string_view dir_part, bool* below_root);

// The raw entry of the directory found itself (for "." and ".."), its name empty.
void host_directory_entry(RawEntry* self);

// How the shared part chooses the entries of a listing, by name alone, before any is
// examined: wanted admits a CP932 name as it is read (a host name without a CP932
// form is never offered); choose then reorders the names read (only name is set) so
// that the entries to examine come first, and says how many.
struct ListChoice {
    bool (*wanted)(std::string_view name, const void* context) = nullptr;
    std::size_t (*choose)(RawEntry* entries, std::size_t count, const void* context) = nullptr;
    const void* context = nullptr;
};

// The entries chosen, each examined. The host's until its next listing.
struct RawListing {
    const RawEntry* entries = nullptr;
    std::size_t count = 0;
};

// Lists the directory found as choice says: 0, or -1 with the error set. A directory
// that cannot be read whole, or an entry chosen that cannot be examined, fails the
// listing as a whole.
int host_list_directory(const ListChoice& choice, RawListing* out);

// What holds a DOS path's final name on the host: nothing; an entry of the directory's
// listing, of any kind; an entry the host reaches under the name that the listing does
// not hold (a short alias, a spelling the filesystem folds onto another name); or none
// known, the path's directory not reached.
enum class NameHolder { kNothing, kEntry, kUnlisted, kUnknown };
NameHolder host_name_holder(const char* path);

// The entry a DOS path names, found as the walk finds every name (the DOS entry of the
// name): 1 with *entry, its name the CP932 form of the host name found; 0 when no
// entry holds the name or the path names a directory of its own; -1 with the error
// set when the path's directory cannot be reached.
int host_look_up_entry(const char* path, RawEntry* entry);

// ---- 7. drive roots and the working directory -------------------------------------

// The host keeps the drives' roots in its own form, in two tables (0 and 1): a new map
// is built in the table not in use (drive_table() names the other), which then takes
// over, so that a map that does not read leaves the old one standing.

// Before a map is read: the host's character set is read anew (what it learnt of
// directories by their names is dropped after, by caches_drop).
void host_drives_changing();

// What host_take_root found for a directory.
enum class RootFound { kDirectory, kNoDirectory, kTooLong };

// Makes dir, a directory as a drive map writes it, the root of letter in table: the
// host's own full form of it (links resolved), when it names a directory.
RootFound host_take_root(std::size_t table, char letter, std::string_view dir);

// What a letter is when no map is given: a drive of the host's own (its root made the
// letter's in table), no drive, or not known, the host's drives not read (the error
// set: the map then fails and the old one stands).
enum class HostDrive { kDrive, kNoDrive, kUnknown };
HostDrive host_default_root(std::size_t table, char letter);

// The root of letter in table for a message (a character without a code page 932
// form as '?').
void host_root_shown(std::size_t table, char letter, char* out, std::size_t size);

// Reads the host's working directory for the three below; false when it has none.
bool host_read_working_directory();

// When the root of letter in table is the working directory or lies above it: the
// root's length in the host's units, so that the longest can win; -1 otherwise.
long host_root_holds_working_directory(std::size_t table, char letter);

// The next name of the working directory from *at on (at first a root's length as
// above) in code page 932 in out (NUL-terminated, *len bytes): 1, 0 when it has no
// code page 932 form or does not fit, -1 when no name is left. *at moves past it.
int host_working_directory_name(std::size_t* at, char* out, std::size_t size, std::size_t* len);

// The identity of the working directory, as dos_file_id gives one; false when it
// cannot be had.
bool host_working_directory_id(FileId* id);

// ---- 8. temporary copies waiting for a commit with others --------------------------

// Sets the temporary copy under way (open under handle) aside: it stays open under its
// name (which a run ended by a signal removes while it holds the copy), and another
// temporary copy may be made. 0, or -1 when the host keeps none aside (it stays the
// copy under way).
int host_stage_temporary(int handle);

// Starts the data of the file open under handle on their way to the disk, without
// waiting for them (a later host_sync_data waits); nothing where the host cannot.
void host_start_writeback(int handle);

// Makes the copy set aside under handle the temporary copy under way again (none may
// be under way), for the primitives of section 5; 0 or -1.
int host_resume_temporary(int handle);

// ---- 9. caches ----------------------------------------------------------------------

// Drops the host's cache for why, as caches_drop (caches.cc) asks by the table of
// caches.h (dir: the directory changed, or nullptr for any); nothing for a cache the
// host does not keep.
void host_cache_drop(Cache cache, Drop why, const FileId* dir);

// ---- 10. walking a DOS path -----------------------------------------------------

// The walk itself (resolve_path, walk.cc) is the shared part's: it splits the path,
// judges each component, applies the DOS entry rule and decides every failure. It
// asks the host only to stand in a directory and to look one name up there; r is the
// host's own record of where the walk stands, which the host's services read after.

// Starts a walk on drive (mapped; its names already chosen): at its root, or, when
// from_root is false, at the drive's current directory. 1 when the walk stands there,
// 0 when the host keeps no current directory of its own (the walk then goes from the
// root through the DOS current directory's names), -1 with the error set.
int host_walk_start(Resolved* r, char drive, bool from_root);

// Starts the walk in the directory held for the run under dir (a DOS path up to its
// final separator, as host_walk_hold kept it): false when none is held there.
bool host_walk_held(std::string_view dir, Resolved* r);

// Keeps the directory the walk stands in (the one its final name was looked up in)
// under the DOS text dir, so that a later walk through it may start there.
void host_walk_hold(std::string_view dir, const Resolved& r);

// Makes sure the directory the walk stands in was examined, so that its own failure
// is told before anything found in it: 0, or -1 with the error set.
int host_walk_settle(Resolved* r);

// Steps to the parent of the directory the walk stands in, never above the drive's
// root: 0, or -1 with the error set.
int host_walk_up(Resolved* r);

// What looking one name up in the directory the walk stands in found: its DOS entry
// (the first host name in byte order equal to it ignoring ASCII case, as the
// directory's listing holds it), no entry, a name the view cannot hold (no form on the
// host: nothing there can be its entry), the held directory the walk started in gone
// (removed: whatever stands at its path is another, found by a walk from the start),
// or a failure to examine the entry, or the directory it is in (the error set).
enum class Looked { kEntry, kMissing, kOutsideView, kHeldGone, kFailed, kDirectoryFailed };

// Looks name up in the directory the walk stands in, and leaves the walk at that name
// (the host name found, or the name as given); in_view false for a name judged outside
// the view, which is looked for nowhere. last: the path's final component.
Looked host_walk_look_up(Resolved* r, std::string_view name, bool in_view, bool last);

// Whether the host's own lookup reaches an entry under the name the walk was left at
// that the listing does not hold (a short alias of a long name, a spelling the
// filesystem folds onto another name). Costs at most one host lookup.
bool host_walk_reaches(Resolved* r);

// Goes back from the name the walk was left at to the directory it was looked up in.
void host_walk_back(Resolved* r);

// Steps into the entry just found, a directory (links followed): 0, or -1 with the
// error set (3 when it is no directory).
int host_walk_enter(Resolved* r);

// How a walk ends at its final component: at the entry found, at a free name, at a
// name the view cannot hold, or at a wildcard pattern (the name as given).
enum class WalkEnd { kFound, kMissing, kOutsideView, kWildcard };

// Records how the walk ended at the final component name (a final '.' dropped);
// must_be_dir: the path ended in a separator.
void host_walk_finish(Resolved* r, std::string_view name, WalkEnd end, bool must_be_dir);

// True when the entry found leads to a directory (links followed).
bool host_walk_leads_to_directory(const Resolved& r);

// Records that the path names the directory the walk stands in, with no name of its
// own: 0, or -1 with the error set.
int host_walk_whole_directory(Resolved* r);

// A record for a walk the shared part makes of its own (dos_is_unlisted): the host's,
// the same one for every asking.
Resolved* host_walk_record();

// Whether the directory dir_part names (a DOS directory part, "" for the current
// directory) holds a host entry under name as typed (its host form, or its bytes as
// they stand when it has none), whether or not the view can show it.
bool host_directory_holds(std::string_view dir_part, std::string_view name);

// ---- 11. the attribute word -------------------------------------------------------

// The attribute word of the entry r found (asked only when needed: it may cost a
// read), converted as word.cc converts what the host keeps.
unsigned host_word(const Resolved& r);

// Whether the entry r found is read-only in the DOS view (word.cc, by host_word).
bool host_read_only(const Resolved& r);

// What the host keeps of the entry r found besides its word that a state puts back
// (the permission bits and the file they belong to), into state->host: true, or false
// where the host keeps nothing besides.
bool host_word_state(const Resolved& r, AttributeState* state);

// Sets the word of the entry r found, as the rules have let it, and with state the
// host's part of it as well, where r is still the file the state was read from.
// 0 or -1 with the error.
int host_set_word(const Resolved& r, unsigned word, const AttributeState* state);

}  // namespace tavi
