// Source list expansion on a scratch directory mapped as drive C.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "platform/dos.h"
#include "rows.h"
#include "scratch.h"
#include "select/select.h"

namespace tavi {
namespace {

namespace fs = std::filesystem;

// Drive C: of the scratch drives holds the files listed.
class ExpandTest : public tavi_test::ScratchDrives {
protected:
    void SetUp() override {
        ScratchDrives::SetUp();
        root_ = c_;
    }

    // The relative name is a host path, so it takes forward slashes and its directories must exist
    // already. The stream is a temporary that closes at the end of its statement, so the file is
    // complete before the check looks for it.
    void make_file(const std::string& relative) {
        std::ofstream(root_ + "/" + relative) << "x";
        ASSERT_TRUE(fs::exists(root_ + "/" + relative)) << relative;
    }

    // Creates one level only; a directory that already exists makes create_directory return false
    // and fails the test.
    void make_dir(const std::string& relative) {
        ASSERT_TRUE(fs::create_directory(root_ + "/" + relative));
    }

    // Gives the DOS file the attribute word; skips the test where the filesystem
    // cannot keep it.
    void set_attributes(const char* dos_path, unsigned attribute) {
        ASSERT_EQ(dos_set_attributes(dos_path, attribute), 0) << dos_path;
        unsigned got = 0;
        ASSERT_EQ(dos_get_attributes(dos_path, &got), 0) << dos_path;
        // Only the requested bits are compared, so further bits in the word read back do no harm.
        if ((got & attribute) != attribute) TAVI_SKIP_REAL() << tavi_test::kNoAttributeStore;
    }

    // Both are kept because they can disagree: on overflow result is -1 while names still holds
    // what was stored before it.
    struct Listing {
        int result = 0;
        std::vector<std::string> names;  // sorted: the listing order is the host's
    };

    // The array has its full size and starts out null whatever the capacity. Every slot is then
    // looked at, rather than the first result ones, so names stored before a -1 are still
    // collected and released, and one written beyond the capacity would show.
    static Listing expand(const char* pattern, int capacity = kSourceListSlots) {
        char* slots[kSourceListSlots] = {};
        Listing listing;
        listing.result = expand_source(pattern, capacity, slots);
        for (char*& name : slots) {
            if (name != nullptr) listing.names.emplace_back(name);
            dos_free(name);
        }
        // The order is by byte value, and expected lists must follow it: READ.ME comes before
        // README because '.' (0x2E) is below 'M' (0x4D).
        std::sort(listing.names.begin(), listing.names.end());
        return listing;
    }

