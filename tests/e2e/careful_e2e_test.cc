// Careful and unattended use: a dry run whose plan is what the real run then does and
// that changes nothing, a strict exit status, every question answered with its safe
// choice, logs of both streams in order with an account of what an early end left, a
// summary line and the file count on a terminal, and second message lines on request.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "harness.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

using Careful = TwoDrives;

// ---- a tree's snapshot ---------------------------------------------------------

// Every entry under root with what a change would show: type and mode, size, times to
// the nanosecond, the bytes of a file and its user.DOSATTRIB, a directory's listing.
void snapshot_into(const std::string& root, const std::string& rel,
                   std::map<std::string, std::string>* out) {
    const std::string path = rel.empty() ? root : root + "/" + rel;
    FileInfo info = file_info(path);
    std::ostringstream entry;
    entry << std::oct << info.mode << std::dec << " " << info.size << " " << info.mtime_sec << "."
          << info.mtime_nsec << " " << get_dosattrib(path).value_or("-");
    if (S_ISREG(info.mode)) entry << " [" << read_file(path) << "]";
    (*out)[rel] = entry.str();
    if (!S_ISDIR(info.mode)) return;
    for (const std::string& name : list_dir(path))
        snapshot_into(root, rel.empty() ? name : rel + "/" + name, out);
}

