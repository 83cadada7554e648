// The per-file move: the destination path, the conflict rules by switches, the
// questions with keys fed on standard input, the update rule and the verbose line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "front/options.h"
#include "move/move.h"
#include "platform/dos.h"
#include "rows.h"
#include "scratch.h"

namespace tavi {
namespace {

using tavi_test::ScratchDrives;

namespace fs = std::filesystem;

// The DOS spelling of the host file c_ + "/SRC/A.TXT". The tests hand DOS paths to the calls under
// test and use host paths to prepare and check the result, so the checks do not rest on the code
// being tested.
constexpr const char* kSource = "C:\\SRC\\A.TXT";

// Drive C (under /tmp) holds the source C:\SRC\A.TXT ("new"); drive D (under
// /dev/shm) holds the destination directory D:\DST.
class MoveOneFileTest : public ScratchDrives {
protected:
    void SetUp() override {
        ScratchDrives::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this test
        // the lines below would go on to build directories from drive paths that may not be set.
        if (HasFatalFailure()) return;
        fs::create_directory(c_ + "/SRC");
        fs::create_directory(d_ + "/DST");
        write(c_ + "/SRC/A.TXT", "new");
    }
    void TearDown() override {
        // Both attributes are cleared before the base TearDown, so no read-only bit set by a test
        // outlives it. The results are ignored because a move, or a question answered with skip,
        // decides which of the two files exists by now.
        dos_set_attributes(kSource, kAttrArchive);
        dos_set_attributes("D:\\DST\\A.TXT", kAttrArchive);
        ScratchDrives::TearDown();
        // The option store is shared by the whole process, so a test that sets options directly
        // must not leave them to the next one.
        reset_options();
    }

    // Resets first, so that nothing set by an earlier call in the same test carries over. In the
    // text, a is append, r the rename mode, f force, v verbose, i the interactive level and u
    // update.
    static void set_options(const char* defaults) {
        reset_options();
        option_request(defaults);
    }

    // Feeds keys on standard input from a file in the scratch directory.
    void feed_keys(const std::string& keys) {
        std::string path = c_ + "/keys";
        write(path, keys);
        int fd = open(path.c_str(), O_RDONLY);
        // Descriptor 0 is replaced for good, with nothing saved. That is why the tests call
        // feed_keys inside a death-test child, where the change ends with the process. After the
        // last key, reads meet the end of the file.
        dup2(fd, 0);
        close(fd);
    }

