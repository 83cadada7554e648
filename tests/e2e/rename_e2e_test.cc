// Fresh names through the binary: numbered names onto taken destinations (-r2, -r3),
// the Rename/Overwrite/Skip question, the rename error of a full series, and names
// derived from the file's first two lines and a fixed date (-r1).
#include "harness.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

using RenameTest = TwoDrives;

// -r2 tries numbers from 0 after the base until a name is free in the destination: NOTES.TXT and
// notes0.txt are taken, so the file arrives as NOTES1.TXT.
TEST_F(RenameTest, ModeTwoNumbersAfterTheBaseAcrossDrives) {
    ASSERT_TRUE(make_dir(d + "/ARC"));
    ASSERT_TRUE(write_file(c + "/NOTES.TXT", "new"));
    ASSERT_TRUE(write_file(d + "/ARC/NOTES.TXT", "old"));
    ASSERT_TRUE(write_file(d + "/ARC/notes0.txt", "old0"));  // another case takes it too
    RunResult r = run({"-v2", "-r2", "C:\\NOTES.TXT", "D:\\ARC\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\NOTES.TXT ---> D:\\ARC\\NOTES1.TXT\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/ARC/NOTES1.TXT"), "new");
    EXPECT_EQ(read_file(d + "/ARC/NOTES.TXT"), "old");
    EXPECT_EQ(read_file(d + "/ARC/notes0.txt"), "old0");
    EXPECT_FALSE(exists(c + "/NOTES.TXT"));
}

// -r3 puts the number where the extension was and starts at 1, not at 0 as -r2 does. README has no
// extension and gains .1; REPORT.1 is taken, so REPORT.TXT becomes REPORT.2.
TEST_F(RenameTest, ModeThreeNumberAsTheExtension) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/README", "readme"));
    ASSERT_TRUE(write_file(c + "/REPORT.TXT", "report"));
    ASSERT_TRUE(write_file(c + "/OUT/README", "old"));
    ASSERT_TRUE(write_file(c + "/OUT/REPORT.TXT", "old"));
    ASSERT_TRUE(write_file(c + "/OUT/REPORT.1", "old1"));
    RunResult r = run({"-v2", "-r3", "C:\\README", "C:\\REPORT.TXT", "C:\\OUT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out,
              "C:\\README ---> C:\\OUT\\README.1\r\nC:\\REPORT.TXT ---> C:\\OUT\\REPORT.2\r\n");
    EXPECT_EQ(read_file(c + "/OUT/README.1"), "readme");
    EXPECT_EQ(read_file(c + "/OUT/REPORT.2"), "report");
    EXPECT_EQ(read_file(c + "/OUT/REPORT.1"), "old1");
    // With OUT as the only entry left, both sources are known to be gone.
    EXPECT_EQ(list_dir(c), std::vector<std::string>{"OUT"});
}

// The first three numbers are each held by another kind of entry: 0 by a directory, 1 by a hidden
// file, 2 by a system file. All three count as taken, so 3 is the first free number.
TEST_F(RenameTest, HiddenSystemAndDirectoryEntriesAreNeverReplaced) {
    // Making this directory also makes OUT, which the writes below need.
    ASSERT_TRUE(make_dir(c + "/OUT/A0.TXT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old"));
    ASSERT_TRUE(write_file(c + "/OUT/A1.TXT", "hidden"));
    ASSERT_TRUE(set_dosattrib(c + "/OUT/A1.TXT", "0x2"));
    ASSERT_TRUE(write_file(c + "/OUT/A2.TXT", "system"));
    ASSERT_TRUE(set_dosattrib(c + "/OUT/A2.TXT", "0x4"));
    RunResult r = run({"-r2", "A.TXT", "OUT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/OUT/A3.TXT"), "new") << describe(r);
    EXPECT_EQ(read_file(c + "/OUT/A1.TXT"), "hidden");
    EXPECT_EQ(read_file(c + "/OUT/A2.TXT"), "system");
}

