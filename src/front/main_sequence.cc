// The main sequence: switch words, then the destination and every source word
// expanded and listed, and only then the moves, one listed file at a time.
//
//   1. the usage screen
//   2. fatal messages
//   3. expanding and completing words
//   4. the long words
//   5. the moves and their account
//   6. the sequence
#include <cstring>
#include <string_view>

#include "common/common.h"
#include "front/front.h"
#include "front/options.h"
#include "macro/macro.h"
#include "move/move.h"
#include "platform/dos.h"
#include "select/select.h"

namespace tavi {

// ---- 1. the usage screen ----------------------------------------------------------

const char* const kUsageText =
    "PALTO_KIT file Move Utility\t[Nov 06 1992]\n"
    "Copyright (C) 2026 the tavi developers; MIT License\n"
    "\n"
    "tavi [-firuv] file1 ... filen directory\n"
    "  -a[+-]   : append move mode\n"
    "  -f[+-]   : force mode\n"
    "  -i[012]  : interactive mode\n"
    "  -r[0123] : rename move mode\n"
    "  -u[+-]   : update mode\n"
    "  -v[012]  : verbose mode\n"
    "\n"
    "\t$(...)     : expands environment string '...'\n"
    "\t$(LogD)    : Log Directory\n"
    "\t$(DownD)   : DownLoad Directory\n"
    "\t$(UpLoadD) : UpLoad Directory\n"
    "\t$(DataD)   : Data Directory\n"
    "\t$(TxtUpD)  : Text UpLoad Directory\n"
    "\t$(MacroD)  : Macro Directory\n"
    "\t$(KrDir)   : KORVA.EXE Directory (Search PATH)\n"
    "\n";

const char* const kVersionText = "tavi " TAVI_VERSION "\n";

void usage_exit(const char* text) {
    dos_err(text);
    dos_exit(1);
}

namespace {

constexpr const char* kDefaultOptions = "=a0r0f0v0i0u0";

// The current directory put in front of a bare name takes at most 85 characters, so
// that a separator and a full 8.3 name always fit behind it.
constexpr std::size_t kCurrentDirectoryLimit = 86;

// Room for a current directory that is too long for a path text, so that "too long"
// and "none at all" get different messages.
constexpr std::size_t kCurrentDirectoryRoom = 1024;
using WideText = std::array<char, kCurrentDirectoryRoom>;

PathText destination_text;
PathText source_text;
SourceList source_list;

// ---- 2. fatal messages ------------------------------------------------------------

[[noreturn]] void fatal(std::string_view first, std::string_view word, std::string_view rest) {
    dos_err(first);
    dos_err(word);
    dos_err(rest);
    dos_exit(1);
}

[[noreturn]] void word_too_long(const char* word) {
    fatal("tavi: \"", word,
          "\" is longer than 99 characters once expanded and completed; nothing was "
          "moved.\n");
}

[[noreturn]] void listing_too_long(const char* word) {
    fatal("tavi: the directory of \"", word,
          "\" is too long to list (a full name in it would pass 99 characters); "
          "nothing was moved.\n");
}

[[noreturn]] void no_current_directory(const char* word) {
    fatal("tavi: \"", word,
          "\" needs a current directory, but the working directory lies outside every "
          "drive that TAVI_DRIVES maps (or cannot be written as a DOS path); map a drive "
          "that holds it in TAVI_DRIVES, or write the word with a drive and root such as "
          "C:\\; nothing was moved.\n");
}

[[noreturn]] void current_directory_too_long(const char* word) {
    fatal("tavi: the current directory is too long to put in front of \"", word,
          "\" (85 characters at most); map a drive nearer to it in TAVI_DRIVES, for "
          "example D=<the working directory>, and work from there; nothing was moved.\n");
}

// Room for the account lines: a listed name and some words.
using NumberText = std::array<char, 2 * kPathSize + 64>;

void report_list_full(int stored) {
    if (stored == kSourceListSlots) {
        dos_err(
            "tavi: more than 96 files match; only the first 96 are moved, the rest were "
            "not moved.\n");
    } else {
        dos_err(
            "tavi: not enough memory to list every file; only the files listed before "
            "are moved, the rest were not moved.\n");
    }
}

// ---- 3. expanding and completing words -----------------------------------------------

// Expands word through the macro reader into text; the run ends rather than cut the
// word short, since a shortened path could name another file.
void expand_word(const char* word, PathText& text) {
    for (std::size_t i = 0;; ++i) {
        const auto c = static_cast<char>(next_expanded_char(word));
        if (i == text.size()) word_too_long(word);
        text[i] = c;
        if (c == '\0') break;
    }
}

// The current directory of the current drive into cwd; false when there is none.
bool read_current_directory(WideText& cwd) {
    if (dos_current_drive() == 0) return false;
    return dos_current_directory(cwd.data(), cwd.size()) == 0;
}

// True when the text depends on the current drive or its current directory: no drive
// ("X", "\X", "A\B"), or the current drive without a root ("C:X").
bool needs_current_directory(const char* text) {
    if (!is_ascii_letter(text[0]) || text[1] != ':') return true;
    const bool current = ascii_upper(text[0]) == ascii_upper(dos_current_drive());
    return current && !is_separator(text[2]);
}

// Ends the run when the platform has no current directory and the text needs one.
void check_current_directory(const char* word, const char* text) {
    WideText cwd{};
    if (!read_current_directory(cwd) && needs_current_directory(text)) {
        no_current_directory(word);
    }
}

// Puts the current directory and a separator in front of the source text.
void prefix_current_directory(const char* word) {
    const PathText name = source_text;  // on the stack: no allocation that could fail
    WideText cwd{};
    if (!read_current_directory(cwd)) no_current_directory(word);
    if (std::strlen(cwd.data()) >= kCurrentDirectoryLimit) current_directory_too_long(word);
    // A directory that ends in a double-byte character with second byte 0x5C still
    // needs its separator, so the end is judged under the Shift_JIS rule.
    const bool ends_in_separator = cwd[file_name_part(cwd.data())] == '\0';
    if (!copy_text(source_text, cwd.data()) ||
        (!ends_in_separator && !append_text(source_text, "\\")) ||
        !append_text(source_text, name.data())) {
        current_directory_too_long(word);
    }
}

// Completes the source text: "*.*" after a separator, the current directory in front
// of a bare name; the run ends where the completed text would not fit.
void complete_source(const char* word) {
    const std::size_t name_part = file_name_part(source_text.data());
    if (source_text[name_part] == '\0' && !append_text(source_text, "*.*")) {
        word_too_long(word);
    }
    if (name_part == 0) prefix_current_directory(word);
    normalize_separators(source_text.data());
}

// Ends the run when the listing of the source text would need a path over 99
// characters, which expand_source would refuse in silence.
void check_listing_fits(const char* word) {
    PathText directory{};
    if (!directory_part(directory.data(), directory.size(), source_text.data()) ||
        std::strlen(directory.data()) + kLongestEntryName >= kPathSize) {
        listing_too_long(word);
    }
}

// Lists one source word; false when the list is full and no later word may be listed.
bool list_source_word(const char* word) {
    expand_word(word, source_text);
    check_current_directory(word, source_text.data());
    complete_source(word);
    check_listing_fits(word);
    const int free_slots = kSourceListSlots - source_list.count;
    char** first_free = source_list.names + source_list.count;
    const int found = expand_source(source_text.data(), free_slots, first_free);
    if (found >= 0) {
        source_list.count += found;
        return true;
    }
    // The names stored before the failure stay and are moved.
    while (source_list.count < kSourceListSlots && source_list.names[source_list.count]) {
        ++source_list.count;
    }
    report_list_full(source_list.count);
    return false;
}

// ---- 4. the long words ---------------------------------------------------------------

// What the long words ask for besides the DOS switches.
struct LongWords {
    bool dry_run = false;
    bool strict = false;
    bool no_questions = false;
    bool explain = false;
};

LongWords long_words;

// "--help" and "--version", the two words a Linux user tries first, answer on
// standard output and end the run with status 0; as switch words they would only
// be bad letters. The other long words set what LongWords holds. True when the word
// was a long word.
bool take_long_word(const char* word) {
    const std::string_view w(word);
    if (w == "--help") {
        dos_out(kUsageText);
        dos_exit(0);
    }
    if (w == "--version") {
        dos_out(kVersionText);
        dos_exit(0);
    }
    struct Flag {
        std::string_view word;
        bool LongWords::*flag;
    };
    constexpr Flag kFlags[] = {{"--dry-run", &LongWords::dry_run},
                               {"--strict", &LongWords::strict},
                               {"--no-questions", &LongWords::no_questions},
                               {"--explain", &LongWords::explain}};
    for (const Flag& f : kFlags) {
        if (w == f.word) {
            long_words.*f.flag = true;
            return true;
        }
    }
    return false;
}

// ---- 5. the moves and their account ----------------------------------------------------

// What the moves came to, for the summary line and a strict exit status.
struct Tally {
    int moved = 0;
    int appended = 0;
    int skipped = 0;
    int failed = 0;
    bool not_as_asked = false;  // a file skipped, passed over or failed, or left unlisted
};

void count(Tally& t, MoveOutcome outcome) {
    switch (outcome) {
        case MoveOutcome::kMoved:
        case MoveOutcome::kReplaced:
        case MoveOutcome::kNumbered:
            ++t.moved;
            return;
        case MoveOutcome::kAppended:
            ++t.appended;
            return;
        case MoveOutcome::kNotNewer:
            ++t.skipped;  // what -u asks for
            return;
        case MoveOutcome::kSkipped:
            ++t.skipped;
            t.not_as_asked = true;
            return;
        case MoveOutcome::kPassedOver:
        case MoveOutcome::kFailed:
            ++t.failed;
            t.not_as_asked = true;
            return;
    }
}

// A decimal number into text.
void append_number(NumberText& text, int n) {
    std::array<char, 16> digits{};
    std::size_t at = digits.size() - 1;
    unsigned v = n < 0 ? 0U : static_cast<unsigned>(n);
    do {
        digits[--at] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && at > 0);
    append_text(text, digits.data() + at);
}

// What an early end leaves undone, from file index on: the end of input at a
// question, or a signal, writes it.
void note_unfinished(int index) {
    NumberText text{};
    append_number(text, source_list.count - index);
    append_text(text, " of ");
    append_number(text, source_list.count);
    append_text(text, " listed files were not handled, from ");
    append_text(text, source_list.names[index]);
    append_text(text, " on");
    dos_set_unfinished(text.data());
}

// The file now moved: once the copies that waited are committed, a run ended then
// leaves undone this one and those after it.
int g_now_moving = 0;

void note_now_moving() {
    note_unfinished(g_now_moving);
}

// One line at the end of a run of several files, on a terminal only.
void write_summary(const Tally& t) {
    if (source_list.count < 2 || !dos_err_is_terminal()) return;
    NumberText text{};
    append_text(text, long_words.dry_run ? "tavi (dry run, nothing changed): " : "tavi: ");
    append_number(text, t.moved);
    append_text(text, " moved, ");
    append_number(text, t.appended);
    append_text(text, " appended, ");
    append_number(text, t.skipped);
    append_text(text, " skipped, ");
    append_number(text, t.failed);
    append_text(text, " failed.\n");
    dos_err(text.data());
}

// What became of each listed file; a copy that waits in the group and then fails is
// counted again there.
struct Outcomes {
    std::array<MoveOutcome, kSourceListSlots> of{};
    std::array<bool, kSourceListSlots> visited{};
};

bool moved_away(MoveOutcome outcome) {
    return outcome != MoveOutcome::kNotNewer && outcome != MoveOutcome::kSkipped &&
           outcome != MoveOutcome::kPassedOver && outcome != MoveOutcome::kFailed;
}

// True when an earlier entry of the list, listed under the same name, was moved away.
bool moved_before(const Outcomes& o, int i) {
    for (int j = 0; j < i; ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        if (o.visited[k] && moved_away(o.of[k]) &&
            equal_ignoring_case(source_list.names[j], source_list.names[i])) {
            return true;
        }
    }
    return false;
}

// Moves every listed file in list order.
Tally move_listed_files(MoveSwitches switches) {
    switches.dry_run = long_words.dry_run;
    switches.no_questions = long_words.no_questions;
    switches.explain = long_words.explain;
    if (switches.dry_run) {
        plan_begin();
    } else {
        group_open();
    }
    static Outcomes outcomes;
    outcomes = Outcomes{};
    // The first file whose copy waits in the group: a run ended now leaves it undone.
    int first_waiting = -1;
    group_when_committed(note_now_moving);
    for (int i = 0; i < source_list.count; ++i) {
        g_now_moving = i;
        group_touch(source_list.names[i]);
        if (group_waiting() == 0) first_waiting = -1;
        // A name that two words listed has gone with its first visit: nothing to say.
        if (moved_before(outcomes, i)) continue;
        note_unfinished(first_waiting >= 0 ? first_waiting : i);
        progress_file(i + 1, source_list.count);
        const std::size_t k = static_cast<std::size_t>(i);
        outcomes.visited[k] = true;
        outcomes.of[k] = MoveOutcome::kMoved;
        move_one_file(source_list.names[i], destination_text.data(), switches, &outcomes.of[k]);
        if (group_waiting() == 0) {
            first_waiting = -1;
        } else if (first_waiting < 0) {
            first_waiting = i;
        }
    }
    group_commit();
    group_when_committed(nullptr);
    dos_set_unfinished("");
    Tally tally;
    for (int i = 0; i < source_list.count; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        if (outcomes.visited[k]) count(tally, outcomes.of[k]);
    }
    return tally;
}

// ---- 6. the sequence -----------------------------------------------------------------

// Applies the leading switch words; the number of the first word after them.
int read_switch_words(int word_count, char** words) {
    int i = 1;
    for (; i < word_count && (words[i][0] == '-' || words[i][0] == '/'); ++i) {
        if (take_long_word(words[i])) continue;
        if (option_request(words[i]) != 0) {
            dos_err(words[i]);
            dos_err("  Bad option(s).\n");
            usage_exit(kUsageText);
        }
    }
    return i;
}

}  // namespace

int main_sequence(int word_count, char** words) {
    // 1. The switch store.
    option_request(kDefaultOptions);
    source_list = SourceList{};
    long_words = LongWords{};

    // 2. and 3. Switch words, then at least a source and a destination.
    const int first = read_switch_words(word_count, words);
    if (long_words.dry_run) dos_change_nothing();
    const int last = word_count - 1;
    if (first >= last) usage_exit(kUsageText);

    explain_config(long_words.explain);

    // 4. The destination, before any source word.
    expand_word(words[last], destination_text);
    normalize_separators(destination_text.data());
    check_current_directory(words[last], destination_text.data());

    // 5. Every source word is listed before anything moves.
    bool all_listed = true;
    for (int i = first; i < last; ++i) {
        if (!list_source_word(words[i])) {
            all_listed = false;
            break;
        }
    }

    // 6. The moves, in list order.
    Tally tally = move_listed_files(move_switches());
    write_summary(tally);

    // 7. Single files that failed do not change the exit status, unless --strict
    //    asks for one of its own.
    if (long_words.strict && (tally.not_as_asked || !all_listed)) return kStrictStatus;
    return 0;
}

}  // namespace tavi
