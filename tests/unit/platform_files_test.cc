// Changes and handles: the refusals with access denied, rename and its errors,
// replacing a destination, same file, stamps, the bulk copy, and special entries
// as destinations.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "child.h"
#include "common/common.h"
#include "file_rules_cases.h"
#include "host_attributes.h"
#include "platform/dos.h"
#include "platform/service_table.h"
#include "scratch.h"

namespace tavi {
namespace {

using tavi_test::host_exists;
using tavi_test::read_host_file;
using tavi_test::write_host_file;

using PlatformFiles = tavi_test::ScratchDrives;

// lstat looks at the entry itself, so a link to a FIFO does not count as one. A missing path gives
// false, which lets the tests below prove with one call that the FIFO is still there and still a
// FIFO.
bool is_fifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// ---- refusals ---------------------------------------------------------------

// After dos_change_nothing (a dry run) the host itself refuses every change, whoever
// asks: nothing is made, written, renamed, deleted or re-stamped, and reading still works.
TEST_F(PlatformFiles, ARunThatChangesNothingCannotChangeAnything) {
    ASSERT_TRUE(write_host_file(c_ + "/A.TXT", "keep"));
    // The switch is thrown inside a child process, so the tests that run later in this process can
    // still write to their scratch drives.
    tavi_test::ChildResult r = tavi_test::run_child("", [] {
        dos_change_nothing();
        // Each refused change adds one. The calls that return a status are compared with 0, while
        // the calls that return a handle are tested for a negative value, since a good handle need
        // not be 0.
        int refused = 0;
        refused += dos_make_directory("C:\\NEW") != 0;
        refused += dos_delete("C:\\A.TXT") != 0;
        refused += dos_rename("C:\\A.TXT", "C:\\B.TXT") != 0;
        refused += dos_set_attributes("C:\\A.TXT", kAttrReadOnly) != 0;
        refused += dos_open("C:\\A.TXT", kOpenWrite | kOpenAppend) < 0;
        refused += dos_open("C:\\C.TXT", kOpenWrite | kOpenCreate) < 0;
        refused += dos_create_temporary("C:\\D.TXT") < 0;
        int h = dos_open("C:\\A.TXT", kOpenRead);
        std::array<char, 8> bytes{};
        const bool read = h >= 0 && dos_read(h, bytes.data(), bytes.size()) == 4;
        // Status 0 needs all seven refusals and a read of the four bytes of "keep". Otherwise the
        // status tells how far it got: 15 means only five calls were refused, and 17 means all
        // seven were but the read failed.
        _exit(refused == 7 && read ? 0 : 10 + refused);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_host_file(c_ + "/A.TXT"), "keep");
    EXPECT_FALSE(host_exists(c_ + "/NEW"));
    EXPECT_FALSE(host_exists(c_ + "/B.TXT"));
    EXPECT_FALSE(host_exists(c_ + "/C.TXT"));
    // The write bit must still be set, because a successful dos_set_attributes with kAttrReadOnly
    // would have cleared it.
    EXPECT_EQ(
        std::filesystem::status(c_ + "/A.TXT").permissions() & std::filesystem::perms::owner_write,
        std::filesystem::perms::owner_write);
}

// The refusals of the file rules, word for word as the Win32 layer gives them.
TEST_F(PlatformFiles, TheFileRulesRefuseAsOnEveryHost) {
    file_rules_cases::check_refusals();
}

TEST_F(PlatformFiles, OneTemporaryCopyAtATime) {
    file_rules_cases::check_one_temporary_at_a_time();
}

TEST_F(PlatformFiles, AFileWrittenToSinceItsCopyIsNotDeleted) {
    file_rules_cases::check_a_changed_file_stays();
}

// A file can be read-only in two ways, and both must refuse: RO.TXT has no write bit in its mode,
// and ATTR.TXT carries 0x21 (read-only 0x01 plus archive 0x20) in its extended attribute. Root
// passes over the mode bits on the host, so the refusal has to come from the platform layer's own
// check.
TEST_F(PlatformFiles, ReadOnlyFilesAreNeitherDeletedNorWrittenEvenByRoot) {
    ASSERT_TRUE(write_host_file(c_ + "/RO.TXT", "keep"));
    ASSERT_EQ(chmod((c_ + "/RO.TXT").c_str(), 0444), 0);
    ASSERT_TRUE(write_host_file(c_ + "/ATTR.TXT", "keep"));
    ASSERT_TRUE(tavi_test::set_xattr(c_ + "/ATTR.TXT", "0x21"));
    for (const char* path : {"C:\\RO.TXT", "C:\\attr.txt"}) {
        EXPECT_EQ(dos_delete(path), -1) << path;
        EXPECT_EQ(dos_error(), kDosAccessDenied);
        // The last combination asks for truncation. The file must be refused before it is emptied,
        // which the comparisons with "keep" at the end confirm.
        for (unsigned flags : {kOpenWrite, kOpenReadWrite, kOpenWrite | kOpenAppend,
                               kOpenWrite | kOpenCreate | kOpenTruncate}) {
            EXPECT_EQ(dos_open(path, flags), -1) << path << " " << flags;
            EXPECT_EQ(dos_error(), kDosAccessDenied);
        }
        int h = dos_open(path, kOpenRead);
        EXPECT_GE(h, 0);
        dos_close(h);
    }
    EXPECT_EQ(read_host_file(c_ + "/RO.TXT"), "keep");
    EXPECT_EQ(read_host_file(c_ + "/ATTR.TXT"), "keep");
}

// Opening or deleting a directory through the file calls gives access denied rather than file not
// found, so a caller can tell it from a missing name. The root, which has no last component, is
// refused for opening as well.
TEST_F(PlatformFiles, ADirectoryIsNoFile) {
    ASSERT_EQ(mkdir((c_ + "/DIR").c_str(), 0755), 0);
    EXPECT_EQ(dos_open("C:\\DIR", kOpenRead), -1);
    EXPECT_EQ(dos_error(), kDosAccessDenied);
    EXPECT_EQ(dos_open("C:\\", kOpenRead), -1);
    EXPECT_EQ(dos_delete("C:\\DIR"), -1);
    EXPECT_EQ(dos_error(), kDosAccessDenied);
    EXPECT_TRUE(host_exists(c_ + "/DIR"));
}

// The error depends on which part is missing: only the last component gives file not found, a
// directory on the way to it gives path not found. error_number_from_dos turns the latter into
// kErrNotFound.
TEST_F(PlatformFiles, MissingEntriesGiveFileOrPathNotFound) {
    EXPECT_EQ(dos_delete("C:\\NONE.TXT"), -1);
    EXPECT_EQ(dos_error(), kDosFileNotFound);
    EXPECT_EQ(dos_delete("C:\\NODIR\\NONE.TXT"), -1);
    EXPECT_EQ(dos_error(), kDosPathNotFound);
    EXPECT_EQ(dos_make_directory("C:\\NODIR\\NEW"), -1);
    EXPECT_EQ(dos_error(), kDosPathNotFound);
    EXPECT_EQ(error_number_from_dos(dos_error()), kErrNotFound);
}

TEST_F(PlatformFiles, ANewFileHasPlainAttributesAndTheHandleWorks) {
    int h = dos_open("C:\\NEW.TXT", kOpenReadWrite | kOpenCreate);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "hello world", 11), 11);
    EXPECT_EQ(dos_file_size(h), 11);
    // Seeking to 6 skips "hello ", so the read asks for 16 bytes and gets the 5 that are left. The
    // buffer starts zeroed, which gives EXPECT_STREQ its terminator.
    ASSERT_EQ(dos_seek(h, 6), 0);
    char buf[16] = {};
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(dos_close(h), 0);
    unsigned attr = 0;
    ASSERT_EQ(dos_get_attributes("C:\\NEW.TXT", &attr), 0);
    EXPECT_EQ(attr, kAttrArchive);