    // Sends file descriptor fd to a scratch file until restore_fd.
    int redirect_fd(int fd, const std::string& name) {
        // The duplicate keeps the old target open while fd points at the file. The caller owns it
        // and hands it to restore_fd, or leaves it to the end of the process as run_move does.
        int saved = dup(fd);
        int file = open((c_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, fd);
        close(file);
        return saved;
    }
    static void restore_fd(int fd, int saved) {
        dup2(saved, fd);
        close(saved);
    }

    // What one move did, seen from outside: its result and both streams.
    struct Outcome {
        // Stays 99 if the child ends before it writes /result. No table row expects 99, so such a
        // run shows up as a wrong result.
        int result = 99;
        std::string out;
        std::string err;
    };

    // Runs move_one_file in a child process with the keys on standard input, so that
    // a question nobody expected meets the end of the keys and ends only the child.
    Outcome run_move(const char* defaults, const std::string& keys, const char* source,
                     const char* destination) {
        // The child shares no memory with the test after the fork, so the result and both streams
        // travel back through files on drive C. The options are set here too, which leaves those
        // of the parent untouched.
        auto child = [&] {
            feed_keys(keys);
            set_options(defaults);
            redirect_fd(1, "out");
            redirect_fd(2, "err");
            int result = move_one_file(source, destination, move_switches());
            write(c_ + "/result", std::to_string(result));
            // The child has to exit by itself: EXPECT_EXIT counts a statement that returns as a
            // failure. Code 0 also tells a finished move from a run ended by missing keys, which
            // exits with 1.
            dos_exit(0);
        };
        // The empty pattern accepts any error text. Descriptor 2 goes to a file by then, and the
        // callers compare that file exactly.
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
        Outcome o;
        std::string result = read(c_ + "/result");
        // std::stoi throws on an empty text, so a missing result keeps the 99 instead.
        if (!result.empty()) o.result = std::stoi(result);
        o.out = read(c_ + "/out");
        o.err = read(c_ + "/err");
        // One test may call run_move several times. Removing the files stops a later run that dies
        // early from being judged by the result of the run before it.
        for (const char* name : {"/result", "/out", "/err", "/keys"})
            fs::remove(c_ + name);
        return o;
    }
};

// One row: the state before the move, the switches and keys, then all that must be seen
// afterwards. Destination and source hold different texts, "old" and "new", so the content tells
// an overwrite ("new") from an append ("oldnew") and a skip ("old").
struct SwitchCase {
    const char* name;
    const char* defaults;  // the option store's definition text
    bool dest_exists;
    bool dest_read_only;
    bool source_read_only;
    const char* keys;    // typed on standard input
    const char* prompt;  // everything written on standard error
    // In this table 0 goes with a file that was moved. Skip in a two-answer question and N give 1;
    // Skip in the three-answer question and the space key give 2.
    int result;
    const char* dest_after;  // D:\DST\A.TXT afterwards, nullptr when missing
    // nullptr when no numbered name is expected; then the entry count in the test makes sure that
    // none was made.
    const char* fresh_name;  // a numbered name in D:\DST that receives "new"
    bool source_stays;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SwitchTableTest : public MoveOneFileTest, public ::testing::WithParamInterface<SwitchCase> {};

// These are macros because adjacent literals join at compile time: EXIST ROS "O\r\n" becomes the
// whole expected line, with the echoed key in upper case. The comparison is exact, so wording and
// spaces must match the program's output.
#define EXIST "D:\\DST\\A.TXT is exist. "
#define READ_ONLY "D:\\DST\\A.TXT is Read Only. "
// Asked in the rows with append 0, a rename mode above 1 and interactive level 1. At level 0 the
// same modes rename or overwrite without a question.
#define ROS "(Rename/Overwrite/Skip) ? "
// Offered when append is 1, even if a rename mode is set: Q2EvenWithRenameMode and Q4Append both
// run with r2 and still get this pair.
#define AS "(Append/Skip) ? "
#define OS "(Overwrite/Skip) ? "
// Asked at interactive level 2; at level 1 a missing destination is simply created.
#define MISSING "D:\\DST\\A.TXT is not exist. move? (Yes/No) "
// Asked even at interactive level 0 unless force is 1. When MISSING applies as well, it comes
// first and each question takes its own key, as in Q6ThenQ7.
#define SOURCE_READ_ONLY "C:\\SRC\\A.TXT is Read Only. move? (Yes/No) "

TEST_P(SwitchTableTest, FollowsTheSwitches) {
    const SwitchCase& s = GetParam();
    if (s.dest_exists) write(d_ + "/DST/A.TXT", "old");
    if (s.dest_read_only) {
        // 0x21 is the read-only bit 0x01 together with the archive bit 0x20. The file must be
        // written before this, since the bit may then refuse writing.
        ASSERT_EQ(dos_set_attributes("D:\\DST\\A.TXT", 0x21), 0);
    }
    if (s.source_read_only) {
        ASSERT_EQ(dos_set_attributes(kSource, 0x21), 0);
    }
    // The closing backslash marks a directory, so the source's own name is added and the target
    // becomes D:\DST\A.TXT.
    Outcome o = run_move(s.defaults, s.keys, kSource, "D:\\DST\\");
    EXPECT_EQ(o.result, s.result);
    EXPECT_EQ(o.err, s.prompt);
    // Each row has v0, so nothing may appear on standard output.
    EXPECT_EQ(o.out, "");
    if (s.dest_after == nullptr) {
        EXPECT_FALSE(exists(d_ + "/DST/A.TXT"));
    } else {
        EXPECT_EQ(read(d_ + "/DST/A.TXT"), s.dest_after);
    }
    if (s.fresh_name != nullptr) {
        EXPECT_EQ(read(d_ + "/DST/" + s.fresh_name), "new");
    }
    EXPECT_EQ(exists(c_ + "/SRC/A.TXT"), s.source_stays);
    // Counting the entries catches leftovers that the checks by name would miss. Q1Rename expects
    // two, the old file and A0.TXT; Q6No expects none.
    std::size_t entries = std::distance(fs::directory_iterator(d_ + "/DST"), {});
    EXPECT_EQ(entries, std::size_t{s.dest_after != nullptr} + std::size_t{s.fresh_name != nullptr});
}

// The rows follow the order in which the rules apply. Renaming goes ahead of the read-only
// question: with a0r2 and i0 a read-only destination is left alone and A0.TXT receives the file.
// In KeysOutsideTheSetAreIgnored the keys "xyr 1o" meet an O/S question, so x, y, r, the space and
// 1 are dropped without an echo and o answers it. The last argument names each test after its row,
// so row names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Summary, SwitchTableTest,
    ::testing::Values(
        // append zero, rename mode above 1
        SwitchCase{"Q1Overwrite", "=a0r2f0v0i1u0", true, false, false, "o", EXIST ROS "O\r\n", 0,
                   "new", nullptr, false},
        SwitchCase{"Q1Skip", "=a0r2f0v0i1u0", true, false, false, "s", EXIST ROS "S\r\n", 2, "old",
                   nullptr, true},
        SwitchCase{"Q1Rename", "=a0r2f0v0i1u0", true, false, false, "R", EXIST ROS "R\r\n", 0,
                   "old", "A0.TXT", false},
        SwitchCase{"RenameQuietly", "=a0r2f0v0i0u0", true, false, false, "", "", 0, "old", "A0.TXT",
                   false},
        SwitchCase{"RenameIgnoresReadOnly", "=a0r2f0v0i0u0", true, true, false, "", "", 0, "old",
                   "A0.TXT", false},
        SwitchCase{"RenameModeThree", "=a0r3f0v0i0u0", true, false, false, "", "", 0, "old", "A.1",
                   false},
        SwitchCase{"ModeFourOverwritesQuietly", "=a0r4f0v0i0u0", true, false, false, "", "", 0,
                   "new", nullptr, false},
        SwitchCase{"ModeFourRenameAnswerOverwrites", "=a0r4f0v0i1u0", true, false, false, "r",
                   EXIST ROS "R\r\n", 0, "new", nullptr, false},
        // read-only destination, force zero: asked at every interactive level
        SwitchCase{"Q2Append", "=a1r0f0v0i0u0", true, true, false, "a", READ_ONLY AS "A\r\n", 0,
                   "oldnew", nullptr, false},
        SwitchCase{"Q2Skip", "=a1r0f0v0i0u0", true, true, false, "s", READ_ONLY AS "S\r\n", 1,
                   "old", nullptr, true},
        SwitchCase{"Q2EvenWithRenameMode", "=a1r2f0v0i1u0", true, true, false, "a",
                   READ_ONLY AS "A\r\n", 0, "oldnew", nullptr, false},
        SwitchCase{"Q3Overwrite", "=a0r0f0v0i0u0", true, true, false, "o", READ_ONLY OS "O\r\n", 0,
                   "new", nullptr, false},
        SwitchCase{"Q3Skip", "=a0r0f0v0i2u0", true, true, false, "S", READ_ONLY OS "S\r\n", 1,
                   "old", nullptr, true},
        // interactive, destination writable or forced
        SwitchCase{"Q4Append", "=a1r2f1v0i1u0", true, true, false, "a", EXIST AS "A\r\n", 0,
                   "oldnew", nullptr, false},
        SwitchCase{"Q4Skip", "=a1r0f0v0i1u0", true, false, false, "s", EXIST AS "S\r\n", 1, "old",
                   nullptr, true},
        SwitchCase{"Q5Overwrite", "=a0r0f0v0i1u0", true, false, false, "o", EXIST OS "O\r\n", 0,
                   "new", nullptr, false},
        SwitchCase{"Q5SkipForcedReadOnly", "=a0r0f1v0i1u0", true, true, false, "s",
                   EXIST OS "S\r\n", 1, "old", nullptr, true},
        SwitchCase{"KeysOutsideTheSetAreIgnored", "=a0r0f0v0i1u0", true, false, false, "xyr 1o",
                   EXIST OS "O\r\n", 0, "new", nullptr, false},
        // no question
        SwitchCase{"AppendQuietly", "=a1r0f0v0i0u0", true, false, false, "", "", 0, "oldnew",
                   nullptr, false},
        SwitchCase{"OverwriteQuietly", "=a0r0f0v0i0u0", true, false, false, "", "", 0, "new",
                   nullptr, false},
        SwitchCase{"ForcedReadOnlyOverwritten", "=a0r0f1v0i0u0", true, true, false, "", "", 0,
                   "new", nullptr, false},
        // missing destination
        SwitchCase{"MissingNoQuestionAtLevelOne", "=a0r0f0v0i1u0", false, false, false, "", "", 0,
                   "new", nullptr, false},
        SwitchCase{"Q6Yes", "=a0r0f0v0i2u0", false, false, false, "y", MISSING "Y\r\n", 0, "new",
                   nullptr, false},
        SwitchCase{"Q6No", "=a0r0f0v0i2u0", false, false, false, "n", MISSING "N\r\n", 1, nullptr,
                   nullptr, true},
        SwitchCase{"Q6Space", "=a0r0f0v0i2u0", false, false, false, " ", MISSING " \r\n", 2,
                   nullptr, nullptr, true},
        SwitchCase{"Q6AppendCreates", "=a1r0f0v0i2u0", false, false, false, "y", MISSING "Y\r\n", 0,
                   "new", nullptr, false},
        // read-only source
        SwitchCase{"Q7Yes", "=a0r0f0v0i0u0", false, false, true, "y", SOURCE_READ_ONLY "Y\r\n", 0,
                   "new", nullptr, false},
        SwitchCase{"Q7No", "=a0r0f0v0i0u0", false, false, true, "n", SOURCE_READ_ONLY "N\r\n", 1,
                   nullptr, nullptr, true},
        SwitchCase{"Q7Space", "=a0r0f0v0i0u0", true, false, true, " ", SOURCE_READ_ONLY " \r\n", 2,
                   "old", nullptr, true},
        SwitchCase{"ForcedReadOnlySource", "=a0r0f1v0i0u0", false, false, true, "", "", 0, "new",
                   nullptr, false},
        SwitchCase{"Q6ThenQ7", "=a0r0f0v0i2u0", false, false, true, "yy",
                   MISSING "Y\r\n" SOURCE_READ_ONLY "Y\r\n", 0, "new", nullptr, false}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST_F(MoveOneFileTest, MovedReadOnlySourceLosesItsReadOnlyBit) {
    ASSERT_EQ(dos_set_attributes(kSource, 0x21), 0);
    // Force 1 keeps the read-only source from raising a question, so the move can run in the test
    // process without keys.
    set_options("=a0r0f1v0i0u0");
    ASSERT_EQ(move_one_file(kSource, "D:\\DST\\", move_switches()), 0);
    unsigned attribute = 0;
    ASSERT_EQ(dos_get_attributes("D:\\DST\\A.TXT", &attribute), 0);
    // Only the read-only bit is tested; the archive bit may be set or not.
    EXPECT_EQ(attribute & kAttrReadOnly, 0u);
}

// Result 0 does not by itself mean that a file moved: equal stamps give 0 and a newer destination
// gives -1, both with the files left as they were. Hence the contents are checked on both sides.
TEST_F(MoveOneFileTest, UpdateModePassesOverFilesThatAreNotNewer) {
    write(d_ + "/DST/A.TXT", "old");
    // The source's own stamp is the reference, not the clock, so an age of zero gives exactly
    // equal times.
    auto now = fs::last_write_time(c_ + "/SRC/A.TXT");
    struct Row {
        // Subtracted from the source's time, so a negative age makes the destination newer: -48
        // hours puts it two days ahead.
        std::chrono::hours dest_age;
        int result;
    };
    // the same stamp, then a newer destination: no question, no line, nothing moved
    for (Row row : {Row{std::chrono::hours(0), 0}, Row{std::chrono::hours(-48), -1}}) {
        fs::last_write_time(d_ + "/DST/A.TXT", now - row.dest_age);
        // With v2 and i1 an ordinary move would print a line and ask about the existing file.
        // Silence on both streams shows that the update rule is applied before either.
        Outcome o = run_move("=a0r0f0v2i1u1", "", kSource, "D:\\DST\\");
        EXPECT_EQ(o.result, row.result);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(read(d_ + "/DST/A.TXT"), "old");
        EXPECT_EQ(read(c_ + "/SRC/A.TXT"), "new");
    }
    // an older destination lets the file through to the usual rules
    fs::last_write_time(d_ + "/DST/A.TXT", now - std::chrono::hours(48));
    Outcome o = run_move("=a0r0f0v0i1u1", "o", kSource, "D:\\DST\\");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, EXIST OS "O\r\n");
    EXPECT_EQ(read(d_ + "/DST/A.TXT"), "new");
}

// With no destination there is no stamp to hold the file back. This agrees with
// compare_file_times, where a missing path has time 0 and the source is therefore newer.
TEST_F(MoveOneFileTest, UpdateModeMovesToAMissingDestination) {
    set_options("=a0r0f0v0i0u1");
    EXPECT_EQ(move_one_file(kSource, "D:\\DST\\", move_switches()), 0);
    EXPECT_EQ(read(d_ + "/DST/A.TXT"), "new");
}

// The result is 1 when the first path is newer, -1 when the second is, and 0 for equal times.
TEST_F(MoveOneFileTest, CompareFileTimes) {
    write(d_ + "/DST/A.TXT", "old");
    auto now = fs::last_write_time(c_ + "/SRC/A.TXT");
    fs::last_write_time(d_ + "/DST/A.TXT", now - std::chrono::hours(1));
    EXPECT_EQ(compare_file_times(kSource, "D:\\DST\\A.TXT"), 1);
    EXPECT_EQ(compare_file_times("D:\\DST\\A.TXT", kSource), -1);
    EXPECT_EQ(compare_file_times(kSource, kSource), 0);
    // a missing path or one with a wildcard counts as time 0
    EXPECT_EQ(compare_file_times(kSource, "D:\\DST\\NONE.TXT"), 1);
    // The pattern would match A.TXT but is not expanded. It counts as time 0, so the real file on
    // the other side is newer.
    EXPECT_EQ(compare_file_times("C:\\SRC\\*.TXT", "D:\\DST\\A.TXT"), -1);
    // Both sides count as time 0, which makes them equal.
    EXPECT_EQ(compare_file_times("C:\\SRC\\?.TXT", "D:\\DST\\NONE.TXT"), 0);
}

TEST_F(MoveOneFileTest, VerboseLineComesBeforeTheTransferEvenWhenItFails) {
    Outcome level1 = run_move("=a0r0f0v1i0u0", "", kSource, "D:\\DST\\");
    EXPECT_EQ(level1.result, 0);
    EXPECT_EQ(level1.out, "C:\\SRC\\A.TXT\r\n");

    // The first run moved the source away, so it has to be made again.
    write(c_ + "/SRC/A.TXT", "again");
    // a missing directory is not made for a plain new name, so the transfer fails
    Outcome level2 = run_move("=a0r0f0v2i0u0", "", kSource, "D:\\NODIR\\B.TXT");
    // Any nonzero result will do, as the exact code depends on how the transfer failed. The checks
    // below matter more: the line was already printed, the error names the target, and the source
    // is still whole.
    EXPECT_NE(level2.result, 0);
    EXPECT_EQ(level2.out, "C:\\SRC\\A.TXT ---> D:\\NODIR\\B.TXT\r\n");
    EXPECT_NE(level2.err.find("D:\\NODIR\\B.TXT"), std::string::npos) << level2.err;
    EXPECT_EQ(read(c_ + "/SRC/A.TXT"), "again");

    // Uses the source that the failed run left in place.
    Outcome quiet = run_move("=a0r0f0v0i0u0", "", kSource, "D:\\DST\\B.TXT");
    EXPECT_EQ(quiet.result, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(read(d_ + "/DST/B.TXT"), "again");
}

// Where the destination text sends the file.
struct PlaceCase {
    const char* name;
    // The DOS text as a user would type it; host_path holds the upper-case host name where the
    // file must arrive.
    const char* destination;
    const char* host_path;  // below drive D's root
};

class PlaceTest : public MoveOneFileTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PlaceTest, BuildsTheDestinationPath) {
    const PlaceCase& p = GetParam();
    // Made for each row, though just the rows that name OUT need it. MissingTree and
    // TemplateInNewDirectory rely on their directories not being there.
    fs::create_directory(d_ + "/OUT");
    set_options("=a0r0f0v0i0u0");
    EXPECT_EQ(move_one_file(kSource, p.destination, move_switches()), 0);
    EXPECT_EQ(read(d_ + p.host_path), "new");
    EXPECT_FALSE(exists(c_ + "/SRC/A.TXT"));
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, PlaceTest,
    ::testing::Values(PlaceCase{"MissingTree", "D:\\NEW\\SUB\\", "/NEW/SUB/A.TXT"},
                      PlaceCase{"ExistingDirectory", "D:\\OUT", "/OUT/A.TXT"},
                      PlaceCase{"ExistingDirectoryOtherCase", "d:\\out", "/OUT/A.TXT"},
                      PlaceCase{"NewName", "D:\\OUT\\B.TXT", "/OUT/B.TXT"},
                      PlaceCase{"Template", "D:\\*.BAK", "/A.BAK"},
                      PlaceCase{"TemplateInNewDirectory", "D:\\MADE\\*.*", "/MADE/A.TXT"},
                      PlaceCase{"DriveAlone", "D:", "/A.TXT"},
                      PlaceCase{"DriveRoot", "D:\\", "/A.TXT"}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// The ExistingDirectory row shows the usual case, where the source's name is added below the
// directory. Here the extra read-only bit makes C:\OUT count as a file name, and the transfer
// fails because a directory already has that name.
TEST_F(MoveOneFileTest, DirectoryWithMoreThanTheDirectoryBitIsTakenAsAName) {
    fs::create_directory(c_ + "/OUT");
    if (dos_set_attributes("C:\\OUT", kAttrDirectory | kAttrReadOnly) != 0) {
        TAVI_SKIP_REAL() << tavi_test::kNoAttributeStore;
    }
    unsigned attribute = 0;
    ASSERT_EQ(dos_get_attributes("C:\\OUT", &attribute), 0);
    // A successful call is not enough: the test means something only if exactly these two bits
    // read back.
    if (attribute != (kAttrDirectory | kAttrReadOnly))
        TAVI_SKIP_REAL() << tavi_test::kNoAttributeStore;
    // Force 1 rules out a read-only question, which would wait for keys in the test process.
    set_options("=a0r0f1v0i0u0");
    testing::internal::CaptureStderr();
    EXPECT_NE(move_one_file(kSource, "C:\\OUT", move_switches()), 0);
    // Ends the capture and drops the text; only the result and the files count here.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_directory(c_ + "/OUT"));
    EXPECT_FALSE(exists(c_ + "/OUT/A.TXT"));
    EXPECT_EQ(read(c_ + "/SRC/A.TXT"), "new");
}

TEST_F(MoveOneFileTest, SourceWhoseAttributesCannotBeReadIsPassedOver) {
    set_options("=a0r0f0v0i0u0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(move_one_file("C:\\SRC\\GONE.TXT", "D:\\DST\\", move_switches()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    // Position 0 means that the message starts with the source path, so the user can tell which
    // file was passed over.
    EXPECT_EQ(err.find("C:\\SRC\\GONE.TXT"), 0u) << err;
    EXPECT_NE(err.find("skip"), std::string::npos) << err;
    EXPECT_EQ(std::distance(fs::directory_iterator(d_ + "/DST"), {}), 0);
}

// A plain new name does not depend on the source's name, so both files aim at ALL.TXT. The first
// creates it; the second finds it there and, with append 1 and no questions, is added to its end.
TEST_F(MoveOneFileTest, SeveralFilesOntoOneNewNameMeetTheConflictRules) {
    write(c_ + "/SRC/B.TXT", "second");
    set_options("=a1r0f0v0i0u0");
    EXPECT_EQ(move_one_file(kSource, "D:\\DST\\ALL.TXT", move_switches()), 0);
    EXPECT_EQ(move_one_file("C:\\SRC\\B.TXT", "D:\\DST\\ALL.TXT", move_switches()), 0);
    EXPECT_EQ(read(d_ + "/DST/ALL.TXT"), "newsecond");
}

// A text that does not fit is never cut: the file is passed over with a message
// naming it, and nothing is made or moved.
TAVI_PRINT_ROWS_BY(name)

struct MisfitCase {
    const char* name;
    // Source and destination are std::string because one destination is built at run time by
    // deep_directory.
    std::string source;
    std::string destination;
};

class MisfitTest : public MoveOneFileTest, public ::testing::WithParamInterface<MisfitCase> {};

TEST_P(MisfitTest, PassesTheFileOverWithAMessage) {
    const MisfitCase& m = GetParam();
    // Written for each row, so that both possible sources exist and can be shown to be untouched
    // afterwards.
    write(c_ + "/SRC/ABCDEFGH.TXT", "long");
    set_options("=a0r0f0v0i0u0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(move_one_file(m.source.c_str(), m.destination.c_str(), move_switches()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(m.source), 0u) << err;
    EXPECT_NE(err.find("skip"), std::string::npos) << err;
    EXPECT_EQ(read(c_ + "/SRC/A.TXT"), "new");
    EXPECT_EQ(read(c_ + "/SRC/ABCDEFGH.TXT"), "long");
    EXPECT_EQ(std::distance(fs::directory_iterator(d_ + "/DST"), {}), 0);
}

// Each level adds 9 characters, "DIRNAME", one digit and a backslash, to the 3 of "D:\". Ten
// levels give 3 + 10 * 9 = 93; from an eleventh on, the number has two digits and the step is 10.
std::string deep_directory(int levels) {
    std::string path = "D:\\";
    for (int i = 0; i < levels; ++i)
        path += "DIRNAME" + std::to_string(i) + "\\";
    return path;
}

// The first row needs 93 + 12 = 105 characters, past the limit of 99. In the second, the last part
// of the destination is 20 characters long and holds a "?", so it is a template past 14. The third
// names neither a drive nor a directory.
INSTANTIATE_TEST_SUITE_P(
    TooLong, MisfitTest,
    ::testing::Values(
        // 93 characters of directory and a 12-character name
        MisfitCase{"PathPastNinetyNine", "C:\\SRC\\ABCDEFGH.TXT", deep_directory(10)},
        MisfitCase{"TemplatePastFourteen", "C:\\SRC\\A.TXT", "D:\\DST\\ABCDEFGH.AB.AB.AB.A?"},
        MisfitCase{"NoCurrentDirectory", "C:\\SRC\\A.TXT", "B.TXT"}),
    [](const ::testing::TestParamInfo<MisfitCase>& info) { return std::string(info.param.name); });

TEST_F(MoveOneFileTest, PathExistsSeesHiddenAndSystemEntriesAndDirectories) {
    fs::create_directory(c_ + "/SRC/SUB");
    for (const char* name : {"H.TXT", "S.TXT"})
        write(c_ + "/SRC/" + name, "kept");
    ASSERT_EQ(dos_set_attributes("C:\\SRC\\H.TXT", kAttrHidden), 0);
    ASSERT_EQ(dos_set_attributes("C:\\SRC\\S.TXT", kAttrSystem), 0);
    FindRecord record;
    // A search with attribute 0 does not return hidden files. If it finds H.TXT, the hidden bit
    // was not stored and the checks below would prove nothing.
    if (dos_find_first("C:\\SRC\\H.TXT", 0, &record) == 0) {
        TAVI_SKIP_REAL() << tavi_test::kNoAttributeStore;
    }
    EXPECT_TRUE(path_exists("C:\\SRC\\H.TXT"));
    EXPECT_TRUE(path_exists("C:\\SRC\\S.TXT"));
    EXPECT_TRUE(path_exists("C:\\SRC\\SUB"));
    EXPECT_TRUE(path_exists(kSource));
    EXPECT_FALSE(path_exists("C:\\SRC\\NONE.TXT"));
    // The fixture's TearDown resets A.TXT on the two drives and nothing else, so these two are
    // reset here.
    dos_set_attributes("C:\\SRC\\H.TXT", kAttrArchive);
    dos_set_attributes("C:\\SRC\\S.TXT", kAttrArchive);
}

// Traced with "q?y n" and the set "YN ": q and ? are dropped without an echo, y gives position 0,
// the space gives 2 and n gives 1. Each call takes keys just up to its answer, which leaves the
// rest for the next call.
TEST_F(MoveOneFileTest, ReadChoiceReturnsThePositionAndEchoesUpperCase) {
    auto child = [&] {
        feed_keys("q?y n");
        int saved = redirect_fd(2, "err");
        int first = read_choice("YN ");
        int second = read_choice("YN ");
        int third = read_choice("YN ");
        // Restored before the report below, so that a mismatch is printed on the real error stream
        // and not into the scratch file.
        restore_fd(2, saved);
        std::string err = read(c_ + "/err");
        bool ok = first == 0 && second == 2 && third == 1 && err == "Y\r\n \r\nN\r\n";
        if (!ok) fprintf(stderr, "%d %d %d [%s]\n", first, second, third, err.c_str());
        // A failed expectation inside the child would not reach the parent, so the verdict goes
        // out as the exit code. 3 stays apart from the 1 that marks the end of the keys.
        dos_exit(ok ? 0 : 3);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(MoveOneFileTest, AskUserWritesOneLine) {
    auto child = [&] {
        feed_keys("b");
        int saved = redirect_fd(2, "err");
        // The three texts are joined as they are, so their spaces must come from the caller. The
        // key b is at position 1 of "AB" and is echoed as "B" with a line end.
        int answer = ask_user("PATH", " status ", "choice ", "AB");
        restore_fd(2, saved);
        bool ok = answer == 1 && read(c_ + "/err") == "PATH status choice B\r\n";
        dos_exit(ok ? 0 : 3);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(MoveOneFileTest, EndOfPipedKeysEndsTheRunAndLeavesTheFile) {
    write(d_ + "/DST/A.TXT", "old");
    auto child = [&] {
        // x is no answer to the Overwrite/Skip question, so it is dropped and the next read meets
        // the end of the input.
        feed_keys("x");
        set_options("=a0r0f0v0i1u0");
        move_one_file(kSource, "D:\\DST\\", move_switches());
        // Reached only if move_one_file returns. Code 0 then fails the check for 1, which shows
        // that the run did not end at the question.
        dos_exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(1), "");
    // Ending at an open question must count as no answer: neither file may have changed.
    EXPECT_EQ(read(d_ + "/DST/A.TXT"), "old");
    EXPECT_EQ(read(c_ + "/SRC/A.TXT"), "new");
}

}  // namespace
}  // namespace tavi
