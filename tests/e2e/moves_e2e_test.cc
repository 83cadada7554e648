// Whole moves: destination forms, selection, update mode, read-only files.
#include <sys/stat.h>

#include "harness.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

// The even value matters to the update rows: DOS stamps count in two-second slots, so this second
// and the next share a slot. From an odd base, an offset of 1 would land in the following slot.
constexpr std::int64_t kStampSec = 1234567890;  // 2009-02-13, an even second
// Non-zero down to the last digit, so a move that kept only whole seconds, or cut the stamp to
// microseconds (123456000), fails the comparison.
constexpr long kStampNsec = 123456789;

using MoveTest = TwoDrives;

// The inode number taken before the run is compared with the one after it, because a copy would be
// a new file with its own inode. The ^Z at the end is a second sign: a copy drops a final ^Z, as
// the SpanningDrive tests expect, and a rename leaves the bytes alone.
TEST_F(MoveTest, SameDriveMoveIsOneRenameKeepingEverything) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/OUT"));
    const std::string src = c + "/SRC/A.TXT";
    ASSERT_TRUE(write_file(src, "same drive\x1a"));
    ASSERT_TRUE(set_mtime(src, kStampSec, kStampNsec));
    ASSERT_TRUE(set_dosattrib(src, "0x0"));
    FileInfo before = file_info(src);

    RunResult r = run({"C:\\SRC\\A.TXT", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    FileInfo after = file_info(c + "/OUT/A.TXT");
    ASSERT_TRUE(after.ok) << describe(r);
    EXPECT_EQ(after.ino, before.ino) << "a same-drive move must be a rename, not a copy";
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "same drive\x1a");
    EXPECT_EQ(after.mtime_sec, kStampSec);
    EXPECT_EQ(after.mtime_nsec, kStampNsec);
    // The whole value is compared, not one bit, so a move that set the archive bit (0x20) on the
    // way fails here.
    EXPECT_EQ(dosattrib_value(c + "/OUT/A.TXT", 0x20), 0x00u);
    EXPECT_FALSE(exists(src));
}

// Cross-drive moves (C: on /tmp, D: on /dev/shm) copy and delete.
TEST_F(MoveTest, CrossDriveMoveKeepsTimeModeAndAttributes) {
    const std::string src = c + "/A.TXT";
    ASSERT_TRUE(write_file(src, "across\r\n"));
    // Chosen to differ from 0644, which a plain create gives under the common umask 022; a copy
    // that forgot to carry the mode over would show.
    ASSERT_TRUE(set_mode(src, 0640));
    ASSERT_TRUE(set_mtime(src, kStampSec, kStampNsec));
    ASSERT_TRUE(set_dosattrib(src, "0x0"));  // archive bit clear

    RunResult r = run({"-v2", "C:\\A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\A.TXT ---> D:\\A.TXT\r\n");
    EXPECT_EQ(r.err, "");
    FileInfo after = file_info(d + "/A.TXT");
    ASSERT_TRUE(after.ok) << describe(r);
    EXPECT_EQ(read_file(d + "/A.TXT"), "across\r\n");
    EXPECT_EQ(after.mtime_sec, kStampSec);
    EXPECT_EQ(after.mtime_nsec, kStampNsec);
    // The mode also holds the file type bits, so the mask keeps the permission and set-id bits
    // alone.
    EXPECT_EQ(after.mode & 07777, 0640u);
    EXPECT_EQ(dosattrib_value(d + "/A.TXT", 0x20), 0x00u);
    EXPECT_FALSE(exists(src));
}

// The old contents are longer than the new ones on purpose. Writing over them in place without
// truncating would leave "new contents" instead of "new".
TEST_F(MoveTest, CrossDriveMoveOverExistingFile) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    ASSERT_TRUE(write_file(d + "/A.TXT", "old contents"));
    RunResult r = run({"C:\\A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/A.TXT"), "new");
    EXPECT_FALSE(exists(c + "/A.TXT"));
}

