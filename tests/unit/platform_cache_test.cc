// The listing cache after changes: the program's own creations, renames and
// deletions edit the cached listing, and changes made by others in between are
// still seen, so no lookup ignoring case answers from a stale listing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dos.h"
#include "platform_scratch.h"

namespace tavi {
namespace {

using tavi_test::write_host_file;

using PlatformCache = tavi_test::ScratchDrives;

bool seen(const char* path) {
    unsigned attribute = 0;
    return dos_get_attributes(path, &attribute) == 0;
}

// Each test first misses a name in another case, which fills the cached listing of
// the directory just made (its time too recent to be trusted by the clock alone).
class CachedDir : public PlatformCache {
protected:
    void SetUp() override {
        PlatformCache::SetUp();
        ASSERT_EQ(mkdir((c_ + "/D").c_str(), 0755), 0);
        ASSERT_TRUE(write_host_file(c_ + "/D/OLD.TXT", "old"));
        ASSERT_TRUE(write_host_file(c_ + "/SRC.TXT", "src"));
        ASSERT_FALSE(seen("C:\\D\\missing.txt"));
    }
};

TEST_F(CachedDir, ANameTheProgramMadeIsFoundInAnyCase) {
    int h = dos_open("C:\\D\\NEW.TXT", kOpenWrite | kOpenCreate);
    ASSERT_GE(h, 0);
    dos_close(h);
    EXPECT_TRUE(seen("C:\\D\\new.txt"));
    ASSERT_EQ(dos_rename("C:\\SRC.TXT", "C:\\D\\MOVED.TXT"), 0);
    EXPECT_TRUE(seen("C:\\D\\moved.txt"));
    ASSERT_EQ(dos_make_directory("C:\\D\\SUB"), 0);
    EXPECT_TRUE(seen("C:\\D\\sub"));
    EXPECT_TRUE(seen("C:\\D\\old.txt"));
}

TEST_F(CachedDir, ANameTheProgramRemovedIsNotFound) {
    EXPECT_TRUE(seen("C:\\D\\old.txt"));
    ASSERT_EQ(dos_delete("C:\\D\\OLD.TXT"), 0);
    EXPECT_FALSE(seen("C:\\D\\old.txt"));
    ASSERT_TRUE(write_host_file(c_ + "/D/GONE.TXT", "x"));
    ASSERT_EQ(dos_rename("C:\\D\\gone.txt", "C:\\GONE.TXT"), 0);
    EXPECT_FALSE(seen("C:\\D\\gone.txt"));
    EXPECT_TRUE(seen("C:\\gone.txt"));
}

// Another program's change in the same clock tick as the program's own leaves the
// directory time where the program's change put it.
TEST_F(CachedDir, ChangesByOthersRightAfterTheProgramsOwnAreSeen) {
    for (int round = 0; round < 20; ++round) {
        std::string name = "R" + std::to_string(round) + ".TXT";
        std::string other = "o" + std::to_string(round) + ".txt";
        int h = dos_open(("C:\\D\\" + name).c_str(), kOpenWrite | kOpenCreate);
        ASSERT_GE(h, 0);
        dos_close(h);
        ASSERT_TRUE(write_host_file(c_ + "/D/" + other, "outside"));
        EXPECT_TRUE(seen(("C:\\D\\O" + std::to_string(round) + ".TXT").c_str())) << round;
        ASSERT_EQ(unlink((c_ + "/D/" + other).c_str()), 0);
        EXPECT_FALSE(seen(("C:\\D\\O" + std::to_string(round) + ".TXT").c_str())) << round;
    }
}

TEST_F(CachedDir, ARenameByOthersMovesTheNameTheCacheFinds) {
    ASSERT_EQ(dos_rename("C:\\SRC.TXT", "C:\\D\\MINE.TXT"), 0);
    ASSERT_EQ(rename((c_ + "/D/OLD.TXT").c_str(), (c_ + "/D/new.txt").c_str()), 0);
    EXPECT_FALSE(seen("C:\\D\\old.txt"));
    EXPECT_TRUE(seen("C:\\D\\NEW.TXT"));
    EXPECT_TRUE(seen("C:\\D\\mine.txt"));
}

}  // namespace
}  // namespace tavi