// The base already fills eight characters, so the number takes the place of its last letter:
// ABCDEFG0 to ABCDEFG9. With those ten taken the series ends, although ABCDEF10.TXT would be free.
TEST_F(RenameTest, FullSeriesGivesTheRenameError) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/ABCDEFGH.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/OUT/ABCDEFGH.TXT", "old"));
    for (int n = 0; n <= 9; ++n) {
        ASSERT_TRUE(write_file(c + "/OUT/ABCDEFG" + std::to_string(n) + ".TXT", "taken"));
    }
    RunResult r = run({"-v2", "-r2", "ABCDEFGH.TXT", "OUT\\"});
    // A skipped file does not fail the run: the status stays 0 and only the error output tells of
    // it.
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "rename error.  skip...\r\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(c + "/ABCDEFGH.TXT"), "new");
    EXPECT_EQ(read_file(c + "/OUT/ABCDEFGH.TXT"), "old");
    // The old file and the ten numbered ones; a twelfth entry would mean a name was made in spite
    // of the error.
    EXPECT_EQ(list_dir(c + "/OUT").size(), 11u);
}

// A fresh number past thousands of taken ones, for two files in turn: each candidate
// is answered without reading the folder again, so the run ends well within the
// harness's limit; asking the host for the whole folder at every candidate took
// minutes under Wine.
TEST_F(RenameTest, ModeTwoFindsAFreeNumberPastThousandsOfTakenOnes) {
    // Numbers 0 to 3999 are taken, so 4000 is the first free one. LOGS with four digits just fills
    // the eight characters of a base.
    constexpr int kTaken = 4000;
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/OUT/LOGS.TXT", "old"));
    for (int n = 0; n < kTaken; ++n)
        ASSERT_TRUE(write_file(c + "/OUT/LOGS" + std::to_string(n) + ".TXT", ""));
    // Each source holds its folder's name, so the contents show which file got which number. The
    // name given to the first file is taken for the second: A gets 4000, B gets 4001.
    for (const char* dir : {"A", "B"}) {
        ASSERT_TRUE(make_dir(c + "/" + dir));
        ASSERT_TRUE(write_file(c + "/" + dir + "/LOGS.TXT", dir));
    }
    RunResult r = run({"-v2", "-r2", "C:\\A\\LOGS.TXT", "C:\\B\\LOGS.TXT", "C:\\OUT\\"});
    // A run that was cut off has incomplete output, so the checks below would say nothing useful.
    ASSERT_FALSE(r.timed_out) << describe(r);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out,
              "C:\\A\\LOGS.TXT ---> C:\\OUT\\LOGS4000.TXT\r\n"
              "C:\\B\\LOGS.TXT ---> C:\\OUT\\LOGS4001.TXT\r\n");
    EXPECT_EQ(read_file(c + "/OUT/LOGS4000.TXT"), "A");
    EXPECT_EQ(read_file(c + "/OUT/LOGS4001.TXT"), "B");
    EXPECT_EQ(read_file(c + "/OUT/LOGS.TXT"), "old");
}

TEST_F(RenameTest, ModesAboveThreeOverwriteWithoutAsking) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old"));
    // 0x21 is read-only (0x01) with archive (0x20), so the overwrite has to get past the read-only
    // mark without a question as well.
    ASSERT_TRUE(set_dosattrib(c + "/OUT/A.TXT", "0x21"));
    RunResult r = run({"-r4", "A.TXT", "OUT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "new");
    // A single entry rules out a numbered copy beside the replaced file.
    EXPECT_EQ(list_dir(c + "/OUT"), std::vector<std::string>{"A.TXT"});
}

// Q1 on a terminal: the answer key, what it leaves where.
TAVI_PRINT_ROWS_BY(name)

struct AskCase {
    const char* name;
    const char* interactive;
    const char* key;
    // What the program prints after the question: the upper-case letter, whichever case the key
    // had.
    const char* echo;
    const char* moved_to;  // name under OUT holding "new", or "" when the source stays
    // What OUT\A.TXT holds after the run; it is "new" only when the answer was Overwrite.
    const char* old_holds;
};

class RenameQuestion : public TwoDrives, public ::testing::WithParamInterface<AskCase> {};

TEST_P(RenameQuestion, AnsweredOnTheTerminal) {
    const AskCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old"));
    const std::string prompt = "C:\\OUT\\A.TXT is exist. (Rename/Overwrite/Skip) ? ";
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options({"-r2", k.interactive, "A.TXT", "OUT"})));
    // The result is kept and asserted only after the close below: a failed assertion returns at
    // once and would leave the run and its terminal open.
    bool prompted = pty_wait_for(&p, prompt);
    if (prompted) pty_send(&p, k.key);
    RunResult r = pty_finish(&p);
    pty_close(&p);
    ASSERT_TRUE(prompted) << describe(r);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, prompt + k.echo + "\r\n");
    if (*k.moved_to != '\0') {
        EXPECT_EQ(read_file(c + "/OUT/" + k.moved_to), "new");
        EXPECT_FALSE(exists(c + "/A.TXT"));
    } else {
        EXPECT_EQ(read_file(c + "/A.TXT"), "new");
    }
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), k.old_holds);
}

