// The listing cache after changes: the program's own creations, renames and
// deletions edit the cached listing, and changes made by others in between are
// still seen, so no lookup ignoring case answers from a stale listing.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/common.h"
#include "move/move.h"
#include "platform/dos.h"
#include "platform/posix/services.h"
#include "scratch.h"
#include "select/select.h"

namespace tavi {
namespace {

using tavi_test::host_exists;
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

// An exchange of two names comes as two moves, the second away from the name the
// first moved onto: both names still stand, and both are still found.
TEST_F(CachedDir, AnExchangeOfTwoNamesKeepsBoth) {
    ASSERT_TRUE(write_host_file(c_ + "/D/NEW.TXT", "new"));
    EXPECT_TRUE(seen("C:\\D\\new.txt"));
    ASSERT_EQ(renameat2(AT_FDCWD, (c_ + "/D/NEW.TXT").c_str(), AT_FDCWD,
                        (c_ + "/D/OLD.TXT").c_str(), RENAME_EXCHANGE),
              0);
    EXPECT_TRUE(seen("C:\\D\\old.txt"));
    EXPECT_TRUE(seen("C:\\D\\new.txt"));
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

// Names that others make or remove while a listing is held are seen by the very next
// probe, whether the listing was just read or is old enough to be trusted by the
// directory time alone.
TEST_F(PlatformCache, OutsideChangesAreSeenByTheNextProbeOfAHeldListing) {
    for (bool old_listing : {false, true}) {
        SCOPED_TRACE(old_listing ? "trusted by its time" : "just read");
        std::string dir = c_ + (old_listing ? "/OLD" : "/NEW");
        std::string dos = old_listing ? "C:\\OLD\\" : "C:\\NEW\\";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_TRUE(write_host_file(dir + "/KEEP.TXT", "k"));
        if (old_listing) {
            ASSERT_TRUE(tavi_test::set_time_long_ago(dir));
        }
        ASSERT_FALSE(seen((dos + "missing.txt").c_str()));
        ASSERT_TRUE(write_host_file(dir + "/var.txt", "v"));
        EXPECT_TRUE(seen((dos + "VAR.TXT").c_str()));
        EXPECT_TRUE(seen((dos + "var.txt").c_str()));
        ASSERT_TRUE(write_host_file(dir + "/Exact.TXT", "e"));
        EXPECT_TRUE(seen((dos + "Exact.TXT").c_str()));
        ASSERT_EQ(unlink((dir + "/var.txt").c_str()), 0);
        EXPECT_FALSE(seen((dos + "VAR.TXT").c_str()));
        EXPECT_FALSE(seen((dos + "var.txt").c_str()));
        ASSERT_EQ(rename((dir + "/Exact.TXT").c_str(), (dir + "/MISSING.TXT").c_str()), 0);
        EXPECT_FALSE(seen((dos + "exact.txt").c_str()));
        EXPECT_TRUE(seen((dos + "missing.txt").c_str()));
        EXPECT_TRUE(seen((dos + "keep.txt").c_str()));
    }
}

// On a filesystem that keeps whole seconds, a change soon after the listing was read
// leaves the directory time as it was; the time must not vouch for the listing then.
TEST_F(PlatformCache, ATimeOfWholeSecondsNeverVouchesForAHeldListing) {
    std::string dir = c_ + "/W";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(dir + "/KEEP.TXT", "k"));
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
    ASSERT_FALSE(seen("C:\\W\\missing.txt"));
    ASSERT_TRUE(write_host_file(dir + "/late.txt", "l"));
    ASSERT_TRUE(write_host_file(dir + "/other.txt", "o"));
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);  // the clock did not move
    EXPECT_TRUE(seen("C:\\W\\late.txt"));
    EXPECT_TRUE(seen("C:\\W\\OTHER.TXT"));
}

// A filesystem whose changes no watch would see (NFS, by the magic fstatfs reports):
// its listings are kept by their directory's time alone.
int fstatfs_as_nfs(int fd, struct statfs* sf) {
    int got = ::fstatfs(fd, sf);
    if (got == 0) sf->f_type = 0x6969;
    return got;
}

struct OwnChangeKeptByTime {
    const char* what;
    int (*change)();
    const char* path;
    bool there_after;
};

int create_new() {
    int h = dos_open("C:\\K\\NEW.TXT", kOpenWrite | kOpenCreate | kOpenNew);
    return h < 0 ? -1 : dos_close(h);
}
int rename_in() {
    return dos_rename("C:\\SRC.TXT", "C:\\K\\NEW.TXT");
}
int rename_out() {
    return dos_rename("C:\\K\\OLD.TXT", "C:\\GONE.TXT");
}
int delete_old() {
    return dos_delete("C:\\K\\OLD.TXT");
}
int make_new() {
    return dos_make_directory("C:\\K\\NEW.TXT");
}
int copy_in() {
    int h = dos_create_temporary("C:\\K\\NEW.TXT");
    if (h < 0 || dos_write(h, "t", 1) != 1) return -1;
    return dos_commit_temporary(h, "C:\\K\\NEW.TXT", nullptr) == Commit::kDurable ? 0 : -1;
}

// Where the directory's time does not move with the program's own change (a coarse
// clock, a server that dates changes late), each change the program makes drops the
// listing kept by that time, so the next lookup reads the directory again.
TEST_F(PlatformCache, AListingKeptByItsTimeSeesEachChangeTheProgramMakes) {
    constexpr OwnChangeKeptByTime kCases[] = {
        {"create", create_new, "C:\\K\\new.txt", true},
        {"rename in", rename_in, "C:\\K\\new.txt", true},
        {"rename out", rename_out, "C:\\K\\old.txt", false},
        {"delete", delete_old, "C:\\K\\old.txt", false},
        {"make directory", make_new, "C:\\K\\new.txt", true},
        {"copy put in place", copy_in, "C:\\K\\new.txt", true},
    };
    swap_service::fstatfs(&fstatfs_as_nfs);
    for (const OwnChangeKeptByTime& k : kCases) {
        SCOPED_TRACE(k.what);
        const std::string dir = c_ + "/K";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_TRUE(write_host_file(dir + "/OLD.TXT", "old"));
        ASSERT_TRUE(write_host_file(c_ + "/SRC.TXT", "src"));
        ASSERT_TRUE(tavi_test::set_time_long_ago(dir));
        struct stat before {};
        ASSERT_EQ(stat(dir.c_str(), &before), 0);
        EXPECT_EQ(seen(k.path), !k.there_after) << "read and kept before the change";
        ASSERT_EQ(k.change(), 0) << dos_reason();
        const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);  // the time did not move
        EXPECT_EQ(seen(k.path), k.there_after);
        std::filesystem::remove_all(dir);
        std::filesystem::remove(c_ + "/SRC.TXT");
        std::filesystem::remove(c_ + "/GONE.TXT");
    }
    service_restore_all();
}

