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
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos.h"

namespace tavi {

struct FindPattern;
struct Resolved;  // a host's lookup of one DOS path (posix/host.h, win32/win32.h)

// ---- 1. memory ----------------------------------------------------------------------

// Block grown or shrunk to size bytes (nullptr: a new block), or nullptr when memory
// runs out (block then unchanged).
void* host_grow(void* block, std::size_t size);

// ---- 2. finding entries -------------------------------------------------------------

// What each host's listing gives dos_find_first. host_find_one: the entry a plain
// name (no wildcard, no dots) names, by one lookup. host_find_listed: the entries of
// the pattern's directory that match it (for dots, the entry of that name). Each
// fills record as dos_find_first does; 0 or -1 with the error.
int host_find_one(const char* pattern, unsigned mask, FindRecord* record);
int host_find_listed(const FindPattern& pattern, unsigned mask, FindRecord* record);

// ---- 3. names -----------------------------------------------------------------------

// The names of the drive of letter (0: the current drive) are converted by its
// setting from now on, until another drive is chosen.
void names_for_drive(char letter);

// A CP932 name to its host form by the chosen drive's setting, as text_to_host does
// for words and messages.
bool name_to_host(std::string_view dos, char* out, std::size_t size, std::size_t* len);

// ---- 4. the environment -------------------------------------------------------------

// Reads the host's environment as it stands: how many entries it holds (0 when it
// cannot be read), and in *bytes the most their code page 932 forms take together,
// each with its NUL (twice the host text and a byte). The entries stay as read until
// the next call.
std::size_t host_environment_read(std::size_t* bytes);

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

// Whether the entry r found is read-only in the DOS view (asked only when a rule needs
// it: the word may cost a read).
bool host_read_only(const Resolved& r);

// The identity of the entry r found (a link itself, not its target); 0, or -1 with the
// error.
int host_entry_id(const Resolved& r, FileId* id);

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

}  // namespace tavi
