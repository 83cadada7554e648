// The move engine: for one source file, the destination path, the conflict rules
// and questions, fresh names, and the transfer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/common.h"
#include "platform/dos.h"

namespace tavi {

// The switches the engine acts on, each as its letter's value in the switch store.
struct MoveSwitches {
    std::int16_t append = 0;       // a: add to an existing destination
    std::int16_t force = 0;        // f: take read-only files without asking
    std::int16_t interactive = 0;  // i: 1 asks before replacing, 2 also before new files
    std::int16_t rename = 0;       // r: 1 content names, 2 and 3 numbered names
    std::int16_t update = 0;       // u: pass over files that are not newer
    std::int16_t verbose = 0;      // v: 1 the source, 2 source ---> destination
    // The long words: a run that changes nothing and prints its plan, every question
    // answered with its safe choice, and a second message line that names what a
    // message is about.
    bool dry_run = false;
    bool no_questions = false;
    bool explain = false;
};

// What became of one listed file, as the summary, the plan and a strict exit status
// count it.
enum class MoveOutcome {
    kMoved,       // to a name found free
    kReplaced,    // over an existing destination
    kAppended,    // onto the end of the destination (or into a new one)
    kNumbered,    // to a fresh numbered name
    kNotNewer,    // the update rule passed it over, as asked
    kSkipped,     // an answer at a question passed it over
    kPassedOver,  // a name that does not fit or is no DOS name, no free numbered name
    kFailed,      // the transfer failed
};

// ---- per-file move --------------------------------------------------------------

// Moves one listed source file according to the destination text and the switches;
// the transfer's result, 1/2 for a skip or no, 0/-1 when the update rule passed it.
int move_one_file(const char* source, const char* destination, const MoveSwitches& switches,
                  MoveOutcome* outcome = nullptr);

// The line of a file passed over ("SOURCE: WHY.  skip..."); the run goes on.
void report_passed_over(const char* source, std::string_view why);

// Why a listed source is passed over when another process has moved, replaced or
// deleted it since it was listed.
constexpr std::string_view kSourceGone =
    "no longer there: moved, replaced or deleted since it was listed";

// Writes path, status and choice on standard error and returns the position of the
// accepted key in keys.
int ask_user(const char* path, const char* status, const char* choice, const char* keys);

// Reads keys until one of keys (a-z folded) is typed; echoes it and returns its position.
int read_choice(const char* keys);

// 1 when the source's stamp is later than the destination's, 0 equal, -1 earlier
// (a path not found or holding * or ? counts as time 0).
int compare_file_times(const char* source, const char* destination);

// True when a find first with the directory, hidden and system bits finds path
// (a directory or a file of any attributes takes the name).
bool path_exists(const char* path);

// ---- templates and directories ----------------------------------------------------

// Maps template over source_name into out (size bytes); false when the mapped
// name does not fit (out is then an empty text).
bool apply_name_template(char* out, std::size_t size, const char* templ, const char* source_name);

// Makes the directory path (usually ending in '\') and its missing parents; ends the
// run with "Can't make such directory." when the path holds *, ? or [ (explain: and a
// second line naming it). In a dry run nothing is made: the plan records it.
void make_directory(char* path, bool explain = false);

// The check make_directory makes first, on its own: ends the run with "Can't make such
// directory." when path holds *, ? or [, before anything else of the file happens.
void check_directory(const char* path, bool explain = false);

// ---- fresh names --------------------------------------------------------------

// In rename modes 2 and 3 rewrites the name part of path (size bytes) to the first
// free numbered name; path, or nullptr when every candidate is taken. Other modes
// return path unchanged.
char* make_numbered_name(char* path, std::size_t size, int rename_mode);

// Replaces the name part of path (size bytes) by a name derived from the source's
// first two lines and the date, built in name (name_size bytes). 0, or -1 when the
// source cannot be read or the name does not fit (a message is already written).
int make_content_name(char* path, std::size_t size, char* name, std::size_t name_size,
                      const char* source);

// ---- transfer -------------------------------------------------------------------

enum class CopyMode { kReplace, kAppend };

// What a move reports. The values are the numbers move_one_file hands on.
enum class MoveResult {
    kMoved = 0,              // the file now lies at the destination
    kNotMoved = -1,          // it does not, and the source is where it was
    kDestinationKept = 1,    // an existing destination was not deleted (access denied)
    kCopiedSourceKept = -2,  // a copy is in place, but the source stays beside it (it
                             // changed during the copy, could not be deleted, or the
                             // copy lacks something of it)
};

// What a copy reports.
enum class CopyResult {
    kCopied = 0,  // every byte reached the destination and the stamp was applied
    kFailed = 1,  // an append is cut back to its old length, a replacing copy never began
};

// What an append move reports. The values are the numbers move_one_file hands on.
enum class AppendResult {
    kAppended = 0,     // the bytes are on the destination and the source is gone
    kFailed = 1,       // nothing was appended (or it was cut back); the source stays
    kSourceKept = -1,  // the bytes are in, but the source could not be deleted
};

// Moves source to destination: rename on one drive, replacing an existing file,
// copy and delete across drives.
MoveResult move_file(const char* source, const char* destination);

// As move_file, for a destination found free: an entry that has appeared under its
// name since is never replaced (the move fails with a message); kMoved or kNotMoved.
MoveResult move_file_new(const char* source, const char* destination);

// As move_file, for the very file listed (when known) and only over the very file
// *replacing that the rules consented to replace (nullptr: the name was found free).
// Anything else found under either name is left alone, with a message. source_word:
// the source's attribute word as the rules left it, given to a copy without reading
// it again (nullptr: read it).
MoveResult move_listed_file(const char* source, const char* destination, const FileId& listed,
                            const FileId* replacing, const unsigned* source_word = nullptr);

// Copies source's bytes into destination (replace or append) with the final ^Z rule
// and gives it the source's stamp and attributes.
CopyResult copy_file(const char* source, const char* destination, CopyMode mode);

// An append move of the very file listed: appended onto the very file *appending
// (nullptr: the name was found free, and a fresh copy is made), then the source is
// deleted if it is still the file copied.
AppendResult append_move(const char* source, const char* destination, const FileId& listed,
                         const FileId* appending, const unsigned* source_word = nullptr);

// ---- dry run ---------------------------------------------------------------------
// A dry run changes nothing on disk. Each move it would make is recorded in a plan,
// and the engine's questions about names see the plan: the destination a planned move
// takes exists (with the word and stamp the move would give it), the source it takes
// away does not, and a directory it would make is there.

// Starts the dry run: from now on no move, directory or attribute word is made.
void plan_begin();
bool planning();

// What the plan says of a path.
enum class Planned {
    kThere,   // a planned move or directory puts an entry there
    kGone,    // a planned move takes it away
    kSilent,  // the plan says nothing (or there is no dry run): ask the disk
};

// What the plan says of path; when there, its word and stamp (date above time).
// Directories that hold a planned entry are there.
Planned plan_state(const char* path, unsigned* attribute, std::uint32_t* stamp);

// Records the directory path (a final '\' allowed) as made.
void plan_directory(const char* path);

// Records the move of source to destination, which then holds word and stamp.
void plan_move(const char* source, const char* destination, unsigned word, std::uint32_t stamp);

// One spelling of a path: its drive, then each component after a '\' in capitals,
// "." and ".." resolved, as the plan and the group compare paths.
constexpr std::size_t kPathKeySize = 2 * kPathSize + 8;
using PathKey = std::array<char, kPathKeySize>;

// The one spelling of path; false when it has none (no current drive for it).
bool path_key(const char* path, PathKey* key);

// True when a and b are one spelling of one path once the current drive and
// directory, "." and "..", separators and ASCII case are taken into account.
bool plan_same_path(const char* a, const char* b);

// ---- copies committed as a group -------------------------------------------------
// The copies of a run's moves across filesystems are made durable together: each is
// made whole under its temporary name and waits; then every waiting copy's data are
// synced, each is put in place, each directory is synced once, and only then is each
// source deleted, still only while it is the file copied. The group is committed
// before a question, before the run ends or stops, when it is full, and before a
// later file asks about a name the group will make or delete, so that the run's
// answers and names are those of a run that commits each copy at once.

// From now on a whole copy of a move may wait in the group (never in a dry run).
void group_open();

// The file now moved counts its outcome at *outcome (nullptr: its copy never waits),
// which a waiting copy that then fails sets to kFailed; may_wait false: nothing of it
// must be put back if it fails (no word was cleared for it).
void group_file(MoveOutcome* outcome, bool may_wait);

// For the transfer, before a copy's temporary is made: the group is committed first
// when the copy of bytes will not wait or does not fit, so that it goes in after
// those before it, as their names were chosen.
void group_make_room(long long bytes);

// For the transfer: lets the whole copy of source open under out (source open under
// in, copied as it was then) wait in the group, to go to destination over nothing
// but *replacing (nullptr: a name found free); true when it waits (in and out are
// then the group's), false when it is to be committed now.
bool group_wait(const char* source, const char* destination, int in, int out, const FileId& copied,
                const FileId* replacing, long long bytes);

// Commits every copy that waits, in passes, and deletes their sources; each that fails
// is said as its own commit would say it, and counted failed.
void group_commit();

// Commits the group first when path names, or lies under, a name that a waiting
// copy will take or whose source it will delete (an existence question about path).
void group_touch(const char* path);

// Commits the group first when a waiting copy will take or free a name in the
// directory path (a search through the names there).
void group_touch_listing(const char* directory);

// How many copies wait.
int group_waiting();

// then runs after each commit of the group (nullptr: nothing), so that what a run
// ended now would leave undone can be said again.
void group_when_committed(void (*then)());

// For the group: the lines and the checked delete of a transfer. "Can't VERB SOURCE
// to DESTINATION: REASON" with the layer's reason for the last failed service; a
// temporary copy removed (a line when it cannot be); the source deleted only while
// it is still the file copied, false with a line when it stays.
void report_transfer_failure(std::string_view verb, const char* source, const char* destination);
void discard_copy(int handle, const char* destination);
bool delete_copied_source(const char* source, const char* destination, const FileId& copied);

// ---- progress of a long copy ------------------------------------------------------

// The file now moved is the n-th of count listed files (shown with the progress).
void progress_file(int n, int count);

// Watches one copy of total bytes from source (its DOS path, kept until
// progress_end) when standard error is a terminal; shows nothing yet.
void progress_begin(const char* source, long long total);

// How many of the left bytes the copy may move before its next progress_advance:
// all of them while nothing is watched, so an unwatched copy goes in one piece.
long long progress_slice(long long left);

// Counts bytes copied; once the copy has run about a second, rewrites the status line
// (name, bytes done and total, rate) a few times a second.
void progress_advance(long long bytes);

// Erases the status line if it was shown and stops watching.
void progress_end();

}  // namespace tavi
