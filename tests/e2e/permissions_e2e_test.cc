// Permission bits that really refuse, as users meet them: these cases run only as an
// unprivileged user (.ci/run runs the suite a second time so), since root passes
// permission bits. Whatever the host refuses, no file is lost or cut short.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "harness.h"

namespace tavi_e2e {
namespace {

class Permissions : public TwoDrives {
protected:
    void SetUp() override {
        if (geteuid() == 0) GTEST_SKIP() << kNeedsUser;
        TwoDrives::SetUp();
    }
    void TearDown() override {
        for (const std::string& dir : locked)
            chmod(dir.c_str(), 0755);
        TwoDrives::TearDown();
    }
    void lock(const std::string& dir) {
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        locked.push_back(dir);
    }
    std::vector<std::string> locked;
};

// A source in a directory the user may not change: on one drive the rename is
// refused, across drives the copy arrives but the source cannot go. Either way the
// source is whole and the failure is told.
TEST_F(Permissions, ASourceInAnUnwritableDirectoryStaysWhole) {
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/IN/A.TXT", "source"));
    lock(c + "/IN");
    RunResult same = run({"C:\\IN\\A.TXT", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(same, 0);
    EXPECT_NE(same.err.find("Permission denied"), std::string::npos) << describe(same);
    EXPECT_EQ(read_file(c + "/IN/A.TXT"), "source");
    EXPECT_FALSE(exists(c + "/OUT/A.TXT"));
    RunResult across = run({"C:\\IN\\A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(across, 0);
    EXPECT_EQ(read_file(c + "/IN/A.TXT"), "source") << describe(across);
    if (exists(d + "/A.TXT")) {
        EXPECT_EQ(read_file(d + "/A.TXT"), "source");
    }
}

// A destination directory the user may not write to: nothing moves, the reason shows.
TEST_F(Permissions, AnUnwritableDestinationDirectoryRefusesTheMove) {
    ASSERT_TRUE(make_dir(c + "/OUT") && make_dir(d + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "source"));
    lock(c + "/OUT");
    lock(d + "/OUT");
    for (const char* dest : {"C:\\OUT\\", "D:\\OUT\\"}) {
        RunResult r = run({"C:\\A.TXT", dest});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << dest << describe(r);
        EXPECT_EQ(read_file(c + "/A.TXT"), "source");
    }
    EXPECT_TRUE(list_dir(c + "/OUT").empty());
    EXPECT_TRUE(list_dir(d + "/OUT").empty());
}

// A read-only file owned by another user, whose mode this user cannot change
// (.ci/run prepares one and names its directory in TAVI_E2E_FOREIGN_DIR, a
// directory of this user's holding FOREIGN.TXT): the DOS view shows it read-only,
// skipping at the question leaves it, and a refused attribute change loses nothing.
TEST_F(Permissions, AFileOfAnotherUserIsReadOnlyAndNothingIsLost) {
    const char* dir = std::getenv("TAVI_E2E_FOREIGN_DIR");
    if (dir == nullptr || *dir == '\0')
        TAVI_SKIP_REAL() << "needs a read-only file of another user in a directory of this "
                            "user's, named in TAVI_E2E_FOREIGN_DIR (.ci/run prepares one)";
    const std::string foreign = std::string(dir) + "/FOREIGN.TXT";
    const std::string before = read_file(foreign);
    ASSERT_TRUE(write_file(c + "/A.TXT", "mine"));
    drives = "C=" + c + ";F=" + dir;
    RunResult skipped = run({"C:\\A.TXT", "F:\\FOREIGN.TXT"}, std::string("s"));
    EXPECT_EXIT_STATUS(skipped, 0);
    EXPECT_NE(skipped.err.find("F:\\FOREIGN.TXT is Read Only. (Overwrite/Skip) ? S"),
              std::string::npos)
        << describe(skipped);
    EXPECT_EQ(read_file(foreign), before);
    EXPECT_EQ(read_file(c + "/A.TXT"), "mine");
    // Forced: the word cannot be cleared, and the file is replaced whole or not at all.
    RunResult forced = run({"-f", "C:\\A.TXT", "F:\\FOREIGN.TXT"});
    EXPECT_EXIT_STATUS(forced, 0);
    if (exists(c + "/A.TXT")) {
        EXPECT_EQ(read_file(c + "/A.TXT"), "mine");
        EXPECT_EQ(read_file(foreign), before) << describe(forced);
        EXPECT_FALSE(forced.err.empty()) << "a refusal is told";
    } else {
        EXPECT_EQ(read_file(foreign), "mine") << describe(forced);
    }
}

}  // namespace
}  // namespace tavi_e2e
