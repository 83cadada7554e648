// Copies between two drives on one filesystem that shares blocks (xfs with reflink, on
// a loop-mounted image): the whole file is cloned, so its blocks are shared with the
// source's until the source is deleted, and the final ^Z rule still holds at sizes
// around the block size.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "harness.h"
#include "real_system.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

bool sh(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

class Clone : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot << " (to mount an xfs image)";
        img = t("xfs.img");
        mnt = t("mnt");
        ASSERT_TRUE(make_dir(mnt));
        if (!sh("command -v mkfs.xfs >/dev/null")) {
            TAVI_SKIP_REAL() << "no mkfs.xfs (apt-get install -y xfsprogs)";
        }
        ASSERT_TRUE(sh("truncate -s 320M " + img + " && mkfs.xfs -q -m reflink=1 " + img));
        if (!sh("mount -t xfs -o loop " + img + " " + mnt + " 2>/dev/null")) {
            TAVI_SKIP_REAL() << "cannot mount an xfs image through a loop device here";
        }
        mounts.push_back(mnt);
        ASSERT_TRUE(make_dir(mnt + "/c") && make_dir(mnt + "/d"));
        drives = "C=" + mnt + "/c;D=" + mnt + "/d";
        cwd = mnt + "/c";
    }

    std::string img;
    std::string mnt;
};

struct CloneRow {
    const char* name;
    std::size_t size;  // bytes before the last one
    char last;         // the last byte
    bool dropped;      // the rule drops it
};

std::ostream& operator<<(std::ostream& os, const CloneRow& row) {
    return os << row.name;
}

std::string bytes_of(const CloneRow& row) {
    std::string s(row.size, '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>('a' + i % 23);
    return s + row.last;
}

class CloneSizes : public Clone, public ::testing::WithParamInterface<CloneRow> {};

// The copy holds exactly the source's bytes but a final ^Z of a short last piece.
TEST_P(CloneSizes, TheCopyHoldsTheSourcesBytesAndTheFinalControlZRuleHolds) {
    const CloneRow& row = GetParam();
    const std::string bytes = bytes_of(row);
    ASSERT_TRUE(write_file(mnt + "/c/A.DAT", bytes));
    RunResult r = run({"C:\\A.DAT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(mnt + "/c/A.DAT"));
    const std::string want = row.dropped ? bytes.substr(0, bytes.size() - 1) : bytes;
    std::string got = read_file(mnt + "/d/A.DAT");
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the copy's bytes differ";
    EXPECT_TRUE(temporary_entries(mnt + "/d").empty());
}

// Sizes one below, at and above the 4 KiB block, a large file, and the pieces of 100.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CloneSizes,
    ::testing::Values(CloneRow{"BlockLessOneEndingInZ", 4094, 0x1A, true},
                      CloneRow{"OneBlockEndingInZ", 4095, 0x1A, true},
                      CloneRow{"OneBlockAndOneEndingInZ", 4096, 0x1A, true},
                      CloneRow{"TwoBlocksPlain", 8191, 'x', false},
                      CloneRow{"WholePiecesEndingInZKeepIt", 8199, 0x1A, false},
                      CloneRow{"OneByteZ", 0, 0x1A, true},
                      CloneRow{"LargeEndingInZ", 3 * 1024 * 1024 + 4, 0x1A, true},
                      CloneRow{"LargePlain", 3 * 1024 * 1024 - 1, 'y', false}),
    [](const ::testing::TestParamInfo<CloneRow>& info) { return std::string(info.param.name); });

// The copy shares the source's blocks: while a second name keeps the source's blocks,
// the moved file's extents are marked shared, which no byte-by-byte copy would give.
TEST_F(Clone, TheWholeFileIsClonedSoItsBlocksAreShared) {
    std::string bytes(2 * 1024 * 1024, 'q');
    ASSERT_TRUE(write_file(mnt + "/c/A.DAT", bytes));
    ASSERT_TRUE(make_hardlink(mnt + "/c/A.DAT", mnt + "/KEEP"));
    RunResult r = run({"C:\\A.DAT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(mnt + "/d/A.DAT"), bytes);
    std::string map = t("map");
    ASSERT_TRUE(sh("xfs_io -r -c 'fiemap -v' " + mnt + "/d/A.DAT >" + map));
    // Every extent's flags (the last column) hold FIEMAP_EXTENT_SHARED (0x2000), the
    // last one too: a copy that wrote its tail by hand leaves that block unshared.
    std::string extents = read_file(map);
    int seen = 0;
    std::size_t at = 0;
    while ((at = extents.find("\n", at)) != std::string::npos) {
        std::size_t end = extents.find('\n', at + 1);
        std::string line = extents.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        at = at + 1;
        std::size_t flags = line.rfind(" 0x");
        if (line.find("]:") == std::string::npos || flags == std::string::npos) continue;
        ++seen;
        unsigned long bits = std::strtoul(line.c_str() + flags + 1, nullptr, 16);
        EXPECT_NE(bits & 0x2000UL, 0UL) << "an extent not shared: " << line;
    }
    EXPECT_GT(seen, 0) << extents;
}

}  // namespace
}  // namespace tavi_e2e