    // This open has no kOpenCreate, so it succeeds only if the lower-case name finds the existing
    // NEW.TXT. The later open with kOpenTruncate must then empty that same file.
    h = dos_open("C:\\new.txt", kOpenWrite | kOpenAppend);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "!", 1), 1);
    dos_close(h);
    h = dos_open("C:\\NEW.TXT", kOpenWrite | kOpenTruncate);
    ASSERT_GE(h, 0);
    dos_close(h);
    EXPECT_EQ(read_host_file(c_ + "/NEW.TXT"), "");
}

// ---- rename -----------------------------------------------------------------

TEST_F(PlatformFiles, RenameMovesBetweenDirectoriesOfOneDrive) {
    ASSERT_EQ(mkdir((c_ + "/Sub").c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(c_ + "/A.TXT", "a"));
    ASSERT_EQ(dos_rename("C:\\a.txt", "C:\\SUB\\Moved.Txt"), 0) << dos_error();
    EXPECT_FALSE(host_exists(c_ + "/A.TXT"));
    EXPECT_EQ(read_host_file(c_ + "/Sub/Moved.Txt"), "a");
}

TEST_F(PlatformFiles, RenameGivesItsErrorsInOrder) {
    ASSERT_TRUE(write_host_file(c_ + "/A.TXT", "a"));
    ASSERT_TRUE(write_host_file(c_ + "/Taken.Txt", "taken"));
    ASSERT_EQ(symlink(d_.c_str(), (c_ + "/SHM").c_str()), 0);
    // E gets the same host directory as C, so a rename from C to E would work on the host. It must
    // still fail, because the drive letters differ.
    ASSERT_EQ(dos_map_drives("C=" + c_ + ";D=" + d_ + ";E=" + c_), 0);
    struct Case {
        const char* from;
        const char* to;
        int error;
    };
    // The rows fix the order of the checks. Different drives are reported before a missing source:
    // NONE.TXT to D gives not same device, but within C it gives file not found. A letter that is
    // not mapped, such as Q, counts as a different drive too.
    const Case cases[] = {
        {"C:\\A.TXT", "D:\\A.TXT", kDosNotSameDevice},
        {"C:\\A.TXT", "E:\\B.TXT", kDosNotSameDevice},       // one host directory, two letters
        {"C:\\A.TXT", "C:\\SHM\\A.TXT", kDosNotSameDevice},  // another filesystem, one letter
        {"C:\\NONE.TXT", "D:\\A.TXT", kDosNotSameDevice},
        {"C:\\NONE.TXT", "C:\\B.TXT", kDosFileNotFound},
        {"C:\\NODIR\\A.TXT", "C:\\B.TXT", kDosPathNotFound},
        {"C:\\A.TXT", "C:\\NODIR\\B.TXT", kDosPathNotFound},
        {"C:\\A.TXT", "C:\\TAKEN.TXT", kDosAccessDenied},
        {"C:\\A.TXT", "C:\\a.txt", kDosAccessDenied},  // the same file
        {"C:\\A.TXT", "Q:\\A.TXT", kDosNotSameDevice},
    };
    // The rows share one source file and rely on every rename failing. If one succeeded, A.TXT
    // would be gone and the rows after it would report the wrong error.
    for (const Case& c : cases) {
        EXPECT_EQ(dos_rename(c.from, c.to), -1) << c.from << " " << c.to;
        EXPECT_EQ(dos_error(), c.error) << c.from << " " << c.to;
    }
    EXPECT_EQ(read_host_file(c_ + "/A.TXT"), "a");
    EXPECT_EQ(read_host_file(c_ + "/Taken.Txt"), "taken");
    EXPECT_FALSE(host_exists(d_ + "/A.TXT"));
}

TEST_F(PlatformFiles, RenameReplaceSwapsInTheSourceInOneStep) {
    ASSERT_TRUE(write_host_file(c_ + "/NEW.TXT", "new"));
    ASSERT_TRUE(write_host_file(c_ + "/Old.Txt", "old"));
    ASSERT_EQ(dos_rename_replace("C:\\NEW.TXT", "C:\\OLD.TXT"), 0) << dos_error();
    EXPECT_FALSE(host_exists(c_ + "/NEW.TXT"));
    EXPECT_FALSE(host_exists(c_ + "/OLD.TXT")) << "the existing entry is the one replaced";
    EXPECT_EQ(read_host_file(c_ + "/Old.Txt"), "new");
}

TEST_F(PlatformFiles, RenameReplaceRefusesWhatCannotBeDeleted) {
    ASSERT_TRUE(write_host_file(c_ + "/SRC.TXT", "src"));
    ASSERT_TRUE(write_host_file(c_ + "/RO.TXT", "ro"));
    ASSERT_EQ(chmod((c_ + "/RO.TXT").c_str(), 0444), 0);
    ASSERT_EQ(mkdir((c_ + "/DIR").c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(c_ + "/TARGET", "target"));
    // The link points to a real file, so the refusal cannot come from a dangling target. Reading
    // "target" through LINK afterwards shows that the link was not replaced and its target not
    // overwritten.
    ASSERT_EQ(symlink("TARGET", (c_ + "/LINK").c_str()), 0);
    ASSERT_EQ(mkfifo((c_ + "/FIFO").c_str(), 0644), 0);
    for (const char* to : {"C:\\RO.TXT", "C:\\DIR", "C:\\LINK", "C:\\FIFO"}) {
        EXPECT_EQ(dos_rename_replace("C:\\SRC.TXT", to), -1) << to;
        EXPECT_EQ(dos_error(), kDosAccessDenied) << to;
    }
    EXPECT_EQ(dos_rename_replace("C:\\SRC.TXT", "D:\\X.TXT"), -1);
    EXPECT_EQ(dos_error(), kDosNotSameDevice);
    EXPECT_EQ(read_host_file(c_ + "/SRC.TXT"), "src");
    EXPECT_EQ(read_host_file(c_ + "/RO.TXT"), "ro");
    EXPECT_EQ(read_host_file(c_ + "/LINK"), "target");
    EXPECT_TRUE(is_fifo(c_ + "/FIFO"));
}

// ---- special entries as destinations ----------------------------------------

TEST_F(PlatformFiles, AFifoOrALinkIsNeverWrittenDeletedOrRenamedOver) {
    ASSERT_TRUE(write_host_file(c_ + "/SRC.TXT", "src"));
    ASSERT_TRUE(write_host_file(c_ + "/TARGET.TXT", "target"));
    ASSERT_EQ(symlink("TARGET.TXT", (c_ + "/LINK.TXT").c_str()), 0);
    ASSERT_EQ(mkfifo((c_ + "/FIFO.TXT").c_str(), 0644), 0);
    for (const char* path : {"C:\\LINK.TXT", "C:\\FIFO.TXT"}) {
        // Opening a FIFO for writing blocks on the host until a reader comes, so the refusal has
        // to precede a plain host open, or the test would hang here instead of failing.
        for (unsigned flags :
             {kOpenWrite, kOpenWrite | kOpenCreate | kOpenTruncate, kOpenWrite | kOpenAppend}) {
            EXPECT_EQ(dos_open(path, flags), -1) << path;
            EXPECT_EQ(dos_error(), kDosAccessDenied);
        }
        EXPECT_EQ(dos_delete(path), -1) << path;
        EXPECT_EQ(dos_error(), kDosAccessDenied);
        EXPECT_EQ(dos_rename("C:\\SRC.TXT", path), -1) << path;
        EXPECT_EQ(dos_error(), kDosAccessDenied);
        EXPECT_EQ(dos_set_attributes(path, kAttrReadOnly), -1) << path;
    }
    EXPECT_EQ(dos_open("C:\\FIFO.TXT", kOpenRead), -1) << "reading a FIFO would hang";
    EXPECT_EQ(read_host_file(c_ + "/TARGET.TXT"), "target");
    // chmod follows symbolic links, so setting read-only on LINK.TXT could take the write bit from
    // TARGET.TXT. The owner write bit is checked on the target for that reason.
    struct stat st {};
    ASSERT_EQ(stat((c_ + "/TARGET.TXT").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
    EXPECT_TRUE(is_fifo(c_ + "/FIFO.TXT"));
    EXPECT_EQ(read_host_file(c_ + "/SRC.TXT"), "src");
}

// ---- same file --------------------------------------------------------------

TEST_F(PlatformFiles, SameFileComparesHostIdentities) {
    ASSERT_TRUE(write_host_file(c_ + "/A.TXT", "a"));
    ASSERT_TRUE(write_host_file(c_ + "/OTHER.TXT", "o"));
    ASSERT_EQ(link((c_ + "/A.TXT").c_str(), (c_ + "/HARD.TXT").c_str()), 0);
    ASSERT_EQ(dos_map_drives("C=" + c_ + ";D=" + d_ + ";E=" + c_), 0);
    struct Case {
        const char* a;
        const char* b;
        int same;
    };
    // Two names are the same file when they lead to one host file: by a hard link, by another
    // drive letter or through a "." component. A name that does not exist is never the same file,
    // not even as itself, and an unmapped drive gives 0 rather than an error.
    const Case cases[] = {
        {"C:\\A.TXT", "C:\\HARD.TXT", 1}, {"C:\\A.TXT", "E:\\a.txt", 1},
        {"C:\\A.TXT", "C:\\.\\A.TXT", 1}, {"C:\\A.TXT", "C:\\OTHER.TXT", 0},
        {"C:\\A.TXT", "C:\\NONE.TXT", 0}, {"C:\\NONE.TXT", "C:\\NONE.TXT", 0},
        {"C:\\A.TXT", "Q:\\A.TXT", 0},    {"C:\\A.TXT", "D:\\A.TXT", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos_same_file(c.a, c.b), c.same) << c.a << " " << c.b;
}

// ---- stamps -----------------------------------------------------------------

void set_host_mtime(const std::string& path, time_t sec, long nsec) {
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// struct tm counts years from 1900 and months from 0. The -1 in tm_isdst lets mktime decide
// whether summer time applies; a fixed 0 would shift the July dates by an hour in zones that have
// it.
time_t local_time(int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return mktime(&t);
}

TEST_F(PlatformFiles, DateAndTimeWordsComeFromTheLocalModificationTime) {
    struct Case {
        time_t when;
        std::uint16_t date;
        std::uint16_t time;
    };
    // The date word is (year - 1980) << 9 | month << 5 | day, and the time word is hour << 11 |
    // minute << 5 | seconds / 2. For 2023-07-15 13:45:31 that gives 43, 7, 15 and 13, 45, 15,
    // since 31 / 2 drops the odd second. Years outside 1980 to 2107 are held to the nearest end:
    // 1975 becomes the first moment of 1980, and 2150 the last of 2107.
    const Case cases[] = {
        {local_time(2023, 7, 15, 13, 45, 31), (43 << 9) | (7 << 5) | 15,
         (13 << 11) | (45 << 5) | 15},
        {local_time(1980, 1, 1, 0, 0, 0), (0 << 9) | (1 << 5) | 1, 0},
        {local_time(1975, 6, 1, 12, 0, 0), (0 << 9) | (1 << 5) | 1, 0},
        {local_time(2107, 12, 31, 23, 59, 59), (127 << 9) | (12 << 5) | 31,
         (23 << 11) | (59 << 5) | 29},
        {local_time(2150, 3, 3, 3, 3, 3), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
    };
    ASSERT_TRUE(write_host_file(c_ + "/F.TXT", "x"));
    for (const Case& c : cases) {
        set_host_mtime(c_ + "/F.TXT", c.when, 0);
        int h = dos_open("C:\\F.TXT", kOpenRead);
        ASSERT_GE(h, 0);
        FileStamp stamp;
        ASSERT_EQ(dos_get_stamp(h, &stamp), 0);
        dos_close(h);
        EXPECT_EQ(stamp.date, c.date) << c.when;
        EXPECT_EQ(stamp.time, c.time) << c.when;
        // The search record must carry the same words as the stamp read through the handle.
        FindRecord r;
        ASSERT_EQ(dos_find_first("C:\\F.TXT", 0, &r), 0);
        EXPECT_EQ(r.date, c.date);
        EXPECT_EQ(r.time, c.time);
    }
}

// A stamp taken from a handle holds more than the DOS words, which know only two-second steps and
// no mode. Nanoseconds and permission bits must come through to the other drive.
TEST_F(PlatformFiles, AStampRestoresTheExactTimeAndMode) {
    ASSERT_TRUE(write_host_file(c_ + "/SRC.TXT", "data"));
    ASSERT_EQ(chmod((c_ + "/SRC.TXT").c_str(), 0640), 0);
    set_host_mtime(c_ + "/SRC.TXT", 1600000000, 123456789);
    int src = dos_open("C:\\SRC.TXT", kOpenRead);
    ASSERT_GE(src, 0);
    FileStamp stamp;
    ASSERT_EQ(dos_get_stamp(src, &stamp), 0);
    int dst = dos_open("D:\\DST.TXT", kOpenWrite | kOpenCreate);
    ASSERT_GE(dst, 0);
    EXPECT_EQ(dos_copy_bytes(src, dst, 1000), 4);
    // The stamp is set after the copy, since writing afterwards would move the modification time
    // again. The file is examined only after dos_close, so closing must not disturb the stamp
    // either.
    ASSERT_EQ(dos_set_stamp(dst, stamp), 0);
    ASSERT_EQ(dos_close(dst), 0);
    dos_close(src);
    struct stat st {};
    ASSERT_EQ(stat((d_ + "/DST.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_host_file(d_ + "/DST.TXT"), "data");
}

TEST_F(PlatformFiles, AStampOfDosWordsAloneSetsThatLocalTime) {
    int h = dos_open("C:\\F.TXT", kOpenWrite | kOpenCreate);
    ASSERT_GE(h, 0);
    // Only the two DOS words are filled in here, so dos_set_stamp has no exact time to restore and
    // must build one from them. The 15 in the seconds field stands for 30 seconds, hence 30 in the
    // expected time.
    FileStamp stamp;
    stamp.date = (43 << 9) | (7 << 5) | 15;
    stamp.time = (13 << 11) | (45 << 5) | 15;
    ASSERT_EQ(dos_set_stamp(h, stamp), 0);
    dos_close(h);
    struct stat st {};
    ASSERT_EQ(stat((c_ + "/F.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, local_time(2023, 7, 15, 13, 45, 30));
}

// ---- the bulk copy ----------------------------------------------------------

TEST_F(PlatformFiles, BulkCopyMovesTheBytesWithinOneAndAcrossFilesystems) {
    std::string big;
    // The pattern repeats every 26 bytes, and 100 is no multiple of 26. A second copy that started
    // again at the beginning would therefore leave different content, not just a different length.
    for (int i = 0; i < 300000; ++i)
        big += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(write_host_file(c_ + "/BIG.DAT", big));
    for (const char* to : {"C:\\SAME.DAT", "D:\\OTHER.DAT"}) {
        int src = dos_open("C:\\BIG.DAT", kOpenRead);
        int dst = dos_open(to, kOpenWrite | kOpenCreate);
        ASSERT_GE(src, 0);
        ASSERT_GE(dst, 0);
        EXPECT_EQ(dos_copy_bytes(src, dst, 100), 100) << "at most count bytes";
        // Each call goes on where the last one stopped, so 299900 bytes remain of 300000. The
        // count 1LL << 40 has no bits set in its low 32, so cutting it to 32 bits would copy
        // nothing.
        EXPECT_EQ(dos_copy_bytes(src, dst, 1LL << 40), static_cast<long long>(big.size()) - 100);
        EXPECT_EQ(dos_copy_bytes(src, dst, 10), 0) << "at the end of the file";
        dos_close(src);
        ASSERT_EQ(dos_close(dst), 0);
    }
    EXPECT_EQ(read_host_file(c_ + "/SAME.DAT"), big);
    EXPECT_EQ(read_host_file(d_ + "/OTHER.DAT"), big);
}

// On Linux copy_file_range refuses a destination opened for appending, so a copy built on it needs
// another way for such handles. The bytes must land after "head-" although nothing has moved the
// position of the new handle.
TEST_F(PlatformFiles, BulkCopyAppendsToAnAppendHandle) {
    ASSERT_TRUE(write_host_file(c_ + "/SRC.DAT", "tail"));
    ASSERT_TRUE(write_host_file(d_ + "/DST.DAT", "head-"));
    int src = dos_open("C:\\SRC.DAT", kOpenRead);
    int dst = dos_open("D:\\DST.DAT", kOpenWrite | kOpenAppend);
    ASSERT_GE(src, 0);
    ASSERT_GE(dst, 0);
    EXPECT_EQ(dos_copy_bytes(src, dst, 100), 4);
    dos_close(src);
    dos_close(dst);
    EXPECT_EQ(read_host_file(d_ + "/DST.DAT"), "head-tail");
}

}  // namespace
}  // namespace tavi
