// The questions answered on a real terminal: one key without Enter, no echo by the
// terminal, lower case echoed in upper case, other keys ignored, type-ahead
// discarded, Ctrl-C ends the run, and the terminal mode always comes back.
#include <signal.h>

#include <functional>

#include "harness.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

// Runs the program on a pseudo-terminal, waits until a question appears, sends keys or a signal,
// then checks the output, the files and the terminal mode. QuestionCase rows drive one shared test
// through a fixture that lays out the files and judges the result. The plain Terminal tests and
// the InterruptCase rows use the same fixture but lay out their own files. The tests share one
// order: pty_start, pty_wait_for, the keys, pty_finish, pty_close, and only then the checks. Keys
// go out only after the prompt was seen, except where keys typed too early are the point of the
// test.
struct QuestionCase {
    const char* name;
    std::vector<std::string> args;
    // Files before the run: A.TXT on C: ("new"), and the destination per flags.
    bool dest_exists;
    // Counts only when dest_exists is true, because prepare looks at it inside that branch.
    bool dest_read_only;
    bool source_read_only;
    // The whole question up to and including its last blank: the test joins it directly to the
    // echo and compares the result with all of standard error.
    const char* prompt;
    const char* key;  // sent as typed (lower case where it can be)
    // What the program itself writes for the key, so "a" gives "A", while a blank stays a blank.
    const char* echo;
    // kMoved and kAppended both require the source to be gone; kKept requires both sides to be as
    // they were before the run.
    enum Effect { kMoved, kAppended, kKept } effect;
};

// GoogleTest finds this function by the namespace of its argument, so it has to stay beside the
// struct. With it a failing row is reported by its name.
void PrintTo(const QuestionCase& k, std::ostream* os) {
    *os << k.name;
}

// Holds helpers but no data of its own, so the rows, the Terminal tests and the interrupt tests
// can all build on it.
class QuestionFixture : public TwoDrives {
protected:
    // Returns void because the ASSERT macros need that; a failed one leaves this helper, not the
    // test that called it.
    void prepare(const QuestionCase& k) {
        ASSERT_TRUE(make_dir(c + "/OUT"));
        ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
        if (k.source_read_only) {
            // The attribute comes after the write, since it needs an existing file to be set on.
            ASSERT_TRUE(set_dosattrib(c + "/A.TXT", "0x21"));
        }
        // Without this branch OUT stays empty, which is the state the "is not exist" rows and the
        // rows about a read-only source start from.
        if (k.dest_exists) {
            ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old"));
            if (k.dest_read_only) {
                ASSERT_TRUE(set_dosattrib(c + "/OUT/A.TXT", "0x21"));
            }
        }
    }
    // The two files hold different words so that the content alone tells what happened: "new" for
    // a move, "oldnew" for an append, and "old" where nothing was touched.
    void expect_effect(const QuestionCase& k, const RunResult& r) {
        switch (k.effect) {
            case QuestionCase::kMoved:
                EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "new") << describe(r);
                EXPECT_FALSE(exists(c + "/A.TXT"));
                break;
            case QuestionCase::kAppended:
                // The order matters: the old three bytes stay in front and the moved three follow,
                // so "newold" or a plain "new" would fail.
                EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "oldnew") << describe(r);
                EXPECT_FALSE(exists(c + "/A.TXT"));
                break;
            case QuestionCase::kKept:
                EXPECT_EQ(read_file(c + "/A.TXT"), "new") << describe(r);
                // The word "none" stands for a missing file on both sides. When the row had no
                // destination and the run wrongly made one, its content "new" is compared with
                // "none" and the check fails.
                EXPECT_EQ(exists(c + "/OUT/A.TXT") ? read_file(c + "/OUT/A.TXT") : "none",
                          k.dest_exists ? "old" : "none");
                break;
        }
    }
    // The tests call this after pty_close, so the comparison must work from what the PtyRun still
    // holds by then. The reason is printed only on failure.
    void expect_terminal_restored(const PtyRun& p) {
        std::string why;
        EXPECT_TRUE(pty_mode_restored(p, &why)) << why;
    }
};

