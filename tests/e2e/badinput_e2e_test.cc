// Bad input and the DOS view of the host: drive maps, working directories outside
// every drive, words that cannot be passed as DOS words, wildcards where no
// wildcard belongs and texts too long for their buffers. Never a crash, a hang, or
// a lost or changed file.
#include "harness.h"
#include "rows.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

class BadInput : public TwoDrives {
protected:
    void SetUp() override {
        TwoDrives::SetUp();
        ASSERT_TRUE(make_dir(c + "/OUT"));
        ASSERT_TRUE(write_file(c + "/A.TXT", "alpha"));
    }
    void expect_nothing_moved() {
        EXPECT_EQ(read_file(c + "/A.TXT"), "alpha");
        EXPECT_EQ(list_dir(c), (std::vector<std::string>{"A.TXT", "OUT"}));
        EXPECT_TRUE(list_dir(c + "/OUT").empty());
        EXPECT_TRUE(list_dir(d).empty());
    }
};

// ---- words holding a blank or a tab ----

class BlankInWord : public BadInput,
                    public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(BlankInWord, EndsWithMessageAndUsageBeforeAnything) {
    RunResult r = run(GetParam());
    EXPECT_EXIT_STATUS(r, 1);
    const std::string usage = usage_text();
    EXPECT_GT(r.err.size(), usage.size()) << "a message besides the usage screen\n" << describe(r);
    EXPECT_NE(r.err.find(usage), std::string::npos) << describe(r);
    EXPECT_EQ(r.out, "");
    expect_nothing_moved();
}

INSTANTIATE_TEST_SUITE_P(Words, BlankInWord,
                         ::testing::Values(std::vector<std::string>{"A.TXT B.TXT", "OUT"},
                                           std::vector<std::string>{"A.TXT", "C:\\OUT\\NEW FILE"},
                                           std::vector<std::string>{"A.TXT", "OUT", " "},
                                           std::vector<std::string>{"-v 2", "A.TXT", "OUT"},
                                           std::vector<std::string>{"A.TXT", "OUT\tD:\\"},
                                           std::vector<std::string>{"A.TXT", "OUT", "\t"},
                                           std::vector<std::string>{" A.TXT", "OUT"},
                                           // an empty variable must not shift the words
                                           std::vector<std::string>{"A.TXT", "OUT", ""},
                                           std::vector<std::string>{"A.TXT", "", "OUT"},
                                           std::vector<std::string>{"", "A.TXT", "OUT"}));

// ---- wildcards in a destination directory ----

class WildcardDirectory : public BadInput, public ::testing::WithParamInterface<const char*> {};

TEST_P(WildcardDirectory, CantMakeSuchDirectory) {
    ASSERT_TRUE(write_file(c + "/B.TXT", "beta"));
    RunResult r = run({"-v2", "A.TXT", "B.TXT", GetParam()});
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(r.err, "Can't make such directory.\r\n") << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(c + "/A.TXT"), "alpha");
    EXPECT_EQ(read_file(c + "/B.TXT"), "beta");
    EXPECT_EQ(list_dir(c), (std::vector<std::string>{"A.TXT", "B.TXT", "OUT"}));
}

INSTANTIATE_TEST_SUITE_P(Destinations, WildcardDirectory,
                         ::testing::Values("C:\\O*T\\", "C:\\O?T\\", "C:\\TMP[1]\\",
                                           "C:\\NEW\\S*B\\", "C:\\O*T\\*.BAK", "O?T\\",
                                           "D:\\[X]\\*.*"));

// ---- texts too long for their buffers ----

std::string deep_dos_path(int levels) {  // C:\DDDDDDD1\DDDDDDD2\... (9 bytes a level)
    std::string path = "C:";
    for (int i = 0; i < levels; ++i)
        path += "\\DDDDDDD" + std::to_string(i % 10);
    return path;
}

std::string deep_host_path(const std::string& root, int levels) {
    std::string path = root;
    for (int i = 0; i < levels; ++i)
        path += "/DDDDDDD" + std::to_string(i % 10);
    return path;
}

