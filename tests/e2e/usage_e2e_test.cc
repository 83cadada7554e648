// The command line: the usage screen, switch words and the verbose line.
#include "harness.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

// Each case starts with A.TXT as the sole entry on C, which is what lets expect_untouched compare
// the whole listing. A test that adds a file or directory of its own there can't use that check
// and has to look at the paths one by one.
class UsageTest : public TwoDrives {
protected:
    void SetUp() override {
        // This override hides the base's SetUp, so the base's preparation runs only because it is
        // called here.
        TwoDrives::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs tavi
        // without its source file.
        ASSERT_TRUE(write_file(c + "/A.TXT", "alpha\r\n"));
    }
    // A.TXT is where it was and nothing else appeared on C.
    void expect_untouched() {
        EXPECT_EQ(read_file(c + "/A.TXT"), "alpha\r\n");
        // Comparing the full listing, not just A.TXT, also catches a stray destination or a
        // leftover temporary file.
        EXPECT_EQ(list_dir(c), std::vector<std::string>{"A.TXT"});
    }
};

TAVI_PRINT_ROWS_BY(name)

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// ArgsCase. Without it a failure would show the row as raw bytes.
void PrintTo(const ArgsCase& k, std::ostream* os) {
    *os << k.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one the fixture already has.
class UsageScreen : public UsageTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(UsageScreen, PrintsUsageByteForByteAndExitsOne) {
    RunResult r = run(GetParam().args);
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(r.err, usage_text()) << describe(r);
    EXPECT_EQ(r.out, "");
    expect_untouched();
}

// A move needs two words once the switches are taken off: {"-v2", "A.TXT"} has two words but
// leaves one, so it gets the usage screen. The last argument builds the test names, which may not
// hold characters such as '-' or '/', hence a separate name in each row.
INSTANTIATE_TEST_SUITE_P(MissingWords, UsageScreen,
                         ::testing::Values(ArgsCase{"NoWords", {}}, ArgsCase{"OnlySwitch", {"-v"}},
                                           ArgsCase{"OnlySwitches", {"-v2", "/f", "-i"}},
                                           ArgsCase{"OneWord", {"A.TXT"}},
                                           ArgsCase{"SwitchAndOneWord", {"-v2", "A.TXT"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadSwitchCase {
    const char* name;
    std::vector<std::string> args;
    // The word the message must quote, which need not be the first switch: in SecondWordBad "-v2"
    // is accepted and "-h" is named.
    const char* bad_word;
};

void PrintTo(const BadSwitchCase& k, std::ostream* os) {
    *os << k.name;
}

class BadSwitch : public UsageTest, public ::testing::WithParamInterface<BadSwitchCase> {};

// The word comes back whole and as typed: "-vz" is quoted in full although -v is a known switch,
// and "-H" keeps its capital.
TEST_P(BadSwitch, NamesTheWordThenUsageAndMovesNothing) {
    RunResult r = run(GetParam().args);
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(r.err, std::string(GetParam().bad_word) + "  Bad option(s).\r\n" + usage_text())
        << describe(r);
    EXPECT_EQ(r.out, "");
    expect_untouched();
}

// BadWithoutArguments breaks two rules at once, a bad switch and too few words. It expects the
// bad-switch line, so that check must not be hidden by the word count.
INSTANTIATE_TEST_SUITE_P(
    Words, BadSwitch,
    ::testing::Values(BadSwitchCase{"DashH", {"-h", "A.TXT", "B.TXT"}, "-h"},
                      BadSwitchCase{"UnknownX", {"-x", "A.TXT", "B.TXT"}, "-x"},
                      BadSwitchCase{"KnownThenUnknown", {"-vz", "A.TXT", "B.TXT"}, "-vz"},
                      BadSwitchCase{"SlashUnknown", {"/q", "A.TXT", "B.TXT"}, "/q"},
                      BadSwitchCase{"UpperCaseUnknown", {"-H", "A.TXT", "B.TXT"}, "-H"},
                      BadSwitchCase{"SecondWordBad", {"-v2", "-h", "A.TXT", "B.TXT"}, "-h"},
                      BadSwitchCase{"BadWithoutArguments", {"-h"}, "-h"}),
    [](const auto& info) { return std::string(info.param.name); });

// Switch words without letters change nothing: the file moves as without them.
class LetterlessSwitch : public UsageTest, public ::testing::WithParamInterface<const char*> {};

// The source typed as a.txt finds the host's A.TXT, while the new file takes its name in the case
// typed, b.txt.
TEST_P(LetterlessSwitch, MovesLikePlainCommand) {
    RunResult r = run({GetParam(), "a.txt", "b.txt"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(c + "/A.TXT"));
    EXPECT_EQ(read_file(c + "/b.txt"), "alpha\r\n");
}

// No name generator here: values such as "/?" can't be test names, so GoogleTest numbers the
// instances by position. Adding a value in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Words, LetterlessSwitch, ::testing::Values("/?", "-?", "-", "/", "-3"));

// --help and --version answer on standard output with status 0, wherever they stand
// among the switch words, and nothing moves; after the first argument they are
// source patterns like any other word.
struct LongSwitchCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected_out;
};

void PrintTo(const LongSwitchCase& k, std::ostream* os) {
    *os << k.name;
}

class LongSwitch : public UsageTest, public ::testing::WithParamInterface<LongSwitchCase> {};

// The usage text is the same one UsageScreen expects on standard error with status 1. Asked for,
// it belongs on standard output with status 0, even when no other word is given.
TEST_P(LongSwitch, AnswersOnStandardOutputAndExitsZero) {
    RunResult r = run(GetParam().args);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, GetParam().expected_out) << describe(r);
    EXPECT_EQ(r.err, "");
    expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(
    Words, LongSwitch,
    ::testing::Values(
        LongSwitchCase{"Help", {"--help"}, usage_text()},
        LongSwitchCase{"HelpWithWords", {"--help", "A.TXT", "B.TXT"}, usage_text()},
        LongSwitchCase{"HelpAfterSwitch", {"-v2", "--help", "A.TXT", "B.TXT"}, usage_text()},
        LongSwitchCase{"Version", {"--version"}, "tavi " TAVI_VERSION "\r\n"},
        LongSwitchCase{
            "VersionWithWords", {"--version", "A.TXT", "B.TXT"}, "tavi " TAVI_VERSION "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last word is the destination and the two before it are sources. "--help" matches no file and
// is passed over without a message, so only A.TXT moves, to B.TXT.
TEST_F(UsageTest, LongSwitchAfterFirstArgumentIsASourcePattern) {
    RunResult r = run({"A.TXT", "--help", "B.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(c + "/A.TXT"));
    EXPECT_EQ(read_file(c + "/B.TXT"), "alpha\r\n");
}

struct VerboseCase {
    const char* name;
    std::vector<std::string> args;
    const char* expected_out;
};

void PrintTo(const VerboseCase& k, std::ostream* os) {
    *os << k.name;
}

class VerboseLine : public UsageTest, public ::testing::WithParamInterface<VerboseCase> {};

TEST_P(VerboseLine, PrintsOnStandardOutputOnly) {
    // OUT has to exist before the run. Otherwise the word would be a new file name, as B.TXT is
    // elsewhere, and OUT/A.TXT would not appear.
    ASSERT_TRUE(make_dir(c + "/OUT"));
    RunResult r = run(GetParam().args);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, GetParam().expected_out) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "alpha\r\n");
    EXPECT_FALSE(exists(c + "/A.TXT"));
}

// A bare -v flips the level between off and on: in SwitchesAccumulate "-v2" sets 2 and the next
// "-v" turns it to 0, so nothing is printed. In the last row "-v" stands after a source, so it is
// a pattern that matches nothing and the level stays 0.
INSTANTIATE_TEST_SUITE_P(
    Levels, VerboseLine,
    ::testing::Values(
        VerboseCase{"Level0", {"A.TXT", "OUT"}, ""},
        VerboseCase{"Level1", {"-v", "A.TXT", "OUT"}, "C:\\A.TXT\r\n"},
        VerboseCase{"Level1Explicit", {"-v1", "A.TXT", "OUT"}, "C:\\A.TXT\r\n"},
        VerboseCase{"Level2", {"-v2", "A.TXT", "OUT"}, "C:\\A.TXT ---> C:\\OUT\\A.TXT\r\n"},
        VerboseCase{
            "Level2UpperLetter", {"-V2", "A.TXT", "C:/OUT/"}, "C:\\A.TXT ---> C:\\OUT\\A.TXT\r\n"},
        VerboseCase{"SlashSeparatorsNormalised",
                    {"-v2", "C:/A.TXT", "C://OUT//"},
                    "C:\\A.TXT ---> C:\\OUT\\A.TXT\r\n"},
        VerboseCase{"SwitchesAccumulate", {"-v2", "-v", "A.TXT", "OUT"}, ""},
        VerboseCase{"DashWordAfterSourceIsPattern", {"A.TXT", "-v", "OUT"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// "-v" and "2" as two words: -v flips to 1 and "2" is the first source pattern.
TEST_F(UsageTest, SwitchValueAsSeparateWordIsASource) {
    ASSERT_TRUE(write_file(c + "/2", "two"));
    ASSERT_TRUE(make_dir(c + "/OUT"));
    RunResult r = run({"-v", "2", "A.TXT", "OUT"});
    EXPECT_EXIT_STATUS(r, 0);
    // Had "2" been read as the level, the line would show an arrow and the file named 2 would stay
    // behind. The lines follow the order of the patterns.
    EXPECT_EQ(r.out, "C:\\2\r\nC:\\A.TXT\r\n") << describe(r);
    EXPECT_EQ(read_file(c + "/OUT/2"), "two");
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "alpha\r\n");
}

// Nothing listed: no output and status 0.
TEST_F(UsageTest, NoMatchingSourceIsSilentSuccess) {
    // Neither a pattern without a match nor one in a missing directory is an error. OUT doesn't
    // exist either, and expect_untouched shows that the run doesn't create it.
    RunResult r = run({"-v2", "NONE.*", "C:\\NOWHERE\\*.*", "OUT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_untouched();
}

}  // namespace
}  // namespace tavi_e2e