std::string read_dos(const char* path) {
    int h = dos_open(path, kOpenRead);
    if (h < 0) return "<missing>";
    char buf[64];
    long n = dos_read(h, buf, sizeof buf);
    dos_close(h);
    return n < 0 ? "<error>" : std::string(buf, static_cast<std::size_t>(n));
}

// The listing sorts ABC.TXT before abc.txt, but a name spelled exactly as one on the
// host is that entry, as the host's own lookup would have it.
// Of case variants only the first in byte order is seen, whatever spelling is typed.
unsigned word_of(const char* path) {
    unsigned attribute = 0xFFFF;
    dos_get_attributes(path, &attribute);
    return attribute;
}

// What a lookup learnt of an entry (its stat, its word) stands only until an event
// names the entry: a word another process sets, or its bytes written, between two
// steps is seen by the next, as within one step after the program's own change.
TEST_F(CachedDir, AnEntrysOwnChangeByOthersIsSeenByTheNextStep) {
    ASSERT_EQ(word_of("C:\\D\\OLD.TXT"), kAttrArchive);
    ASSERT_EQ(setxattr((c_ + "/D/OLD.TXT").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
    dos_begin_step();
    EXPECT_EQ(word_of("C:\\D\\OLD.TXT"), kAttrHidden | kAttrArchive);
    dos_end_step();
    ASSERT_TRUE(write_host_file(c_ + "/D/OLD.TXT", "longer now"));
    dos_begin_step();
    FindRecord record;
    ASSERT_EQ(dos_find_first("C:\\D\\OLD.TXT", kAttrHidden, &record), 0);
    EXPECT_EQ(record.size, 10u);
    // Within a step: the program's own change first, then another process's.
    ASSERT_EQ(dos_set_attributes("C:\\SRC.TXT", kAttrArchive), 0);
    ASSERT_EQ(chmod((c_ + "/D/OLD.TXT").c_str(), 0444), 0);
    ASSERT_EQ(dos_set_attributes("C:\\SRC.TXT", kAttrArchive | kAttrReadOnly), 0);
    EXPECT_NE(word_of("C:\\D\\OLD.TXT") & kAttrReadOnly, 0u);
    dos_end_step();
}

// A file given a second name in another directory after it was listed, and made
// read-only through that name, brings no event to its own directory: the move still
// finds it changed before it renames it, and a read-only file never moves unasked.
TEST_F(CachedDir, AFileChangedThroughASecondNameIsNotMovedOnWhatItsListingSaw) {
    ASSERT_EQ(mkdir((c_ + "/E").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((c_ + "/T").c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(c_ + "/D/A.TXT", "a"));
    ASSERT_TRUE(write_host_file(c_ + "/D/B.TXT", "b"));
    std::array<char*, 96> sources{};
    ASSERT_EQ(expand_source("C:\\D\\*.*", 96, sources.data()), 3);
    MoveSwitches switches;
    switches.no_questions = true;  // a read-only file is then skipped
    MoveOutcome outcome{};
    // The first files make the run ready (the destination's filesystem known, the
    // destination seen linked while it holds a name).
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(move_one_file(sources[i], "C:\\T\\", switches, &outcome), 0);
    }
    ASSERT_EQ(link((c_ + "/D/OLD.TXT").c_str(), (c_ + "/E/OLD.TXT").c_str()), 0);
    ASSERT_EQ(chmod((c_ + "/E/OLD.TXT").c_str(), 0444), 0);
    move_one_file(sources[2], "C:\\T\\", switches, &outcome);
    for (char* source : sources)
        dos_free(source);
    EXPECT_TRUE(host_exists(c_ + "/D/OLD.TXT"));
    EXPECT_FALSE(host_exists(c_ + "/T/OLD.TXT"));
}

TEST_F(CachedDir, OneCaseVariantAnswersEverySpelling) {
    ASSERT_TRUE(write_host_file(c_ + "/D/abc.txt", "lower"));
    ASSERT_TRUE(write_host_file(c_ + "/D/ABC.TXT", "upper"));
    ASSERT_TRUE(write_host_file(c_ + "/D/ReadMe.txt", "mixed"));
    ASSERT_TRUE(write_host_file(c_ + "/D/readme.txt", "lower"));
    EXPECT_EQ(read_dos("C:\\D\\abc.txt"), "upper");
    EXPECT_EQ(read_dos("C:\\D\\ABC.TXT"), "upper");
    EXPECT_EQ(read_dos("C:\\D\\Abc.Txt"), "upper");
    EXPECT_EQ(read_dos("C:\\D\\readme.txt"), "mixed");
    EXPECT_EQ(read_dos("C:\\D\\README.TXT"), "mixed");
}

// Several CP932 spellings lead to one host name (0x87 0x90 and 0x81 0xE0 are both
// U+2252): the held listing keeps the form of the host bytes, and either spelling
// finds the file, as the host's lookup does.
class Utf8Cache : public PlatformCache {
protected:
    void SetUp() override {
        setenv("LC_ALL", "C.UTF-8", 1);
        PlatformCache::SetUp();
    }
    void TearDown() override {
        setenv("LC_ALL", "C", 1);
        PlatformCache::TearDown();
    }
};

TEST_F(Utf8Cache, EveryCp932SpellingOfAHostNameFindsItInAHeldListing) {
    ASSERT_EQ(mkdir((c_ + "/D").c_str(), 0755), 0);
    ASSERT_FALSE(seen("C:\\D\\missing.txt"));
    ASSERT_TRUE(write_host_file(c_ + "/D/\xE2\x89\x92.TXT", "x"));
    EXPECT_TRUE(seen("C:\\D\\\x87\x90.TXT"));
    EXPECT_TRUE(seen("C:\\D\\\x81\xE0.TXT"));
    EXPECT_TRUE(seen("C:\\D\\\x81\xE0.txt"));
}

}  // namespace
}  // namespace tavi
