// The per-file move: the destination path, the conflict rules and questions, the
// verbose line and the hand-over to the transfer, for one listed source file.
//
//   1. the destination path P
//   2. does P exist?
//   3. P exists: update rule, fresh names, questions
//   4. P does not exist
//   5. read-only source
//   6. verbose line
//   7. transfer
#include <cstddef>
#include <string_view>

#include "move/move.h"

namespace tavi {

namespace {

// A word set to 0x20 to clear the way for the move, kept with the file's mode so that
// both can be put back when the file does not move after all.
struct ClearedWord {
    bool set = false;
    AttributeState old{};
};

// "Can't WHAT PATH: reason", for a word that could not be changed.
void report_word(std::string_view what, const char* path) {
    dos_err("Can't ");
    dos_err(what);
    dos_err(" ");
    dos_err(path);
    dos_err(": ");
    dos_err(dos_reason());
    dos_err("\n");
}

// Clears path's word unless path and other (the move's other end) are one file: a
// move onto itself does not happen, so it must change nothing. False, with a line
// that says why, when the word cannot be cleared (another user's file): the file
// is then passed over, neither moved read-only nor left in two places.
bool clear_word(const char* path, const char* other, ClearedWord* w) {
    if (dos_same_file(path, other) == 1) return true;
    // A fresh numbered name has nothing to clear.
    if (dos_get_attribute_state(path, &w->old) != 0) return true;
    if (dos_set_attributes(path, kAttrArchive) == 0) {
        w->set = true;
        return true;
    }
    // Only read-only stands in the way; a hidden or system word is replaced anyway.
    if ((w->old.attribute & kAttrReadOnly) == 0) return true;
    report_word("clear the read-only attribute of", path);
    // What may have changed before the refusal goes back.
    dos_set_attribute_state(path, w->old);
    return false;
}

void put_back(const char* path, ClearedWord* w) {
    if (w->set && w->old.attribute != kAttrArchive && dos_set_attribute_state(path, w->old) != 0) {
        report_word("put back the attributes of", path);
    }
    w->set = false;
}

// The error codes of an entry that is not there.
bool is_absence(int error) {
    return error == kDosFileNotFound || error == kDosPathNotFound || error == kDosInvalidDrive ||
           error == kDosNoMoreFiles;
}

// Whether a path names an entry, as the plan leaves it in a dry run.
enum class Entry {
    kThere,    // it does (its word is read)
    kMissing,  // none does
    kUnknown,  // that cannot be told: an I/O error rather than absence
};

Entry entry_word(const char* path, unsigned* attribute) {
    std::uint32_t stamp = 0;
    const Planned planned = plan_state(path, attribute, &stamp);
    if (planned != Planned::kSilent)
        return planned == Planned::kThere ? Entry::kThere : Entry::kMissing;
    if (dos_get_attributes(path, attribute) == 0) return Entry::kThere;
    return is_absence(dos_error()) ? Entry::kMissing : Entry::kUnknown;
}

bool holds_wildcard(std::string_view text) {
    return text.find_first_of("*?") != text.npos;
}

// Every entry but a volume label.
constexpr unsigned kStampMask =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;

// The last-write stamp of path as one value, date above time; 0 when not found.
// *known is false when the search failed for another reason than absence.
std::uint32_t stamp_of(const char* path, bool* known) {
    *known = true;
    if (holds_wildcard(path)) return 0;
    unsigned attribute = 0;
    std::uint32_t planned = 0;
    const Planned state = plan_state(path, &attribute, &planned);
    if (state != Planned::kSilent) return state == Planned::kThere ? planned : 0;
    FindRecord record;
    if (dos_find_first(path, kStampMask, &record) != 0) {
        *known = is_absence(dos_error());
        return 0;
    }
    return (std::uint32_t{record.date} << 16) | record.time;
}

// Everything the rules learn about one file on its way, from the destination path to
// the transfer; each move starts from a fresh one.
struct FileMove {
    const char* source = nullptr;
    const MoveSwitches& switches;
    PathText dest_path{};  // P
    NameText dest_name{};  // the name part as built, at most 14 characters
    // The attribute words of the destination and of the source, as last read.
    unsigned dest_attribute = 0;
    unsigned source_attribute = 0;
    // Whether the rules consented to replacing what lies at P: only an existing P that
    // the file goes on to overwrite. A name found free (P missing, or a fresh numbered
    // name) must still be free when the file gets there; another process may have
    // taken it.
    bool may_replace = false;
    // The files the rules saw: the listed source, and the destination found at P. The
    // transfer acts on these very files only.
    FileId source_id{};
    FileId dest_id{};
    ClearedWord dest_cleared{};
    ClearedWord source_cleared{};
    // What the plan line of a dry run and the outcome say: whether P was built and
    // existed, whether a fresh numbered name was taken, and why a file went no further.
    bool dest_built = false;
    bool dest_existed = false;
    bool numbered = false;
    MoveOutcome outcome = MoveOutcome::kMoved;
    std::string_view why{};
    char answer = 0;                 // the key that passed the file over at a question
    bool source_made_plain = false;  // a read-only source taken after Y or with -f
    // P's directory is made when missing, but only once the file goes there: a file
    // passed over (a path too long) or skipped at a question leaves no empty directory.
    bool make_dir = false;
    // Where the caller counts the outcome; a copy that waits in the group sets it again
    // when its commit fails.
    MoveOutcome* counted = nullptr;
};

struct Question {
    const char* status;
    const char* choice;
    const char* keys;
};

enum QuestionId { kQ1, kQ2, kQ3, kQ4, kQ5, kQ6, kQ7 };

constexpr Question kQuestions[] = {
    {" is exist. ", "(Rename/Overwrite/Skip) ? ", "ROS"},  // Q1
    {" is Read Only. ", "(Append/Skip) ? ", "AS"},         // Q2
    {" is Read Only. ", "(Overwrite/Skip) ? ", "OS"},      // Q3
    {" is exist. ", "(Append/Skip) ? ", "AS"},             // Q4
    {" is exist. ", "(Overwrite/Skip) ? ", "OS"},          // Q5
    {" is not exist. ", "move? (Yes/No) ", "YN "},         // Q6
    {" is Read Only. ", "move? (Yes/No) ", "YN "},         // Q7
};

// Answer positions shared by the key sets.
constexpr int kFirstKey = 0;   // R, A, O or Y
constexpr int kSecondKey = 1;  // O of "ROS", S, N
constexpr int kThirdKey = 2;   // S of "ROS", the space bar

// The safe choice of a key set: Skip, else No.
int safe_answer(std::string_view keys) {
    const std::size_t skip = keys.find('S');
    return static_cast<int>(skip != keys.npos ? skip : keys.find('N'));
}

// Asks the question, or with --no-questions shows it answered with its safe choice,
// as if that key had been typed. *m.answer keeps the key for the plan line.
int ask(FileMove& m, QuestionId id, const char* path) {
    const Question& q = kQuestions[id];
    int answer = 0;
    if (m.switches.no_questions) {
        dos_err(path);
        dos_err(q.status);
        dos_err(q.choice);
        answer = safe_answer(q.keys);
        const char echo[] = {q.keys[answer], '\n'};
        dos_err(std::string_view(echo, sizeof echo));
    } else {
        answer = ask_user(path, q.status, q.choice, q.keys);
    }
    m.answer = q.keys[answer];
    return answer;
}

// A file passed over because a text does not fit or cannot be had; the run goes on.
void pass_over(FileMove& m, std::string_view why) {
    report_passed_over(m.source, why);
    m.outcome = MoveOutcome::kPassedOver;
    m.why = why;
}

// The directory D in P: T up to its last separator, or the current directory.
bool set_destination_directory(FileMove& m, std::string_view directory) {
    if (!directory.empty()) {
        if (copy_text(m.dest_path, directory)) return true;
        pass_over(m, "destination path is too long");
        return false;
    }
    if (dos_current_drive() == 0) {
        pass_over(m, "no current directory (the working directory is on no TAVI_DRIVES drive)");
        return false;
    }
    if (dos_current_directory(m.dest_path.data(), m.dest_path.size()) != 0) {
        pass_over(m, "the current directory is too long to go in front of the destination");
        return false;
    }
    if (add_separator(m.dest_path)) return true;
    pass_over(m, "destination path is too long");
    return false;
}

// True when D followed by N names an entry whose attribute word is exactly 0x10.
bool names_plain_directory(const FileMove& m, std::string_view name) {
    PathText candidate{};
    if (!copy_text(candidate, m.dest_path.data()) || !append_text(candidate, name)) return false;
    unsigned attribute = 0;
    return entry_word(candidate.data(), &attribute) == Entry::kThere && attribute == kAttrDirectory;
}

bool put_name(FileMove& m, std::string_view name) {
    if (copy_text(m.dest_name, name)) return true;
    // Only a name typed without a directory part gets here too long, and no name of
    // more than 14 characters is an 8.3 name: the same words as with a directory part.
    pass_over(m, "the destination name is not a DOS name");
    return false;
}

// The name, in dest_name, and the directory work of the four cases of step 1.
// *name_in_path is set when the name goes straight into the path (a plain name with a
// directory part), which has no 14-character limit of its own.
bool choose_name(FileMove& m, std::string_view name, bool has_directory, bool* name_in_path) {
    const char* source_name = m.source + file_name_part(m.source);
    *name_in_path = false;
    if (name.empty()) {
        check_directory(m.dest_path.data(), m.switches.explain);
        m.make_dir = true;
        return put_name(m, source_name);
    }
    if (holds_wildcard(name)) {
        // name is the tail of the destination text, so it is NUL-terminated.
        if (!apply_name_template(m.dest_name.data(), m.dest_name.size(), name.data(),
                                 source_name)) {
            pass_over(m, "the name template gives a name that is too long");
            return false;
        }
        check_directory(m.dest_path.data(), m.switches.explain);
        m.make_dir = true;
        return true;
    }
    if (names_plain_directory(m, name)) {
        if (!append_text(m.dest_path, name) || !add_separator(m.dest_path)) {
            pass_over(m, "destination path is too long");
            return false;
        }
        return put_name(m, source_name);
    }
    if (!has_directory) return put_name(m, name);
    // dest_name is only the working storage of a content-derived name here: as much of
    // N as it holds.
    copy_text(m.dest_name, name.substr(0, m.dest_name.size() - 1));
    *name_in_path = true;
    return true;
}

// Nothing outside the DOS view is ever written, appended to, replaced or made:
// a destination name the listing could not show passes the file over. A name the
// host reaches outside the listing (a short alias, a folded spelling) is another
// entry's, and outside the view too.
bool names_view_entry(FileMove& m) {
    PathText directory{};
    copy_text(directory, std::string_view(m.dest_path.data(), file_name_part(m.dest_path.data())));
    std::string_view name(m.dest_path.data() + file_name_part(m.dest_path.data()));
    if (dos_is_view_path(m.dest_path.data()) == 0) {
        if (dos_is_view_path(directory.data()) == 0) {
            pass_over(m, "the destination directory is not a DOS name");
        } else if (dos_is_device_name(name) != 0) {
            pass_over(m, "the destination name is a DOS device name");
        } else {
            pass_over(m, "the destination name is not a DOS name");
        }
        return false;
    }
    if (dos_is_unlisted(m.dest_path.data()) == 0) return true;
    pass_over(m, dos_is_unlisted(directory.data()) != 0
                     ? "the destination directory is not the DOS entry of its name"
                     : "the destination name is not the DOS entry of its name");
    return false;
}

// Step 1: P in dest_path; false when the file is passed over.
bool build_destination(FileMove& m, const char* destination) {
    std::size_t name_at = file_name_part(destination);
    std::string_view text(destination);
    std::string_view name = text.substr(name_at);
    if (!set_destination_directory(m, text.substr(0, name_at))) return false;
    bool name_in_path = false;
    if (!choose_name(m, name, name_at != 0, &name_in_path)) return false;
    if (!append_text(m.dest_path, name_in_path ? name : std::string_view(m.dest_name.data()))) {
        pass_over(m, "destination path is too long");
        return false;
    }
    if (m.switches.rename == 1 &&
        make_content_name(m.dest_path.data(), m.dest_path.size(), m.dest_name.data(),
                          m.dest_name.size(), m.source) != 0) {
        m.outcome = MoveOutcome::kPassedOver;
        m.why = "no content-derived name";
        return false;
    }
    m.dest_built = true;
    return names_view_entry(m);
}

// Makes P's directory, with its missing parents, for the file about to go there.
void make_destination_directory(FileMove& m) {
    PathText directory{};
    copy_text(directory, std::string_view(m.dest_path.data(), file_name_part(m.dest_path.data())));
    make_directory(directory.data(), m.switches.explain);
}

// Numbered renaming; false (with its message) when no free name was found.
bool rename_numbered(FileMove& m) {
    const std::int16_t mode = m.switches.rename;
    const PathText taken = m.dest_path;
    if (make_numbered_name(m.dest_path.data(), m.dest_path.size(), mode) != nullptr) {
        // Modes 2 and 3 found a free name; higher modes left P as it was, to overwrite.
        m.may_replace = mode != 2 && mode != 3;
        m.numbered = !m.may_replace;
        return true;
    }
    dos_err("rename error.  skip...\n");
    if (m.switches.explain) {
        dos_err("tavi: ");
        dos_err(m.source);
        dos_err(" was not moved: every numbered name for ");
        dos_err(taken.data());
        dos_err(" is taken or does not fit.\n");
    }
    m.dest_path = taken;
    m.outcome = MoveOutcome::kPassedOver;
    m.why = "no free numbered name";
    return false;
}

// Step 3, fresh names: no append, rename mode above 1.
bool settle_by_renaming(FileMove& m, int* result) {
    int answer = kFirstKey;
    if (m.switches.interactive != 0) answer = ask(m, kQ1, m.dest_path.data());
    if (answer == kThirdKey) {
        *result = 2;
        m.outcome = MoveOutcome::kSkipped;
        return false;
    }
    if (answer == kFirstKey && !rename_numbered(m)) {
        *result = 0;
        return false;
    }
    return true;
}

// Step 3, questions: the read-only and interactive questions before overwriting or
// appending.
bool settle_by_asking(FileMove& m, int* result) {
    const bool append = m.switches.append != 0;
    const bool read_only = (m.dest_attribute & kAttrReadOnly) != 0 && m.switches.force == 0;
    int answer = kFirstKey;
    if (read_only) {
        answer = ask(m, append ? kQ2 : kQ3, m.dest_path.data());
    } else if (m.switches.interactive != 0) {
        answer = ask(m, append ? kQ4 : kQ5, m.dest_path.data());
    }
    if (answer == kFirstKey) return true;
    *result = 1;
    m.outcome = MoveOutcome::kSkipped;
    return false;
}

// Step 3: P exists. True when the file goes on to the transfer.
bool settle_existing_destination(FileMove& m, int* result) {
    if (m.switches.update != 0) {
        int newer = compare_file_times(m.source, m.dest_path.data());
        if (newer < 1) {
            *result = newer;
            m.outcome = MoveOutcome::kNotNewer;
            return false;
        }
    }
    const bool renaming = m.switches.append == 0 && m.switches.rename > 1;
    if (renaming ? !settle_by_renaming(m, result) : !settle_by_asking(m, result)) return false;
    if (m.switches.dry_run) return true;
    if (clear_word(m.dest_path.data(), m.source, &m.dest_cleared)) return true;
    *result = -1;
    return false;
}

// Q6 and Q7: Y goes on, N gives 1, the space bar 2.
bool answered_yes(FileMove& m, QuestionId id, const char* path, int* result) {
    int answer = ask(m, id, path);
    if (answer == kFirstKey) return true;
    *result = answer == kSecondKey ? 1 : 2;
    m.outcome = MoveOutcome::kSkipped;
    return false;
}

// Step 4: P does not exist.
bool settle_missing_destination(FileMove& m, int* result) {
    if (m.switches.interactive > 1) return answered_yes(m, kQ6, m.dest_path.data(), result);
    return true;
}

// Step 5: a read-only source is asked about unless forced, then made plain.
bool settle_source(FileMove& m, int* result) {
    const Entry there = entry_word(m.source, &m.source_attribute);
    if (there != Entry::kThere) {
        pass_over(
            m, there == Entry::kMissing ? kSourceGone : "can't read the attributes of the source");
        *result = -1;
        return false;
    }
    if ((m.source_attribute & kAttrReadOnly) == 0) return true;
    if (m.switches.force == 0 && !answered_yes(m, kQ7, m.source, result)) return false;
    m.source_made_plain = true;
    if (m.switches.dry_run) return true;
    if (clear_word(m.source, m.dest_path.data(), &m.source_cleared)) return true;
    *result = -1;
    return false;
}

// Step 6.
void write_verbose_line(const FileMove& m) {
    const std::int16_t level = m.switches.verbose;
    if (level == 0) return;
    dos_out(m.source);
    if (level > 1) {
        dos_out(" ---> ");
        dos_out(m.dest_path.data());
    }
    dos_out("\n");
}

// Step 7. A file that did not move gets its cleared words back; an appended source
// that could not be deleted gets its own back.
int transfer(FileMove& m) {
    const FileId* replacing = m.may_replace ? &m.dest_id : nullptr;
    const char* source = m.source;
    const char* dest = m.dest_path.data();
    // The source's word as read in step 5, or as made plain there: a copy gets it
    // without a second read.
    const unsigned word = m.source_cleared.set ? kAttrArchive : m.source_attribute;
    if (m.switches.append == 0) {
        // A copy may wait to be committed with others only where nothing of its file
        // is to be put back should its commit fail.
        group_file(m.counted, !m.source_cleared.set && !m.dest_cleared.set);
        const MoveResult moved = move_listed_file(source, dest, m.source_id, replacing, &word);
        group_file(nullptr, false);
        // A copy in place over the destination keeps its own word; the source gets its back.
        if (moved == MoveResult::kNotMoved || moved == MoveResult::kDestinationKept) {
            put_back(dest, &m.dest_cleared);
        }
        if (moved != MoveResult::kMoved) put_back(source, &m.source_cleared);
        return static_cast<int>(moved);
    }
    const AppendResult appended = append_move(source, dest, m.source_id, replacing, &word);
    if (appended == AppendResult::kFailed) put_back(dest, &m.dest_cleared);
    if (appended != AppendResult::kAppended) put_back(source, &m.source_cleared);
    return static_cast<int>(appended);
}

// What a transfer that went through did to P.
MoveOutcome done_outcome(const FileMove& m) {
    if (m.switches.append != 0) return MoveOutcome::kAppended;
    if (m.numbered) return MoveOutcome::kNumbered;
    return m.dest_existed ? MoveOutcome::kReplaced : MoveOutcome::kMoved;
}

// True when the directory that would hold P is there, on disk or in the plan.
bool destination_directory_there(const FileMove& m) {
    const char* p = m.dest_path.data();
    std::size_t name_at = file_name_part(p);
    std::string_view directory(p, name_at);
    if (!directory.empty() && directory.back() == '\\') directory.remove_suffix(1);
    if (directory.empty() || directory.back() == ':') return true;  // a drive or its root
    PathText text{};
    if (!copy_text(text, directory)) return false;
    unsigned attribute = 0;
    return entry_word(text.data(), &attribute) == Entry::kThere &&
           (attribute & kAttrDirectory) != 0;
}

// Step 7 in a dry run: what the transfer would find, recorded in the plan.
int plan_transfer(FileMove& m) {
    const char* dest = m.dest_path.data();
    unsigned attribute = 0;
    std::uint32_t stamp = 0;
    const bool unplanned = plan_state(m.source, &attribute, &stamp) == Planned::kSilent &&
                           plan_state(dest, &attribute, &stamp) == Planned::kSilent;
    if (plan_same_path(m.source, dest) || (unplanned && dos_same_file(m.source, dest) == 1)) {
        m.outcome = MoveOutcome::kFailed;
        m.why = "the source and the destination are one file";
        return -1;
    }
    if (!destination_directory_there(m)) {
        m.outcome = MoveOutcome::kFailed;
        m.why = "the destination directory is not there";
        return -1;
    }
    // A directory whose word is not plain 0x10 is taken for a file name; nothing
    // replaces or appends to it.
    if (m.dest_existed && (m.dest_attribute & kAttrDirectory) != 0) {
        m.outcome = MoveOutcome::kFailed;
        m.why = "the destination is a directory";
        return -1;
    }
    bool known = true;
    const unsigned word = m.source_made_plain ? kAttrArchive : m.source_attribute;
    plan_move(m.source, dest, word, stamp_of(m.source, &known));
    m.outcome = done_outcome(m);
    return 0;
}

// The words of a plan line's end, for each outcome.
std::string_view plan_words(const FileMove& m) {
    switch (m.outcome) {
        case MoveOutcome::kMoved:
            return "would be moved";
        case MoveOutcome::kReplaced:
            return "would replace the existing file";
        case MoveOutcome::kAppended:
            return m.dest_existed ? "would be appended" : "would be appended (a new file)";
        case MoveOutcome::kNumbered:
            return "would be moved to a fresh numbered name";
        case MoveOutcome::kNotNewer:
            return "would be passed over: not newer than the destination";
        case MoveOutcome::kSkipped:
            return "would be skipped: answered ";
        case MoveOutcome::kPassedOver:
            return "would be passed over: ";
        case MoveOutcome::kFailed:
            return "would fail: ";
    }
    return "";
}

// The plan line of a dry run: the -v2 line and what would happen, on standard output.
void write_plan_line(const FileMove& m) {
    dos_out(m.source);
    if (m.dest_built) {
        dos_out(" ---> ");
        dos_out(m.dest_path.data());
    }
    dos_out("  (");
    dos_out(plan_words(m));
    if (m.outcome == MoveOutcome::kSkipped) {
        const char key[] = {m.answer == ' ' ? '_' : m.answer, '\0'};
        dos_out(m.answer == ' ' ? "the space bar" : key);
    } else if (m.outcome == MoveOutcome::kPassedOver || m.outcome == MoveOutcome::kFailed) {
        dos_out(m.why);
    }
    dos_out(")\n");
}

// The directory part of a destination text ("D:\OUT\" of "D:\OUT\*.BAK"); the
// current directory for a bare name.
PathText destination_directory(const char* destination) {
    PathText directory{};
    copy_text(directory, std::string_view(destination, file_name_part(destination)));
    if (directory[0] == '\0') copy_text(directory, ".");
    return directory;
}

// Steps 1 to 7 for one file; the result move_one_file returns.
int move_steps(FileMove& m, const char* destination) {
    // Every answer below is the one a run that commits each copy at once would get.
    group_touch(m.source);
    group_touch(destination);
    if (m.switches.rename != 0) group_touch_listing(destination_directory(destination).data());
    if (dos_file_id(m.source, &m.source_id) != 0 && is_absence(dos_error())) {
        pass_over(m, kSourceGone);
        return -1;
    }
    // 1. the destination path P
    if (!build_destination(m, destination)) {
        m.outcome = MoveOutcome::kPassedOver;
        return -1;
    }
    group_touch(m.dest_path.data());
    // 2. does P exist? A lookup that failed for another reason than absence (an I/O
    //    error) says nothing: taken for "missing", it would let the transfer replace a
    //    file that the update rule, a fresh name or a question should have kept.
    const Entry there = entry_word(m.dest_path.data(), &m.dest_attribute);
    if (there == Entry::kUnknown) {
        pass_over(m, "can't tell whether the destination exists");
        return -1;
    }
    const bool exists = there == Entry::kThere;
    m.dest_existed = exists;
    m.may_replace = exists;
    if (exists && !m.switches.dry_run) dos_file_id(m.dest_path.data(), &m.dest_id);
    // 3. and 4.
    int result = 0;
    if (exists ? !settle_existing_destination(m, &result)
               : !settle_missing_destination(m, &result)) {
        return result;
    }
    // 5. read-only source; a skip there puts the destination's word back
    if (!settle_source(m, &result)) {
        put_back(m.dest_path.data(), &m.dest_cleared);
        return result;
    }
    // A fresh numbered name is free: nothing is replaced there.
    if (m.numbered) m.dest_existed = false;
    if (m.make_dir) make_destination_directory(m);
    // 6. and 7.
    if (m.switches.dry_run) return plan_transfer(m);
    write_verbose_line(m);
    const int moved = transfer(m);
    m.outcome = moved == 0 ? done_outcome(m) : MoveOutcome::kFailed;
    return moved;
}

}  // namespace

int move_one_file(const char* source, const char* destination, const MoveSwitches& switches,
                  MoveOutcome* outcome) {
    FileMove m{source, switches};
    dos_begin_step();
    m.counted = outcome;
    const int result = move_steps(m, destination);
    dos_end_step();
    if (switches.dry_run) write_plan_line(m);
    if (outcome != nullptr) *outcome = m.outcome;
    return result;
}

void report_passed_over(const char* source, std::string_view why) {
    dos_err(source);
    dos_err(": ");
    dos_err(why);
    dos_err(".  skip...\n");
}

int ask_user(const char* path, const char* status, const char* choice, const char* keys) {
    // What the run has done so far is done before anyone is asked.
    group_commit();
    dos_err(path);
    dos_err(status);
    dos_err(choice);
    return read_choice(keys);
}

int read_choice(const char* keys) {
    const std::string_view choices(keys);
    for (;;) {
        int key = dos_read_key();
        if (key == kKeyNone) continue;
        char folded = ascii_upper(static_cast<char>(key));
        std::size_t found = choices.find(folded);
        if (found == std::string_view::npos) continue;
        const char echo[] = {folded, '\n'};
        dos_err(std::string_view(echo, sizeof echo));
        return static_cast<int>(found);
    }
}

// A stamp that could not be read (an I/O error, not absence) never makes the source
// the newer: the update rule then keeps the destination.
int compare_file_times(const char* source, const char* destination) {
    bool from_known = true;
    bool to_known = true;
    std::uint32_t from = stamp_of(source, &from_known);
    std::uint32_t to = stamp_of(destination, &to_known);
    if (!from_known || !to_known) return 0;
    if (from > to) return 1;
    return from == to ? 0 : -1;
}

bool path_exists(const char* path) {
    unsigned attribute = 0;
    std::uint32_t stamp = 0;
    const Planned planned = plan_state(path, &attribute, &stamp);
    if (planned != Planned::kSilent) return planned == Planned::kThere;
    return dos_exists(path) == 1;
}

}  // namespace tavi
