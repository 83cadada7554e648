// Destination directories through the binary: made at every length, and when one
// cannot be made, or a destination is no DOS name, the message gives the real reason.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

using DirectoryTest = TwoDrives;

TAVI_PRINT_ROWS_BY(label)

struct MadeCase {
    const char* label;
    const char* destination;  // typed with C:\ as the current directory
    const char* arrived;      // where the file lands, below C:
};

class ShortDirectory : public DirectoryTest, public ::testing::WithParamInterface<MadeCase> {};

TEST_P(ShortDirectory, IsMade) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run({"A.TXT", GetParam().destination});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/" + GetParam().arrived), "a") << describe(r);
    EXPECT_FALSE(exists(c + "/A.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortDirectory,
                         ::testing::Values(MadeCase{"One", "X\\", "X/A.TXT"},
                                           MadeCase{"Two", "AB\\", "AB/A.TXT"},
                                           MadeCase{"Three", "ABC\\", "ABC/A.TXT"},
                                           MadeCase{"FromTheRoot", "\\X\\", "X/A.TXT"},
                                           MadeCase{"WithTemplate", "X\\*.BAK", "X/A.BAK"},
                                           MadeCase{"NestedShort", "X\\Y\\", "X/Y/A.TXT"}),
                         [](const auto& info) { return std::string(info.param.label); });

struct NameCase {
    const char* label;
    std::vector<std::string> args;
    const char* message;
};

class NotADosName : public DirectoryTest, public ::testing::WithParamInterface<NameCase> {};

// Never "another file has taken the name meanwhile": nothing has.
TEST_P(NotADosName, SaysSo) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old"));
    RunResult r = run(GetParam().args);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf(std::string("C:\\A.TXT: ") + GetParam().message + ".  skip...\n"))
        << describe(r);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
    EXPECT_EQ(list_dir(c + "/OUT"), std::vector<std::string>{"A.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Destinations, NotADosName,
                         ::testing::Values(NameCase{"TemplateOfTwoDots",
                                                    {"A.TXT", "C:\\OUT\\*.A.B"},
                                                    "the destination name is not a DOS name"},
                                           NameCase{"LongName",
                                                    {"A.TXT", "C:\\OUT\\VERYLONGNAME.TXT"},
                                                    "the destination name is not a DOS name"},
                                           NameCase{"NumberedLongExtension",
                                                    {"-r2", "A.TXT", "C:\\OUT\\A.HTML"},
                                                    "the destination name is not a DOS name"},
                                           NameCase{"LongDirectory",
                                                    {"A.TXT", "C:\\OUT\\LONGDIRNAME\\"},
                                                    "the destination directory is not a DOS name"},
                                           NameCase{"LongDirectoryOnTheWay",
                                                    {"A.TXT", "C:\\OUT\\LONGDIRNAME\\SUB\\X.TXT"},
                                                    "the destination directory is not a DOS name"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Needs root: mounting a filesystem.
// A destination directory is made only for a file that goes there: a file passed over
// (its path too long), skipped at a question or left by -u leaves no empty tree.
struct UnmadeCase {
    const char* label;
    std::vector<std::string> args;
    std::string keys;
    const char* said;  // on standard error
};

class NoEmptyTree : public DirectoryTest, public ::testing::WithParamInterface<UnmadeCase> {};

const std::string kDeep =
    "D:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\"
    "IIIIIIII\\JJJJJ\\";

const UnmadeCase kUnmade[] = {
    {"PathTooLong", {"ABCDEFGH.TXT", kDeep}, "", "destination path is too long"},
    {"TemplatePathTooLong", {"ABCDEFGH.TXT", kDeep + "*.BAK"}, "", "destination path is too long"},
    {"AnsweredNo", {"-i2", "ABCDEFGH.TXT", "D:\\NEW\\SUB\\"}, "N", "(Yes/No) N"},
    {"ReadOnlySourceAnsweredNo", {"R.TXT", "D:\\NEW\\*.BAK"}, "N", "(Yes/No) N"},
};

TEST_P(NoEmptyTree, IsLeftByAFileThatDoesNotGo) {
    const UnmadeCase& k = GetParam();
    ASSERT_TRUE(write_file(c + "/ABCDEFGH.TXT", "a") && write_file(c + "/R.TXT", "r") &&
                set_mode(c + "/R.TXT", 0444));
    RunResult r = run(k.args, k.keys);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find(k.said), std::string::npos) << describe(r);
    EXPECT_EQ(list_dir(d), std::vector<std::string>{}) << "a directory was made for nothing";
    EXPECT_TRUE(exists(c + "/ABCDEFGH.TXT") && exists(c + "/R.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NoEmptyTree, ::testing::ValuesIn(kUnmade),
                         [](const ::testing::TestParamInfo<UnmadeCase>& info) {
                             return std::string(info.param.label);
                         });

// The same directory is made once the file does go.
TEST_F(DirectoryTest, TheDirectoryIsMadeForAFileThatGoes) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run({"-i2", "A.TXT", "D:\\NEW\\SUB\\"}, std::string("Y"));
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(d + "/NEW/SUB/A.TXT"), "a");
}

// While a question waits, the user may put the files moved so far away and remove the
// destination directory: the next file's directory is made again, not taken for made
// because an earlier file of the run made it.
TEST_F(DirectoryTest, ADirectoryRemovedDuringAQuestionIsMadeAgainForTheNextFile) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(d + "/OUT") && make_dir(d + "/DONE"));
    for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) {
        ASSERT_TRUE(write_file(c + "/SRC/" + n, n));
    }
    ASSERT_TRUE(write_file(d + "/OUT/B.TXT", "old"));
    PtyRun p;
    ASSERT_TRUE(pty_start(
        &p, options({"-i", "C:\\SRC\\A.TXT", "C:\\SRC\\B.TXT", "C:\\SRC\\C.TXT", "D:\\OUT\\"})));
    bool asked = pty_wait_for(&p, "D:\\OUT\\B.TXT is exist. (Overwrite/Skip) ? ");
    bool put_away = asked;
    for (const char* n : {"A.TXT", "B.TXT"}) {
        put_away = put_away && ::rename((d + "/OUT/" + n).c_str(), (d + "/DONE/" + n).c_str()) == 0;
    }
    put_away = put_away && ::rmdir((d + "/OUT").c_str()) == 0;
    if (asked) pty_send(&p, "S");
    RunResult r = pty_finish(&p);
    pty_close(&p);
    ASSERT_TRUE(asked && put_away) << describe(r);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(d + "/DONE/A.TXT"), "A.TXT");
    EXPECT_EQ(read_file(d + "/DONE/B.TXT"), "old");
    EXPECT_EQ(read_file(c + "/SRC/B.TXT"), "B.TXT") << "skipped";
    EXPECT_EQ(read_file(d + "/OUT/C.TXT"), "C.TXT") << describe(r);
    EXPECT_FALSE(exists(c + "/SRC/C.TXT"));
    EXPECT_EQ(r.err.find("Can't"), std::string::npos) << describe(r);
}