std::map<std::string, std::string> snapshot(const std::vector<std::string>& roots) {
    std::map<std::string, std::string> all;
    for (const std::string& root : roots) {
        std::map<std::string, std::string> one;
        snapshot_into(root, "", &one);
        for (auto& [rel, what] : one)
            all[root + "/" + rel] = what;
    }
    return all;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The -v2 line the real run prints for a plan line, or "" when it prints none (the
// file goes no further than a question or a check before the verbose line).
std::string real_line_of(const std::string& plan_line) {
    const std::size_t at = plan_line.rfind("  (");
    if (at == std::string::npos) return "?" + plan_line;
    const std::string what = plan_line.substr(at + 3);
    const bool printed =
        what.rfind("would be moved", 0) == 0 || what.rfind("would replace", 0) == 0 ||
        what.rfind("would be appended", 0) == 0 || what.rfind("would fail", 0) == 0;
    return printed ? plan_line.substr(0, at) : "";
}

// ---- the dry run over the main scenarios ------------------------------------------

struct DryRunCase {
    const char* name;
    std::vector<std::string> args;  // -v2 among them, so that the real run prints its lines
    std::string keys;               // answers on a pipe, the same for both runs
    // Files before the run with their bytes, on C: (host path below c) or, after "D:",
    // on D:; a name ending in "!" is made read-only.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> plan;  // the plan lines the dry run prints, in order
};

void PrintTo(const DryRunCase& k, std::ostream* os) {
    *os << k.name;
}

const std::string kMessage = "fgalxyz/12/34 title\r\nhello\r\n";

const DryRunCase kDryRunCases[] = {
    {"PlainMovesIntoAMissingDirectory",
     {"-v2", "C:\\IN\\*.TXT", "D:\\OUT\\SUB\\"},
     "",
     {{"IN/A.TXT", "a"}, {"IN/B.TXT", "b"}},
     {"C:\\IN\\A.TXT ---> D:\\OUT\\SUB\\A.TXT  (would be moved)",
      "C:\\IN\\B.TXT ---> D:\\OUT\\SUB\\B.TXT  (would be moved)"}},
    {"ReplaceOnOneDrive",
     {"-v2", "C:\\IN\\A.TXT", "C:\\OUT\\"},
     "",
     {{"IN/A.TXT", "new"}, {"OUT/A.TXT", "old"}},
     {"C:\\IN\\A.TXT ---> C:\\OUT\\A.TXT  (would replace the existing file)"}},
    {"SeveralSourcesOntoOneNameReplaceEachOther",
     {"-v2", "C:\\G\\*.BAK", "C:\\G\\OLDBAKS"},
     "",
     {{"G/A.BAK", "a"}, {"G/B.BAK", "b"}, {"G/C.BAK", "c"}},
     {"C:\\G\\A.BAK ---> C:\\G\\OLDBAKS  (would be moved)",
      "C:\\G\\B.BAK ---> C:\\G\\OLDBAKS  (would replace the existing file)",
      "C:\\G\\C.BAK ---> C:\\G\\OLDBAKS  (would replace the existing file)"}},
    {"AppendIntoANewFileThenOntoIt",
     {"-a", "-v2", "C:\\LOG\\*.LOG", "D:\\ALL.LOG"},
     "",
     {{"LOG/A.LOG", "a"}, {"LOG/B.LOG", "b"}},
     {"C:\\LOG\\A.LOG ---> D:\\ALL.LOG  (would be appended (a new file))",
      "C:\\LOG\\B.LOG ---> D:\\ALL.LOG  (would be appended)"}},
    {"NumberedNamesTakenEarlierInTheSameRun",
     {"-r2", "-v2", "C:\\IN1\\R.TXT", "C:\\IN2\\R.TXT", "C:\\IN3\\R.TXT", "C:\\OUT\\"},
     "",
     {{"IN1/R.TXT", "1"}, {"IN2/R.TXT", "2"}, {"IN3/R.TXT", "3"}, {"OUT/R.TXT", "old"}},
     {"C:\\IN1\\R.TXT ---> C:\\OUT\\R0.TXT  (would be moved to a fresh numbered name)",
      "C:\\IN2\\R.TXT ---> C:\\OUT\\R1.TXT  (would be moved to a fresh numbered name)",
      "C:\\IN3\\R.TXT ---> C:\\OUT\\R2.TXT  (would be moved to a fresh numbered name)"}},
    {"NumberedAsExtension",
     {"-r3", "-v2", "C:\\IN1\\R.TXT", "C:\\IN2\\R.TXT", "C:\\OUT\\"},
     "",
     {{"IN1/R.TXT", "1"}, {"IN2/R.TXT", "2"}, {"OUT/R.TXT", "old"}},
     {"C:\\IN1\\R.TXT ---> C:\\OUT\\R.1  (would be moved to a fresh numbered name)",
      "C:\\IN2\\R.TXT ---> C:\\OUT\\R.2  (would be moved to a fresh numbered name)"}},
    {"ContentNamesCountOnInTheSameRun",
     {"-r1", "-v2", "C:\\MAIL\\*.TXT", "D:\\LOG\\"},
     "",
     {{"MAIL/M1.TXT", kMessage}, {"MAIL/M2.TXT", kMessage}},
     {"C:\\MAIL\\M1.TXT ---> D:\\LOG\\FXYCC200.TXT  (would be moved)",
      "C:\\MAIL\\M2.TXT ---> D:\\LOG\\FXYCC201.TXT  (would be moved)"}},
    {"QuestionsAnsweredAsInTheRealRun",
     {"-i1", "-v2", "C:\\IN\\*.TXT", "C:\\OUT\\"},
     "os",
     {{"IN/A.TXT", "a"}, {"IN/B.TXT", "b"}, {"OUT/A.TXT", "old a"}, {"OUT/B.TXT", "old b"}},
     {"C:\\IN\\A.TXT ---> C:\\OUT\\A.TXT  (would replace the existing file)",
      "C:\\IN\\B.TXT ---> C:\\OUT\\B.TXT  (would be skipped: answered S)"}},
    {"NewFilesAskedAboutAtLevelTwo",
     {"-i2", "-v2", "C:\\IN\\*.TXT", "D:\\"},
     "n ",
     {{"IN/A.TXT", "a"}, {"IN/B.TXT", "b"}},
     {"C:\\IN\\A.TXT ---> D:\\A.TXT  (would be skipped: answered N)",
      "C:\\IN\\B.TXT ---> D:\\B.TXT  (would be skipped: answered the space bar)"}},
    {"ReadOnlySourceAndDestination",
     {"-v2", "C:\\IN\\*.TXT", "D:\\OUT\\"},
     "ys",
     {{"IN/A.TXT!", "a"}, {"IN/B.TXT", "b"}, {"D:OUT/B.TXT!", "kept"}},
     {"C:\\IN\\A.TXT ---> D:\\OUT\\A.TXT  (would be moved)",
      "C:\\IN\\B.TXT ---> D:\\OUT\\B.TXT  (would be skipped: answered S)"}},
    {"MovedReadOnlySourceArrivesWritable",
     {"-v2", "C:\\IN1\\A.TXT", "C:\\IN2\\A.TXT", "D:\\"},
     "yo",
     {{"IN1/A.TXT!", "1"}, {"IN2/A.TXT", "2"}},
     {"C:\\IN1\\A.TXT ---> D:\\A.TXT  (would be moved)",
      "C:\\IN2\\A.TXT ---> D:\\A.TXT  (would replace the existing file)"}},
    {"MissingDirectoryOfANewName",
     {"-v2", "C:\\IN\\A.TXT", "C:\\NONE\\X.TXT"},
     "",
     {{"IN/A.TXT", "a"}},
     {"C:\\IN\\A.TXT ---> C:\\NONE\\X.TXT  (would fail: the destination directory is not "
      "there)"}},
    {"UpdateRuleSeesTheFileMovedBefore",
     {"-u", "-v2", "C:\\IN1\\A.TXT", "C:\\IN2\\A.TXT", "D:\\"},
     "",
     {{"IN1/A.TXT", "newer"}, {"IN2/A.TXT", "older"}},
     {"C:\\IN1\\A.TXT ---> D:\\A.TXT  (would be moved)",
      "C:\\IN2\\A.TXT ---> D:\\A.TXT  (would be passed over: not newer than the destination)"}},
    {"DestinationIsADirectoryWithMoreThanTheDirectoryBit",
     {"-v2", "C:\\IN\\A.TXT", "C:\\HIDDEN"},
     "",
     {{"IN/A.TXT", "a"}, {"HIDDEN/X.TXT", "x"}},
     {"C:\\IN\\A.TXT ---> C:\\HIDDEN  (would fail: the destination is a directory)"}},
    {"NotADosName",
     {"-v2", "C:\\IN\\A.TXT", "C:\\NOTES-FOR-LATER.TXT"},
     "",
     {{"IN/A.TXT", "a"}},
     {"C:\\IN\\A.TXT ---> C:\\NOTES-FOR-LATER.TXT  (would be passed over: the destination name is "
      "not a DOS name)"}},
};

class DryRun : public TwoDrives, public ::testing::WithParamInterface<DryRunCase> {
protected:
    void prepare(const DryRunCase& k) {
        for (const auto& [name, bytes] : k.files) {
            std::string rel = name;
            const bool read_only = !rel.empty() && rel.back() == '!';
            if (read_only) rel.pop_back();
            const bool on_d = rel.rfind("D:", 0) == 0;
            if (on_d) rel = rel.substr(2);
            const std::string path = (on_d ? d : c) + "/" + rel;
            ASSERT_TRUE(make_dir(path.substr(0, path.rfind('/'))));
            ASSERT_TRUE(write_file(path, bytes));
            if (read_only) {
                ASSERT_TRUE(set_dosattrib(path, "0x21"));
            }
        }
        // A directory that is hidden too is no plain directory for a destination.
        if (exists(c + "/HIDDEN")) {
            ASSERT_TRUE(set_dosattrib(c + "/HIDDEN", "0x12"));
        }
        // IN2's file is older than IN1's, for the update rule.
        set_mtime(c + "/IN1/A.TXT", 1700000200, 0);
        set_mtime(c + "/IN2/A.TXT", 1700000100, 0);
    }

    RunResult run_keys(std::vector<std::string> args, const std::string& keys) {
        RunOptions o = options(args);
        o.input = keys;
        o.fixed_date = "2026-12-20";
        return run_tavi(o);
    }
};

TEST_P(DryRun, ChangesNothingAndPrintsWhatTheRealRunThenDoes) {
    const DryRunCase& k = GetParam();
    prepare(k);
    const auto before = snapshot({c, d});
    std::vector<std::string> dry_args = {"--dry-run"};
    dry_args.insert(dry_args.end(), k.args.begin(), k.args.end());
    RunResult dry = run_keys(dry_args, k.keys);
    EXPECT_EXIT_STATUS(dry, 0);
    EXPECT_EQ(snapshot({c, d}), before) << describe(dry);
    const std::vector<std::string> plan = split_lines(dry.out);
    EXPECT_EQ(plan, k.plan) << describe(dry);

    RunResult real = run_keys(k.args, k.keys);
    EXPECT_EXIT_STATUS(real, 0);
    std::vector<std::string> expected;
    for (const std::string& line : plan)
        if (!real_line_of(line).empty()) expected.push_back(real_line_of(line));
    EXPECT_EQ(split_lines(real.out), expected) << describe(real);
    // Both runs asked the same questions and got the same answers.
    EXPECT_EQ(real.err.substr(0, real.err.find("Can't")), dry.err) << describe(real);
    // What the plan said moves is at its destination now; what it kept stays.
    for (const std::string& line : plan) {
        const std::size_t arrow = line.find(" ---> ");
        const std::size_t end = line.rfind("  (");
        ASSERT_NE(arrow, std::string::npos) << line;
        std::string source = line.substr(3, arrow - 3);
        std::string target = line.substr(arrow + 6, end - arrow - 6);
        for (std::string* p : {&source, &target})
            for (char& ch : *p)
                if (ch == '\\') ch = '/';
        const std::string from = c + "/" + source;
        const std::string to = (line[arrow + 6] == 'D' ? d : c) + "/" + target.substr(3);
        const bool moves = line.find("(would be moved") != std::string::npos ||
                           line.find("(would replace") != std::string::npos ||
                           line.find("(would be appended") != std::string::npos;
        EXPECT_EQ(exists(from), !moves) << line;
        if (moves) {
            EXPECT_TRUE(exists(to)) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DryRun, ::testing::ValuesIn(kDryRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A dry run asks on a terminal as the real run does, and makes no directory even when
// the answer is no.
TEST_F(Careful, DryRunAsksOnTheTerminalAndMakesNothing) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    const auto before = snapshot({c, d});
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options({"--dry-run", "-i2", "A.TXT", "D:\\NEW\\"})));
    ASSERT_TRUE(pty_wait_for(&p, "D:\\NEW\\A.TXT is not exist. move? (Yes/No) "));
    pty_send(&p, "y");
    RunResult r = pty_finish(&p);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("C:\\A.TXT ---> D:\\NEW\\A.TXT  (would be moved)\n"));
    EXPECT_EQ(snapshot({c, d}), before);
}

#ifdef TAVI_FAULTS
// An append killed halfway leaves its journal, which the next run reading the
// directory undoes; a dry run leaves it, and everything else, as it is.
TEST_F(Careful, DryRunLeavesAnInterruptedAppendForTheNextRun) {
    bool journal = false;
    for (int n = 1; n < 400 && !journal; ++n) {
        remove_tree(c + "/LOG");
        remove_tree(d + "/ALL.LOG");
        ASSERT_TRUE(make_dir(c + "/LOG"));
        ASSERT_TRUE(write_file(c + "/LOG/TODAY.LOG", "today"));
        ASSERT_TRUE(write_file(d + "/ALL.LOG", "old"));
        for (const std::string& e : temporary_entries(d))
            remove_tree(e);
        RunOptions o = options({"-a", "C:\\LOG\\TODAY.LOG", "D:\\ALL.LOG"});
        o.env.push_back("TAVI_FAULT_HOOK=any:" + std::to_string(n) + ":kill:");
        RunResult r = run_tavi(o);
        if (!killed_by_hook(r)) break;  // no call left to kill at
        for (const std::string& e : temporary_entries(d))
            journal = journal || e.find(".journal") != std::string::npos;
    }
    ASSERT_TRUE(journal) << "no kill left a journal";
    const auto before = snapshot({c, d});
    RunResult dry = run({"--dry-run", "D:\\*.*", "C:\\"});
    EXPECT_EXIT_STATUS(dry, 0);
    EXPECT_EQ(snapshot({c, d}), before) << describe(dry);
    RunResult next = run({"D:\\NONE.*", "C:\\"});
    EXPECT_EXIT_STATUS(next, 0);
    EXPECT_NE(snapshot({c, d}), before) << describe(next);
}
#endif

// ---- --strict ------------------------------------------------------------------

struct StrictCase {
    const char* name;
    std::vector<std::string> args;
    int strict_status;
};

void PrintTo(const StrictCase& k, std::ostream* os) {
    *os << k.name;
}

const StrictCase kStrictCases[] = {
    {"AllMoved", {"C:\\IN\\*.TXT", "D:\\OUT\\"}, 0},
    {"NotNewerIsWhatTheUpdateRuleAsks", {"-u", "C:\\IN\\OLD.TXT", "D:\\KEEP\\"}, 0},
    {"SkippedAtAQuestion", {"--no-questions", "C:\\IN\\*.TXT", "D:\\KEEP\\"}, 3},
    {"PassedOverByName", {"C:\\IN\\A.TXT", "C:\\NOTES-FOR-LATER.TXT"}, 3},
    {"FailedTransfer", {"C:\\IN\\A.TXT", "C:\\NONE\\X.TXT"}, 3},
    {"NoFreeNumberedName", {"-r3", "C:\\IN\\A.TXT", "C:\\FULL\\"}, 3},
    {"DryRunOfASkip", {"--dry-run", "--no-questions", "C:\\IN\\*.TXT", "D:\\KEEP\\"}, 3},
};

class Strict : public TwoDrives, public ::testing::WithParamInterface<StrictCase> {
protected:
    void prepare() {
        remove_tree(c + "/IN");
        remove_tree(d + "/OUT");
        remove_tree(d + "/KEEP");
        ASSERT_TRUE(make_dir(c + "/IN"));
        ASSERT_TRUE(make_dir(d + "/KEEP"));
        ASSERT_TRUE(write_file(c + "/IN/A.TXT", "a"));
        ASSERT_TRUE(write_file(c + "/IN/OLD.TXT", "old"));
        ASSERT_TRUE(write_file(d + "/KEEP/OLD.TXT", "newer"));
        ASSERT_TRUE(write_file(d + "/KEEP/A.TXT", "kept"));
        ASSERT_TRUE(set_dosattrib(d + "/KEEP/A.TXT", "0x21"));
        ASSERT_TRUE(set_mtime(c + "/IN/OLD.TXT", 1700000000, 0));
        ASSERT_TRUE(set_mtime(d + "/KEEP/OLD.TXT", 1700000100, 0));
    }
};

TEST_P(Strict, OwnStatusOnlyWhenAFileWasNotMovedAsAsked) {
    const StrictCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/FULL"));
    ASSERT_TRUE(write_file(c + "/FULL/A.TXT", ""));
    for (int n = 1; n <= 999; ++n)
        ASSERT_TRUE(write_file(c + "/FULL/A." + std::to_string(n), ""));
    // Without --strict the status is the usual one, whatever became of the files.
    prepare();
    EXPECT_EXIT_STATUS(run(k.args), 0);
    prepare();
    std::vector<std::string> args = {"--strict"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    EXPECT_EXIT_STATUS(run(args), k.strict_status);
}

INSTANTIATE_TEST_SUITE_P(Cases, Strict, ::testing::ValuesIn(kStrictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Files past the 96th are never listed: a strict run says so by its status.
TEST_F(Careful, StrictStatusAfterTheListIsFull) {
    ASSERT_TRUE(make_dir(c + "/IN"));
    for (int n = 0; n < 97; ++n)
        ASSERT_TRUE(write_file(c + "/IN/F" + std::to_string(n) + ".TXT", "x"));
    RunResult r = run({"--strict", "C:\\IN\\*.TXT", "D:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 3);
    EXPECT_EQ(list_dir(d + "/OUT").size(), 96u);
}

// ---- --no-questions -------------------------------------------------------------

// Every question is shown with its safe answer, keys are never read, and nothing
// read-only or existing is overwritten.
TEST_F(Careful, NoQuestionsAnswersEveryQuestionSafely) {
    ASSERT_TRUE(make_dir(c + "/IN"));
    ASSERT_TRUE(make_dir(d + "/OUT"));
    ASSERT_TRUE(write_file(c + "/IN/A.TXT", "a"));  // onto a read-only file: Q3
    ASSERT_TRUE(write_file(c + "/IN/B.TXT", "b"));  // a read-only source: Q7
    ASSERT_TRUE(write_file(c + "/IN/C.TXT", "c"));  // onto an existing file, -i: Q5
    ASSERT_TRUE(write_file(d + "/OUT/A.TXT", "kept a"));
    ASSERT_TRUE(set_dosattrib(d + "/OUT/A.TXT", "0x21"));
    ASSERT_TRUE(set_dosattrib(c + "/IN/B.TXT", "0x21"));
    ASSERT_TRUE(write_file(d + "/OUT/C.TXT", "kept c"));
    RunResult r =
        run({"--no-questions", "-i", "C:\\IN\\*.TXT", "D:\\OUT\\"}, std::string("yyyyoooo"));
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf("D:\\OUT\\A.TXT is Read Only. (Overwrite/Skip) ? S\n"
                          "C:\\IN\\B.TXT is Read Only. move? (Yes/No) N\n"
                          "D:\\OUT\\C.TXT is exist. (Overwrite/Skip) ? S\n"))
        << describe(r);
    EXPECT_EQ(read_file(d + "/OUT/A.TXT"), "kept a");
    EXPECT_EQ(read_file(d + "/OUT/C.TXT"), "kept c");
    EXPECT_FALSE(exists(d + "/OUT/B.TXT"));
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        EXPECT_TRUE(exists(c + "/IN/" + name)) << name;
}

TEST_F(Careful, NoQuestionsSkipsTheRenameQuestionAndTheReadOnlySource) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    ASSERT_TRUE(set_dosattrib(c + "/A.TXT", "0x21"));
    ASSERT_TRUE(write_file(c + "/B.TXT", "b"));
    ASSERT_TRUE(write_file(d + "/B.TXT", "old"));
    RunResult r = run({"--no-questions", "-r2", "-i", "*.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf("C:\\A.TXT is Read Only. move? (Yes/No) N\n"
                          "D:\\B.TXT is exist. (Rename/Overwrite/Skip) ? S\n"))
        << describe(r);
    EXPECT_EQ(read_file(d + "/B.TXT"), "old");
    EXPECT_EQ(list_dir(d), std::vector<std::string>{"B.TXT"});
}

// ---- unattended output ------------------------------------------------------------

// Both streams into one log: each line where it happened, the question's line ended
// at the end of input, and an account of the files not handled.
TEST_F(Careful, ALogOfBothStreamsKeepsTheOrderAndSaysWhereTheRunStopped) {
    ASSERT_TRUE(make_dir(c + "/IN"));
    for (const char* f : {"A", "B", "C"})
        ASSERT_TRUE(write_file(c + "/IN/" + f + ".TXT", f));
    ASSERT_TRUE(set_dosattrib(c + "/IN/B.TXT", "0x21"));
    RunOptions o = options({"-v2", "C:\\IN\\*.TXT", "D:\\OUT\\"});
    o.merge_err = true;
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(r.out, crlf("C:\\IN\\A.TXT ---> D:\\OUT\\A.TXT\n"
                          "C:\\IN\\B.TXT is Read Only. move? (Yes/No) \n"
                          "tavi: end of input at a question; the run stopped there: 2 of 3 listed "
                          "files were not handled, from C:\\IN\\B.TXT on.\n"));
    EXPECT_TRUE(exists(c + "/IN/B.TXT"));
    EXPECT_TRUE(exists(c + "/IN/C.TXT"));
}

// ---- on a terminal ---------------------------------------------------------------

// A run of several files ends with one summary line on a terminal, and with none on a
// pipe.
TEST_F(Careful, SummaryLineOnATerminalOnly) {
    auto prepare = [this] {
        remove_tree(c + "/IN");
        remove_tree(d + "/OUT");
        ASSERT_TRUE(make_dir(c + "/IN"));
        ASSERT_TRUE(make_dir(d + "/OUT"));
        for (const char* f : {"A", "B", "C", "D"})
            ASSERT_TRUE(write_file(c + "/IN/" + f + ".TXT", f));
        ASSERT_TRUE(write_file(d + "/OUT/C.TXT", "kept"));
        ASSERT_TRUE(set_dosattrib(d + "/OUT/C.TXT", "0x21"));
        ASSERT_TRUE(write_file(d + "/OUT/D.TXT", "old"));
    };
    const std::vector<std::string> args = {"-a", "--no-questions", "C:\\IN\\*.TXT", "D:\\OUT\\"};
    prepare();
    RunResult piped = run(args);
    EXPECT_EXIT_STATUS(piped, 0);
    EXPECT_EQ(piped.err.find("appended,"), std::string::npos) << describe(piped);

    prepare();
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options(args), {}, /*err_on_tty=*/true));
    RunResult r = pty_finish(&p);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(p.tty.find("tavi: 0 moved, 3 appended, 1 skipped, 0 failed."), std::string::npos)
        << p.tty;
    EXPECT_EQ(read_file(d + "/OUT/D.TXT"), "oldD");
}

// Ctrl-C at a question on a terminal: the question's line is ended and one line says
// which listed files were not handled.
TEST_F(Careful, CtrlCAtAQuestionSaysWhatWasLeft) {
    for (const char* f : {"A", "B", "C"})
        ASSERT_TRUE(write_file(c + "/" + f + ".TXT", f));
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options({"-i2", "*.TXT", "D:\\"}), {}, /*err_on_tty=*/true));
    // (Wine's console draws a final blank as a cursor move: the texts end before it.)
    ASSERT_TRUE(pty_wait_for(&p, "D:\\A.TXT is not exist. move? (Yes/No)")) << p.tty;
    pty_send(&p, "y");
    ASSERT_TRUE(pty_wait_for(&p, "D:\\B.TXT is not exist. move? (Yes/No)")) << p.tty;
    pty_send(&p, "\x03");
    RunResult r = pty_finish(&p);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 1);
    const std::string account =
        "tavi: interrupted; the run stopped there: 2 of 3 listed files were not handled, from "
        "C:\\B.TXT on.";
    // (Wine's console breaks the line at its 80th column.)
    for (std::string_view part :
         {std::string_view(account).substr(0, 75), std::string_view(account).substr(81)})
        EXPECT_NE(p.tty.find(part), std::string::npos) << part << "\n" << p.tty;
    // On a terminal of its own, the question's line is ended before the account.
    std::string shown = p.tty;
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    if (!wine_mode()) {
        EXPECT_NE(shown.find("D:\\B.TXT is not exist. move? (Yes/No) \n" + account + "\n"),
                  std::string::npos)
            << p.tty;
    }
    EXPECT_TRUE(exists(d + "/A.TXT"));
    EXPECT_TRUE(exists(c + "/B.TXT"));
    EXPECT_TRUE(exists(c + "/C.TXT"));
}

