// Destination name templates and the making of destination directories.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "move/move.h"
#include "platform/dos.h"
#include "rows.h"
#include "scratch.h"

namespace tavi {
namespace {

using tavi_test::ScratchDrives;

namespace fs = std::filesystem;

struct TemplateCase {
    const char* templ;
    const char* source;
    const char* mapped;
};

// GoogleTest prints a parameter through this operator, so a failing row shows its template and
// source.
std::ostream& operator<<(std::ostream& os, const TemplateCase& c) {
    return os << shown(c.templ) << "_" << shown(c.source);
}

class TemplateTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateTest, MapsOverSourceName) {
    const TemplateCase& c = GetParam();
    NameText out{};
    // The filler leaves no zero byte in the buffer, so a missing terminator or leftover text would
    // show up in the comparison.
    out.fill('#');
    ASSERT_TRUE(apply_name_template(out.data(), out.size(), c.templ, c.source));
    EXPECT_STREQ(out.data(), c.mapped) << c.templ << " over " << c.source;
}

INSTANTIATE_TEST_SUITE_P(
    MappingTable, TemplateTest,
    ::testing::Values(
        TemplateCase{"*.BAK", "README.TXT", "README.BAK"},
        TemplateCase{"*", "README.TXT", "README"}, TemplateCase{"*.*", "AB.TXT", "AB.TXT"},
        TemplateCase{"*.*", "README", "README."}, TemplateCase{"X*", "FILE.TXT", "XFILE"},
        TemplateCase{"NEW*.*", "A.TXT", "NEWA.TXT"}, TemplateCase{"A?C", "XYZ", "AXC"},
        TemplateCase{"?\?-*.LOG", "ABCDEF.TXT", "AB-CDEF.LOG"},
        TemplateCase{"*.??K", "FILE.TXT", "FILE.TXK"},
        TemplateCase{"*1.TXT", "ABCDEFGH.DOC", "ABCDEFGH.TXT"},
        TemplateCase{"ABCDEFGHIJ.TXT", "X.Y", "ABCDEFGH.TXT"},
        TemplateCase{"????????.???", "AB.TXT", "AB.TXT"},
        TemplateCase{"???.TXT", "AB.C", "AB..TXT"},
        // a base spelled past 8 and an extension past 3 keep 8 and 3
        TemplateCase{"LONGER*NAME.*", "A.TXT", "LONGERAN.TXT"},
        TemplateCase{"*.TEXT", "A.B", "A.TEX"}, TemplateCase{"*.*X", "ABC.DEFG", "ABC.DEF"},
        // a ? that finds the source exhausted ends the name
        TemplateCase{"?ZZ.TXT", "", ""}, TemplateCase{"A??.TXT", "B", "AB"},
        // two dots that still fit are kept as spelled
        TemplateCase{"A.B.C", "X", "A.B.C"}));

TEST(TemplateRefusal, NameLongerThanTheBufferIsRefusedNotCut) {
    // Every dot starts the extension again, so this spells 20 characters.
    NameText out{};
    out.fill('#');
    EXPECT_FALSE(apply_name_template(out.data(), out.size(), "ABCDEFGH.AB.AB.AB.AB", "X.Y"));
    // A refusal leaves an empty string, not the part that would have fitted.
    EXPECT_STREQ(out.data(), "");
    // Fourteen characters just fit.
    EXPECT_TRUE(apply_name_template(out.data(), out.size(), "ABCDEFGH.A.A.A", "X.Y"));
    EXPECT_STREQ(out.data(), "ABCDEFGH.A.A.A");
    // One character more than the fourteen above leaves no room for the terminator.
    EXPECT_FALSE(apply_name_template(out.data(), out.size(), "ABCDEFGH.A.A.AB", "X.Y"));
}

TEST(TemplateRefusal, SmallBufferIsNeverOverrun) {
    // The array is larger than the size passed on, so the byte at index 5 is the first one the
    // function must not touch. README.BAK would need 11 bytes.
    std::array<char, 8> out{};
    out.fill('#');
    EXPECT_FALSE(apply_name_template(out.data(), 5, "*.BAK", "README.TXT"));
    EXPECT_EQ(out[5], '#');
}

// Scratch drives C (under /tmp) and D (under /dev/shm).
class DirectoryTest : public ScratchDrives {
protected:
    // Runs make_directory on a copy of path and checks that the text comes back whole.
    void make(const std::string& path) {
        // make_directory takes a writable buffer, so it gets a copy, and path stays unchanged for
        // the comparison.
        PathText buffer{};
        ASSERT_TRUE(copy_text(buffer, path));
        make_directory(buffer.data());
        EXPECT_EQ(std::string(buffer.data()), path);
    }

