// The transfer of one file: a rename on one drive, a copy and delete across
// drives, and the copy itself (replace or append) with the final ^Z rule and the
// source's stamp and attributes.
//
// Nothing is lost on the way: a copy is written under a temporary name and renamed
// into place, over nothing but the very file the rules consented to; an append that
// fails is cut back to where it began; a source goes only once its copy is on
// stable storage, and only while it is still the file that was copied.
#include <array>
#include <cstddef>

#include "move/move.h"

namespace tavi {

namespace {

constexpr std::size_t kBufferSize = 32768;
constexpr char kControlZ = 0x1A;

// The ^Z rule looks at the last piece of a file read 100 bytes at a time: only a
// last piece shorter than 100 bytes loses a final ^Z.
constexpr long long kChunk = 100;

// Bytes an append leaves for the buffer after the bulk copy; at least one, so that its
// final byte is always seen before it is written.
constexpr long long kTail = 100;

// A failed service's DOS error code and its reason as shown: the layer's text, or the
// code when the layer has none. Kept while other services are asked.
struct Failure {
    int code = 0;
    std::array<char, 256> reason{};
};

Failure last_failure() {
    Failure f;
    f.code = dos_error();
    const char* reason = dos_reason();
    if (reason != nullptr && reason[0] != '\0') {
        copy_text(f.reason, reason);
        return f;
    }
    std::array<char, 16> code{};
    unsigned error = static_cast<unsigned>(f.code);
    std::size_t at = code.size() - 1;
    do {
        code[--at] = char('0' + error % 10);
        error /= 10;
    } while (error > 0 && at > 0);
    copy_text(f.reason, "DOS error ");
    append_text(f.reason, code.data() + at);
    return f;
}

void write_layer_reason() {
    dos_err(last_failure().reason.data());
}

// One line that says which transfer failed and why, so that no failure is silent.
// own_reason, when given, is what the program itself found wrong; otherwise the
// layer's reason for the last failed service is shown.
void report_failure(std::string_view verb, const char* source, const char* destination,
                    std::string_view own_reason = {}) {
    dos_err("Can't ");
    dos_err(verb);
    dos_err(" ");
    dos_err(source);
    dos_err(" to ");
    dos_err(destination);
    dos_err(": ");
    if (own_reason.empty()) {
        write_layer_reason();
    } else {
        dos_err(own_reason);
    }
    dos_err("\n");
}

// Two paths that name one file: the same text ignoring case, or one host file
// reached through another spelling, a hard link or a second drive letter.
bool same_file(const char* source, const char* destination) {
    return equal_ignoring_case(source, destination) || dos_same_file(source, destination) != 0;
}

void report_same_files(const char* source, const char* destination) {
    dos_err(source);
    dos_err(" & ");
    dos_err(destination);
    dos_err(" seem same files.\a\n");
}

// "Can't WHAT PATH: reason" for a step that failed after the bytes were safe.
void report_step(std::string_view what, const char* path, std::string_view tail = {}) {
    dos_err("Can't ");
    dos_err(what);
    dos_err(" ");
    dos_err(path);
    dos_err(tail);
    dos_err(": ");
    write_layer_reason();
    dos_err("\n");
}

// The open files of a copy and what is known of its progress.
struct Copy {
    const char* source = nullptr;
    const char* destination = nullptr;
    int in = -1;
    int out = -1;
    char* buffer = nullptr;
    long long total = 0;                    // bytes read from the source so far
    FileId copied;                          // the file actually read, as it was then
    const unsigned* source_word = nullptr;  // the source's word when the caller knows it
    bool whole = true;  // the copy got everything the source has beside its bytes
};

bool write_all(Copy& c, const char* data, long n) {
    if (n <= 0) return true;
    long written = dos_write(c.out, data, static_cast<std::size_t>(n));
    if (written == n) return true;
    // The host's own reason: a full disk, a quota, a file-size limit.
    report_failure("copy", c.source, c.destination);
    return false;
}

// Copies bulk bytes in large blocks, in slices while the progress of the copy is
// shown; the count copied (short at the end of the file or on a full disk), or -1.
long long copy_in_slices(const Copy& c, long long bulk) {
    long long copied = 0;
    while (copied < bulk) {
        const long long slice = progress_slice(bulk - copied);
        const long long n = dos_copy_bytes(c.in, c.out, slice);
        if (n < 0) return -1;
        copied += n;
        progress_advance(n);
        if (n < slice) break;
    }
    return copied;
}

// Copies bulk bytes of the size seen at the start in large blocks. A copy that stops
// short has either lost bytes of a source that shrank under it or met a full disk,
// so it is given up rather than guessed at.
bool copy_bulk(Copy& c, long long size, long long bulk) {
    if (bulk == 0) return true;
    progress_begin(c.source, size);
    long long copied = copy_in_slices(c, bulk);
    progress_end();
    if (copied < 0) {
        report_failure("copy", c.source, c.destination);
        return false;
    }
    c.total = copied;
    if (copied == bulk) return true;
    bool shrank = dos_file_size(c.in) < bulk;
    report_failure("copy", c.source, c.destination,
                   shrank ? "the source shrank while it was copied" : "the disk is full");
    return false;
}

// Reads the rest through the buffer, holding back the last byte read (in buffer[0])
// until the end of the file shows whether it is the final ^Z of a short last piece.
bool copy_tail(Copy& c) {
    bool held = false;
    for (;;) {
        long n = dos_read(c.in, c.buffer + 1, kBufferSize - 1);
        if (n < 0) {
            report_failure("copy", c.source, c.destination);
            return false;
        }
        if (n == 0) break;
        c.total += n;
        const char* from = held ? c.buffer : c.buffer + 1;
        if (!write_all(c, from, held ? n : n - 1)) return false;
        c.buffer[0] = c.buffer[n];
        held = true;
    }
    if (!held) return true;
    if (c.buffer[0] == kControlZ && c.total % kChunk != 0) return true;
    return write_all(c, c.buffer, 1);
}

enum class Clone {
    kDone,     // the whole file is cloned
    kNotHere,  // the filesystem shares no blocks here: copy instead
    kFailed,   // said
};

// Where the filesystem shares blocks, the whole file is cloned and a dropped final ^Z
// cut off after, so that no block is written anew.
Clone clone_whole(Copy& c) {
    const Cloning cloned = dos_clone_file(c.in, c.out);
    if (cloned == Cloning::kCannot) return Clone::kNotHere;
    if (cloned == Cloning::kFailed) {
        report_failure("copy", c.source, c.destination);
        return Clone::kFailed;
    }
    const long long size = dos_file_size(c.in);
    char last = 0;
    bool ok = size > 0 && dos_seek(c.in, static_cast<std::uint64_t>(size - 1)) == 0 &&
              dos_read(c.in, &last, 1) == 1;
    if (ok && last == kControlZ && size % kChunk != 0) ok = dos_truncate(c.out, size - 1) == 0;
    if (!ok) {
        report_failure("copy", c.source, c.destination);
        return Clone::kFailed;
    }
    c.total = size;
    return Clone::kDone;
}

// A fresh copy of a file of the size seen at the start: its last byte and whether the
// file ends there are read at once, where the final ^Z rule looks, before the bytes go
// in large blocks, a dropped ^Z left out. A source that has grown since goes through
// the buffer to its new end.
bool copy_fresh(Copy& c, long long size) {
    std::array<char, 2> end{};
    const long n = dos_read_at(c.in, static_cast<std::uint64_t>(size - 1), end.data(), end.size());
    if (n == 2) return copy_bulk(c, size, size > kTail ? size - kTail : 0) && copy_tail(c);
    if (n == 1) {
        const bool drop = end[0] == kControlZ && size % kChunk != 0;
        return copy_bulk(c, size, drop ? size - 1 : size);
    }
    if (n == 0) {
        report_failure("copy", c.source, c.destination, "the source shrank while it was copied");
    } else {
        report_failure("copy", c.source, c.destination);
    }
    return false;
}

// Copies the bytes; true when every byte (but a dropped ^Z) reached the destination.
// fresh: the destination is a new file, whose bytes may go in one block once the
// source's end is known; an append reads its tail through the buffer.
bool transfer_bytes(Copy& c, bool fresh) {
    const Clone cloned = clone_whole(c);
    if (cloned != Clone::kNotHere) return cloned == Clone::kDone;
    const long long size = dos_file_size(c.in);
    if (size < 0) {
        report_failure("copy", c.source, c.destination);
        return false;
    }
    if (fresh && size > 0) return copy_fresh(c, size);
    return copy_bulk(c, size, size > kTail ? size - kTail : 0) && copy_tail(c);
}

// Why a source the rules saw did not go on to its transfer: it is there after all (the
// step failed for a reason of its own), another run holds it, or it is no longer
// under its name (moved, replaced or deleted since it was listed). Asked after a
// failed step.
enum class SourceState { kThere, kHeld, kGone };

SourceState source_state(const Failure& f, const char* source, const FileId& listed) {
    if (f.code == kDosSharingViolation) return SourceState::kHeld;
    FileId now;
    if (dos_file_id(source, &now) != 0) {
        return error_number_from_dos(dos_error()) == kErrNotFound ? SourceState::kGone
                                                                  : SourceState::kThere;
    }
    return listed.known && !same_id(now, listed) ? SourceState::kGone : SourceState::kThere;
}

// A source another process has taken is passed over with a line that says so.
void report_taken(SourceState state, const char* source) {
    report_passed_over(source, state == SourceState::kHeld
                                   ? "another run is moving it, or a program holds it locked"
                                   : kSourceGone);
}

// A step on the source failed: one line that says whether another process has taken
// the source, or else why the step failed.
void report_source(std::string_view verb, const char* source, const char* destination,
                   const FileId& listed) {
    Failure f = last_failure();
    SourceState state = source_state(f, source, listed);
    if (state != SourceState::kThere) {
        report_taken(state, source);
    } else {
        report_failure(verb, source, destination, f.reason.data());
    }
}

// Opens the source for reading and claims it, only while it is still the file listed
// (when known), and takes the buffer before any destination is touched, so that a run
// ended for lack of memory leaves every destination as it was. The claim holds until
// the source is closed, after its delete: no other run moves it meanwhile.
bool open_source(Copy& c, const FileId& listed) {
    c.in = dos_open(c.source, kOpenRead | kOpenClaim);
    if (c.in < 0) {
        report_source("copy", c.source, c.destination, listed);
        return false;
    }
    if (dos_handle_id(c.in, &c.copied) != 0) {
        report_failure("copy", c.source, c.destination);
        dos_close(c.in);
        return false;
    }
    if (listed.known && !same_id(listed, c.copied)) {
        report_passed_over(c.source, kSourceGone);
        dos_close(c.in);
        return false;
    }
    c.buffer = static_cast<char*>(dos_alloc(kBufferSize));
    if (c.buffer == nullptr) {
        // The copies that wait go in first: the run ends here.
        group_commit();
        dos_err("Not enough memory.\n");
        dos_exit(1);
    }
    return true;
}

void close_source(Copy& c) {
    dos_free(c.buffer);
    c.buffer = nullptr;
    dos_close(c.in);
    c.in = -1;
}

// "Can't WHAT DESTINATION: reason (SOURCE stays too)": a copy in place that lacks
// something of its source, which therefore is not deleted.
void report_incomplete(std::string_view what, const Copy& c) {
    dos_err("Can't ");
    dos_err(what);
    dos_err(" ");
    dos_err(c.destination);
    dos_err(": ");
    write_layer_reason();
    dos_err(" (");
    dos_err(c.source);
    dos_err(" stays too)\n");
}

// A step of giving the copy what its source has that failed: a fresh copy goes in
// place but its source stays; an append keeps what it appended, with a word on it.
void stamp_failed(Copy& c, bool temporary, std::string_view what) {
    if (!temporary) {
        report_step(what, c.destination);
        return;
    }
    if (c.whole) report_incomplete(what, c);
    c.whole = false;
}

// Gives the copy what the host keeps beside the source's bytes (a fresh copy only),
// the source's stamp (with its permission bits) and its attribute word.
void stamp_copy(Copy& c, bool temporary) {
    if (temporary && dos_copy_extended(c.in, c.out) != 0) {
        stamp_failed(c, temporary, "give all the source's extended attributes to");
    }
    // An append's destination keeps its own owner and mode.
    FileStamp stamp;
    if (dos_get_stamp(c.in, &stamp) != 0 ||
        (temporary ? dos_set_stamp(c.out, stamp) : dos_set_time(c.out, stamp)) != 0) {
        stamp_failed(c, temporary, "set the date and time of");
    }
    unsigned attribute = c.source_word != nullptr ? *c.source_word : 0;
    bool known = c.source_word != nullptr || dos_get_attributes(c.source, &attribute) == 0;
    bool set = known && (temporary ? dos_set_temporary_attributes(c.out, attribute)
                                   : dos_set_handle_attributes(c.out, attribute)) == 0;
    if (!set) stamp_failed(c, temporary, "set the attributes of");
}

void discard_temporary(Copy& c) {
    discard_copy(c.out, c.destination);
    c.out = -1;
}

// Where a fresh copy stands once it is tried.
enum class Placed {
    kNot,          // nowhere: the temporary is gone (a line says why)
    kWhole,        // in place, on stable storage, with all its source has
    kSourceStays,  // in place, but lacking something or not known to be on the
                   // disk, so its source must stay (a line says so)
    kWaiting,      // whole, waiting in the group, which now has it and its source
};

// Writes the copy into a fresh temporary entry beside the destination and renames
// it into place: under a free name when replacing is nullptr, else only over the
// very file *replacing. may_wait: a whole copy may wait to be committed in the group.
Placed copy_to_temporary(Copy& c, const FileId* replacing, bool may_wait = false) {
    c.out = dos_create_temporary(c.destination);
    if (c.out < 0) {
        report_failure("copy", c.source, c.destination);
        return Placed::kNot;
    }
    if (!transfer_bytes(c, true)) {
        discard_temporary(c);
        return Placed::kNot;
    }
    stamp_copy(c, true);
    if (may_wait && c.whole &&
        group_wait(c.source, c.destination, c.in, c.out, c.copied, replacing, c.total)) {
        return Placed::kWaiting;
    }
    const Commit placed = dos_commit_temporary(c.out, c.destination, replacing);
    if (placed == Commit::kNotInPlace) {
        report_failure("copy", c.source, c.destination);
        discard_temporary(c);
        return Placed::kNot;
    }
    c.out = -1;
    if (placed == Commit::kDurable) return c.whole ? Placed::kWhole : Placed::kSourceStays;
    // In place, but not known to be on the disk: the source stays as well.
    report_failure("finish the copy of", c.source, c.destination);
    c.whole = false;
    return Placed::kSourceStays;
}

// Appends to the very file *appending under a journal; a failure cuts it back to its
// old length. moving: the source goes once the bytes are in, and an append whose source
// cannot go is not made.
bool append_in_place(Copy& c, const FileId& appending, bool moving) {
    c.out = dos_open(c.destination, kOpenWrite | kOpenAppend);
    if (c.out < 0) {
        report_failure("copy", c.source, c.destination);
        return false;
    }
    FileId there;
    if (dos_handle_id(c.out, &there) != 0) {
        report_failure("copy", c.source, c.destination);
        dos_close(c.out);
        return false;
    }
    if (!same_id(there, appending)) {
        report_failure("copy", c.source, c.destination,
                       "Another file has taken the name meanwhile");
        dos_close(c.out);
        return false;
    }
    if (dos_begin_append(c.out, c.destination, moving ? c.in : -1, moving ? c.source : nullptr) <
        0) {
        report_failure("append", c.source, c.destination);
        dos_close(c.out);
        return false;
    }
    bool ok = transfer_bytes(c, false);
    if (ok) {
        stamp_copy(c, false);
        ok = dos_sync_data(c.out) == 0;
        if (!ok) report_failure("copy", c.source, c.destination);
    }
    if (ok && dos_names_handle(c.destination, c.out) == 0) {
        report_failure("copy", c.source, c.destination,
                       "Another file has taken the name meanwhile");
        ok = false;
    }
    if (dos_end_append(c.out, ok) != 0) {
        if (ok) {
            report_failure("append", c.source, c.destination);
        } else {
            report_step("undo the append to", c.destination);
        }
        ok = false;
    }
    if (dos_close(c.out) != 0 && ok) {
        report_step("close", c.destination);
    }
    c.out = -1;
    return ok;
}

// What an append left: nothing (or its bytes cut back), a fresh copy whole or lacking
// something of its source, or bytes appended under a journal, whose end has already
// taken the source when moving.
enum class Appended { kNot, kFreshWhole, kFreshSourceStays, kInPlace };

// An append onto *appending, or a fresh copy where the rules found the name free
// (appending nullptr) or the file consented to has gone since; a fresh copy leaves
// its source to the caller.
Appended append_copy(Copy& c, const FileId* appending, bool moving) {
    if (appending == nullptr || dos_exists(c.destination) == 0) {
        const Placed placed = copy_to_temporary(c, nullptr);
        if (placed == Placed::kNot) return Appended::kNot;
        return placed == Placed::kWhole ? Appended::kFreshWhole : Appended::kFreshSourceStays;
    }
    return append_in_place(c, *appending, moving) ? Appended::kInPlace : Appended::kNot;
}

}  // namespace

// The source goes only while it is still the file copied; otherwise it stays, with
// a word on it. A source another process has moved, replaced or deleted since it was
// copied is said to be so: the copy stays.
bool delete_copied_source(const char* source, const char* destination, const FileId& copied) {
    if (dos_delete_file(source, copied) == 0) return true;
    Failure f = last_failure();
    if (source_state(f, source, copied) == SourceState::kGone) {
        dos_err(source);
        dos_err(" was copied to ");
        dos_err(destination);
        dos_err(", but it was moved, replaced or deleted meanwhile; the copy stays\n");
        return false;
    }
    dos_err("Can't delete ");
    dos_err(source);
    dos_err(" after copying it to ");
    dos_err(destination);
    dos_err(": ");
    dos_err(f.reason.data());
    dos_err("\n");
    return false;
}

void report_transfer_failure(std::string_view verb, const char* source, const char* destination) {
    report_failure(verb, source, destination);
}

void discard_copy(int handle, const char* destination) {
    if (dos_discard_temporary(handle) != 0) {
        report_step("remove the temporary copy beside", destination);
    }
}

namespace {

// Across drives or host filesystems: copy, then delete the source, which stays claimed
// until it is gone; a whole copy may wait to be committed with others, its source then
// the group's to delete.
MoveResult copy_and_delete(const char* source, const char* destination, const FileId& listed,
                           const FileId* replacing, const unsigned* source_word) {
    Copy c;
    c.source = source;
    c.destination = destination;
    c.source_word = source_word;
    if (!open_source(c, listed)) return MoveResult::kNotMoved;
    group_make_room(static_cast<long long>(c.copied.size));
    const Placed placed = copy_to_temporary(c, replacing, true);
    if (placed == Placed::kWaiting) {
        dos_free(c.buffer);
        return MoveResult::kMoved;
    }
    // A source written to since its copy began (a live log) stays, and so does its copy.
    MoveResult result = MoveResult::kNotMoved;
    if (placed == Placed::kSourceStays) result = MoveResult::kCopiedSourceKept;
    if (placed == Placed::kWhole) {
        result = delete_copied_source(source, destination, c.copied)
                     ? MoveResult::kMoved
                     : MoveResult::kCopiedSourceKept;
    }
    close_source(c);
    return result;
}

MoveResult move_checked(const char* source, const char* destination, const FileId& listed,
                        const FileId* replacing, const unsigned* source_word = nullptr) {
    if (dos_move_entry(source, destination, listed, replacing) == 0) return MoveResult::kMoved;
    Failure f = last_failure();
    if (f.code != kDosNotSameDevice) {
        SourceState state = source_state(f, source, listed);
        if (state != SourceState::kThere) {
            report_taken(state, source);
            return MoveResult::kNotMoved;
        }
    }
    int error = error_number_from_dos(f.code);
    if (error != kErrAccess && error != kErrNotSameDrive) {
        report_failure("move", source, destination, f.reason.data());
        return MoveResult::kNotMoved;
    }
    if (same_file(source, destination)) {
        report_same_files(source, destination);
        return MoveResult::kNotMoved;
    }
    if (error == kErrAccess) {
        report_failure("move", source, destination, f.reason.data());
        return replacing != nullptr ? MoveResult::kDestinationKept : MoveResult::kNotMoved;
    }
    return copy_and_delete(source, destination, listed, replacing, source_word);
}

// The identity of path as it is now; unknown when it cannot be had.
FileId id_now(const char* path) {
    FileId id;
    dos_file_id(path, &id);
    return id;
}

}  // namespace

MoveResult move_file(const char* source, const char* destination) {
    FileId there = id_now(destination);
    return move_checked(source, destination, id_now(source), there.known ? &there : nullptr);
}

MoveResult move_file_new(const char* source, const char* destination) {
    return move_checked(source, destination, id_now(source), nullptr);
}

MoveResult move_listed_file(const char* source, const char* destination, const FileId& listed,
                            const FileId* replacing, const unsigned* source_word) {
    return move_checked(source, destination, listed, replacing, source_word);
}

CopyResult copy_file(const char* source, const char* destination, CopyMode mode) {
    if (same_file(source, destination)) {
        report_failure("copy", source, destination, "it is the same file");
        return CopyResult::kFailed;
    }
    FileId there = id_now(destination);
    Copy c;
    c.source = source;
    c.destination = destination;
    if (!open_source(c, id_now(source))) return CopyResult::kFailed;
    const FileId* old = there.known ? &there : nullptr;
    bool ok = false;
    if (mode == CopyMode::kAppend) {
        const Appended appended = append_copy(c, old, false);
        ok = appended == Appended::kFreshWhole || appended == Appended::kInPlace;
    } else {
        ok = copy_to_temporary(c, old) == Placed::kWhole;
    }
    close_source(c);
    return ok ? CopyResult::kCopied : CopyResult::kFailed;
}

AppendResult append_move(const char* source, const char* destination, const FileId& listed,
                         const FileId* appending, const unsigned* source_word) {
    if (same_file(source, destination)) {
        // The two names may have met one file only because another process moved the
        // source onto the destination between the two looks.
        const SourceState state = source_state(Failure{}, source, listed);
        if (state != SourceState::kThere) {
            report_taken(state, source);
        } else {
            report_failure("copy", source, destination, "it is the same file");
        }
        return AppendResult::kFailed;
    }
    Copy c;
    c.source = source;
    c.destination = destination;
    c.source_word = source_word;
    if (!open_source(c, listed)) return AppendResult::kFailed;
    AppendResult result = AppendResult::kFailed;
    switch (append_copy(c, appending, true)) {
        case Appended::kNot:
            break;
        case Appended::kInPlace:
            result = AppendResult::kAppended;
            break;
        case Appended::kFreshSourceStays:
            result = AppendResult::kSourceKept;
            break;
        case Appended::kFreshWhole:
            result = delete_copied_source(source, destination, c.copied)
                         ? AppendResult::kAppended
                         : AppendResult::kSourceKept;
            break;
    }
    close_source(c);
    return result;
}

}  // namespace tavi