// A pipe gets no such line: only the end of input is told there.
TEST_F(Careful, ASignalOnAPipeWritesNoAccount) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run({"-i2", "A.TXT", "D:\\"}, std::string("\x03"));
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(r.err, "D:\\A.TXT is not exist. move? (Yes/No) ");
}

// The same TAVI_DRIVES serves both builds: a drive's name setting is taken (and on
// Windows, where names are UTF-16, has nothing to change).
TEST_F(Careful, ADriveSettingIsTakenByBothBuilds) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    ASSERT_TRUE(write_file(c + "/B.TXT", "b"));
    for (const char* setting : {":utf8", ":CP932"}) {
        drives = "C=" + c + ";D=" + d + setting;
        RunResult r = run({"-v2", std::string(setting) == ":utf8" ? "A.TXT" : "B.TXT", "D:\\"});
        EXPECT_EXIT_STATUS(r, 0);
    }
    EXPECT_EQ(read_file(d + "/A.TXT"), "a");
    EXPECT_EQ(read_file(d + "/B.TXT"), "b");
    drives = "C=" + c + ";D=" + d + ":latin1";
    RunResult bad = run({"A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(bad, 1);
    EXPECT_NE(bad.err.find("no such directory in"), std::string::npos) << describe(bad);
}

// A name that is no 8.3 name gets the same words whether or not a directory was
// typed in front of it.
TEST_F(Careful, ATooLongNameIsNoDosNameWithOrWithoutADirectory) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    for (const char* destination : {"NOTES-FOR-LATER.TXT", "C:\\NOTES-FOR-LATER.TXT"}) {
        RunResult r = run({"A.TXT", destination});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(r.err, crlf("C:\\A.TXT: the destination name is not a DOS name.  skip...\n"))
            << destination;
    }
    EXPECT_TRUE(exists(c + "/A.TXT"));
}

