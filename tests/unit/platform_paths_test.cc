// The DOS view of host paths: drive mapping, the current directory, and how DOS
// paths find (or name) host entries.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/services.h"
#include "scratch.h"
#include "view_cases.h"

namespace tavi {
namespace {

using tavi_test::host_exists;
using tavi_test::read_host_file;
using tavi_test::write_host_file;

// The content of the file a DOS path opens, or "<error N>".
std::string read_dos(const char* path) {
    // The error number is taken right after the failed open, before another DOS call can change
    // it. Folding it into the text lets one comparison check content and failure alike: a missing
    // file reads as "<error 2>", a missing directory on the way as "<error 3>".
    int h = dos_open(path, kOpenRead);
    if (h < 0) return "<error " + std::to_string(dos_error()) + ">";
    char buf[256];
    // A single read of at most 256 bytes is enough for the few bytes these tests write; a longer
    // file would come back cut off.
    long n = dos_read(h, buf, sizeof buf);
    dos_close(h);
    return n < 0 ? "<read error>" : std::string(buf, static_cast<std::size_t>(n));
}

using PlatformPaths = tavi_test::ScratchDrives;

// ---- drive mapping ----------------------------------------------------------

TEST(PlatformDrives, MalformedOrMissingEntriesAreRefusedWithAMessage) {
    // Each text breaks the letter=directory form in one way: no equals sign, no directory, a digit
    // for the letter, two letters, a colon for the equals sign, a directory that does not exist,
    // one letter mapped twice (case does not tell letters apart), a leading space, and a target
    // that is a file.
    const char* bad[] = {"C",
                         "C=",
                         "1=/tmp",
                         "CC=/tmp",
                         "C:/tmp",
                         "C=/no/such/dir/here",
                         "C=/tmp;c=/tmp",
                         " C=/tmp",
                         "C=/etc/passwd"};
    for (const char* text : bad) {
        EXPECT_EQ(dos_map_drives(text), -1) << text;
        EXPECT_NE(std::string(dos_reason()).find("TAVI_DRIVES"), std::string::npos) << text;
    }
    // The drive map outlives a test, so the empty spec puts the default mapping back for whatever
    // runs next.
    dos_map_drives("");
}

// With C: on the host root, C:\TMP finds /tmp through the lookup that ignores case, so the test
// counts on the host having that directory. D: stays unmapped, and its error is also checked after
// translation to the other set of error numbers.
TEST(PlatformDrives, EmptySpecMapsCToTheHostRoot) {
    ASSERT_EQ(dos_map_drives(""), 0);
    unsigned attr = 0;
    EXPECT_EQ(dos_get_attributes("C:\\TMP", &attr), 0);
    EXPECT_EQ(attr & kAttrDirectory, kAttrDirectory);
    EXPECT_EQ(dos_get_attributes("D:\\", &attr), -1);
    EXPECT_EQ(dos_error(), kDosInvalidDrive);
    EXPECT_EQ(error_number_from_dos(dos_error()), kErrNotSameDrive);
}

TEST_F(PlatformPaths, LowerCaseLettersAndTrailingSemicolonAreAccepted) {
    // A new map replaces the fixture's, so C: is the only drive in this test.
    ASSERT_EQ(dos_map_drives("c=" + c_ + ";"), 0) << dos_reason();
    ASSERT_TRUE(write_host_file(c_ + "/A.TXT", "a"));
    EXPECT_EQ(read_dos("C:\\A.TXT"), "a");
}

// The working directory decides the current drive and directory; the test puts it
// back where it was.
class PlatformCurrentDirectory : public tavi_test::ScratchDrives {
protected:
    // The base goes first because it makes c_, below which the directories are created. It also
    // maps the drives before the chdir here, so each test maps them again once the working
    // directory is where it wants it.
    void SetUp() override {
        ScratchDrives::SetUp();
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(mkdir((c_ + "/WORK").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((c_ + "/WORK/Sub").c_str(), 0755), 0);
        ASSERT_EQ(chdir((c_ + "/WORK/Sub").c_str()), 0);
    }
    // The process has to leave the scratch tree before the base removes it; otherwise it would
    // stand in a deleted directory and the getcwd of the next SetUp would fail.
    void TearDown() override {
        ASSERT_EQ(chdir(saved_), 0);
        ScratchDrives::TearDown();
    }
    char saved_[4096];
};

TEST_F(PlatformCurrentDirectory, WorkingDirectoryBelowARootIsTheCurrentDirectory) {
    ASSERT_EQ(dos_map_drives("C=" + c_ + ";D=" + d_), 0);
    EXPECT_EQ(dos_current_drive(), 'C');
    char buf[100];
    // The directory comes back with its drive letter and in the host's own case, "Sub" and not
    // "SUB".
    ASSERT_EQ(dos_current_directory(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "C:\\WORK\\Sub");
    // "C:\WORK\Sub" takes 12 bytes with its terminator, so a size of 8 must be refused, not
    // answered with a cut path.
    EXPECT_EQ(dos_current_directory(buf, 8), -1) << "a directory that does not fit is refused";

    ASSERT_TRUE(write_host_file(c_ + "/WORK/Sub/HERE.TXT", "here"));
    ASSERT_TRUE(write_host_file(c_ + "/TOP.TXT", "top"));
    ASSERT_TRUE(write_host_file(d_ + "/D.TXT", "d"));
    // From C:\WORK\Sub a bare name and "C:" without a backslash both start in that directory, two
    // ".." climb to the root, and a leading backslash starts at the root of the current drive.
    EXPECT_EQ(read_dos("HERE.TXT"), "here");
    EXPECT_EQ(read_dos("C:HERE.TXT"), "here");
    EXPECT_EQ(read_dos("..\\..\\TOP.TXT"), "top");
    EXPECT_EQ(read_dos("\\TOP.TXT"), "top");
    EXPECT_EQ(read_dos("D:D.TXT"), "d") << "another drive's current directory is its root";
}

TEST_F(PlatformCurrentDirectory, TheLongestRootHoldingTheWorkingDirectoryWins) {
    // Both roots hold c_/WORK/Sub. E: wins because its root is longer, although C: is listed
    // first, and only "Sub" is left to follow the drive's root.
    ASSERT_EQ(dos_map_drives("C=" + c_ + ";E=" + c_ + "/WORK"), 0);
    EXPECT_EQ(dos_current_drive(), 'E');
    char buf[100];
    ASSERT_EQ(dos_current_directory(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "E:\\Sub");
}

// A working directory that is a drive's root itself, the host's root too, is the
// root of that drive.
TEST_F(PlatformCurrentDirectory, AWorkingDirectoryAtARootIsThatDrivesRoot) {
    // The two roots differ in form: the scratch path has no slash at its end, while "/" is nothing
    // but one. In both cases nothing may be left over after the root, and the answer keeps its
    // single backslash.
    for (const std::string& dir : {c_, std::string("/")}) {
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(dos_map_drives("C=" + dir + ";D=" + d_), 0) << dos_reason();
        EXPECT_EQ(dos_current_drive(), 'C') << dir;
        char buf[100];
        ASSERT_EQ(dos_current_directory(buf, sizeof buf), 0) << dir;
        EXPECT_STREQ(buf, "C:\\") << dir;
    }
}

TEST_F(PlatformCurrentDirectory, OutsideEveryRootOnlyFullPathsWork) {
    // This map leaves C: out, so the working directory inside c_ belongs to no drive.
    ASSERT_EQ(dos_map_drives("D=" + d_), 0);
    ASSERT_TRUE(write_host_file(d_ + "/D.TXT", "d"));
    ASSERT_TRUE(write_host_file(c_ + "/WORK/Sub/HERE.TXT", "here"));
    // Zero stands for no current drive.
    EXPECT_EQ(dos_current_drive(), 0);
    char buf[100];
    EXPECT_EQ(dos_current_directory(buf, sizeof buf), -1);
    // The host file does exist in the working directory, but a relative DOS path has nowhere to
    // start. That gives error 3, path not found, and not error 2.
    EXPECT_EQ(read_dos("HERE.TXT"), "<error 3>");
    EXPECT_EQ(read_dos("D:\\D.TXT"), "d");
}

TEST_F(PlatformCurrentDirectory, ADirectoryThatNoDosPathCanNameGivesNoCurrentDirectory) {
    // These names are legal on the host but not as DOS names: a wildcard, spaces and excess
    // length, nine characters before the extension, a dot at the end, a backslash inside the name,
    // and two dots.
    for (const char* name : {"a*b", "long directory name", "ABCDEFGHI", "DOT.", "a\\b", "A.B.C"}) {
        std::string dir = c_ + "/WORK/Sub/" + name;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << name;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(dos_map_drives("C=" + c_), 0);
        // The drive is still known, since its root holds the working directory; it is only the
        // directory that cannot be spelled.
        EXPECT_EQ(dos_current_drive(), 'C');
        char buf[100];
        EXPECT_EQ(dos_current_directory(buf, sizeof buf), -1) << name;
        EXPECT_EQ(read_dos("HERE.TXT"), "<error 3>") << name;
        // Error 2 and not 3 shows that \WORK\Sub was resolved from the root and that just the last
        // name is missing.
        EXPECT_EQ(read_dos("\\WORK\\Sub\\NONE"), "<error 2>") << "rooted paths still work";
    }
}

// ---- resolution -------------------------------------------------------------

TEST_F(PlatformPaths, LookupIgnoresCaseAndTakesTheFirstVariantInByteOrder) {
    // Upper-case letters sort before lower-case ones in byte order, so the order is ABC.TXT,
    // Abc.txt, abc.txt. The first is opened even when the typed name matches another variant
    // exactly.
    ASSERT_TRUE(write_host_file(c_ + "/abc.txt", "lower"));
    ASSERT_TRUE(write_host_file(c_ + "/ABC.TXT", "upper"));
    ASSERT_TRUE(write_host_file(c_ + "/Abc.txt", "mixed"));
    ASSERT_TRUE(write_host_file(c_ + "/ReadMe.Txt", "readme"));
    ASSERT_TRUE(write_host_file(c_ + "/readme.txt", "hidden"));
    for (const char* typed : {"C:\\Abc.txt", "C:\\abc.txt", "C:\\aBC.TXT", "C:\\ABC.TXT"}) {
        EXPECT_EQ(read_dos(typed), "upper") << typed;
    }
    // ReadMe.Txt sorts before readme.txt at its first byte, so the all-lower-case file stays out
    // of reach even when typed exactly.
    EXPECT_EQ(read_dos("C:\\README.TXT"), "readme");
    EXPECT_EQ(read_dos("c:/readme.txt"), "readme");
}

TEST_F(PlatformPaths, DirectoryComponentsIgnoreCaseAndBothSeparatorsWork) {
    ASSERT_EQ(mkdir((c_ + "/Docs").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((c_ + "/Docs/Old").c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(c_ + "/Docs/Old/F.TXT", "f"));
    EXPECT_EQ(read_dos("C:\\DOCS\\OLD\\F.TXT"), "f");
    // Slashes mix with backslashes, and a doubled separator counts as one.
    EXPECT_EQ(read_dos("C:/docs/old\\\\f.txt"), "f");
    EXPECT_EQ(read_dos("C:\\DOCS\\.\\OLD\\..\\OLD\\F.TXT"), "f");
    // The failing component decides the error: one that must be a directory gives 3, a missing
    // last name gives 2.
    EXPECT_EQ(read_dos("C:\\NONE\\F.TXT"), "<error 3>");
    EXPECT_EQ(read_dos("C:\\DOCS\\OLD\\NONE.TXT"), "<error 2>");
    EXPECT_EQ(read_dos("C:\\DOCS\\OLD\\F.TXT\\X"), "<error 3>") << "a file is no directory";
}

TEST_F(PlatformPaths, DotDotAtTheRootStaysAtTheRoot) {
    ASSERT_TRUE(write_host_file(c_ + "/X.TXT", "x"));
    // If ".." could climb past the drive's root, these paths would look in the host directory
    // above c_ and miss the file.
    EXPECT_EQ(read_dos("C:\\..\\X.TXT"), "x");
    EXPECT_EQ(read_dos("C:\\..\\..\\..\\X.TXT"), "x");
    // The working directory is not below c_ here, so the current directory of C: is its root and
    // the ".." has nowhere to go.
    EXPECT_EQ(read_dos("C:..\\X.TXT"), "x");
}

TEST_F(PlatformPaths, AFinalDotIsDroppedBeforeLookupAndCreation) {
    ASSERT_TRUE(write_host_file(c_ + "/README", "readme"));
    EXPECT_EQ(read_dos("C:\\README."), "readme");
    // "New." is a name with an empty extension, the same DOS name as "New". Creation has to drop
    // the dot too, or the host would hold a file that lookup, which drops it, could not find
    // again.
    int h = dos_open("C:\\New.", kOpenWrite | kOpenCreate);
    ASSERT_GE(h, 0) << dos_error();
    dos_close(h);
    EXPECT_TRUE(host_exists(c_ + "/New"));
    EXPECT_FALSE(host_exists(c_ + "/New."));
}

// A name of dots alone or a long name reaches no host entry (view_cases.h), the same
// answers as tavi.exe gives.
TEST_F(PlatformPaths, ANameOfDotsAloneOrALongNameReachesNoHostEntry) {
    ASSERT_TRUE(write_host_file(c_ + "/...", ""));
    ASSERT_EQ(mkdir((c_ + "/....").c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(c_ + "/..../X.TXT", ""));
    ASSERT_TRUE(write_host_file(c_ + "/longer-name.text", "x"));
    view_cases::expect_no_entry_reached();
    // Reading the entries back on the host shows that none of the shared cases removed or changed
    // them. An empty text is not the same as a missing file, which reads as "<missing>".
    EXPECT_EQ(read_host_file(c_ + "/..."), "");
    EXPECT_EQ(read_host_file(c_ + "/..../X.TXT"), "");
    EXPECT_EQ(read_host_file(c_ + "/longer-name.text"), "x");
}

TEST_F(PlatformPaths, AWildcardComponentNeverResolves) {
    ASSERT_EQ(mkdir((c_ + "/SUB").c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(c_ + "/SUB/X.TXT", "x"));
    ASSERT_TRUE(write_host_file(c_ + "/SUB/Y*.TXT", "star"));
    // S*B and SU? would both match SUB if a pattern were expanded here; as plain names they find
    // no directory, hence error 3.
    EXPECT_EQ(read_dos("C:\\S*B\\X.TXT"), "<error 3>");
    EXPECT_EQ(read_dos("C:\\SU?\\X.TXT"), "<error 3>");
    // Even a host file spelled with the star is not opened, so a wildcard is not taken literally
    // either.
    EXPECT_EQ(read_dos("C:\\SUB\\Y*.TXT"), "<error 2>");
    // Creating is refused as well, which keeps names with wildcards from being made on the host
    // through DOS paths.
    EXPECT_EQ(dos_open("C:\\SUB\\Z*.TXT", kOpenWrite | kOpenCreate), -1);
    EXPECT_EQ(dos_error(), kDosAccessDenied);
    EXPECT_EQ(dos_make_directory("C:\\SUB\\D?R"), -1);
}

TEST_F(PlatformPaths, NamesThatAreNotFoundKeepTheTypedCase) {
    int h = dos_open("C:\\MixedUp.Txt", kOpenWrite | kOpenCreate);
    ASSERT_GE(h, 0);
    dos_close(h);
    ASSERT_EQ(dos_make_directory("C:\\NewDir"), 0);
    // The parent is found ignoring case, so Inner goes into NewDir and no second directory
    // "newdir" appears. Only the part that does not exist yet takes its case from the typed path.
    ASSERT_EQ(dos_make_directory("C:\\newdir\\Inner"), 0);
    EXPECT_TRUE(host_exists(c_ + "/MixedUp.Txt"));
    EXPECT_TRUE(host_exists(c_ + "/NewDir/Inner"));
    EXPECT_EQ(dos_make_directory("C:\\NEWDIR"), -1) << "exists, found ignoring case";
    EXPECT_EQ(dos_error(), kDosAccessDenied);
}

TEST_F(PlatformPaths, AShiftJisSecondByte5CIsNoSeparator) {
    const std::string hyo = "\x95\x5C";  // a double-byte character ending in 0x5C
    ASSERT_EQ(mkdir((c_ + "/" + hyo).c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(c_ + "/" + hyo + "/F.TXT", "in"));
    ASSERT_TRUE(write_host_file(c_ + "/" + hyo + "/" + hyo + ".TXT", "named"));
    // Here two 0x5C bytes stand side by side, the second half of the character and then the real
    // separator. Splitting byte by byte would look for a directory named with 0x95 alone.
    EXPECT_EQ(read_dos(("C:\\" + hyo + "\\F.TXT").c_str()), "in");
    EXPECT_EQ(read_dos(("C:\\" + hyo + "\\" + hyo + ".TXT").c_str()), "named");
    ASSERT_EQ(dos_make_directory(("C:\\" + hyo + "\\" + hyo).c_str()), 0);
    EXPECT_TRUE(host_exists(c_ + "/" + hyo + "/" + hyo));
}

TEST_F(PlatformPaths, DirectoryComponentsMayBeSymbolicLinks) {
    // The link leads out of the root of C: to the folder that D: is mapped to, and the lookup
    // follows it.
    ASSERT_EQ(symlink(d_.c_str(), (c_ + "/SHM").c_str()), 0);
    ASSERT_TRUE(write_host_file(d_ + "/F.TXT", "far"));
    EXPECT_EQ(read_dos("C:\\SHM\\F.TXT"), "far");
}

TEST_F(PlatformPaths, UnmappedDriveFailsAsAnInvalidDrive) {
    // Error 15 is DOS's invalid drive, kept apart from the 3 of a missing directory on a mapped
    // drive.
    EXPECT_EQ(read_dos("Q:\\X.TXT"), "<error 15>");
    EXPECT_EQ(dos_make_directory("Q:\\X"), -1);
    EXPECT_EQ(dos_error(), kDosInvalidDrive);
}

// ---- the listing cache ------------------------------------------------------

TEST_F(PlatformPaths, TheCacheSeesAFileCreatedBehindItsBack) {
    // This file has to be written before the time is set back, because creating an entry renews
    // the directory's modification time.
    ASSERT_TRUE(write_host_file(c_ + "/FIRST.TXT", "1"));
    // The directory's last change long past, so that the cached listing is trusted.
    ASSERT_TRUE(tavi_test::set_time_long_ago(c_));
    unsigned attr = 0;
    EXPECT_EQ(dos_get_attributes("C:\\first.txt", &attr), 0);
    // By now the directory has been listed without LATE.TXT. Creating the file on the host renews
    // the directory's time, which must make the cached listing stale, or the next query would
    // still miss it.
    EXPECT_EQ(dos_get_attributes("C:\\late.txt", &attr), -1);
    ASSERT_TRUE(write_host_file(c_ + "/LATE.TXT", "late"));
    EXPECT_EQ(dos_get_attributes("C:\\late.txt", &attr), 0);
    EXPECT_EQ(read_dos("C:\\late.txt"), "late");
    // Removal must show in the same way: a stale listing would go on reporting the deleted file.
    ASSERT_EQ(unlink((c_ + "/LATE.TXT").c_str()), 0);
    EXPECT_EQ(dos_get_attributes("C:\\late.txt", &attr), -1);
}

}  // namespace
}  // namespace tavi