TEST_F(MoveTest, SameDriveMoveOverExistingFile) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old contents"));
    // Both names are relative and resolve at the root of C:. OUT has no final separator and counts
    // as a directory because it exists.
    RunResult r = run({"A.TXT", "OUT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "new");
    EXPECT_FALSE(exists(c + "/A.TXT"));
}

TAVI_PRINT_ROWS_BY(name)

struct DestCase {
    // Becomes the last part of the test name, so it must be unique within the suite and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // The whole command line after the program name: the last word is the destination, the words
    // before it are sources.
    std::vector<std::string> args;
    const char* moved_to;  // host path below the C root
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
// messages; otherwise it could show the struct only as raw bytes.
void PrintTo(const DestCase& k, std::ostream* os) {
    *os << k.name;
}

class DestinationForm : public MoveTest, public ::testing::WithParamInterface<DestCase> {};

// OUT and WORK exist before each row while NEW and BAK do not, so the rows cover both directories
// found and directories the run has to make.
TEST_P(DestinationForm, PutsTheFileWhereTheDestinationSays) {
    ASSERT_TRUE(make_dir(c + "/OUT") && make_dir(c + "/WORK"));
    ASSERT_TRUE(write_file(c + "/README.TXT", "readme"));
    RunResult r = run(GetParam().args);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/" + GetParam().moved_to), "readme") << describe(r);
    EXPECT_FALSE(exists(c + "/README.TXT"));
}

// In templates, literal characters use up none of the source name: X* gives XREADME, not XEADME,
// and the ? of B?K takes the first letter of TXT, giving BTK. A template without a dot yields no
// extension. Names found on disk keep the case they have there (c:\out becomes OUT), while a new
// name keeps the case typed, as in New.Txt.
INSTANTIATE_TEST_SUITE_P(
    Forms, DestinationForm,
    ::testing::Values(
        DestCase{"MissingDirectoriesMade", {"README.TXT", "C:\\NEW\\SUB\\"}, "NEW/SUB/README.TXT"},
        DestCase{"ExistingDirectoryWithSeparator", {"README.TXT", "C:\\OUT\\"}, "OUT/README.TXT"},
        DestCase{"ExistingDirectoryNoSeparator", {"README.TXT", "C:\\OUT"}, "OUT/README.TXT"},
        DestCase{"RelativeDirectory", {"README.TXT", "OUT"}, "OUT/README.TXT"},
        DestCase{"DirectoryLookupIgnoresCase", {"readme.txt", "c:\\out"}, "OUT/README.TXT"},
        DestCase{"NewNameKeepsTypedCase", {"README.TXT", "C:\\out\\New.Txt"}, "OUT/New.Txt"},
        DestCase{"TemplateWithoutDirectory", {"README.TXT", "*.BAK"}, "README.BAK"},
        DestCase{"TemplateInNewDirectory", {"README.TXT", "C:\\BAK\\*.B?K"}, "BAK/README.BTK"},
        DestCase{"TemplatePrefix", {"README.TXT", "C:\\OUT\\X*"}, "OUT/XREADME"},
        DestCase{"DriveAloneSource", {"C:", "C:\\OUT\\"}, "OUT/README.TXT"},
        DestCase{"DirectorySource", {"C:\\", "WORK"}, "WORK/README.TXT"},
        DestCase{"FinalDotOfNewNameDropped", {"README.TXT", "C:\\OUT\\NEW."}, "OUT/NEW"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that two source words list moves with the first; its second visit says
// nothing, across drives and on one, and a name listed twice that could not move is
// tried again.
TEST_F(MoveTest, ANameListedTwiceMovesOnceAndItsSecondVisitSaysNothing) {
    // The first pass copies and deletes across drives, the second renames on one drive; the
    // silence on the second visit must hold for both.
    for (const char* dest : {"D:\\", "C:\\OUT\\"}) {
        SCOPED_TRACE(dest);
        remove_tree(c + "/OUT");
        remove_tree(d + "/A.TXT");
        // IN is still there on the second pass, so this line relies on make_dir returning true for
        // a directory that already exists.
        ASSERT_TRUE(make_dir(c + "/IN") && write_file(c + "/IN/A.TXT", "a\n"));
        // A.TXT is listed once by its own name and once by the pattern. The single line expected
        // in the output shows that the second listing neither moved nor reported anything.
        RunResult r = run({"-v2", "C:\\IN\\A.TXT", "C:\\IN\\*.TXT", dest});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(r.err, "");
        std::string to = std::string(dest) + "A.TXT";
        EXPECT_EQ(r.out, crlf("C:\\IN\\A.TXT ---> " + to + "\n"));
        EXPECT_FALSE(exists(c + "/IN/A.TXT"));
    }
    // The read-only destination makes the run ask without -i, which gives the next run a way to
    // leave the file unmoved on its first visit.
    ASSERT_TRUE(write_file(c + "/IN/B.TXT", "b\n") && write_file(d + "/B.TXT", "old\n") &&
                set_mode(d + "/B.TXT", 0444));
    // S answers the first visit and O the second. If a skipped name were treated like a moved one,
    // the O would never be read and the destination would still hold "old".
    RunResult skipped = run({"C:\\IN\\B.TXT", "C:\\IN\\B.TXT", "D:\\"}, std::string("SO"));
    EXPECT_EXIT_STATUS(skipped, 0);
    EXPECT_EQ(read_file(d + "/B.TXT"), "b\n") << "the second visit is asked again\n"
                                              << describe(skipped);
}

TEST_F(MoveTest, SeveralSourcesOntoOneNewNameEachReplacesTheLast) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/SRC/A.TXT", "a"));
    ASSERT_TRUE(write_file(c + "/SRC/B.TXT", "b"));
    RunResult r = run({"C:\\SRC\\*.TXT", "C:\\OUT\\ONE.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(c + "/OUT"), std::vector<std::string>{"ONE.TXT"});
    std::string one = read_file(c + "/OUT/ONE.TXT");
    // The order in which the pattern lists the two files is left open, so either content passes.
    // Joined contents such as "ab" do not, since each move must replace the file.
    EXPECT_TRUE(one == "a" || one == "b") << one;
    EXPECT_TRUE(list_dir(c + "/SRC").empty());
}

TEST_F(MoveTest, PatternsSelectAcrossWordsInOrder) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/OUT"));
    for (const char* n : {"ABC.TXT", "CAT.DOC", "DOG.TXT", "README", "READ.ME"})
        ASSERT_TRUE(write_file(c + "/SRC/" + n, n));
    // The set [a-c] ignores nothing but what starts outside it, so the first word takes ABC.TXT
    // and CAT.DOC. A lone * has no dot and matches only names without an extension: README goes,
    // DOG.TXT and READ.ME stay.
    RunResult r = run({"-v", "C:\\SRC\\[a-c]*.*", "C:\\SRC\\*", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(list_dir(c + "/OUT"), (std::vector<std::string>{"ABC.TXT", "CAT.DOC", "README"}))
        << describe(r);
    EXPECT_EQ(list_dir(c + "/SRC"), (std::vector<std::string>{"DOG.TXT", "READ.ME"}));
    // The first word's files come before the second word's.
    std::size_t readme = r.out.find("C:\\SRC\\README\r\n");
    // Checked before the comparisons because npos is the largest value: with README absent, the
    // two tests below would pass for any line that was found.
    EXPECT_NE(readme, std::string::npos) << describe(r);
    EXPECT_LT(r.out.find("C:\\SRC\\ABC.TXT\r\n"), readme);
    EXPECT_LT(r.out.find("C:\\SRC\\CAT.DOC\r\n"), readme);
}

// SUB.TXT is a directory whose name fits the pattern; it has to stay behind along with the hidden
// and system files.
TEST_F(MoveTest, HiddenAndSystemFilesAreLeftOutAndKept) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/OUT") && make_dir(c + "/SRC/SUB.TXT"));
    ASSERT_TRUE(write_file(c + "/SRC/PLAIN.TXT", "p"));
    ASSERT_TRUE(write_file(c + "/SRC/HIDDEN.TXT", "h"));
    ASSERT_TRUE(write_file(c + "/SRC/SYSTEM.TXT", "s"));
    ASSERT_TRUE(write_file(c + "/SRC/BOTH.TXT", "b"));
    // Attribute values are sums of DOS bits: 0x22 is archive (0x20) plus hidden (0x02), 0x24 is
    // archive plus system (0x04), and 0x6 is hidden plus system.
    ASSERT_TRUE(set_dosattrib(c + "/SRC/HIDDEN.TXT", "0x22"));
    ASSERT_TRUE(set_dosattrib(c + "/SRC/SYSTEM.TXT", "0x24"));
    // The explicit length keeps the NUL in the stored value; built from the literal alone, the
    // string would end before it. This covers an attribute written with its terminator.
    ASSERT_TRUE(set_dosattrib(c + "/SRC/BOTH.TXT", std::string("0x6\0", 4)));

    // HIDDEN.TXT is also named outright, and is still left out, with no message and status 0.
    RunResult r = run({"-v", "C:\\SRC\\*.*", "C:\\SRC\\HIDDEN.TXT", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\SRC\\PLAIN.TXT\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(c + "/OUT"), std::vector<std::string>{"PLAIN.TXT"});
    EXPECT_EQ(list_dir(c + "/SRC"),
              (std::vector<std::string>{"BOTH.TXT", "HIDDEN.TXT", "SUB.TXT", "SYSTEM.TXT"}));
    EXPECT_EQ(get_dosattrib(c + "/SRC/HIDDEN.TXT").value_or(""), "0x22");
    EXPECT_EQ(get_dosattrib(c + "/SRC/SYSTEM.TXT").value_or(""), "0x24");
    EXPECT_EQ(read_file(c + "/SRC/BOTH.TXT"), "b");
}

// The hidden bit keeps a file from being listed as a source but does not protect it as a
// destination. The run has no input to answer from, and an unanswered question ends with status 1,
// so status 0 also shows that nothing was asked.
TEST_F(MoveTest, HiddenDestinationIsReplaced) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "hidden old"));
    ASSERT_TRUE(set_dosattrib(c + "/OUT/A.TXT", "0x2"));
    RunResult r = run({"A.TXT", "OUT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "new") << describe(r);
    EXPECT_FALSE(exists(c + "/A.TXT"));
}

// Each of the three names left behind breaks the DOS form in its own way: more than eight
// characters before the dot, a blank, and a second dot.
TEST_F(MoveTest, LongAndBlankHostNamesAreNotListed) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/OUT"));
    for (const char* n : {"longfilename.txt", "a b.txt", "two.dots.txt", "OK.TXT"})
        ASSERT_TRUE(write_file(c + "/SRC/" + n, n));
    RunResult r = run({"C:\\SRC\\*.*", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(list_dir(c + "/OUT"), std::vector<std::string>{"OK.TXT"});
    EXPECT_EQ(list_dir(c + "/SRC").size(), 3u);
}

TEST_F(MoveTest, NameOutsideTheDosFormIsNeverCreated) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run({"A.TXT", "C:\\OUT\\LONGNAME9.TXT"});
    // The exit status is left open; the run only has to end by itself. What counts is that the
    // source stays and OUT stays empty, so a name cut to eight characters, LONGNAME.TXT, would
    // fail too.
    EXPECT_TRUE(r.exited && !r.timed_out) << describe(r);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
    EXPECT_TRUE(list_dir(c + "/OUT").empty());
}

// One drive letter whose tree spans /tmp and /dev/shm: SHM inside C: is a symbolic
// link into /dev/shm, so a move on one letter crosses filesystems and copies.
class SpanningDrive : public MoveTest {
protected:
    // The base SetUp goes first, since the lines after it use the directories of the base fixture.
    // A failed assertion here makes GoogleTest skip the test body.
    void SetUp() override {
        MoveTest::SetUp();
        ASSERT_TRUE(make_dir(shm + "/far"));
        ASSERT_TRUE(make_symlink(shm + "/far", c + "/SHM"));
    }
};

TEST_F(SpanningDrive, MoveIntoLinkedDirectoryCopiesAndKeepsStamp) {
    // 250 bytes in all, the last one ^Z, so the copied file is expected to be one byte shorter
    // than its source.
    std::string bytes(249, 'x');
    bytes += '\x1a';
    ASSERT_TRUE(write_file(c + "/A.TXT", bytes));
    ASSERT_TRUE(set_mtime(c + "/A.TXT", kStampSec, kStampNsec));
    ASSERT_TRUE(set_mode(c + "/A.TXT", 0604));
    RunResult r = run({"-v2", "A.TXT", "C:\\SHM\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\A.TXT ---> C:\\SHM\\A.TXT\r\n");
    EXPECT_EQ(r.err, "");
    // The dropped ^Z shows that the file was copied, not renamed.
    EXPECT_EQ(read_file(shm + "/far/A.TXT"), std::string(249, 'x')) << describe(r);
    FileInfo after = file_info(shm + "/far/A.TXT");
    EXPECT_EQ(after.mtime_sec, kStampSec);
    EXPECT_EQ(after.mtime_nsec, kStampNsec);
    EXPECT_EQ(after.mode & 07777, 0604u);
    EXPECT_FALSE(exists(c + "/A.TXT"));
    // The link itself must survive the move rather than be replaced by a real directory. The check
    // works only because file_info reports on the link and does not follow it.
    EXPECT_TRUE(file_info(c + "/SHM").ok && S_ISLNK(file_info(c + "/SHM").mode));
}

// The missing ^Z shows that this direction is copied as well, and BACK does not exist beforehand,
// so the run has to make it.
TEST_F(SpanningDrive, MoveOutOfLinkedDirectory) {
    ASSERT_TRUE(write_file(shm + "/far/B.TXT", "from shm\x1a"));
    RunResult r = run({"C:\\SHM\\*.TXT", "C:\\BACK\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/BACK/B.TXT"), "from shm") << describe(r);
    EXPECT_FALSE(exists(shm + "/far/B.TXT"));
}

// ---- update mode ----

struct UpdateCase {
    const char* name;
    std::int64_t source_offset;  // seconds relative to the destination; none: no dest
    // A row with false here must have moved set to true: the branch for files passed over reads
    // the old destination.
    bool dest_exists;
    bool moved;
};

void PrintTo(const UpdateCase& k, std::ostream* os) {
    *os << k.name;
}

class UpdateMode : public MoveTest, public ::testing::WithParamInterface<UpdateCase> {};

// Both stamps are set with zero nanoseconds, so the whole seconds alone decide, and the offset in
// the row is the exact difference.
TEST_P(UpdateMode, MovesOnlyWhenSourceIsNewer) {
    const UpdateCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "source"));
    ASSERT_TRUE(set_mtime(c + "/A.TXT", kStampSec + k.source_offset, 0));
    if (k.dest_exists) {
        ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "dest"));
        ASSERT_TRUE(set_mtime(c + "/OUT/A.TXT", kStampSec, 0));
    }
    RunResult r = run({"-u", "-v2", "A.TXT", "OUT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    if (k.moved) {
        EXPECT_EQ(r.out, "C:\\A.TXT ---> C:\\OUT\\A.TXT\r\n");
        EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "source");
        EXPECT_FALSE(exists(c + "/A.TXT"));
    } else {
        EXPECT_EQ(r.out, "") << "a passed-over file has no verbose line";
        EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "dest");
        EXPECT_EQ(read_file(c + "/A.TXT"), "source");
    }
}

// An offset of 1 is newer by the clock but falls in the same two-second slot, so the file is
// passed over; 10 is five slots later and moves. With no destination there is nothing to compare,
// and even an older source moves.
INSTANTIATE_TEST_SUITE_P(Stamps, UpdateMode,
                         ::testing::Values(UpdateCase{"SourceNewer", 10, true, true},
                                           UpdateCase{"SameStamp", 0, true, false},
                                           UpdateCase{"SameTwoSecondSlot", 1, true, false},
                                           UpdateCase{"SourceOlder", -10, true, false},
                                           UpdateCase{"DestinationMissing", -10, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- read-only source and destination (answers from a pipe) ----

enum class ReadOnlyBy { kAttribute, kPermissions };

// Returns void because the ASSERT macros need it. A failure is recorded but leaves only this
// function; the calling test goes on.
void make_read_only(const std::string& path, ReadOnlyBy how) {
    if (how == ReadOnlyBy::kAttribute) {
        // 0x21 is archive (0x20) plus read-only (0x01). The permission bits are not touched, so
        // the run can learn of the protection only from the attribute.
        ASSERT_TRUE(set_dosattrib(path, "0x21"));
    } else {
        ASSERT_TRUE(set_mode(path, 0444));
    }
}

struct ReadOnlyCase {
    const char* name;
    // Placed in front of the source and destination words, which the test bodies add themselves.
    std::vector<std::string> switches;
    // Piped to standard input. Where it is empty, a question would meet the end of input and end
    // the run with status 1, so the forced rows also prove that none was asked.
    std::string input;
    // Compared with the whole of standard error, so a row spells out the path, the echoed key and
    // the line end.
    const char* expected_err;  // with P for the path shown
    bool moved;
};

std::ostream& operator<<(std::ostream& os, ReadOnlyBy how) {
    return os << (how == ReadOnlyBy::kAttribute ? "attribute" : "permissions");
}

// Each row runs twice, once for each way of making the file read-only: six rows give twelve cases.
class ReadOnlySource : public MoveTest,
                       public ::testing::WithParamInterface<std::tuple<ReadOnlyCase, ReadOnlyBy>> {
};

// D:\OUT does not exist before the run, so no question about the destination can mix with the one
// about the source.
TEST_P(ReadOnlySource, AsksUnlessForcedAndMovesAsPlainFile) {
    const ReadOnlyCase& k = std::get<0>(GetParam());
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "ro"));
    make_read_only(c + "/A.TXT", std::get<1>(GetParam()));
    std::vector<std::string> args = k.switches;
    args.insert(args.end(), {"A.TXT", "D:\\OUT\\"});
    RunResult r = run(args, k.input);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, k.expected_err);
    if (k.moved) {
        EXPECT_EQ(read_file(d + "/OUT/A.TXT"), "ro") << describe(r);
        EXPECT_FALSE(exists(c + "/A.TXT"));
        // The source was made a plain file before the move.
        EXPECT_EQ(dosattrib_value(d + "/OUT/A.TXT", 0x20) & 0x01, 0u);
        EXPECT_NE(file_info(d + "/OUT/A.TXT").mode & S_IWUSR, 0u);
    } else {
        EXPECT_EQ(read_file(c + "/A.TXT"), "ro");
        EXPECT_FALSE(exists(d + "/OUT/A.TXT"));
        // Only one kind of protection was applied, so either sign is enough to show that the
        // refused file was not made writable.
        bool still_read_only = (dosattrib_value(c + "/A.TXT", 0x20) & 0x01) != 0 ||
                               (file_info(c + "/A.TXT").mode & S_IWUSR) == 0;
        EXPECT_TRUE(still_read_only);
    }
}

// Keys are echoed in upper case, so "y" shows as Y. A blank counts as No and is echoed as itself,
// hence two blanks before the line end. In "xq\r\nY" the first four keys are dropped without an
// echo and Y answers.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadOnlySource,
    ::testing::Combine(
        ::testing::Values(
            ReadOnlyCase{"Forced", {"-f"}, "", "", true},
            ReadOnlyCase{"ForcedInteractive", {"-f", "-i"}, "", "", true},
            ReadOnlyCase{"Yes", {}, "y", "C:\\A.TXT is Read Only. move? (Yes/No) Y\r\n", true},
            ReadOnlyCase{"No", {}, "N", "C:\\A.TXT is Read Only. move? (Yes/No) N\r\n", false},
            ReadOnlyCase{"Space", {}, " ", "C:\\A.TXT is Read Only. move? (Yes/No)  \r\n", false},
            ReadOnlyCase{"OtherKeysIgnored",
                         {},
                         "xq\r\nY",
                         "C:\\A.TXT is Read Only. move? (Yes/No) Y\r\n",
                         true}),
        ::testing::Values(ReadOnlyBy::kAttribute, ReadOnlyBy::kPermissions)),
    [](const auto& info) {
        // The suffix is needed because Combine uses each row name twice, and GoogleTest rejects
        // duplicate test names.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == ReadOnlyBy::kAttribute ? "ByAttribute" : "ByMode");
    });

class ReadOnlyDestination
    : public MoveTest,
      public ::testing::WithParamInterface<std::tuple<ReadOnlyCase, ReadOnlyBy>> {};

// Level zero means no -i: an ordinary existing file is then replaced without a question, but a
// read-only one still asks.
TEST_P(ReadOnlyDestination, AsksEvenAtLevelZeroUnlessForced) {
    const ReadOnlyCase& k = std::get<0>(GetParam());
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old"));
    make_read_only(c + "/OUT/A.TXT", std::get<1>(GetParam()));
    std::vector<std::string> args = k.switches;
    args.insert(args.end(), {"A.TXT", "C:\\OUT\\"});
    RunResult r = run(args, k.input);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, k.expected_err);
    if (k.moved) {
        EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "new") << describe(r);
        EXPECT_FALSE(exists(c + "/A.TXT"));
    } else {
        EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "old");
        EXPECT_EQ(read_file(c + "/A.TXT"), "new");
    }
}