// ---- second message lines ------------------------------------------------------------

TEST_F(Careful, ExplainNamesWhatAFixedMessageLeavesOut) {
    ASSERT_TRUE(write_file(c + "/ABCDEFGH.TXT", "a"));
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/OUT/ABCDEFGH.TXT", ""));
    for (int n = 0; n <= 9; ++n)
        ASSERT_TRUE(write_file(c + "/OUT/ABCDEFG" + std::to_string(n) + ".TXT", ""));
    RunResult plain = run({"-r2", "ABCDEFGH.TXT", "OUT\\"});
    EXPECT_EQ(plain.err, crlf("rename error.  skip...\n"));
    RunResult explained = run({"--explain", "-r2", "ABCDEFGH.TXT", "OUT\\"});
    EXPECT_EQ(explained.err, crlf("rename error.  skip...\n"
                                  "tavi: C:\\ABCDEFGH.TXT was not moved: every numbered name for "
                                  "OUT\\ABCDEFGH.TXT is taken or does not fit.\n"));

    RunResult config = run({"--explain", "$(LogD)\\*.*", "D:\\"});
    EXPECT_EXIT_STATUS(config, 1);
    EXPECT_EQ(config.err.rfind("Can't open 'KORVA5A.DAT'... abort\r\n\a", 0), 0u)
        << describe(config);
    // The DOS path tried, and the host directory its drive is mapped on.
    const std::string root = wine_mode() ? wine_path(c) : c;
    EXPECT_NE(config.err.find("tavi: the configuration file tried was korva5a.dat (KORVA is not "
                              "set) on C: = " +
                              root + ": "),
              std::string::npos)
        << describe(config);

    RunResult wildcard = run({"--explain", "ABCDEFGH.TXT", "C:\\TMP[1]\\"});
    EXPECT_EXIT_STATUS(wildcard, 1);
    EXPECT_EQ(wildcard.err, crlf("Can't make such directory.\n"
                                 "tavi: the directory was C:\\TMP[1]\\ (it holds *, ? or [); no "
                                 "later file was handled.\n"));
}

}  // namespace
}  // namespace tavi_e2e