// The row comes in through WithParamInterface because the fixture already has TwoDrives as its
// base.
class Question : public QuestionFixture, public ::testing::WithParamInterface<QuestionCase> {};

// Standard error is not put on the terminal here, so the question and its echo are expected in
// r.err, and p.tty is left to show whatever the terminal adds by itself.
TEST_P(Question, AnsweredWithOneKeyOnTheTerminal) {
    const QuestionCase& k = GetParam();
    prepare(k);
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options(k.args)));
    // The result is kept and asserted only after pty_finish and pty_close, so that a missing
    // prompt still ends the run, closes the terminal and has output to describe.
    bool prompted = pty_wait_for(&p, k.prompt);
    if (prompted) {
        // Keys outside the set, and an arrow key's escape sequence, are ignored.
        pty_send(&p, "x");
        // Each ignored key is given time to be handled before the next is sent; otherwise the
        // bytes could arrive together and the test would no longer try them one by one.
        pty_wait_idle(&p);
        // The last byte of this sequence is the letter that answers Append. If the sequence were
        // read byte by byte, Q2Skip would append and leave "oldnew" instead of keeping "old".
        pty_send(&p, "\x1b[A");
        pty_wait_idle(&p);
        // The middle byte is the letter for Overwrite, so in Q3Skip and Q5Skip a sequence taken
        // apart would move the file.
        pty_send(&p, "\x1bOP");  // F1
        pty_wait_idle(&p);
        pty_send(&p, k.key);
    }
    RunResult r = pty_finish(&p);
    pty_close(&p);
    ASSERT_TRUE(prompted) << "no prompt \"" << k.prompt << "\"\n" << describe(r);
    EXPECT_EXIT_STATUS(r, 0);
    // The comparison is exact, so the ignored keys must leave nothing behind. For Q5Overwrite the
    // text has to end in "(Overwrite/Skip) ? O" and one line end.
    EXPECT_EQ(r.err, std::string(k.prompt) + k.echo + "\r\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(p.tty, "") << "the terminal echoed keys";
    expect_effect(k, r);
    expect_terminal_restored(p);
}