    std::size_t entries_under(const std::string& root) {
        std::size_t n = 0;
        // Files and directories at every depth count, the root itself does not: C:\NEW\SUB alone
        // gives 2.
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it) {
            ++n;
        }
        return n;
    }
};

TEST_F(DirectoryTest, MakesMissingParentsAndPutsTheBackslashBack) {
    make("C:\\NEW\\SUB\\");
    EXPECT_TRUE(fs::is_directory(c_ + "/NEW/SUB"));
}

TEST_F(DirectoryTest, MakesADeepTreeWithoutTrailingBackslash) {
    // Without a backslash at the end the last name is still a directory to make, not a file name
    // to leave off.
    make("D:\\A\\B\\C");
    EXPECT_TRUE(fs::is_directory(d_ + "/A/B/C"));
}

TEST_F(DirectoryTest, SecondByteBackslashIsNoCutPoint) {
    // 0x95 0x5C is one double-byte character; cutting at its second byte would make a
    // stray directory named after its first half.
    make("C:\\NEW\\\x95\\\\");
    EXPECT_TRUE(fs::is_directory(c_ + "/NEW/\x95\\"));
    EXPECT_EQ(entries_under(c_), 2u);
    // Here the path ends in the character itself, so its final 0x5C must not be dropped as a
    // trailing backslash.
    make("D:\\NEW\\\x95\\");
    EXPECT_TRUE(fs::is_directory(d_ + "/NEW/\x95\\"));
    // The two entries are NEW and the double-byte directory; a third would be the stray half.
    EXPECT_EQ(entries_under(d_), 2u);
}

TEST_F(DirectoryTest, ExistingDirectoryIsLeftAlone) {
    fs::create_directory(c_ + "/OUT");
    std::ofstream(c_ + "/OUT/KEEP.TXT") << "kept";
    testing::internal::CaptureStderr();
    make("C:\\OUT\\");
    // Finding the directory already there is no error, so nothing may be reported.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(entries_under(c_), 2u);
}

TEST_F(DirectoryTest, RootsAreUntouched) {
    testing::internal::CaptureStderr();
    // These name a root, with or without a drive, or nothing at all. No directory is left to make,
    // and that must pass without a message.
    for (const char* path : {"C:\\", "C:", "\\", "D:\\\\", ""})
        make(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(entries_under(c_), 0u);
    EXPECT_EQ(entries_under(d_), 0u);
}

TEST_F(DirectoryTest, ShortDirectoriesAreMade) {
    testing::internal::CaptureStderr();
    // "D:A" has no backslash after the drive, so it starts in the current directory of D:, which
    // is its root here. The others have one-letter names or parents, the shortest there can be.
    for (const char* path : {"D:A", "D:\\B\\", "D:\\CD\\E\\"})
        make(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_directory(d_ + "/A"));
    EXPECT_TRUE(fs::is_directory(d_ + "/B"));
    EXPECT_TRUE(fs::is_directory(d_ + "/CD/E"));
}

// A directory that cannot be made is reported with the reason, once.
TEST_F(DirectoryTest, ParentThatIsAFileGivesTheReason) {
    std::ofstream(c_ + "/FILE") << "a file";
    testing::internal::CaptureStderr();
    make("C:\\FILE\\SUB\\DEEP\\");
    std::string err = testing::internal::GetCapturedStderr();
    // The message names the whole requested path without its final backslash, although it was the
    // parent FILE that stopped the work.
    EXPECT_NE(err.find("Can't make directory C:\\FILE\\SUB\\DEEP: Not a directory"),
              std::string::npos)
        << err;
    EXPECT_TRUE(fs::is_regular_file(c_ + "/FILE"));
    EXPECT_EQ(entries_under(c_), 1u);
}

TEST_F(DirectoryTest, UnmappedDriveGivesTheReason) {
    testing::internal::CaptureStderr();
    make("Q:\\A\\B\\");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't make directory Q:\\A\\B: Invalid drive"), std::string::npos) << err;
}

TEST_F(DirectoryTest, WildcardOrBracketEndsTheRun) {
    for (const char* path : {"C:\\TMP[1]\\", "C:\\A*\\", "C:\\NEW\\?\\", "C:\\X[\\Y"}) {
        // The refusal ends the process, so each path runs in a child whose exit code and error
        // output are checked.
        EXPECT_EXIT(
            {
                PathText buffer{};
                copy_text(buffer, path);
                make_directory(buffer.data());
            },
            ::testing::ExitedWithCode(1), "Can't make such directory\\.")
            << path;
    }
    EXPECT_EQ(entries_under(c_), 0u);
}

}  // namespace
}  // namespace tavi