namespace tavi_e2e {
namespace {

// ---- a drive's name setting ----------------------------------------------------------

const std::string kNihonSjis = "\x93\xfa\x96\x7b.TXT";  // 日本.TXT in code page 932
const std::string kNihonUtf8 = "\xe6\x97\xa5\xe6\x9c\xac.TXT";

class DriveNames : public TwoDrives {
protected:
    RunResult run_in(const std::string& locale, const std::string& map,
                     const std::vector<std::string>& args) {
        RunOptions o = options(args);
        for (std::string& e : o.env)
            if (e.rfind("TAVI_DRIVES=", 0) == 0) e = "TAVI_DRIVES=" + map;
        o.env.push_back("LANG=" + locale);
        return run_tavi(o);
    }
};

// Written from cron (the C locale) and from a UTF-8 terminal, one DOS name is one
// host file when the drive fixes how its names are written.
TEST_F(DriveNames, OneDosNameIsOneHostFileWhateverTheLocale) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "first"));
    ASSERT_TRUE(write_file(c + "/B.TXT", "second"));
    for (const char* setting : {":utf8", ":cp932"}) {
        SCOPED_TRACE(setting);
        remove_tree(d);
        ASSERT_TRUE(make_dir(d));
        const std::string map = "C=" + c + ";D=" + d + setting;
        const std::string host = std::string(setting) == ":utf8" ? kNihonUtf8 : kNihonSjis;
        ASSERT_TRUE(write_file(c + "/A.TXT", "first"));
        ASSERT_TRUE(write_file(c + "/B.TXT", "second"));
        // From cron: the word comes as code page 932 bytes.
        RunResult cron = run_in("C", map, {"-v2", "C:\\A.TXT", "D:\\" + kNihonSjis});
        EXPECT_EXIT_STATUS(cron, 0);
        EXPECT_EQ(list_dir(d), std::vector<std::string>{host}) << describe(cron);
        // From a UTF-8 terminal: the same DOS name finds the same file and replaces it.
        RunResult terminal = run_in("C.UTF-8", map, {"-v2", "C:\\B.TXT", "D:\\" + kNihonUtf8});
        EXPECT_EXIT_STATUS(terminal, 0);
        EXPECT_EQ(list_dir(d), std::vector<std::string>{host}) << describe(terminal);
        EXPECT_EQ(read_file(d + "/" + host), "second");
    }
}