using Q = QuestionCase;
// The three bools stand in the order dest_exists, dest_read_only, source_read_only, and swapping
// two of them still compiles. The lambda turns each name into part of the test name, so names must
// be unique and hold only letters and digits. Q3Skip passes -i2 with a read-only destination and
// expects the read-only question, not the one about an existing file. In the Yes/No rows a blank
// keeps the file just as "n" does.
INSTANTIATE_TEST_SUITE_P(Q2ToQ7, Question,
                         ::testing::Values(Q{"Q2Append",
                                             {"-a", "A.TXT", "OUT"},
                                             true,
                                             true,
                                             false,
                                             "C:\\OUT\\A.TXT is Read Only. (Append/Skip) ? ",
                                             "a",
                                             "A",
                                             Q::kAppended},
                                           Q{"Q2Skip",
                                             {"-a", "A.TXT", "OUT"},
                                             true,
                                             true,
                                             false,
                                             "C:\\OUT\\A.TXT is Read Only. (Append/Skip) ? ",
                                             "s",
                                             "S",
                                             Q::kKept},
                                           Q{"Q3Overwrite",
                                             {"A.TXT", "OUT"},
                                             true,
                                             true,
                                             false,
                                             "C:\\OUT\\A.TXT is Read Only. (Overwrite/Skip) ? ",
                                             "o",
                                             "O",
                                             Q::kMoved},
                                           Q{"Q3Skip",
                                             {"-i2", "A.TXT", "OUT"},
                                             true,
                                             true,
                                             false,
                                             "C:\\OUT\\A.TXT is Read Only. (Overwrite/Skip) ? ",
                                             "S",
                                             "S",
                                             Q::kKept},
                                           Q{"Q4Append",
                                             {"-a", "-i", "A.TXT", "OUT"},
                                             true,
                                             false,
                                             false,
                                             "C:\\OUT\\A.TXT is exist. (Append/Skip) ? ",
                                             "a",
                                             "A",
                                             Q::kAppended},
                                           Q{"Q4Skip",
                                             {"-ai", "A.TXT", "OUT"},
                                             true,
                                             false,
                                             false,
                                             "C:\\OUT\\A.TXT is exist. (Append/Skip) ? ",
                                             "s",
                                             "S",
                                             Q::kKept},
                                           Q{"Q5Overwrite",
                                             {"-i", "A.TXT", "OUT"},
                                             true,
                                             false,
                                             false,
                                             "C:\\OUT\\A.TXT is exist. (Overwrite/Skip) ? ",
                                             "o",
                                             "O",
                                             Q::kMoved},
                                           Q{"Q5Skip",
                                             {"-i", "A.TXT", "OUT"},
                                             true,
                                             false,
                                             false,
                                             "C:\\OUT\\A.TXT is exist. (Overwrite/Skip) ? ",
                                             "s",
                                             "S",
                                             Q::kKept},
                                           Q{"Q6Yes",
                                             {"-i2", "A.TXT", "OUT"},
                                             false,
                                             false,
                                             false,
                                             "C:\\OUT\\A.TXT is not exist. move? (Yes/No) ",
                                             "y",
                                             "Y",
                                             Q::kMoved},
                                           Q{"Q6No",
                                             {"-i2", "A.TXT", "OUT"},
                                             false,
                                             false,
                                             false,
                                             "C:\\OUT\\A.TXT is not exist. move? (Yes/No) ",
                                             "n",
                                             "N",
                                             Q::kKept},
                                           Q{"Q6Space",
                                             {"-i2", "A.TXT", "OUT"},
                                             false,
                                             false,
                                             false,
                                             "C:\\OUT\\A.TXT is not exist. move? (Yes/No) ",
                                             " ",
                                             " ",
                                             Q::kKept},
                                           Q{"Q7Yes",
                                             {"A.TXT", "OUT"},
                                             false,
                                             false,
                                             true,
                                             "C:\\A.TXT is Read Only. move? (Yes/No) ",
                                             "y",
                                             "Y",
                                             Q::kMoved},
                                           Q{"Q7No",
                                             {"A.TXT", "OUT"},
                                             false,
                                             false,
                                             true,
                                             "C:\\A.TXT is Read Only. move? (Yes/No) ",
                                             "n",
                                             "N",
                                             Q::kKept},
                                           Q{"Q7Space",
                                             {"A.TXT", "OUT"},
                                             false,
                                             false,
                                             true,
                                             "C:\\A.TXT is Read Only. move? (Yes/No) ",
                                             " ",
                                             " ",
                                             Q::kKept}),
                         [](const auto& info) { return std::string(info.param.name); });

using Terminal = QuestionFixture;

// Q5 then Q7 for one file: each question takes its own key.
TEST_F(Terminal, TwoQuestionsForOneFile) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    // The read-only source calls for the second question, while -i with the existing destination
    // calls for the first.
    ASSERT_TRUE(set_dosattrib(c + "/A.TXT", "0x21"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old"));
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options({"-i", "A.TXT", "OUT"})));
    bool first = pty_wait_for(&p, "C:\\OUT\\A.TXT is exist. (Overwrite/Skip) ? ");
    if (first) pty_send(&p, "o");
    // The second wait is skipped when the first question never came, as there would be nothing to
    // wait for.
    bool second = first && pty_wait_for(&p, "C:\\A.TXT is Read Only. move? (Yes/No) ");
    if (second) pty_send(&p, "y");
    RunResult r = pty_finish(&p);
    pty_close(&p);
    ASSERT_TRUE(first && second) << describe(r);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err,
              "C:\\OUT\\A.TXT is exist. (Overwrite/Skip) ? O\r\n"
              "C:\\A.TXT is Read Only. move? (Yes/No) Y\r\n");
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "new");
    expect_terminal_restored(p);
}