// -f removes only the read-only question; with -i1 added, the run still asks about the existing
// file, in the other wording. With -a the prompt offers Append in place of Overwrite.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadOnlyDestination,
    ::testing::Combine(
        ::testing::Values(
            ReadOnlyCase{"Forced", {"-f"}, "", "", true},
            ReadOnlyCase{"Overwrite",
                         {},
                         "o",
                         "C:\\OUT\\A.TXT is Read Only. (Overwrite/Skip) ? O\r\n",
                         true},
            ReadOnlyCase{
                "Skip", {}, "s", "C:\\OUT\\A.TXT is Read Only. (Overwrite/Skip) ? S\r\n", false},
            ReadOnlyCase{"ForcedInteractiveAsksExist",
                         {"-f", "-i1"},
                         "O",
                         "C:\\OUT\\A.TXT is exist. (Overwrite/Skip) ? O\r\n",
                         true},
            ReadOnlyCase{"AppendModeAsksAppend",
                         {"-a"},
                         "s",
                         "C:\\OUT\\A.TXT is Read Only. (Append/Skip) ? S\r\n",
                         false}),
        ::testing::Values(ReadOnlyBy::kAttribute, ReadOnlyBy::kPermissions)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == ReadOnlyBy::kAttribute ? "ByAttribute" : "ByMode");
    });

