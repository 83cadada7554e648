// A move that does not happen changes nothing: not the attribute word of a file
// moved onto itself, nor a word cleared for a move that then fails or is skipped.
#include "harness.h"

namespace tavi_e2e {
namespace {

using UnmovedTest = TwoDrives;

constexpr unsigned kWriteBits = 0222;

TEST_F(UnmovedTest, AFileMovedOntoItselfKeepsItsWord) {
    ASSERT_TRUE(make_dir(c + "/T"));
    ASSERT_TRUE(write_file(c + "/T/SELF.TXT", "self"));
    ASSERT_TRUE(set_dosattrib(c + "/T/SELF.TXT", "0x0"));
    RunResult r = run({"C:\\T\\SELF.TXT", "C:\\T\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("seem same files."), std::string::npos) << describe(r);
    EXPECT_EQ(get_dosattrib(c + "/T/SELF.TXT"), std::optional<std::string>("0x0"));
    EXPECT_EQ(read_file(c + "/T/SELF.TXT"), "self");
}

// Answered O at the read-only question and Y at the source's, onto itself.
TEST_F(UnmovedTest, AReadOnlyFileMovedOntoItselfStaysReadOnly) {
    ASSERT_TRUE(make_dir(c + "/T"));
    ASSERT_TRUE(write_file(c + "/T/SELF.TXT", "self"));
    ASSERT_TRUE(set_mode(c + "/T/SELF.TXT", 0444));
    RunResult r = run({"C:\\T\\SELF.TXT", "C:\\T\\SELF.TXT"}, std::string("oy"));
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("seem same files."), std::string::npos) << describe(r);
    EXPECT_EQ(file_info(c + "/T/SELF.TXT").mode & kWriteBits, 0u) << describe(r);
    EXPECT_EQ(read_file(c + "/T/SELF.TXT"), "self");
}

// A hidden directory is no plain directory: named as the destination it is a file
// name, the move onto it fails, and it stays hidden.
TEST_F(UnmovedTest, AHiddenDirectoryAsTheDestinationStaysHidden) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    ASSERT_TRUE(make_dir(c + "/HID"));
    ASSERT_TRUE(set_dosattrib(c + "/HID", "0x12"));
    RunResult r = run({"C:\\A.TXT", "C:\\HID"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(dosattrib_value(c + "/HID", 0x10) & 0x07, 0x02u) << describe(r);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
}

// Forced, a read-only source is made plain for its move; the move fails (its
// directory is missing), so it is read-only again.
TEST_F(UnmovedTest, AReadOnlySourceOfAFailedMoveIsReadOnlyAgain) {
    ASSERT_TRUE(write_file(c + "/RO.TXT", "ro"));
    ASSERT_TRUE(set_mode(c + "/RO.TXT", 0444));
    for (const char* dest : {"C:\\NODIR\\X.TXT", "D:\\NODIR\\X.TXT"}) {
        RunResult r = run({"-f", "C:\\RO.TXT", dest});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_FALSE(r.err.empty()) << describe(r);
        EXPECT_EQ(file_info(c + "/RO.TXT").mode & kWriteBits, 0u) << dest << describe(r);
        EXPECT_EQ(read_file(c + "/RO.TXT"), "ro");
    }
}

// Q5 answered O clears the destination's word; N at the source's question then
// skips the file, and the destination is hidden again.
TEST_F(UnmovedTest, ASkipAfterTheDestinationWasClearedPutsItsWordBack) {
    ASSERT_TRUE(write_file(c + "/RO.TXT", "ro"));
    ASSERT_TRUE(set_mode(c + "/RO.TXT", 0444));
    ASSERT_TRUE(write_file(d + "/RO.TXT", "old"));
    ASSERT_TRUE(set_dosattrib(d + "/RO.TXT", "0x22"));
    RunResult r = run({"-i1", "C:\\RO.TXT", "D:\\"}, std::string("on"));
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err,
              "D:\\RO.TXT is exist. (Overwrite/Skip) ? O\r\n"
              "C:\\RO.TXT is Read Only. move? (Yes/No) N\r\n");
    EXPECT_EQ(dosattrib_value(d + "/RO.TXT", 0x20), 0x22u);
    EXPECT_EQ(read_file(d + "/RO.TXT"), "old");
}

}  // namespace
}  // namespace tavi_e2e