// Near the host's path limit (a drive mapped 4071 bytes deep): a directory that cannot
// be made gets its "Can't make directory" line, and a copy whose temporary entry's
// path does not fit fails with the host's own reason; the source stays.
TEST_F(DirectoryTest, NearThePathLimitEveryFailureGivesItsReason) {
    std::string deep = shm;
    while (deep.size() < 3900)
        deep += "/" + std::string(200, 'x');
    deep += "/" + std::string(4070 - deep.size(), 'y');
    ASSERT_TRUE(make_dir(deep) && write_file(c + "/A.TXT", "a"));
    drives = "C=" + c + ";D=" + deep;
    RunResult copy = run({"C:\\A.TXT", "D:\\NEWDIR01\\SUB\\"});
    EXPECT_EXIT_STATUS(copy, 0);
    EXPECT_EQ(copy.err, crlf("Can't copy C:\\A.TXT to D:\\NEWDIR01\\SUB\\A.TXT: File name too "
                             "long\n"));
    RunResult made = run({"C:\\A.TXT", "D:\\NEWDIR01\\SUB\\SUB2\\SUB3\\SUB4\\"});
    EXPECT_EXIT_STATUS(made, 0);
    EXPECT_NE(made.err.find("Can't make directory D:\\NEWDIR01\\SUB\\SUB2\\SUB3\\SUB4: File "
                            "name too long\r\n"),
              std::string::npos)
        << made.err;
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
    EXPECT_TRUE(temporary_entries(shm).empty());
}

TEST_F(DirectoryTest, ADirectoryOnAReadOnlyFilesystemGivesTheReason) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    if (!mount_tmpfs(c + "/RO", 256)) TAVI_SKIP_REAL() << kNoTmpfs;
    if (!remount_read_only(c + "/RO")) TAVI_SKIP_REAL() << "root cannot remount a tmpfs read-only";
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run({"A.TXT", "C:\\RO\\NEW\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err.find("Not a directory"), std::string::npos) << describe(r);
    EXPECT_EQ(r.err.rfind("Can't make directory C:\\RO\\NEW: Read-only file system\r\n", 0), 0u)
        << describe(r);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
}

// Permission bits refuse only an unprivileged user.
TEST_F(DirectoryTest, ADirectoryInAnUnwritableParentGivesTheReason) {
    if (geteuid() == 0) GTEST_SKIP() << kNeedsUser;
    ASSERT_TRUE(make_dir(c + "/LOCKED"));
    ASSERT_EQ(chmod((c + "/LOCKED").c_str(), 0555), 0);
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run({"A.TXT", "C:\\LOCKED\\NEW\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err.rfind("Can't make directory C:\\LOCKED\\NEW: Permission denied\r\n", 0), 0u)
        << describe(r);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
    chmod((c + "/LOCKED").c_str(), 0755);
}

}  // namespace
}  // namespace tavi_e2e