// ---- keys from a pipe ----

TEST_F(MoveTest, PipedKeysOutsideTheSetAreIgnored) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "a-new"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "a-old"));
    // The keys before the final "o" are a letter no prompt uses, the Y of the Yes/No question, and
    // the three bytes ESC [ A that a terminal sends for the up arrow. Only O and S count here, and
    // the dropped keys leave no echo.
    RunResult r = run({"-i", "A.TXT", "C:\\OUT\\"}, "xY\x1b[Ao");
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "C:\\OUT\\A.TXT is exist. (Overwrite/Skip) ? O\r\n") << describe(r);
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "a-new");
    EXPECT_FALSE(exists(c + "/A.TXT"));
}

TEST_F(MoveTest, NoAnswerIsRememberedBetweenFiles) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/OUT"));
    for (const char* n : {"A.TXT", "B.TXT"}) {
        ASSERT_TRUE(write_file(c + "/SRC/" + n, "new"));
        ASSERT_TRUE(write_file(c + "/OUT/" + n, "old"));
    }
    // One key for each question. If the O for A.TXT carried over, B.TXT would be overwritten and
    // its prompt would be missing from the expected text.
    RunResult r = run({"-i", "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", "C:\\OUT\\"}, "os");
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err,
              "C:\\OUT\\A.TXT is exist. (Overwrite/Skip) ? O\r\n"
              "C:\\OUT\\B.TXT is exist. (Overwrite/Skip) ? S\r\n");
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "new");
    EXPECT_EQ(read_file(c + "/OUT/B.TXT"), "old");
    EXPECT_EQ(read_file(c + "/SRC/B.TXT"), "new");
}