// Keys typed before the question are thrown away: the "o" waiting in the terminal
// must not answer it.
TEST_F(Terminal, TypeAheadIsDiscarded) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old"));
    PtyRun p;
    // The third argument is the input put in the terminal ahead of the question.
    ASSERT_TRUE(pty_start(&p, options({"-i", "A.TXT", "OUT"}), "oooo"));
    bool prompted = pty_wait_for(&p, "(Overwrite/Skip) ? ");
    // The answer is the opposite of the keys typed ahead: had one of those got through, the echo
    // would be "O" and the destination "new".
    if (prompted) pty_send(&p, "s");
    RunResult r = pty_finish(&p);
    pty_close(&p);
    ASSERT_TRUE(prompted) << describe(r);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "C:\\OUT\\A.TXT is exist. (Overwrite/Skip) ? S\r\n");
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "old");
    EXPECT_EQ(read_file(c + "/A.TXT"), "new");
    expect_terminal_restored(p);
}

// No Enter is needed and none is taken: a second file's question gets its own key.
TEST_F(Terminal, EachFileIsAskedAfresh) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/OUT"));
    for (const char* n : {"A.TXT", "B.TXT"}) {
        ASSERT_TRUE(write_file(c + "/SRC/" + n, "new"));
        ASSERT_TRUE(write_file(c + "/OUT/" + n, "old"));
    }
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options({"-i", "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", "OUT"})));
    bool first = pty_wait_for(&p, "C:\\OUT\\A.TXT is exist. (Overwrite/Skip) ? ");
    // The two answers differ, so an answer carried over from A.TXT would leave B.TXT "old". Both
    // are sent in upper case, which must work as well as lower case.
    if (first) pty_send(&p, "S");
    // The key for B.TXT has to wait for its own question, because keys typed before a question are
    // discarded.
    bool second = first && pty_wait_for(&p, "C:\\OUT\\B.TXT is exist. (Overwrite/Skip) ? ");
    if (second) pty_send(&p, "O");
    RunResult r = pty_finish(&p);
    pty_close(&p);
    ASSERT_TRUE(first && second) << describe(r);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "old");
    EXPECT_EQ(read_file(c + "/OUT/B.TXT"), "new");
    expect_terminal_restored(p);
}

// A question on the real terminal, stderr on the terminal too, as a user sees it.
TEST_F(Terminal, PromptOnTheTerminalItself) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options({"-i2", "A.TXT", "OUT"}), {}, /*err_on_tty=*/true));
    bool prompted = pty_wait_for(&p, "C:\\OUT\\A.TXT is not exist. move? (Yes/No) ");
    if (prompted) pty_send(&p, "y");
    RunResult r = pty_finish(&p);
    pty_close(&p);
    ASSERT_TRUE(prompted) << describe(r) << "\ntty: " << p.tty;
    EXPECT_EXIT_STATUS(r, 0);
    // With standard error on the terminal the echo is looked for in p.tty, directly after the
    // blank that ends the prompt.
    EXPECT_NE(p.tty.find("(Yes/No) Y"), std::string::npos) << p.tty;
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "new");
    expect_terminal_restored(p);
}

// A host name holding a C1 control character (UTF-8 C2 9B, a CSI) never reaches the
// terminal raw: the question shows '?' there, while a pipe gets the bytes as they are.
TEST_F(Terminal, ControlCharactersInNamesNeverReachTheTerminalRaw) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the "1" would become part of \x9B.
    const std::string name =
        "A\xC2\x9B"
        "1.TXT";
    ASSERT_TRUE(write_file(c + "/" + name, "new"));
    // The order matters: "n" leaves the file in place for the second round, while "y" moves it
    // away.
    for (const char* key : {"n", "y"}) {
        PtyRun p;
        // The pattern keeps the odd name off the command line, and -v2 makes the program print the
        // move that is checked below.
        ASSERT_TRUE(pty_start(&p, options({"-i2", "-v2", "*.*", "OUT"}), {}, /*err_on_tty=*/true));
        bool prompted = pty_wait_for(&p, "move? (Yes/No) ");
        if (prompted) pty_send(&p, key);
        RunResult r = pty_finish(&p);
        pty_close(&p);
        ASSERT_TRUE(prompted) << describe(r) << "\ntty: " << p.tty;
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_NE(p.tty.find("C:\\OUT\\A?1.TXT is not exist. "), std::string::npos) << p.tty;
        EXPECT_EQ(p.tty.find("\xC2\x9B"), std::string::npos) << p.tty;
        // Only the "y" round moves the file and so prints a line; standard output is not on the
        // terminal, and there the name keeps its bytes.
        if (std::string(key) == "y") {
            EXPECT_EQ(r.out, crlf("C:\\" + name + " ---> C:\\OUT\\" + name + "\n"));
        }
    }
    EXPECT_EQ(read_file(c + "/OUT/" + name), "new");
}

