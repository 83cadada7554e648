// What the platform files of every host share, never seen above src/platform: the
// error state, the 8.3 rule and the DOS wildcard match, the attribute word's
// conversion, the Samba attribute record.
// Nothing here asks the host; what the hosts give it is in primitives.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos.h"
#include "platform/primitives.h"

namespace tavi {

// ---- errors -------------------------------------------------------------------

// DOS codes the layer uses beyond common.h.
constexpr int kDosGeneralFailure = 31;
constexpr int kDosDiskFull = 39;

// Records a failure with a reason text.
void set_dos_error(int code, const char* reason);

// The same, for a service that fails: returns -1.
int dos_fail(int code, const char* reason);

// What a failure on the host is to the DOS view, in names both hosts share: a host
// maps each of its own errors (errno, GetLastError) onto one, and only the shared
// part gives it its DOS code (errors.cc), so that no host file names a DOS code.
enum class HostError {
    kMissing,      // no such entry
    kNoPath,       // no such directory, or a path the host cannot take
    kDenied,       // refused: the entry cannot be changed so, or is not the one expected
    kNoDrive,      // no such drive
    kCrossDevice,  // not on the same drive or filesystem
    kHeld,         // another program holds the file
    kFull,         // no room left on the disk
    kOther,        // anything else
};

// The DOS code of a host failure.
int dos_code_of(HostError error);

// Records a host failure with a reason text; host_fail does the same and returns -1.
void set_host_failure(HostError error, const char* reason);
int host_fail(HostError error, const char* reason);

// ---- names --------------------------------------------------------------------

// True when name has the 8.3 form the listing shows (Shift_JIS aware).
bool is_dos_name(std::string_view name);
// Whether name is a DOS device name (CON, NUL, COM1, CLOCK$, ... with any extension).
bool is_device_name(std::string_view name);

// True when name holds '*' or '?'.
bool has_wildcard(std::string_view name);

// Compares the NUL-terminated CP932 text a with b ignoring ASCII case (the second
// byte of a double-byte character keeps its case); <0, 0 or >0.
int compare_folded(const char* a, std::string_view b);

// The 11-byte blank-padded form of a name or pattern as DOS compares them: 8 bytes
// of base name, 3 of extension, no dot.
constexpr std::size_t kFcbNameSize = kBaseNameLength + kExtensionLength;
using FcbName = std::array<char, kFcbNameSize>;

// The blank-padded form of name ('*' fills the rest of its part with '?', letters
// upper-cased); false when a part is too long.
bool to_fcb(std::string_view name, FcbName* fcb);

// True when name matches the pattern's blank-padded form.
bool fcb_match(const FcbName& pattern, std::string_view name);

// The order that puts the DOS entry of a name first: by the CP932 names ignoring ASCII
// case, then by their bytes. Of names equal ignoring ASCII case the first in byte
// order is the DOS entry; the others are hidden, as long names are.
bool dos_entry_before(const char* a, const char* b);

// ---- the file rules ----------------------------------------------------------------

// The reasons the file rules give, the same on every host.
constexpr const char* kNotFound = "File not found";
// No consent: a rename onto a name some entry holds.
constexpr const char* kNameInUse = "The name is taken by another file";
// The caller consented to a free name, or to replacing one file, and the name holds
// another.
constexpr const char* kNameTaken = "Another file has taken the name meanwhile";
constexpr const char* kNotListed = "The file under that name is no longer the one listed";
constexpr const char* kHeld = "Another run is moving the file, or a program holds it locked";
constexpr const char* kNotTemporary = "Not a temporary copy";

// Which handle is the temporary copy under way (-1: none), as temporary.cc keeps it;
// the copies set aside to wait (waiting.cc) are not under way.
bool temporary_is_live(int handle);
void temporary_set_live(int handle);

// Makes the copy set aside under handle, not yet in place, the copy under way again,
// for its removal; false when handle is no such copy.
bool resume_waiting(int handle);

// A name the layer makes (a file, a directory, a renamed entry) where r looked: one its
// own listing shows, an 8.3 name and no device name. 0, or -1 with error 5.
int may_make(const Resolved& r);

// Whether the entry r found may be replaced by another file: not a directory, not a
// special entry, not read-only. 0, or -1 with error 5.
int may_replace(const Resolved& r);

// Whether the word of the entry r looked for may be set: 0, or -1 with error 2 when
// missing and 5 for a drive's root or a special entry.
int may_set_word(const Resolved& r);

// Whether the entry r looked for may be deleted: 0, or -1 with error 2 when missing
// and 5 for a directory, a special entry or a read-only file.
int may_delete(const Resolved& r);

// Whether the entry from looked for may be renamed: 0, or -1 with error 2 when missing
// and 5 for a drive's root.
int may_rename(const Resolved& from);

// Whether a file may be opened where r looked with the flags of dos_open: 0, or -1 with
// 2 for a missing name not to be made, 5 for a directory, a name taken under kOpenNew,
// a special entry or a read-only file to write, a name that may not be made.
int may_open(const Resolved& r, unsigned flags);

// True when the flags of dos_open write (or make) the file.
constexpr bool open_writes(unsigned flags) {
    return (flags & (kOpenWrite | kOpenCreate | kOpenNew | kOpenTruncate | kOpenAppend)) != 0;
}

// Whether a file may go to the name to under the consent of replacing (nullptr: a free
// name only): 0 and *over false when the name is free and may be made, *over true when
// it holds the very file *replacing and that may be replaced; else -1 with error 5 (the
// name holds another file, or the file itself when source is given).
int may_place(const Resolved& to, const FileId* replacing, const FileId* source, bool* over);

// ---- walking a path ---------------------------------------------------------------

// True when path starts with a drive letter and a colon ("C:").
bool has_drive_letter(std::string_view path);

// One component of a DOS path: [at, at + size) of the text, split under the Shift_JIS
// rule (a second byte 0x5C is part of its character, not a separator).
struct PathComponent {
    std::size_t at = 0;
    std::size_t size = 0;
    bool last = false;
    bool trailing_separator = false;
};

// The next component of text from *pos on (runs of separators skipped); false when
// none is left. *pos moves past it.
bool next_component(std::string_view text, std::size_t* pos, PathComponent* c);

// True for a name of dots alone ("", ".", "..", "...").
bool only_dots(std::string_view name);

// What one component of a DOS path is to a walk that resolves it: the directory it is
// in ("."), its parent (".."), no name at all (dots alone once a final dot is
// dropped, or longer than any host name), a wildcard, a name to look up, or a name
// the view cannot hold (no 8.3 name), which no entry is and under which nothing is
// made.
enum class Step { kHere, kUp, kNoName, kWildcard, kName, kOutsideView };
constexpr std::size_t kLongestComponent = 255;

// Judges the component *name; but for kHere, kUp and kNoName, *name loses a final dot
// (DOS reads "README." as "README").
Step judge_step(std::string_view* name);

// The final component of path when it is a name the view can hold (no wildcard, not
// of dots alone, a final dot dropped): true with *last and *name, its DOS form.
bool final_name_in_view(std::string_view path, PathComponent* last, std::string_view* name);

// Walks dos_path to its final component over the host's primitives (primitives.h,
// section 10), every name found as its DOS entry: 0 when the directory that holds the
// final component exists (the final entry itself may be missing), or -1 with the
// error set (3 for a missing directory, a wildcard in a directory part or a
// directory's name that is not the DOS entry of it, 15 for an unmapped drive).
int resolve_path(std::string_view dos_path, Resolved* r);

// ---- memory -----------------------------------------------------------------------

// Makes room for at least need items in *items, doubling and never below least; false
// when memory runs out, leaving the array as it was.
template <typename T>
bool reserve_items(T** items, std::size_t* cap, std::size_t need, std::size_t least) {
    if (need <= *cap) return true;
    std::size_t room = *cap * 2;
    if (room < need) room = need;
    if (room < least) room = least;
    auto* grown = static_cast<T*>(host_grow(*items, room * sizeof(T)));
    if (grown == nullptr) return false;
    *items = grown;
    *cap = room;
    return true;
}

// ---- the search pool ---------------------------------------------------------------

// One entry a search listed, as find first and find next hand it out.
struct SearchEntry {
    std::uint8_t attribute;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    EntryNameText name;
};

// One search: the entries listed and the next to hand out.
struct Search {
    bool used = false;
    std::uint32_t serial = 0;
    SearchEntry* entries = nullptr;
    std::size_t count = 0;
    std::size_t cap = 0;
    std::size_t next = 0;
};

// An empty search state from the pool (the one abandoned longest ago when every slot
// is in use) and its index.
Search* search_take(int* index);

// Gives the state back to the pool.
void search_release(Search* s);

// Adds an entry; false when memory runs out.
bool search_add(Search* s, const SearchEntry& e);

// Sorts the entries from the first-th on by name, in byte order.
void search_sort_from(Search* s, std::size_t first);

// Copies the entry into the find record.
void fill_record(const SearchEntry& e, FindRecord* record);

// Hands out the search's first entry in record, and keeps the search (at index) for
// find next while more remain; s holds at least one entry.
void search_hand_out(Search* s, int index, FindRecord* record);

// A find first that dos_find_first (search.cc) hands to the listing once it has
// judged the pattern: its directory part, its last component ("." or ".." when dots)
// and that component's blank-padded form.
struct FindPattern {
    std::string_view dir_part;
    std::string_view last;
    FcbName fcb;
    bool dots;
    NameTest test;  // asked of each DOS entry's name before it is examined
};

// Find first of a plain name (no wildcard, no dots), by one lookup (listing.cc): the
// record filled as dos_find_first fills it; 0 or -1 with the error.
int find_one(const char* pattern, unsigned mask, FindRecord* record);

// Find first of a pattern: the DOS entries of its directory that match it and the
// mask admits, with "." and ".." below a drive's root (for dots, the entry of that
// name); 0 or -1 with the error.
int find_listed(const FindPattern& pattern, unsigned mask, FindRecord* record);

// Ends a find first over s: error 2 with none_reason when it listed nothing, else its
// first entry handed out as search_hand_out does; 0 or -1.
int search_finish(Search* s, int index, FindRecord* record, const char* none_reason);

// For dos_exists: 1 or 0 for a name only a search can judge (empty, "." or "..", or
// holding a wildcard), found by a find first that admits every kind of entry; -1 for
// a plain name, which the host looks up itself.
int exists_by_search(const char* path);

// ---- date and time words -------------------------------------------------------

// A local calendar time as the host's clock gives it; known is false when the host
// could not convert it.
struct CalendarTime {
    bool known = false;
    int year = 1980;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;  // 0-60
};

// The DOS date and time words of t, clamped to the years DOS can write (1980-2107).
void dos_words_from_calendar(const CalendarTime& t, std::uint16_t* date, std::uint16_t* time);

// ---- the environment -----------------------------------------------------------

// Takes the program's copy of the environment in code page 932 (start-up); until then,
// and when memory runs out or the host's environment cannot be read, the host's
// environment as it stands is read for each lookup.
void environment_copy();

// ---- the drive map --------------------------------------------------------------

// A drive map directory that ends in a name setting (":utf8", ":utf-8", ":cp932",
// ":sjis", ":shift_jis", case ignored): true, *path the directory before it and *set
// the setting. False when it ends in none. The host takes the setting only when the
// whole text names no directory, so that every map that worked before means the same.
bool split_name_set(std::string_view dir, std::string_view* path, NameSet* set);

// One entry of a drive map text: the drive letter (upper case), the host directory as
// written, and the whole entry (for messages).
struct DriveMapEntry {
    char letter = 0;
    std::string_view dir;
    std::string_view text;
};

// Takes the next entry of a TAVI_DRIVES text off the front of *map (empty entries are
// passed over): 1 and *out, 0 at the end, or -1 with the message (error 15) for a
// malformed entry or a letter given twice (*seen holds a bit per letter so far).
int next_drive_entry(std::string_view* map, std::uint32_t* seen, DriveMapEntry* out);

// The table of drive roots in use (0 or 1), as the host keeps them (host_take_root).
std::size_t drive_table();

// True when letter ('A'..'Z', either case) is a drive of this run.
bool drive_mapped(char letter);

// The names of the drive of letter (0: the current drive) are converted by its
// setting from now on, until another drive is chosen.
void names_for_drive(char letter);

// Records error 15 with a message about the drive map's entry.
void drive_map_message(std::string_view what, std::string_view entry);
// A TAVI_DRIVES text as this host's users write one, for the message above.
extern const char* const kDriveMapExample;

// ---- the current drive and directory -------------------------------------------

// Finds the current drive (the drive whose root holds the host's working directory,
// the longest root winning) and its current directory (the DOS form of the working
// directory below that root, when it has one that leads back to it).
void find_current_directory();

// True when the current drive has a current directory.
bool has_current_directory();

// ---- character sets -------------------------------------------------------------

// True when text holds no byte above 0x7F.
constexpr bool is_ascii_text(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The host's part: true when names, words and streams are converted.
bool charset_converts();

// The host's part: CP932 text to the host's set in out (NUL-terminated, *len bytes);
// false when a character has no host form or it does not fit. Without conversion a
// plain copy.
bool text_to_host(std::string_view dos, char* out, std::size_t size, std::size_t* len);

// False once dos_change_nothing was called: the layer's own repairs wait.
bool layer_may_change();

// The host's part: from now on every host service that would change anything on disk
// fails (EROFS, or the host's like), whoever asks.
void host_forbid_changes();

// ---- streams --------------------------------------------------------------------

// What a control character looks like in the host text a terminal receives: UTF-8
// (also assumed for the C and POSIX locales, whose bytes pass unchanged), Shift_JIS
// (whose second bytes reach into 0x80-0x9F, so there is no C1 range), or another set.
enum class TerminalForm { kUtf8, kShiftJis, kOther };

// The host's part: the form of the text its terminals get.
TerminalForm host_terminal_form();

// Host text made safe for a terminal, as ls shows names there: each C0 control byte
// and DEL becomes '?', and in UTF-8 each C1 control character (U+0080 to U+009F) one
// '?'; tab, line feed, carriage return and bell, the program's own layout, stay.
// Writes at most in.size() bytes to out; returns how many.
std::size_t terminal_safe(std::string_view in, TerminalForm form, char* out);

// Passes CP932 text for stream 1 or 2 to emit in the host's set; a lead byte that
// ends text waits for the next call. stream_end gives a waiting byte up.
void stream_to_host(int stream, std::string_view text, void (*emit)(std::string_view));
void stream_end(int stream, void (*emit)(std::string_view));

// Writes out what standard output holds, then a line standard error has not ended yet.
void streams_flush();

// Gives up the bytes waiting on both streams and writes out standard output.
void streams_end();

// Shows the line a question left on standard error again, on a fresh line.
void streams_show_err_line();

// True while standard error holds a line not yet ended (a question waiting for its
// key). Safe to call from a signal handler.
bool streams_err_line_open();

// At the end of input at a question: ends the question's line and says what was left
// undone (dos_set_unfinished), on standard error.
void streams_report_end_of_input();

// The line a signal ending the run writes on a terminal (host bytes, CR LF), made
// beforehand; empty when there is nothing to say or standard error is no terminal.
// Safe to write from a signal handler.
std::string_view streams_signal_line();

// The host's part: writes size bytes on stream 1 or 2, all of them unless the stream
// is closed or full (the text is then lost, and the run goes on).
void host_write_stream(int stream, const char* data, std::size_t size);

// The host's part: true when stream 0, 1 or 2 is a terminal. The host asks once per
// stream and keeps the answer (a run's streams do not change under it), so callers
// ask it each time and keep no answer of their own.
bool host_stream_is_terminal(int stream);

// The host's part: runs fn when the run ends by dos_exit or a return from main;
// false when it cannot be arranged.
bool host_at_exit(void (*fn)());

// ---- keys and the console -------------------------------------------------------

constexpr int kNoKeyByte = -1;  // nothing came in time
constexpr int kEndOfKeys = -2;  // end of input

// One key: a byte (0-255), or kKeyNone for an escape sequence taken whole; the end of
// input ends the run with status 1, Ctrl-C as a byte aborts it. tty: the keys come
// from a terminal in raw mode.
int read_one_key(bool tty);

// The host's part: one byte of input, waiting at most wait_ms on a terminal (-1: for
// ever); kNoKeyByte when nothing came in time, kEndOfKeys at the end of input.
int host_key_byte(bool tty, int wait_ms);

// The host's part: puts the terminal back as the run found it (safe in a signal
// handler).
void console_restore();

// ---- the attribute word ---------------------------------------------------------
// A host keeps an entry's attributes in facts of its own: an NT attribute word
// (Windows, ntfs-3g, an SMB server), a FAT entry's byte, the Samba record, permission
// bits. These turn them into the DOS word and back (word.cc), once for both hosts:
// no host file names a bit of the word.

// What a host knows of an entry for its word: its kind, the word its store keeps
// (when kept: a FAT byte, the record's word or an NT word, whose DOS bits sit where
// DOS has them; only those are read), and whether its owner may write it.
struct WordFacts {
    bool directory = false;
    bool special = false;  // neither a regular file nor a directory
    bool kept = false;
    std::uint32_t stored = 0;
    bool owner_writes = true;
};

// The DOS word of an entry: a special entry reads as an existing read-only file; a
// directory as its store says, with the directory bit; a file as its store says
// (archive when it keeps none), and read-only also when its owner may not write it.
unsigned word_from_facts(const WordFacts& f);

// The DOS word of an NT attribute word, as Windows keeps it for a file or directory.
unsigned word_from_nt(std::uint32_t nt);

// What a store keeps of word: read-only, hidden, system and archive, and the
// directory bit for a directory.
unsigned word_kept(unsigned word, bool directory);

// The NT word old with the DOS bits of word in place of its own (its other bits
// stay); "normal" goes once another bit is set.
std::uint32_t nt_with_word(std::uint32_t old, unsigned word);

// The same for a host that takes a word of no bit at all as "change nothing"
// (SetFileAttributesW, an SMB server): "normal" stands for a word left with no bit.
std::uint32_t nt_sent_with_word(std::uint32_t old, unsigned word);

// The FAT entry's byte old with the DOS bits of word; the entry's kind (directory,
// volume label) stays.
std::uint32_t fat_with_word(std::uint32_t old, unsigned word);

// next with the system bit of old (next itself when that bit does not differ): what a
// FAT driver that refuses to change the system bit is asked to set instead.
std::uint32_t with_system_bit_of(std::uint32_t next, std::uint32_t old);

// Whether word holds read-only; whether it holds system; word without read-only.
bool word_read_only(unsigned word);
bool word_system(unsigned word);
unsigned word_writable(unsigned word);

// ---- the Samba attribute record ------------------------------------------------

// What a user.DOSATTRIB value holds: the text form, a record of a version this
// layer knows, or something else, which is never rewritten.
enum class DosAttribForm { kText, kRecord, kForeign };

// Where a record keeps what this layer reads and changes (offsets into the value).
struct DosAttribRecord {
    unsigned version = 0;
    long flags_at = -1;  // the validity flags; -1 when the version has none
    long attrib_at = -1;
    unsigned attrib = 0;
};

// Reads size bytes of value: kText with *word, kRecord with *word and *rec, or
// kForeign.
DosAttribForm parse_dosattrib(const unsigned char* value, std::size_t size, unsigned* word,
                              DosAttribRecord* rec);

// Puts the DOS bits of word (0x01 0x02 0x04 0x20, and 0x10 when set) into the
// attribute field of the record that parse_dosattrib read from value, marks the field
// valid and keeps every other byte.
void patch_dosattrib_record(unsigned char* value, std::size_t size, const DosAttribRecord& rec,
                            unsigned word);

}  // namespace tavi
