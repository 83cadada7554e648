// The transfer: rename, replace, cross-drive copy and delete, the final ^Z rule,
// stamps, and the cases where source and destination are one file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "move/move.h"
#include "platform/dos.h"
#include "platform/posix/services.h"
#include "rows.h"
#include "scratch.h"

namespace tavi {
namespace {

using tavi_test::ScratchDrives;

namespace fs = std::filesystem;

// Drives C (under /tmp), D (under /dev/shm, another filesystem) and E (the same host
// directory as C).
// E: is a second letter on C:'s directory.
class TransferTest : public ScratchDrives {
protected:
    // Reads c_ at the moment of the call, so c_ must be set by then. With E: on the same host
    // directory, C:\A.TXT and E:\A.TXT are one file under two drive letters, which the TwoLetters
    // rows of SameFileTest rely on.
    std::string extra_drives() const override { return ";E=" + c_; }
};

// A file size limit stands in for a full disk (in a child process only).
void limit_file_size(rlim_t bytes) {
    // The default action of SIGXFSZ ends the process. Once it is ignored, a write past the limit
    // fails with an error instead, which is what the copy would meet on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = bytes;
    // The hard limit is lowered along with the soft one, and the setting holds for the whole
    // process and each file it writes, hence the child process.
    limit.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Returns n bytes that repeat a to z and end in the given byte. The running pattern makes lost or
// shifted bytes show up in a comparison: filled(4, 'q') is "abcq". For n = 0 the result is empty
// and the last byte is ignored, since n - 1 would wrap around.
std::string filled(std::size_t n, char last) {
    std::string bytes(n, 'x');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = char('a' + i % 26);
    if (n > 0) bytes[n - 1] = last;
    return bytes;
}

struct ZCase {
    // Becomes the last part of the test's name through the lambda of the instantiation, so it must
    // be unique among the rows and made of letters and digits.
    const char* name;
    std::string source;
    std::size_t kept;  // leading bytes of the source the destination must hold
};

class ControlZTest : public TransferTest, public ::testing::WithParamInterface<ZCase> {};

// Runs once for each row of Sizes. The destination must equal the first kept bytes of the source:
// with 250 bytes ending in ^Z, 249 arrive and the source is gone.
TEST_P(ControlZTest, CrossDriveMoveDropsOnlyTheFinalZOfAShortLastPiece) {
    const ZCase& z = GetParam();
    write(c_ + "/A.TXT", z.source);
    ASSERT_EQ(move_file("C:\\A.TXT", "D:\\A.TXT"), MoveResult::kMoved);
    EXPECT_FALSE(exists(c_ + "/A.TXT"));
    std::string moved = read(d_ + "/A.TXT");
    EXPECT_EQ(moved.size(), z.kept);
    // Compared inside EXPECT_TRUE so that a failure in a Large row does not print three million
    // bytes; the size check above already gives a number to go by.
    EXPECT_TRUE(moved == z.source.substr(0, z.kept));
}

TEST_P(ControlZTest, CopyInReplaceModeFollowsTheSameRule) {
    const ZCase& z = GetParam();
    write(c_ + "/A.TXT", z.source);
    // At 5000 bytes the old destination is longer than the sources of all but the two Large rows,
    // so old bytes left behind by a replace that did not shorten the file would be noticed.
    write(c_ + "/B.TXT", std::string(5000, 'o'));
    ASSERT_EQ(copy_file("C:\\A.TXT", "C:\\B.TXT", CopyMode::kReplace), CopyResult::kCopied);
    EXPECT_TRUE(read(c_ + "/B.TXT") == z.source.substr(0, z.kept));
    // The ^Z is dropped from the copy alone; the source still ends in it.
    EXPECT_TRUE(read(c_ + "/A.TXT") == z.source);
}

// The rows fix where the rule applies. A final ^Z goes at 1, 99, 101, 250 and 3000050 bytes but
// stays at 200 and 3000000, where no short piece is left over. TwoZ ends in two of them and loses
// one, and ZInside keeps a ^Z that is not last. Its text is joined from two strings because
// "\x1Acd" in a single literal would read c and d as further hex digits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ControlZTest,
    ::testing::Values(ZCase{"Z250", filled(250, 0x1A), 249}, ZCase{"Z200", filled(200, 0x1A), 200},
                      ZCase{"Z1", std::string(1, 0x1A), 0}, ZCase{"Empty", "", 0},
                      ZCase{"TwoZ", filled(249, 0x1A) + "\x1A", 249},
                      ZCase{"NoZ", filled(250, 'q'), 250}, ZCase{"Z99", filled(99, 0x1A), 98},
                      ZCase{"Z101", filled(101, 0x1A), 100},
                      ZCase{"ZInside", std::string("ab\x1A") + "cd", 5},
                      // large enough for the bulk path; the last piece decides alone
                      ZCase{"Large50", filled(3000050, 0x1A), 3000049},
                      ZCase{"Large00", filled(3000000, 0x1A), 3000000}),
    [](const ::testing::TestParamInfo<ZCase>& info) { return std::string(info.param.name); });

// A source that grows after its bytes were copied, just before the copy looks at its
// end: the copy goes on to the new end, the ^Z rule looks at that end, and the source,
// changed since it was opened, stays.
std::string g_growing;

// Stands in for pread while a test has it swapped in. The first call lengthens the file named in
// g_growing and then reads for real, so the caller sees the longer file; later calls go straight
// through.
ssize_t grow_then_read(int fd, void* buffer, std::size_t count, off_t offset) {
    if (!g_growing.empty()) {
        // The stream is a temporary, closed at the end of this statement, so the five new bytes
        // are in the file before the read below.
        std::ofstream(g_growing, std::ios::binary | std::ios::app) << "tail\x1A";
        // Clearing the name limits the growth to one time, and also tells the test that the hook
        // was reached.
        g_growing.clear();
    }
    return ::pread(fd, buffer, count, offset);
}

TEST_F(TransferTest, ASourceThatGrowsAsItsEndIsReadIsCopiedToItsNewEnd) {
    const std::string first = filled(250, 'q');
    write(c_ + "/A.TXT", first);
    g_growing = c_ + "/A.TXT";
    swap_service::pread(&grow_then_read);
    const MoveResult moved = move_file("C:\\A.TXT", "D:\\A.TXT");
    // The result is kept in a variable and the hook withdrawn before the checks, so no outcome of
    // the move can leave it in place for later tests.
    swap_service::pread(nullptr);
    EXPECT_TRUE(g_growing.empty()) << "the end was read";
    EXPECT_EQ(moved, MoveResult::kCopiedSourceKept);
    // The source ends up as 250 + 5 = 255 bytes, of which 254 arrive. Had the rule looked at the
    // old end, a 'q', the ^Z would have been copied.
    EXPECT_TRUE(read(d_ + "/A.TXT") == first + "tail") << "255 bytes: the final ^Z goes";
    EXPECT_TRUE(read(c_ + "/A.TXT") == first + "tail\x1A");
}

TEST_F(TransferTest, AppendAddsTheSourceAfterTheDestination) {
    write(c_ + "/A.TXT", "tail\x1A");
    write(d_ + "/B.TXT", "HEAD");
    ASSERT_EQ(copy_file("C:\\A.TXT", "D:\\B.TXT", CopyMode::kAppend), CopyResult::kCopied);
    EXPECT_EQ(read(d_ + "/B.TXT"), "HEADtail");
    EXPECT_EQ(read(c_ + "/A.TXT"), "tail\x1A");
}

// The last byte is 'z', so the ^Z rule has nothing to drop and the result must be 4 + 1000001
// bytes. Writing starts at offset 4, so source and destination offsets differ throughout.
TEST_F(TransferTest, AppendOfALargeFileKeepsEveryByte) {
    std::string big = filled(1000001, 'z');
    write(c_ + "/A.TXT", big);
    write(d_ + "/B.TXT", "HEAD");
    ASSERT_EQ(copy_file("C:\\A.TXT", "D:\\B.TXT", CopyMode::kAppend), CopyResult::kCopied);
    EXPECT_TRUE(read(d_ + "/B.TXT") == "HEAD" + big);
}

TEST_F(TransferTest, AppendCreatesAMissingDestination) {
    write(c_ + "/A.TXT", "only");
    ASSERT_EQ(copy_file("C:\\A.TXT", "D:\\NEW.TXT", CopyMode::kAppend), CopyResult::kCopied);
    EXPECT_EQ(read(d_ + "/NEW.TXT"), "only");
}

TEST_F(TransferTest, EmptySourceLeavesAppendedDestinationButGivesItTheStamp) {
    write(c_ + "/A.TXT", "");
    write(d_ + "/B.TXT", "HEAD");
    // Set 400 days back, far from the time at which the test itself writes, so the destination can
    // match it only by being given the source's stamp.
    fs::file_time_type old = fs::last_write_time(d_ + "/B.TXT") - std::chrono::hours(24 * 400);
    fs::last_write_time(c_ + "/A.TXT", old);
    ASSERT_EQ(copy_file("C:\\A.TXT", "D:\\B.TXT", CopyMode::kAppend), CopyResult::kCopied);
    EXPECT_EQ(read(d_ + "/B.TXT"), "HEAD");
    EXPECT_EQ(fs::last_write_time(d_ + "/B.TXT"), old);
}

TEST_F(TransferTest, CrossDriveMoveKeepsTimeAndMode) {
    write(c_ + "/A.TXT", "stamped");
    // The added nanoseconds give the stamp a fine fraction, so a move that carried over whole
    // seconds alone would be caught.
    fs::file_time_type old = fs::last_write_time(c_ + "/A.TXT") - std::chrono::hours(24 * 1000) +
                             std::chrono::nanoseconds(123456789);
    fs::last_write_time(c_ + "/A.TXT", old);
    fs::permissions(c_ + "/A.TXT", fs::perms(0640));
    unsigned attribute_before = 0;
    // Read before the move, because afterwards there is no source left to ask.
    ASSERT_EQ(dos_get_attributes("C:\\A.TXT", &attribute_before), 0);
    ASSERT_EQ(move_file("C:\\A.TXT", "D:\\A.TXT"), MoveResult::kMoved);
    EXPECT_EQ(fs::last_write_time(d_ + "/A.TXT"), old);
    EXPECT_EQ(fs::status(d_ + "/A.TXT").permissions(), fs::perms(0640));
    unsigned attribute_after = 0;
    ASSERT_EQ(dos_get_attributes("D:\\A.TXT", &attribute_after), 0);
    EXPECT_EQ(attribute_after, attribute_before);
}

// The destination starts out writable and must end with both the added bytes and the read-only
// bit, so the append has to finish its writing even though the source's attributes make the result
// read-only.
TEST_F(TransferTest, CopyGivesTheDestinationTheSourceAttributeWord) {
    write(c_ + "/A.TXT", "read only");
    ASSERT_EQ(dos_set_attributes("C:\\A.TXT", kAttrReadOnly | kAttrArchive), 0);
    write(d_ + "/B.TXT", "HEAD");
    ASSERT_EQ(copy_file("C:\\A.TXT", "D:\\B.TXT", CopyMode::kAppend), CopyResult::kCopied);
    unsigned attribute = 0;
    ASSERT_EQ(dos_get_attributes("D:\\B.TXT", &attribute), 0);
    EXPECT_EQ(attribute & kAttrReadOnly, kAttrReadOnly);
    EXPECT_EQ(read(d_ + "/B.TXT"), "HEADread only");
    dos_set_attributes("D:\\B.TXT", kAttrArchive);
    dos_set_attributes("C:\\A.TXT", kAttrArchive);
}

TEST_F(TransferTest, SameDriveMoveIsARenameThatKeepsTheStamp) {
    write(c_ + "/A.TXT", "renamed");
    fs::create_directory(c_ + "/SUB");
    fs::file_time_type old = fs::last_write_time(c_ + "/A.TXT") - std::chrono::hours(50);
    fs::last_write_time(c_ + "/A.TXT", old);
    ASSERT_EQ(move_file("C:\\A.TXT", "C:\\SUB\\B.TXT"), MoveResult::kMoved);
    EXPECT_FALSE(exists(c_ + "/A.TXT"));
    EXPECT_EQ(read(c_ + "/SUB/B.TXT"), "renamed");
    EXPECT_EQ(fs::last_write_time(c_ + "/SUB/B.TXT"), old);
}

TEST_F(TransferTest, ExistingDestinationIsReplacedInOneStep) {
    write(c_ + "/A.TXT", "new");
    write(c_ + "/B.TXT", "old");
    // move_file replaces an ordinary existing destination, whereas move_file_new in the next test
    // refuses one.
    ASSERT_EQ(move_file("C:\\A.TXT", "C:\\B.TXT"), MoveResult::kMoved);
    EXPECT_FALSE(exists(c_ + "/A.TXT"));
    EXPECT_EQ(read(c_ + "/B.TXT"), "new");
}

// A name found free that another process takes before the file gets there is never
// replaced, on one drive (rename) or across drives (copy).
TEST_F(TransferTest, NameTakenSinceItWasFoundFreeIsNeverReplaced) {
    for (const char* to : {"C:\\B.TXT", "D:\\B.TXT"}) {
        SCOPED_TRACE(to);
        write(c_ + "/A.TXT", "mine");
        // The first letter of the DOS path picks the host folder behind it, so the test can plant
        // and read the same file without going through the code under test.
        std::string taken = (to[0] == 'C' ? c_ : d_) + "/B.TXT";
        // The name is already taken when move_file_new is called, which gives the state of a lost
        // race without needing a second process.
        write(taken, "theirs");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(move_file_new("C:\\A.TXT", to), MoveResult::kNotMoved);
        EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(read(c_ + "/A.TXT"), "mine");
        EXPECT_EQ(read(taken), "theirs");
    }
}

TEST_F(TransferTest, MoveToAFreeNameMovesAcrossDrives) {
    write(c_ + "/A.TXT", "mine");
    ASSERT_EQ(move_file_new("C:\\A.TXT", "D:\\B.TXT"), MoveResult::kMoved);
    EXPECT_FALSE(exists(c_ + "/A.TXT"));
    EXPECT_EQ(read(d_ + "/B.TXT"), "mine");
}

TEST_F(TransferTest, DestinationThatCannotBeDeletedIsKeptAndStays) {
    write(c_ + "/A.TXT", "new");
    write(c_ + "/B.TXT", "old");
    // The read-only attribute is what makes this destination undeletable. The outcome is
    // kDestinationKept, not kNotMoved, so callers can tell a protected destination from other
    // failures.
    ASSERT_EQ(dos_set_attributes("C:\\B.TXT", kAttrReadOnly | kAttrArchive), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(move_file("C:\\A.TXT", "C:\\B.TXT"), MoveResult::kDestinationKept);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("C:\\A.TXT"), std::string::npos) << err;
    EXPECT_NE(err.find("C:\\B.TXT"), std::string::npos) << err;
    EXPECT_EQ(read(c_ + "/A.TXT"), "new");
    EXPECT_EQ(read(c_ + "/B.TXT"), "old");
    dos_set_attributes("C:\\B.TXT", kAttrArchive);
}

TEST_F(TransferTest, DestinationDirectoryIsNeverReplaced) {
    write(c_ + "/A.TXT", "new");
    fs::create_directory(c_ + "/B.TXT");
    // A file inside makes it possible to check that the directory's contents survive, not just its
    // name.
    write(c_ + "/B.TXT/INSIDE", "inside");
    testing::internal::CaptureStderr();
    EXPECT_EQ(move_file("C:\\A.TXT", "C:\\B.TXT"), MoveResult::kDestinationKept);
    // The text is not checked, but the capture must still be ended: googletest allows one capture
    // of stderr at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read(c_ + "/A.TXT"), "new");
    EXPECT_EQ(read(c_ + "/B.TXT/INSIDE"), "inside");
}

// Source and destination written differently but naming one file: the message, -1,
// and the file as it was.
TAVI_PRINT_ROWS_BY(name)

struct SameCase {
    const char* name;
    const char* source;
    const char* destination;
};

class SameFileTest : public TransferTest, public ::testing::WithParamInterface<SameCase> {
protected:
    // The base SetUp comes first because the lines after it use c_. SUB has to exist for the
    // DotDot row, whose path goes through it.
    void SetUp() override {
        TransferTest::SetUp();
        fs::create_directory(c_ + "/SUB");
        // Of a length and ending at which a copy drops the final ^Z, so even a copy of the file
        // onto itself would leave 249 bytes and be noticed.
        write(c_ + "/A.TXT", filled(250, 0x1A));
        // A hard link has a path of its own that shares nothing telling with A.TXT, so the two can
        // be matched by file identity but not by comparing names.
        fs::create_hard_link(c_ + "/A.TXT", c_ + "/LINK.TXT");
    }
};

TEST_P(SameFileTest, MoveRefusesWithTheSameFilesMessage) {
    const SameCase& s = GetParam();
    testing::internal::CaptureStderr();
    EXPECT_EQ(move_file(s.source, s.destination), MoveResult::kNotMoved);
    std::string err = testing::internal::GetCapturedStderr();
    // Both names appear as they were typed, not in a resolved form: the DotDot row expects
    // C:\SUB\..\A.TXT in the message.
    std::string expected = std::string(s.source) + " & " + s.destination + " seem same files.\a";
    EXPECT_EQ(err.substr(0, expected.size()), expected);
    // Either line ending is accepted, but nothing may follow it.
    EXPECT_TRUE(err == expected + "\r\n" || err == expected + "\n") << err;
    EXPECT_TRUE(read(c_ + "/A.TXT") == filled(250, 0x1A));
    EXPECT_TRUE(read(c_ + "/LINK.TXT") == filled(250, 0x1A));
}

TEST_P(SameFileTest, CopyFailsAndWritesNothing) {
    const SameCase& s = GetParam();
    // Both modes could harm a file copied onto itself: a replace that emptied the destination
    // first would destroy the source, and an append would lengthen it.
    for (CopyMode mode : {CopyMode::kReplace, CopyMode::kAppend}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(copy_file(s.source, s.destination, mode), CopyResult::kFailed);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(read(c_ + "/A.TXT") == filled(250, 0x1A));
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, SameFileTest,
                         ::testing::Values(SameCase{"Case", "C:\\A.TXT", "c:\\a.txt"},
                                           SameCase{"Identical", "C:\\A.TXT", "C:\\A.TXT"},
                                           SameCase{"DotDot", "C:\\A.TXT", "C:\\SUB\\..\\A.TXT"},
                                           SameCase{"HardLink", "C:\\A.TXT", "C:\\LINK.TXT"},
                                           SameCase{"TwoLetters", "C:\\A.TXT", "E:\\A.TXT"},
                                           SameCase{"TwoLettersLink", "E:\\LINK.TXT", "C:\\A.TXT"}),
                         [](const ::testing::TestParamInfo<SameCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TransferTest, FailedCopyThatNeverOpenedTheDestinationLeavesIt) {
    // Across drives a missing source is only found when the copy opens it.
    write(d_ + "/KEEP.TXT", "precious");
    testing::internal::CaptureStderr();
    // KEEP.TXT survives only if the source is opened before the destination is touched.
    EXPECT_EQ(move_file("C:\\GONE.TXT", "D:\\KEEP.TXT"), MoveResult::kNotMoved);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "C:\\GONE.TXT: no longer there: moved, replaced or deleted since it was "
              "listed.  skip...\r\n");
    EXPECT_EQ(read(d_ + "/KEEP.TXT"), "precious");
}

TEST_F(TransferTest, DestinationThatCannotBeOpenedKeepsTheSource) {
    write(c_ + "/A.TXT", "source");
    testing::internal::CaptureStderr();
    EXPECT_EQ(move_file("C:\\A.TXT", "D:\\NODIR\\A.TXT"), MoveResult::kNotMoved);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read(c_ + "/A.TXT"), "source");
}

// EXPECT_EXIT runs the block in a child process, so the limit never reaches the test program. The
// results come back as the exit status, 0 or 3, and the files the child left are checked
// afterwards. The 300000-byte move must fail at the 100000-byte limit, and the 250-byte move after
// it must still succeed in the same process.
TEST_F(TransferTest, FullDiskRemovesTheBrokenCopyAndKeepsTheSource) {
    std::string big = filled(300000, 'b');
    write(c_ + "/A.TXT", big);
    write(c_ + "/SMALL.TXT", filled(250, 0x1A));
    EXPECT_EXIT(
        {
            limit_file_size(100000);
            const MoveResult big_result = move_file("C:\\A.TXT", "D:\\A.TXT");
            const MoveResult small_result = move_file("C:\\SMALL.TXT", "D:\\SMALL.TXT");
            dos_exit(big_result == MoveResult::kNotMoved && small_result == MoveResult::kMoved ? 0
                                                                                               : 3);
        },
        ::testing::ExitedWithCode(0), "Can't copy C:\\\\A\\.TXT to D:\\\\A\\.TXT: ");
    EXPECT_TRUE(read(c_ + "/A.TXT") == big);
    EXPECT_FALSE(exists(d_ + "/A.TXT"));
    EXPECT_TRUE(read(d_ + "/SMALL.TXT") == filled(250, 0x1A).substr(0, 249));
}

TEST_F(TransferTest, FullDiskInAppendKeepsTheSourceAndWhatWasThere) {
    std::string big = filled(300000, 'b');
    write(c_ + "/A.TXT", big);
    write(d_ + "/B.TXT", "HEAD");
    EXPECT_EXIT(
        {
            limit_file_size(100000);
            dos_exit(copy_file("C:\\A.TXT", "D:\\B.TXT", CopyMode::kAppend) == CopyResult::kFailed
                         ? 0
                         : 3);
        },
        ::testing::ExitedWithCode(0), "Can't copy");
    EXPECT_TRUE(read(c_ + "/A.TXT") == big);
    // Unlike a broken new copy, the destination is not removed, since it held bytes before the
    // append. Just those first four are checked; what may follow them is left open.
    EXPECT_EQ(read(d_ + "/B.TXT").substr(0, 4), "HEAD");
}

}  // namespace
}  // namespace tavi