TAVI_PRINT_ROWS_BY(name)

struct InterruptCase {
    const char* name;
    // Takes the whole PtyRun because some rows type into the terminal and others signal the
    // process by its pid.
    std::function<void(PtyRun*)> interrupt;
    int expected_status;  // -1: any way of ending, as long as it ends
};

void PrintTo(const InterruptCase& k, std::ostream* os) {
    *os << k.name;
}

class Interrupted : public QuestionFixture, public ::testing::WithParamInterface<InterruptCase> {};

// The interruption comes while the question is waiting, when the program has the terminal set for
// single keys; earlier, there might be no changed mode to bring back.
TEST_P(Interrupted, EndsAndRestoresTheTerminalLeavingFilesAlone) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old"));
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options({"-i", "A.TXT", "OUT"})));
    bool prompted = pty_wait_for(&p, "(Overwrite/Skip) ? ");
    if (prompted) GetParam().interrupt(&p);
    RunResult r = pty_finish(&p);
    pty_close(&p);
    ASSERT_TRUE(prompted) << describe(r);
    // For the rows with status -1 this is the one check that the program ended by itself.
    EXPECT_FALSE(r.timed_out) << describe(r);
    if (GetParam().expected_status >= 0) {
        EXPECT_EXIT_STATUS(r, GetParam().expected_status);
    }
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "old");
    EXPECT_EQ(read_file(c + "/A.TXT"), "new");
    expect_terminal_restored(p);
}

// Ctrl-C is sent as a byte through the terminal, the other rows signal the process directly.
// SIGTERM and SIGHUP leave the exit status open, yet the files and the terminal mode are still
// checked.
INSTANTIATE_TEST_SUITE_P(
    Ways, Interrupted,
    ::testing::Values(InterruptCase{"CtrlC", [](PtyRun* p) { pty_send(p, "\x03"); }, 1},
                      InterruptCase{"SigInt", [](PtyRun* p) { kill(p->pid, SIGINT); }, 1},
                      InterruptCase{"SigQuitAsCtrlBreak", [](PtyRun* p) { kill(p->pid, SIGQUIT); },
                                    1},
                      InterruptCase{"SigTerm", [](PtyRun* p) { kill(p->pid, SIGTERM); }, -1},
                      InterruptCase{"SigHup", [](PtyRun* p) { kill(p->pid, SIGHUP); }, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C typed ahead is discarded with the rest; the question still waits.
TEST_F(Terminal, CtrlCAfterIgnoredKeyStillEnds) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options({"-i2", "A.TXT", "OUT"})));
    bool prompted = pty_wait_for(&p, "move? (Yes/No) ");
    if (prompted) {
        pty_send(&p, "q");
        // Lets the ignored "q" be handled first, so that Ctrl-C meets a question that has already
        // turned one key down.
        pty_wait_idle(&p);
        pty_send(&p, "\x03");
    }
    RunResult r = pty_finish(&p);
    pty_close(&p);
    ASSERT_TRUE(prompted) << describe(r);
    EXPECT_EXIT_STATUS(r, 1);
    // Nothing follows the prompt, neither an echo for "q" or Ctrl-C nor a line end.
    EXPECT_EQ(r.err, "C:\\OUT\\A.TXT is not exist. move? (Yes/No) ");
    EXPECT_EQ(read_file(c + "/A.TXT"), "new");
    EXPECT_FALSE(exists(c + "/OUT/A.TXT"));
    expect_terminal_restored(p);
}

}  // namespace
}  // namespace tavi_e2e