// The -i values 1, 2, 7 and -1 all lead to the same question. The first field becomes the test's
// name, so it must be unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(
    Q1, RenameQuestion,
    ::testing::Values(AskCase{"Rename", "-i1", "r", "R", "A0.TXT", "old"},
                      AskCase{"Overwrite", "-i1", "O", "O", "A.TXT", "new"},
                      AskCase{"Skip", "-i1", "s", "S", "", "old"},
                      AskCase{"LevelTwoRename", "-i2", "R", "R", "A0.TXT", "old"},
                      AskCase{"LevelSevenRename", "-i7", "r", "R", "A0.TXT", "old"},
                      AskCase{"LevelMinusOneSkip", "-i-1", "s", "S", "", "old"}),
    [](const auto& info) { return std::string(info.param.name); });

// -r1 on fixed dates: the file's two lines, the date, the name it gets.
struct DatedCase {
    const char* name;
    std::string bytes;
    const char* date;
    std::string expected;
};

class ContentRename : public TwoDrives, public ::testing::WithParamInterface<DatedCase> {};

// -r1 gives a derived name even though none is taken here. D:\LOG is not made beforehand; the run
// has to create it.
TEST_P(ContentRename, NameFromTheFileAndTheDate) {
    const DatedCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/DOWN"));
    ASSERT_TRUE(write_file(c + "/DOWN/MSG.TXT", k.bytes));
    RunOptions o = options({"-v2", "-r1", "C:\\DOWN\\MSG.TXT", "D:\\LOG\\"});
    // The name can contain the month and day, so the date must be set before the run starts.
    o.fixed_date = k.date;
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\DOWN\\MSG.TXT ---> D:\\LOG\\" + k.expected + "\r\n");
    EXPECT_EQ(read_file(d + "/LOG/" + k.expected), k.bytes) << describe(r);
    EXPECT_FALSE(exists(c + "/DOWN/MSG.TXT"));
}

