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

#include "front/options.h"
#include "move/move.h"

namespace tavi {

PathText dest_path{};
NameText dest_name{};

namespace {

// The attribute words of the destination and of the source, as last read.
unsigned dest_attribute = 0;
unsigned source_attribute = 0;

// A word set to 0x20 to clear the way for the move, kept so that it can be put back
// when the file does not move after all.
struct ClearedWord {
    bool set = false;
    unsigned old = 0;
};
ClearedWord dest_cleared;
ClearedWord source_cleared;

// Clears path's word unless path and other (the move's other end) are one file: a
// move onto itself does not happen, so it must change nothing.
void clear_word(const char* path, const char* other, unsigned old, ClearedWord* w) {
    if (dos_same_file(path, other) == 1) return;
    w->set = dos_set_attributes(path, kAttrArchive) == 0;
    w->old = old;
}

void put_back(const char* path, ClearedWord* w) {
    if (w->set && w->old != kAttrArchive) dos_set_attributes(path, w->old);
    w->set = false;
}

// Whether the rules consented to replacing what lies at P: only an existing P that the
// file goes on to overwrite. A name found free (P missing, or a fresh numbered name)
// must still be free when the file gets there; another process may have taken it.
bool may_replace = false;

// The files the rules saw: the listed source, and the destination found at P. The
// transfer acts on these very files only.
FileId source_id;
FileId dest_id;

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

int ask(QuestionId id, const char* path) {
    const Question& q = kQuestions[id];
    return ask_user(path, q.status, q.choice, q.keys);
}

// A file passed over because a text does not fit or cannot be had; the run goes on.
void pass_over(const char* source, std::string_view why) {
    dos_err(source);
    dos_err(": ");
    dos_err(why);
    dos_err(".  skip...\n");
}

bool holds_wildcard(std::string_view text) {
    return text.find_first_of("*?") != text.npos;
}

// The directory D in dest_path: T up to its last separator, or the current directory.
bool set_destination_directory(const char* source, std::string_view directory) {
    if (!directory.empty()) {
        if (copy_text(dest_path, directory)) return true;
        pass_over(source, "destination path is too long");
        return false;
    }
    if (dos_current_drive() == 0) {
        pass_over(source,
                  "no current directory (the working directory is on no TAVI_DRIVES drive)");
        return false;
    }
    if (dos_current_directory(dest_path.data(), dest_path.size()) != 0) {
        pass_over(source, "the current directory is too long to go in front of the destination");
        return false;
    }
    if (add_separator(dest_path)) return true;
    pass_over(source, "destination path is too long");
    return false;
}

// True when D followed by N names an entry whose attribute word is exactly 0x10.
bool names_plain_directory(std::string_view name) {
    PathText candidate{};
    if (!copy_text(candidate, dest_path.data()) || !append_text(candidate, name)) return false;
    unsigned attribute = 0;
    return dos_get_attributes(candidate.data(), &attribute) == 0 && attribute == kAttrDirectory;
}

bool put_name(const char* source, std::string_view name) {
    if (copy_text(dest_name, name)) return true;
    pass_over(source, "destination name is too long");
    return false;
}

// Step 1.2: the name, in dest_name, and the directory work of the four cases.
// *name_in_path is set when the name goes straight into the path (case 4 with a
// directory part), which has no 14-character limit of its own.
bool choose_name(const char* source, std::string_view name, bool has_directory,
                 bool* name_in_path) {
    const char* source_name = source + file_name_part(source);
    *name_in_path = false;
    if (name.empty()) {
        make_directory(dest_path.data());
        return put_name(source, source_name);
    }
    if (holds_wildcard(name)) {
        // name is the tail of the destination text, so it is NUL-terminated.
        if (!apply_name_template(dest_name.data(), dest_name.size(), name.data(), source_name)) {
            pass_over(source, "the name template gives a name that is too long");
            return false;
        }
        make_directory(dest_path.data());
        return true;
    }
    if (names_plain_directory(name)) {
        if (!append_text(dest_path, name) || !add_separator(dest_path)) {
            pass_over(source, "destination path is too long");
            return false;
        }
        return put_name(source, source_name);
    }
    if (!has_directory) return put_name(source, name);
    // dest_name is only the working storage of a content-derived name here: as much of
    // N as it holds.
    copy_text(dest_name, name.substr(0, dest_name.size() - 1));
    *name_in_path = true;
    return true;
}

// Nothing outside the DOS view is ever written, appended to, replaced or made:
// a destination name the listing could not show passes the file over.
bool names_view_entry(const char* source) {
    if (dos_is_view_path(dest_path.data()) != 0) return true;
    PathText directory{};
    copy_text(directory, std::string_view(dest_path.data(), file_name_part(dest_path.data())));
    pass_over(source, dos_is_view_path(directory.data()) != 0
                          ? "the destination name is not a DOS name"
                          : "the destination directory is not a DOS name");
    return false;
}

// Step 1: P in dest_path; false when the file is passed over.
bool build_destination(const char* source, const char* destination) {
    std::size_t name_at = file_name_part(destination);
    std::string_view text(destination);
    std::string_view name = text.substr(name_at);
    if (!set_destination_directory(source, text.substr(0, name_at))) return false;
    bool name_in_path = false;
    if (!choose_name(source, name, name_at != 0, &name_in_path)) return false;
    if (!append_text(dest_path, name_in_path ? name : std::string_view(dest_name.data()))) {
        pass_over(source, "destination path is too long");
        return false;
    }
    if (option_request("+r") == 1 &&
        make_content_name(dest_path.data(), dest_path.size(), dest_name.data(), dest_name.size(),
                          source) != 0) {
        return false;
    }
    return names_view_entry(source);
}

// Numbered renaming; false (with its message) when no free name was found.
bool rename_numbered() {
    if (make_numbered_name(dest_path.data(), dest_path.size()) != nullptr) {
        // Modes 2 and 3 found a free name; higher modes left P as it was, to overwrite.
        std::int16_t mode = option_request("+r");
        may_replace = mode != 2 && mode != 3;
        return true;
    }
    dos_err("rename error.  skip...\n");
    return false;
}

// Step 3.2: append mode zero and rename move mode above 1.
bool settle_by_renaming(int* result) {
    int answer = kFirstKey;
    if (option_request("+i") != 0) answer = ask(kQ1, dest_path.data());
    if (answer == kThirdKey) {
        *result = 2;
        return false;
    }
    if (answer == kFirstKey && !rename_numbered()) {
        *result = 0;
        return false;
    }
    return true;
}

// Step 3.3: the read-only and interactive questions before overwriting or appending.
bool settle_by_asking(int* result) {
    bool append = option_request("+a") != 0;
    bool read_only = (dest_attribute & kAttrReadOnly) != 0 && option_request("+f") == 0;
    int answer = kFirstKey;
    if (read_only) {
        answer = ask(append ? kQ2 : kQ3, dest_path.data());
    } else if (option_request("+i") != 0) {
        answer = ask(append ? kQ4 : kQ5, dest_path.data());
    }
    if (answer == kFirstKey) return true;
    *result = 1;
    return false;
}

// Step 3: P exists. True when the file goes on to the transfer.
bool settle_existing_destination(const char* source, int* result) {
    if (option_request("+u") != 0) {
        int newer = compare_file_times(source, dest_path.data());
        if (newer < 1) {
            *result = newer;
            return false;
        }
    }
    bool renaming = option_request("+a") == 0 && option_request("+r") > 1;
    if (renaming ? !settle_by_renaming(result) : !settle_by_asking(result)) return false;
    clear_word(dest_path.data(), source, dest_attribute, &dest_cleared);
    return true;
}

// Q6 and Q7: Y goes on, N gives 1, the space bar 2.
bool answered_yes(QuestionId id, const char* path, int* result) {
    int answer = ask(id, path);
    if (answer == kFirstKey) return true;
    *result = answer == kSecondKey ? 1 : 2;
    return false;
}

// Step 4: P does not exist.
bool settle_missing_destination(int* result) {
    if (option_request("+i") > 1) return answered_yes(kQ6, dest_path.data(), result);
    return true;
}

// Step 5: a read-only source is asked about unless forced, then made plain.
bool settle_source(const char* source, int* result) {
    if (dos_get_attributes(source, &source_attribute) != 0) {
        pass_over(source, "can't read the attributes of the source");
        *result = -1;
        return false;
    }
    if ((source_attribute & kAttrReadOnly) == 0) return true;
    if (option_request("+f") == 0 && !answered_yes(kQ7, source, result)) return false;
    clear_word(source, dest_path.data(), source_attribute, &source_cleared);
    return true;
}

// Step 6.
void write_verbose_line(const char* source) {
    std::int16_t level = option_request("+v");
    if (level == 0) return;
    dos_out(source);
    if (level > 1) {
        dos_out(" ---> ");
        dos_out(dest_path.data());
    }
    dos_out("\n");
}

// Step 7. A file that did not move gets its cleared words back; an appended source
// that could not be deleted gets its own back.
int transfer(const char* source) {
    const FileId* replacing = may_replace ? &dest_id : nullptr;
    // The source's word as read in step 5, or as made plain there: a copy gets it
    // without a second read.
    const unsigned word = source_cleared.set ? kAttrArchive : source_attribute;
    if (option_request("+a") == 0) {
        int moved = move_listed_file(source, dest_path.data(), source_id, replacing, &word);
        if (moved != 0) {
            put_back(dest_path.data(), &dest_cleared);
            put_back(source, &source_cleared);
        }
        return moved;
    }
    int appended = append_move(source, dest_path.data(), source_id, replacing, &word);
    if (appended == 1) put_back(dest_path.data(), &dest_cleared);
    if (appended != 0) put_back(source, &source_cleared);
    return appended;
}

// Every entry but a volume label.
constexpr unsigned kStampMask =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;

// The error codes of an entry that is not there.
bool is_absence(int error) {
    return error == kDosFileNotFound || error == kDosPathNotFound || error == kDosInvalidDrive ||
           error == kDosNoMoreFiles;
}

// The last-write stamp of path as one value, date above time; 0 when not found.
// *known is false when the search failed for another reason than absence.
std::uint32_t stamp_of(const char* path, bool* known) {
    *known = true;
    if (holds_wildcard(path)) return 0;
    FindRecord record;
    if (dos_find_first(path, kStampMask, &record) != 0) {
        *known = is_absence(dos_error());
        return 0;
    }
    return (std::uint32_t{record.date} << 16) | record.time;
}

}  // namespace

int move_one_file(const char* source, const char* destination) {
    dos_file_id(source, &source_id);
    // 1. the destination path P
    if (!build_destination(source, destination)) return -1;
    // 2. does P exist? A lookup that failed for another reason than absence (an I/O
    //    error) says nothing: taken for "missing", it would let the transfer replace a
    //    file that the update rule, a fresh name or a question should have kept.
    bool exists = dos_get_attributes(dest_path.data(), &dest_attribute) == 0;
    if (!exists && !is_absence(dos_error())) {
        pass_over(source, "can't tell whether the destination exists");
        return -1;
    }
    may_replace = exists;
    dest_cleared = ClearedWord{};
    source_cleared = ClearedWord{};
    dest_id = FileId{};
    if (exists) dos_file_id(dest_path.data(), &dest_id);
    // 3. and 4.
    int result = 0;
    if (exists ? !settle_existing_destination(source, &result)
               : !settle_missing_destination(&result)) {
        return result;
    }
    // 5. read-only source; a skip there puts the destination's word back
    if (!settle_source(source, &result)) {
        put_back(dest_path.data(), &dest_cleared);
        return result;
    }
    // 6. and 7.
    write_verbose_line(source);
    return transfer(source);
}

int ask_user(const char* path, const char* status, const char* choice, const char* keys) {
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
    return dos_exists(path) == 1;
}

}  // namespace tavi