TEST_F(BadInput, OverlongDestinationWordEndsBeforeAnyMove) {
    ASSERT_TRUE(make_dir(deep_host_path(c, 12)));
    RunResult r = run({"A.TXT", deep_dos_path(12) + "\\"});  // 111 characters
    EXPECT_TRUE(r.exited && r.status != 0) << describe(r);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(read_file(c + "/A.TXT"), "alpha");
}

TEST_F(BadInput, OverlongSourceWordEndsBeforeAnyMove) {
    ASSERT_TRUE(make_dir(deep_host_path(c, 12)));
    ASSERT_TRUE(write_file(deep_host_path(c, 12) + "/Z.TXT", "deep"));
    RunResult r = run({"A.TXT", deep_dos_path(12) + "\\Z.TXT", "OUT"});
    EXPECT_TRUE(r.exited && r.status != 0) << describe(r);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(read_file(c + "/A.TXT"), "alpha") << "nothing moves before every word is read";
    EXPECT_EQ(read_file(deep_host_path(c, 12) + "/Z.TXT"), "deep");
}

TEST_F(BadInput, OverlongListingPathEndsBeforeAnyMove) {
    // The word (97 characters) fits; its directory with the name it lists does not.
    std::string dir = deep_dos_path(10) + "\\";
    ASSERT_TRUE(make_dir(deep_host_path(c, 10)));
    ASSERT_TRUE(write_file(deep_host_path(c, 10) + "/LONGNAME.TXT", "deep"));
    RunResult r = run({"A.TXT", dir + "L*.*", "OUT"});
    EXPECT_TRUE(r.exited && r.status != 0) << describe(r);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(read_file(deep_host_path(c, 10) + "/LONGNAME.TXT"), "deep");
    EXPECT_EQ(read_file(c + "/A.TXT"), "alpha") << "nothing moves before every word is read";
}