// Without a reply line the name is four characters from the first line, the month as one
// hexadecimal digit, two digits of day and a counter from 0: "Hello, world" on 31 January gives
// HELL, 1, 31, 0. When the second line starts with /re: in either case, '#' and three reply bytes
// replace date and counter, so 0456 gives #045. Missing or unfit characters become '_'. In the
// Ctrl-Z row the text ends before the reply line, so the date form is used.
INSTANTIATE_TEST_SUITE_P(
    Dates, ContentRename,
    ::testing::Values(
        DatedCase{"November3", "fgalxyz/12/34 title\r\nhello\r\n", "2026-11-03", "FXYCB030.TXT"},
        DatedCase{"Reply", "fgalxyz/12/34 title\r\n/re:0456 subject\r\n", "2026-11-03",
                  "FXYC#045.TXT"},
        DatedCase{"January31", "Hello, world\r\n", "2026-01-31", "HELL1310.TXT"},
        DatedCase{"October1", "FROM 40 x\r\n", "2026-10-01", "FRO_A010.TXT"},
        DatedCase{"December31", "F/7\r\n", "2026-12-31", "F__7C310.TXT"},
        DatedCase{"Empty", "", "2026-09-09", "____9090.TXT"},
        DatedCase{"CtrlZEndsTheText", "ABCD\x1a\r\n/RE:123\r\n", "2026-11-15", "ABCDB150.TXT"},
        // a reply shorter than three bytes: no line feed in the name, the extension kept
        DatedCase{"ShortReplyLine", "X\r\n/RE:ab\r\n", "2026-11-15", "X___#ab_.TXT"},
        DatedCase{"ShortReplyAtTheEnd", "X\r\n/RE:ab", "2026-11-15", "X___#ab_.TXT"},
        DatedCase{"ControlByteInReply", "X\r\n/RE:a\tb\r\n", "2026-11-15", "X___#a_b.TXT"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both files start with ABCD, so on 3 November both begin at ABCDB030. Counter 0 is taken and 1 is
// held by a hidden file, so the first gets 2 and the second 3.
TEST_F(RenameTest, ContentNameCounterStepsPastTakenNames) {
    ASSERT_TRUE(make_dir(d + "/LOG"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "ABCD\r\n"));
    ASSERT_TRUE(write_file(c + "/B.TXT", "ABCD\r\n"));
    ASSERT_TRUE(write_file(d + "/LOG/ABCDB030.TXT", "taken"));
    ASSERT_TRUE(write_file(d + "/LOG/ABCDB031.TXT", "hidden"));
    ASSERT_TRUE(set_dosattrib(d + "/LOG/ABCDB031.TXT", "0x2"));
    RunOptions o = options({"-v2", "-r1", "C:\\A.TXT", "C:\\B.TXT", "D:\\LOG\\"});
    o.fixed_date = "2026-11-03";
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    // The two sources have equal contents, so only these lines show which file got which name.
    EXPECT_EQ(r.out,
              "C:\\A.TXT ---> D:\\LOG\\ABCDB032.TXT\r\nC:\\B.TXT ---> D:\\LOG\\ABCDB033.TXT\r\n");
    EXPECT_EQ(read_file(d + "/LOG/ABCDB030.TXT"), "taken");
    EXPECT_EQ(read_file(d + "/LOG/ABCDB031.TXT"), "hidden");
    EXPECT_EQ(read_file(d + "/LOG/ABCDB032.TXT"), "ABCD\r\n");
    EXPECT_EQ(read_file(d + "/LOG/ABCDB033.TXT"), "ABCD\r\n");
}

// In a UTF-8 locale the reply's bytes are taken character by character: a second
// byte 0x5C belongs to its character (0x81 0x5C is U+2015), and a lead byte with no
// room for its second byte becomes '_', so the progress lines stay apart.
TEST_F(RenameTest, ReplyCharactersStayWholeInUtf8) {
    ASSERT_TRUE(make_dir(c + "/IN"));
    ASSERT_TRUE(write_file(c + "/IN/M1", "X\r\n/re:ab\x81\r\n"));
    // The literal is split because a hexadecimal escape takes in every hex digit that follows:
    // \x5cA in one piece would not be the byte 0x5C and the letter A.
    ASSERT_TRUE(write_file(c + "/IN/M2",
                           "X\r\n/re:\x81\x5c"
                           "A\r\n"));
    RunOptions o = options({"-v2", "-r1", "C:\\IN\\M1", "C:\\IN\\M2", "D:\\LOG\\"});
    o.env.push_back("LC_ALL=C.UTF-8");
    // Neither expected name shows this date, since the reply takes its place.
    o.fixed_date = "2026-11-15";
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    // M1 has one place left after "ab", too little for a two-byte character, so 0x81 turns into
    // '_'. M2's three bytes are one character and A; E2 80 95 is U+2015 in UTF-8.
    EXPECT_EQ(r.out,
              "C:\\IN\\M1 ---> D:\\LOG\\X___#ab_\r\n"
              "C:\\IN\\M2 ---> D:\\LOG\\X___#\xE2\x80\x95"
              "A\r\n")
        << describe(r);
    // The lines above prove only what was printed; these checks look for the same names on the
    // host.
    EXPECT_TRUE(exists(d + "/LOG/X___#ab_"));
    EXPECT_TRUE(exists(d + "/LOG/X___#\xE2\x80\x95"
                           "A"));
}

}  // namespace
}  // namespace tavi_e2e