// Without a setting the locale decides, as before: the two runs make two host files.
TEST_F(DriveNames, WithoutASettingTheLocaleDecides) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "first"));
    ASSERT_TRUE(write_file(c + "/B.TXT", "second"));
    const std::string map = "C=" + c + ";D=" + d;
    EXPECT_EXIT_STATUS(run_in("C", map, {"C:\\A.TXT", "D:\\" + kNihonSjis}), 0);
    EXPECT_EXIT_STATUS(run_in("C.UTF-8", map, {"C:\\B.TXT", "D:\\" + kNihonUtf8}), 0);
    std::vector<std::string> both = {kNihonUtf8, kNihonSjis};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(list_dir(d), both);
}

// A directory whose own name ends in ":utf8" is that directory, as it always was.
TEST_F(DriveNames, ADirectoryNamedLikeASettingKeepsItsMeaning) {
    ASSERT_TRUE(make_dir(shm + "/x:utf8"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run_in("C", "C=" + c + ";D=" + shm + "/x:utf8", {"C:\\A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_TRUE(exists(shm + "/x:utf8/A.TXT")) << describe(r);
    RunResult bad = run_in("C", "C=" + c + ";D=" + shm + "/none:utf8", {"C:\\A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(bad, 1);
}

}  // namespace
}  // namespace tavi_e2e