// A destination path that does not fit passes that file over; the run goes on.
TEST_F(BadInput, OverlongDestinationPathSkipsThatFileOnly) {
    ASSERT_TRUE(make_dir(deep_host_path(c, 10)));  // "C:\...\" is 93 characters
    ASSERT_TRUE(write_file(c + "/LONGNAME.TXT", "long"));
    RunResult r = run({"A.TXT", "LONGNAME.TXT", deep_dos_path(10) + "\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("LONGNAME.TXT"), std::string::npos) << describe(r);
    EXPECT_EQ(read_file(deep_host_path(c, 10) + "/A.TXT"), "alpha");
    EXPECT_EQ(read_file(c + "/LONGNAME.TXT"), "long");
    EXPECT_FALSE(exists(deep_host_path(c, 10) + "/LONGNAME.TXT"));
}

TAVI_PRINT_ROWS_BY(name)

struct LongNameCase {
    const char* name;
    const char* dest;
};

void PrintTo(const LongNameCase& k, std::ostream* os) {
    *os << k.name;
}

class OverlongName : public BadInput, public ::testing::WithParamInterface<LongNameCase> {};

TEST_P(OverlongName, PassesTheFileOverWithAMessage) {
    RunResult r = run({"A.TXT", GetParam().dest});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_FALSE(r.err.empty()) << describe(r);
    expect_nothing_moved();
}

INSTANTIATE_TEST_SUITE_P(
    Names, OverlongName,
    ::testing::Values(LongNameCase{"NameWithoutDirectory", "ABCDEFGHIJKLMNOP.TXT"},
                      LongNameCase{"TemplateOver14", "C:\\OUT\\*.A.B.C.D.E.F"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- drive maps ----

class MalformedDrives : public BadInput, public ::testing::WithParamInterface<std::string> {};

TEST_P(MalformedDrives, EndWithAMessageAndMoveNothing) {
    std::string map = GetParam();
    for (std::size_t at; (at = map.find("{c}")) != std::string::npos;)
        map.replace(at, 3, c);
    drives = map;
    cwd = "/";
    RunResult r = run({"C:\\A.TXT", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out, "");
    expect_nothing_moved();
}

INSTANTIATE_TEST_SUITE_P(DriveMaps, MalformedDrives,
                         ::testing::Values("C", "C=", "={c}", "CC={c}", "1={c}", "C:{c}",
                                           "C={c}/nonexistent", "C={c}/A.TXT", "C=relative",
                                           "C={c};D", "C={c};D=/no/such/dir", "*={c}"));

TEST_F(BadInput, LowerCaseDriveLettersAreAccepted) {
    drives = "c=" + c + ";d=" + d;
    RunResult r = run({"c:\\a.txt", "d:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(d + "/A.TXT"), "alpha") << describe(r);
}

TEST_F(BadInput, UnsetDrivesMapsCToTheHostRoot) {
    // Every directory on the way must be a DOS name, so this test makes its own.
    std::string own = "/tmp/TVXXXXXX";
    ASSERT_NE(mkdtemp(own.data()), nullptr);
    ASSERT_TRUE(write_file(own + "/A.TXT", "alpha"));
    RunOptions o;
    o.cwd = "/";
    std::string dos_dir = "C:" + own;
    for (char& ch : dos_dir)
        if (ch == '/') ch = '\\';
    o.args = {dos_dir + "\\A.TXT", dos_dir + "\\OUT\\"};
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(own + "/OUT/A.TXT"), "alpha") << describe(r);
    remove_tree(own);
}

#ifdef TAVI_FAULTS
// Started with standard input and standard error closed, the program must not let
// the files it opens take those descriptors: the message of a failed append would
// then be written into the destination.
TEST_F(BadInput, ClosedStandardDescriptorsNeverBecomeAFile) {
    const std::string old_log = "old log\n";
    ASSERT_TRUE(write_file(c + "/BIG.BIN", std::string(8192, 'b')));
    ASSERT_TRUE(write_file(d + "/ALL.LOG", old_log));
    RunOptions o = options({"-a", "C:\\BIG.BIN", "D:\\ALL.LOG"});
    // The copy's bulk step on Linux; tavi.exe copies through the buffer.
    o.env.push_back(wine_mode() ? "TAVI_FAULT=write:1:io:once"
                                : "TAVI_FAULT=copy_file_range:1:EIO:once");
    o.closed_fds = {0, 2};
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    std::string log = read_file(d + "/ALL.LOG");
    EXPECT_EQ(log.find("Can't"), std::string::npos) << log;
    EXPECT_EQ(log.compare(0, old_log.size(), old_log), 0) << log;
    EXPECT_EQ(read_file(c + "/BIG.BIN"), std::string(8192, 'b'));
}
#endif

TEST_F(BadInput, UnmappedDriveAsSourceIsSilent) {
    RunResult r = run({"Q:\\A.TXT", "Q:", "OUT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    expect_nothing_moved();
}

TEST_F(BadInput, UnmappedDriveAsDestinationKeepsTheFile) {
    RunResult r = run({"A.TXT", "Q:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    expect_nothing_moved();
    RunResult r2 = run({"A.TXT", "Q:NEW.TXT"});
    EXPECT_EXIT_STATUS(r2, 0);
    expect_nothing_moved();
}

// The longest root that holds the working directory names the current drive.
TEST_F(BadInput, LongestRootGivesTheCurrentDrive) {
    ASSERT_TRUE(make_dir(c + "/OUT/E"));
    ASSERT_TRUE(write_file(c + "/OUT/E/B.TXT", "beta"));
    drives = "C=" + c + ";E=" + c + "/OUT/E";
    cwd = c + "/OUT/E";
    RunResult r = run({"-v2", "B.TXT", "SUB\\"});
    EXPECT_EXIT_STATUS(r, 0);
    // A destination with a relative directory part stays relative.
    EXPECT_EQ(r.out, "E:\\B.TXT ---> SUB\\B.TXT\r\n") << describe(r);
    EXPECT_EQ(read_file(c + "/OUT/E/SUB/B.TXT"), "beta");
}

// A working directory below the C root: relative words start from there.
TEST_F(BadInput, WorkingDirectoryBelowTheRoot) {
    ASSERT_TRUE(make_dir(c + "/OUT/SUB"));
    ASSERT_TRUE(write_file(c + "/OUT/B.TXT", "beta"));
    cwd = c + "/OUT";
    RunResult r = run({"-v2", "B.TXT", "..\\A.TXT", "SUB"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out,
              "C:\\OUT\\B.TXT ---> C:\\OUT\\SUB\\B.TXT\r\n"
              "..\\A.TXT ---> C:\\OUT\\SUB\\A.TXT\r\n")
        << describe(r);
    EXPECT_EQ(read_file(c + "/OUT/SUB/A.TXT"), "alpha");
}

// ---- working directory outside every drive ----

struct OutsideCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const OutsideCase& k, std::ostream* os) {
    *os << k.name;
}

class OutsideEveryDrive : public BadInput, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideEveryDrive, WordsNeedingACurrentDirectoryEndTheRun) {
    cwd = shm;  // below no mapped root (D is shm/d)
    RunResult r = run(GetParam().args);
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_NE(r.err.find("TAVI_DRIVES"), std::string::npos) << describe(r);
    expect_nothing_moved();
}

INSTANTIATE_TEST_SUITE_P(
    Words, OutsideEveryDrive,
    ::testing::Values(OutsideCase{"RelativeSource", {"A.TXT", "C:\\OUT\\"}},
                      OutsideCase{"RelativeDestination", {"C:\\A.TXT", "OUT"}},
                      OutsideCase{"BareName", {"C:\\A.TXT", "NEW.TXT"}},
                      OutsideCase{"TemplateWithoutDirectory", {"C:\\A.TXT", "*.BAK"}},
                      OutsideCase{"RelativeSecondSource", {"C:\\A.TXT", "B.TXT", "C:\\OUT\\"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadInput, FullyQualifiedWordsWorkFromOutsideEveryDrive) {
    cwd = shm;
    RunResult r = run({"C:\\A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(d + "/A.TXT"), "alpha") << describe(r);
}

TEST_F(BadInput, WorkingDirectoryTooDeepForADosPath) {
    ASSERT_TRUE(make_dir(deep_host_path(c, 10)));
    cwd = deep_host_path(c, 10);  // C:\ and 90 characters: over the 86-byte limit
    RunResult r = run({"*.*", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_NE(r.err.find("TAVI_DRIVES"), std::string::npos) << describe(r);
    RunResult r2 = run({"C:\\A.TXT", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r2, 0);
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "alpha") << describe(r2);
}

TEST_F(BadInput, WorkingDirectoryWithNonDosName) {
    ASSERT_TRUE(make_dir(c + "/long directory name"));
    cwd = c + "/long directory name";
    ASSERT_TRUE(write_file(cwd + "/X.TXT", "x"));
    RunResult r = run({"X.TXT", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_NE(r.err.find("TAVI_DRIVES"), std::string::npos) << describe(r);
    EXPECT_EQ(read_file(cwd + "/X.TXT"), "x");
    EXPECT_TRUE(list_dir(c + "/OUT").empty());
}

// Of "work" and "WORK" only WORK is a DOS entry: from inside "work", a bare name
// would name WORK's file, so there is no current directory there.
TEST_F(BadInput, WorkingDirectoryThatIsALaterCaseVariantIsNoCurrentDirectory) {
    ASSERT_TRUE(make_dir(c + "/work") && make_dir(c + "/WORK"));
    ASSERT_TRUE(write_file(c + "/work/A.TXT", "small") && write_file(c + "/WORK/A.TXT", "CAPS"));
    cwd = c + "/work";
    RunResult r = run({"A.TXT", "B.TXT"});
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_NE(r.err.find("TAVI_DRIVES"), std::string::npos) << describe(r);
    EXPECT_EQ(read_file(c + "/work/A.TXT"), "small");
    EXPECT_EQ(read_file(c + "/WORK/A.TXT"), "CAPS");
    EXPECT_FALSE(exists(c + "/work/B.TXT") || exists(c + "/WORK/B.TXT"));
    // The first of the two, and a directory in small letters with no variant, are
    // current directories as before.
    for (const std::string& dir : {c + "/WORK", c + "/lower/sub"}) {
        ASSERT_TRUE(make_dir(dir));
        ASSERT_TRUE(write_file(dir + "/X.TXT", "x"));
        cwd = dir;
        RunResult moved = run({"X.TXT", "Y.TXT"});
        EXPECT_EXIT_STATUS(moved, 0);
        EXPECT_EQ(read_file(dir + "/Y.TXT"), "x") << dir << describe(moved);
    }
}

}  // namespace
}  // namespace tavi_e2e