    using Names = std::vector<std::string>;
    std::string root_;
};

TEST_F(ExpandTest, LeavesOutHiddenSystemFilesAndDirectories) {
    make_file("PLAIN.TXT");
    make_file("RO.TXT");
    make_file("HID.TXT");
    make_file("SYS.TXT");
    make_dir("SUB.TXT");
    set_attributes("C:\\RO.TXT", kAttrReadOnly);
    set_attributes("C:\\HID.TXT", kAttrHidden);
    set_attributes("C:\\SYS.TXT", kAttrSystem);
    // A failed assertion or a skip inside set_attributes returns from that helper alone, so the
    // test has to stop itself here.
    if (HasFatalFailure() || IsSkipped()) return;
    const Listing listing = expand("C:\\*.*");
    EXPECT_EQ(listing.result, 2);
    EXPECT_EQ(listing.names, (Names{"C:\\PLAIN.TXT", "C:\\RO.TXT"}));
}

// A pattern without a dot selects only names without an extension, while *.* takes both kinds. The
// last pattern leaves README out because its base is six letters long, not the four of READ.
TEST_F(ExpandTest, NameWithoutExtensionMatchesAsNameAndDot) {
    make_file("README");
    make_file("READ.ME");
    EXPECT_EQ(expand("C:\\*").names, (Names{"C:\\README"}));
    EXPECT_EQ(expand("C:\\*.").names, (Names{"C:\\README"}));
    EXPECT_EQ(expand("C:\\readme").names, (Names{"C:\\README"}));
    EXPECT_EQ(expand("C:\\*.*").names, (Names{"C:\\READ.ME", "C:\\README"}));
    EXPECT_EQ(expand("C:\\read.*").names, (Names{"C:\\READ.ME"}));
}

TEST_F(ExpandTest, KeepsTheDirectoryPartAsWrittenAndTheHostCase) {
    make_dir("SUB");
    make_file("SUB/MiXed.Txt");
    make_file("TOP.TXT");
    EXPECT_EQ(expand("C:\\SUB\\mixed.txt").names, (Names{"C:\\SUB\\MiXed.Txt"}));
    EXPECT_EQ(expand("C:/SUB/*.*").names, (Names{"C:/SUB/MiXed.Txt"}));
    EXPECT_EQ(expand("C:\\sub\\*.*").names, (Names{"C:\\sub\\MiXed.Txt"}));
    // No working directory lies on C, so its current directory is its root.
    EXPECT_EQ(expand("C:t*.*").names, (Names{"C:TOP.TXT"}));
    // The ".." is followed to find TOP.TXT in the root, yet stays unresolved in the listed name.
    EXPECT_EQ(expand("C:\\SUB\\..\\t*.*").names, (Names{"C:\\SUB\\..\\TOP.TXT"}));
}

TEST_F(ExpandTest, CapacityExactlyReachedAndOneMore) {
    for (const char* name : {"A1.TXT", "A2.TXT", "A3.TXT", "A4.TXT", "A5.TXT"})
        make_file(name);
    make_file("B.TXT");
    const Listing exact = expand("C:\\a*.txt", 5);
    EXPECT_EQ(exact.result, 5);
    EXPECT_EQ(exact.names.size(), 5u);

    const Listing over = expand("C:\\a*.txt", 4);
    EXPECT_EQ(over.result, -1);
    EXPECT_EQ(over.names.size(), 4u);  // the names stored before stay, none beyond

    const Listing none_free = expand("C:\\b.txt", 0);
    EXPECT_EQ(none_free.result, -1);
    EXPECT_TRUE(none_free.names.empty());
    // Overflow is reported only when a match finds no free slot, so no match with no capacity
    // gives 0, not -1.
    EXPECT_EQ(expand("C:\\zz*.*", 0).result, 0);
}

TEST_F(ExpandTest, NothingFromMissingOrWildDirectories) {
    make_dir("SUB");
    make_file("SUB/X.TXT");
    EXPECT_EQ(expand("C:\\NONE\\*.*").result, 0);
    // SUB matches both wild directory parts and holds a file, so expanding them would give a
    // result other than 0.
    EXPECT_EQ(expand("C:\\S*\\*.*").result, 0);
    EXPECT_EQ(expand("C:\\SU?\\*.*").result, 0);
    EXPECT_EQ(expand("C:\\SUB\\").result, 0);  // an empty name pattern matches no name
    EXPECT_EQ(expand("C:\\SUB\\NONE.*").result, 0);
    EXPECT_EQ(expand("C:\\SUB").result, 0);  // the directory itself is never listed
}

TEST_F(ExpandTest, SecondByte5CInTheNameStaysInTheName) {
    // The literals are split because a hex escape swallows following hex digits, and both 'A' and
    // 'B' are such digits.
    make_file(
        "\x95\x5c"
        "A.TXT");
    make_file(
        "\x95\x5c"
        "B.TXT");
    make_file("C.TXT");
    const Listing listing = expand(
        "C:\\\x95\x5c"
        "a*.*");
    EXPECT_EQ(listing.names, (Names{"C:\\\x95\x5c"
                                    "A.TXT"}));
}

TEST_F(ExpandTest, DirectoryPartTooLongForAFullNameListsNothing) {
    std::string dir = "C:\\";
    std::string host = root_;
    // Each round adds nine bytes to the initial three, so the loop ends after ten levels with dir
    // at 93 bytes.
    while (dir.size() < 90) {
        dir += "DDDDDDDD\\";
        host += "/DDDDDDDD";
        ASSERT_TRUE(fs::create_directory(host));
    }
    // With a file present, the 0 comes from the length and not from an empty directory.
    std::ofstream(host + "/A.TXT") << "x";
    EXPECT_EQ(expand((dir + "*.*").c_str()).result, 0);
}

TAVI_PRINT_ROWS_BY(path)

struct DirectoryCase {
    const char* path;
    const char* expected;
};

// The separator itself, be it a backslash, slash or colon, belongs to the result. In the last two
// rows 0x5C after 0x95 is the second half of a character, so only the real backslash counts.
constexpr DirectoryCase kDirectoryCases[] = {
    {"", ""},
    {"X.TXT", ""},
    {"A:", "A:"},
    {"A:X*.*", "A:"},
    {"..\\X", "..\\"},
    {"C:\\A/B", "C:\\A/"},
    {"C:\\DIR\\", "C:\\DIR\\"},
    {"C:\\D\\\x95\x5c*.*", "C:\\D\\"},
    {"C:\\\x95\x5c\\*.*", "C:\\\x95\x5c\\"},
};

class DirectoryPart : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryPart, EndsAfterTheLastSeparator) {
    const DirectoryCase& c = GetParam();
    PathText out{};
    ASSERT_TRUE(directory_part(out.data(), out.size(), c.path));
    EXPECT_STREQ(out.data(), c.expected) << "\"" << c.path << "\"";
}

INSTANTIATE_TEST_SUITE_P(Paths, DirectoryPart, ::testing::ValuesIn(kDirectoryCases));

TEST(DirectoryPartBound, RefusesWhatDoesNotFit) {
    std::array<char, 4> out{};
    // "ABCD\" takes five bytes and a terminator, more than the four available; the output must
    // stay empty rather than hold a cut directory.
    EXPECT_FALSE(directory_part(out.data(), out.size(), "ABCD\\X"));
    EXPECT_STREQ(out.data(), "");
}

}  // namespace
}  // namespace tavi