struct EndOfInputCase {
    const char* name;
    // Must hold no O or S, in either case, so that the input runs out while B.TXT's question is
    // still open.
    std::string input;
};

void PrintTo(const EndOfInputCase& k, std::ostream* os) {
    *os << k.name;
}

class EndOfPipedInput : public MoveTest, public ::testing::WithParamInterface<EndOfInputCase> {};

// The end of input stops the run but undoes nothing: A.TXT, moved before the question, stays
// moved, while both copies of B.TXT keep their contents.
TEST_P(EndOfPipedInput, EndsWithStatusOneLeavingTheFileAsItWas) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/SRC/A.TXT", "a-new"));
    ASSERT_TRUE(write_file(c + "/SRC/B.TXT", "b-new"));
    ASSERT_TRUE(write_file(c + "/OUT/B.TXT", "b-old"));
    // A first (no question at -i1: its destination is missing), then B asks.
    RunResult r =
        run({"-v", "-i", "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", "C:\\OUT\\"}, GetParam().input);
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "a-new");
    EXPECT_EQ(read_file(c + "/SRC/B.TXT"), "b-new");
    EXPECT_EQ(read_file(c + "/OUT/B.TXT"), "b-old");
    // The streams are flushed at the end of input.
    EXPECT_EQ(r.out, "C:\\SRC\\A.TXT\r\n") << describe(r);
    // Position 0 means that standard error starts with the prompt; whatever follows it once the
    // input has ended is left open.
    EXPECT_EQ(r.err.find("C:\\OUT\\B.TXT is exist. (Overwrite/Skip) ? "), 0u) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Inputs, EndOfPipedInput,
                         ::testing::Values(EndOfInputCase{"Empty", ""},
                                           EndOfInputCase{"OnlyIgnoredKeys", "xyz\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An unanswered question is not a No: that answer ends with status 0, as the ReadOnlySource rows
// show, while the end of input gives 1. The file stays in place either way.
TEST_F(MoveTest, QuestionWithStandardInputAtEndOfFile) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "ro"));
    ASSERT_TRUE(set_dosattrib(c + "/A.TXT", "0x21"));
    RunResult r = run({"A.TXT", "D:\\"});  // stdin is /dev/null
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(read_file(c + "/A.TXT"), "ro");
    EXPECT_FALSE(exists(d + "/A.TXT"));
}

}  // namespace
}  // namespace tavi_e2e
