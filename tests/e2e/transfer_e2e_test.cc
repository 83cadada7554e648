// The transfer: the ^Z rule, stamps after copies and appends, the same file written
// differently, full disks, special destinations and the 96-name list.
#include <sys/stat.h>

#include "harness.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

// A fixed moment long past, so a file stamped with the time of the run can't match by chance. The
// nanoseconds use nine different digits: a copy that kept whole seconds would give 0, and one that
// kept microseconds would give 987654000.
constexpr std::int64_t kStampSec = 1234567890;
constexpr long kStampNsec = 987654321;

using TransferTest = TwoDrives;

// ---- the ^Z rule ----

enum class Route { kCrossDrive, kSpanningLetter, kSameDrive, kAppend };

// One source file and what must arrive. The rows follow the remainder on division by 100: 200 and
// 100000 leave none and keep their ^Z on a copy, while 250, 101, 99, 1 and 1048576 (remainder 76)
// end in a short piece and lose one byte.
struct CtrlZCase {
    const char* name;
    std::size_t size;
    // Must not exceed size, since the test indexes back from the end of the contents.
    int trailing_ctrl_z;  // how many of the last bytes are ^Z
    Route route;
    // Counts the source's bytes that arrive; for an append the four bytes of "head" come on top.
    std::size_t expected_size;
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name in a
// failure instead of a dump of the struct's bytes.
void PrintTo(const CtrlZCase& k, std::ostream* os) {
    *os << k.name;
}

class CtrlZRule : public TransferTest, public ::testing::WithParamInterface<CtrlZCase> {};

// Builds a source ending in ^Z, moves it by the row's route and compares every byte that lands.
// The copying routes and the append follow the short-piece rule; the move within C: keeps the
// final ^Z even at 250 bytes.
TEST_P(CtrlZRule, DropsOneFinalCtrlZOfAShortLastPiece) {
    const CtrlZCase& k = GetParam();
    std::string bytes;
    // The filler runs from 'a' to 'w', so ^Z appears just where the next loop puts it. A period of
    // 23 shares no factor with 100, so a piece lost, repeated or out of order changes the contents
    // and not merely the length.
    for (std::size_t i = 0; i < k.size; ++i)
        bytes += static_cast<char>('a' + i % 23);
    // Overwrites from the end backwards, leaving the size as it was. With two, bytes 249 and 248
    // become ^Z, and the expected 249 bytes still end in the one at 248: one is dropped, not the
    // whole run.
    for (int i = 0; i < k.trailing_ctrl_z; ++i)
        bytes[k.size - 1 - i] = '\x1a';
    ASSERT_TRUE(write_file(c + "/Z.DAT", bytes));
    // Gives C: a subdirectory that really lies under shm, where D: also lives. The spanning route
    // has the same drive letter on both sides but must give the same sizes as the cross-drive
    // rows.
    ASSERT_TRUE(make_dir(shm + "/far") && make_symlink(shm + "/far", c + "/SHM"));

    std::vector<std::string> args = {"Z.DAT"};
    std::string landed;
    // Each route sets both the word the program is given and the host path where the result is
    // looked for; the two have to name the same place.
    switch (k.route) {
        case Route::kCrossDrive:
            args.push_back("D:\\");
            landed = d + "/Z.DAT";
            break;
        case Route::kSpanningLetter:
            args.push_back("C:\\SHM\\");
            landed = shm + "/far/Z.DAT";
            break;
        case Route::kSameDrive:
            args.push_back("C:\\OUT\\");
            landed = c + "/OUT/Z.DAT";
            break;
        case Route::kAppend:
            // The destination has to exist before the run, or the append would have nothing to
            // extend and the "head" prefix expected below would be missing.
            ASSERT_TRUE(write_file(d + "/Z.DAT", "head"));
            args.insert(args.begin(), "-a");
            args.push_back("D:\\");
            landed = d + "/Z.DAT";
            break;
    }
    RunResult r = run(args);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(exists(landed)) << describe(r);
    std::string got = read_file(landed);
    std::string expected =
        (k.route == Route::kAppend ? "head" : "") + bytes.substr(0, k.expected_size);
    // Sizes are compared first because they show an off-by-one directly. The contents go through a
    // plain boolean so that a mismatch in the 1 MiB row doesn't print both strings.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "contents differ";
    EXPECT_FALSE(exists(c + "/Z.DAT"));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CtrlZRule,
    ::testing::Values(CtrlZCase{"Size250", 250, 1, Route::kCrossDrive, 249},
                      CtrlZCase{"Size200", 200, 1, Route::kCrossDrive, 200},
                      CtrlZCase{"Size1", 1, 1, Route::kCrossDrive, 0},
                      CtrlZCase{"Size250TwoCtrlZ", 250, 2, Route::kCrossDrive, 249},
                      CtrlZCase{"Size250NoCtrlZ", 250, 0, Route::kCrossDrive, 250},
                      CtrlZCase{"Size99", 99, 1, Route::kCrossDrive, 98},
                      CtrlZCase{"Size101", 101, 1, Route::kCrossDrive, 100},
                      CtrlZCase{"Large1MiB", 1 << 20, 1, Route::kCrossDrive, (1 << 20) - 1},
                      CtrlZCase{"Large100000", 100000, 1, Route::kCrossDrive, 100000},
                      CtrlZCase{"Size250SpanningLetter", 250, 1, Route::kSpanningLetter, 249},
                      CtrlZCase{"Size200SpanningLetter", 200, 1, Route::kSpanningLetter, 200},
                      CtrlZCase{"Size1SpanningLetter", 1, 1, Route::kSpanningLetter, 0},
                      CtrlZCase{"Size250SameDriveRenameKeepsAll", 250, 1, Route::kSameDrive, 250},
                      CtrlZCase{"Size250Append", 250, 1, Route::kAppend, 249},
                      CtrlZCase{"Size200Append", 200, 1, Route::kAppend, 200},
                      CtrlZCase{"Size1Append", 1, 1, Route::kAppend, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With no bytes there is no last piece to inspect for ^Z. The move must still create the file,
// carry the stamp over and remove the source.
TEST_F(TransferTest, EmptySourceGivesEmptyDestination) {
    ASSERT_TRUE(write_file(c + "/E.TXT", ""));
    // Set after the write, because writing would bring the modification time back to now.
    ASSERT_TRUE(set_mtime(c + "/E.TXT", kStampSec, kStampNsec));
    RunResult r = run({"E.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    ASSERT_TRUE(exists(d + "/E.TXT")) << describe(r);
    EXPECT_EQ(file_info(d + "/E.TXT").size, 0);
    EXPECT_EQ(file_info(d + "/E.TXT").mtime_nsec, kStampNsec);
    EXPECT_FALSE(exists(c + "/E.TXT"));
}

// ---- stamps after an append move ----

TAVI_PRINT_ROWS_BY(name)

struct AppendCase {
    const char* name;
    bool cross_drive;
};

void PrintTo(const AppendCase& k, std::ostream* os) {
    *os << k.name;
}

class AppendMove : public TransferTest, public ::testing::WithParamInterface<AppendCase> {};

// The destination takes the source's time and word but keeps its own mode: the
// source's would open its old contents to whoever the source was open to.
TEST_P(AppendMove, DestinationTakesSourceStampAndAttributesAndKeepsItsMode) {
    // Both rows make the same checks; the flag picks the host directory and the matching DOS word
    // together.
    const std::string dest_dir = GetParam().cross_drive ? d : c + "/OUT";
    const std::string dest_word = GetParam().cross_drive ? "D:\\" : "C:\\OUT\\";
    ASSERT_TRUE(make_dir(dest_dir));
    ASSERT_TRUE(write_file(c + "/A.TXT", "tail"));
    // 0604 lets others read and 0660 doesn't, so a mode copied from the source would show up in
    // the final check.
    ASSERT_TRUE(set_mode(c + "/A.TXT", 0604));
    ASSERT_TRUE(set_dosattrib(c + "/A.TXT", "0x0"));
    ASSERT_TRUE(set_mtime(c + "/A.TXT", kStampSec, kStampNsec));
    ASSERT_TRUE(write_file(dest_dir + "/A.TXT", "head-"));
    ASSERT_TRUE(set_mode(dest_dir + "/A.TXT", 0660));
    // The old stamp differs from the source's in both seconds and nanoseconds, so neither check
    // can pass on a destination that was left untouched.
    ASSERT_TRUE(set_mtime(dest_dir + "/A.TXT", kStampSec + 1000, 0));

    RunResult r = run({"-a", "-v2", "A.TXT", dest_word});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    // The whole output is compared, so the line must show full DOS paths for both sides, even
    // though the source was given as a bare name, and end in CR LF.
    EXPECT_EQ(r.out, "C:\\A.TXT ---> " + dest_word + "A.TXT\r\n");
    EXPECT_EQ(read_file(dest_dir + "/A.TXT"), "head-tail");
    FileInfo after = file_info(dest_dir + "/A.TXT");
    EXPECT_EQ(after.mtime_sec, kStampSec);
    EXPECT_EQ(after.mtime_nsec, kStampNsec);
    EXPECT_EQ(after.mode & 07777, 0660u);
    EXPECT_EQ(dosattrib_value(dest_dir + "/A.TXT", 0x20), 0x00u);
    EXPECT_FALSE(exists(c + "/A.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Drives, AppendMove,
                         ::testing::Values(AppendCase{"SameDrive", false},
                                           AppendCase{"CrossDrive", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither the file nor the NEW directory exists beforehand: an append with nothing to extend has
// to make both and then act as an ordinary move.
TEST_F(TransferTest, AppendToMissingDestinationCreatesIt) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "only"));
    RunResult r = run({"-a", "A.TXT", "D:\\NEW\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(d + "/NEW/A.TXT"), "only") << describe(r);
    EXPECT_FALSE(exists(c + "/A.TXT"));
}

// No bytes are added, so the destination's time wouldn't change through writing; the source's
// stamp has to be applied as a step of its own.
TEST_F(TransferTest, AppendOfEmptySourceKeepsContentTakesStamp) {
    ASSERT_TRUE(write_file(c + "/A.TXT", ""));
    ASSERT_TRUE(set_mtime(c + "/A.TXT", kStampSec, kStampNsec));
    ASSERT_TRUE(write_file(d + "/A.TXT", "kept"));
    RunResult r = run({"-a", "A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(d + "/A.TXT"), "kept");
    EXPECT_EQ(file_info(d + "/A.TXT").mtime_sec, kStampSec);
    EXPECT_FALSE(exists(c + "/A.TXT"));
}

// ---- the same file written differently ----

struct SameFileCase {
    const char* name;
    // May contain {c}, replaced by the C root when the test runs, since the rows are built without
    // access to the fixture's paths.
    std::string drives_extra;  // appended to TAVI_DRIVES
    std::string cwd_rel;       // below the C root
    std::vector<std::string> args;
    bool hard_link;             // OUT/B.TXT is a hard link of SRC/A.TXT
    // Must match from the start of stderr. When null, any non-empty message is accepted.
    const char* exact_message;  // when the texts differ only in case
};

void PrintTo(const SameFileCase& k, std::ostream* os) {
    *os << k.name;
}

class SameFile : public TransferTest, public ::testing::WithParamInterface<SameFileCase> {};

// Source and destination words lead to one file, so going ahead would destroy the data it reads
// from. The run must refuse aloud, exit with 0, and leave contents, inode and stamp as they were.
TEST_P(SameFile, NothingIsDeletedCutOrWritten) {
    const SameFileCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/OUT") && make_dir(c + "/OTHER"));
    const std::string src = c + "/SRC/A.TXT";
    // The final ^Z makes a self-copy visible: these nine bytes form a short last piece, so passing
    // through the copy would leave "precious", and an append would make the file longer.
    ASSERT_TRUE(write_file(src, "precious\x1a"));
    ASSERT_TRUE(set_mtime(src, kStampSec, kStampNsec));
    if (k.hard_link) {
        ASSERT_TRUE(make_hardlink(src, c + "/OUT/B.TXT"));
    }
    std::string extra = k.drives_extra;
    // Searches from the start after each replacement; it ends because the inserted root path
    // doesn't itself contain {c}.
    for (std::size_t at; (at = extra.find("{c}")) != std::string::npos;)
        extra.replace(at, 3, c);
    drives += extra;
    cwd = c + "/" + k.cwd_rel;
    // Taken after all setup and just before the run, so a later difference comes from the program.
    // A changed inode would mean the file was replaced, even by one with equal contents.
    FileInfo before = file_info(src);

    RunResult r = run(k.args);
    EXPECT_TRUE(r.exited && !r.timed_out) << describe(r);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(read_file(src), "precious\x1a") << describe(r);
    FileInfo after = file_info(src);
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(after.mtime_nsec, kStampNsec);
    if (k.hard_link) {
        EXPECT_EQ(read_file(c + "/OUT/B.TXT"), "precious\x1a");
    }
    EXPECT_FALSE(r.err.empty()) << "the refusal is not silent";
    if (k.exact_message != nullptr) {
        EXPECT_EQ(r.err.find(k.exact_message), 0u) << describe(r);
    }
}

using S = SameFileCase;
INSTANTIATE_TEST_SUITE_P(
    Spellings, SameFile,
    ::testing::Values(
        S{"CaseVariant",
          "",
          "",
          {"C:\\SRC\\A.TXT", "C:\\SRC\\a.txt"},
          false,
          "C:\\SRC\\A.TXT & C:\\SRC\\a.txt seem same files.\a\r\n"},
        S{"CaseVariantRelative",
          "",
          "SRC",
          {"A.TXT", "a.Txt"},
          false,
          "C:\\SRC\\A.TXT & C:\\SRC\\a.Txt seem same files.\a\r\n"},
        S{"DotDotPath", "", "", {"C:\\SRC\\A.TXT", "C:\\OTHER\\..\\SRC\\A.TXT"}, false, nullptr},
        S{"DotPath", "", "", {"C:\\SRC\\A.TXT", "C:\\SRC\\.\\A.TXT"}, false, nullptr},
        S{"RelativeFromElsewhere",
          "",
          "OTHER",
          {"C:\\SRC\\A.TXT", "..\\SRC\\A.TXT"},
          false,
          nullptr},
        S{"RelativeSourceAbsoluteDest",
          "",
          "OTHER",
          {"..\\SRC\\A.TXT", "C:\\SRC\\A.TXT"},
          false,
          nullptr},
        S{"HardLink", "", "", {"C:\\SRC\\A.TXT", "C:\\OUT\\B.TXT"}, true, nullptr},
        S{"HardLinkAppend", "", "", {"-a", "C:\\SRC\\A.TXT", "C:\\OUT\\B.TXT"}, true, nullptr},
        S{"HardLinkOtherLetter", ";E={c}", "", {"C:\\SRC\\A.TXT", "E:\\OUT\\B.TXT"}, true, nullptr},
        S{"TwoLettersOneDirectory", ";E={c}", "", {"C:\\SRC\\A.TXT", "E:\\SRC\\"}, false, nullptr},
        S{"TwoLettersOneDirectoryAppend",
          ";E={c}",
          "",
          {"-a", "C:\\SRC\\A.TXT", "E:\\SRC\\"},
          false,
          nullptr},
        S{"TwoLettersForced",
          ";E={c}",
          "",
          {"-f", "C:\\SRC\\A.TXT", "e:\\src\\a.txt"},
          false,
          nullptr},
        S{"AppendOntoItself", "", "", {"-a", "C:\\SRC\\A.TXT", "C:\\SRC\\"}, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a full disk ----

class FullDisk : public TransferTest {
protected:
    // 204803 bytes, well past the 65536-byte limit used below. The distinct ending makes a source
    // that lost its tail fail the comparison.
    std::string big() { return std::string(200 * 1024, 'B') + "end"; }
};

// A file-size limit in the child makes every write past 64 KiB fail (EFBIG), as a
// full disk does, on any machine.
TEST_F(FullDisk, FileSizeLimitLeavesSourceAndNoPartialCopy) {
    ASSERT_TRUE(write_file(c + "/BIG.DAT", big()));
    RunOptions o = options({"BIG.DAT", "D:\\"});
    // Applies to the child, so the test's own larger source is written without trouble. The first
    // 65536 bytes can still be stored, which means a partial file exists at the moment of failure
    // and has to be removed by the program.
    o.file_size_limit = 64 * 1024;
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/BIG.DAT"), big());
    EXPECT_FALSE(exists(d + "/BIG.DAT")) << describe(r);
    EXPECT_NE(r.err.find("BIG.DAT"), std::string::npos) << "the failure names the file\n"
                                                        << describe(r);
}

// Here the destination held data before the run, so it can't just be deleted on failure. The check
// covers its original four bytes and doesn't fix how much of the appended part may remain.
TEST_F(FullDisk, FileSizeLimitDuringAppendKeepsSource) {
    ASSERT_TRUE(write_file(c + "/BIG.DAT", big()));
    ASSERT_TRUE(write_file(d + "/BIG.DAT", "head"));
    RunOptions o = options({"-a", "BIG.DAT", "D:\\"});
    o.file_size_limit = 64 * 1024;
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/BIG.DAT"), big());
    EXPECT_EQ(read_file(d + "/BIG.DAT").substr(0, 4), "head");
    EXPECT_FALSE(r.err.empty()) << describe(r);
}

// The other files of the run still move after one fails.
TEST_F(FullDisk, SmallTmpfsLeavesSourceAndRunGoesOn) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    if (!mount_tmpfs(t("small"), 64)) TAVI_SKIP_REAL() << kNoTmpfs;
    drives += ";F=" + t("small");
    ASSERT_TRUE(write_file(c + "/BIG.DAT", big()));
    ASSERT_TRUE(write_file(c + "/SMALL.TXT", "fits"));
    // The big file comes first on purpose: the small one moves only if the run continues after the
    // failure, and a partial copy left behind would take up the space it needs.
    RunResult r = run({"BIG.DAT", "SMALL.TXT", "F:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/BIG.DAT"), big());
    EXPECT_FALSE(exists(t("small/BIG.DAT"))) << describe(r);
    EXPECT_EQ(read_file(t("small/SMALL.TXT")), "fits");
    EXPECT_FALSE(exists(c + "/SMALL.TXT"));
    EXPECT_NE(r.err.find("BIG.DAT"), std::string::npos) << describe(r);
}

TEST_F(FullDisk, ReadOnlyFilesystemRefusesAndKeepsSource) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    if (!mount_tmpfs(t("ro"), 256)) TAVI_SKIP_REAL() << kNoTmpfs;
    // Has to be written before the remount, after which the test can't create it either.
    ASSERT_TRUE(write_file(t("ro/OLD.TXT"), "old"));
    if (!remount_read_only(t("ro"))) TAVI_SKIP_REAL() << "root cannot remount a tmpfs read-only";
    drives += ";R=" + t("ro");
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    ASSERT_TRUE(write_file(c + "/OLD.TXT", "new"));
    // Covers two refusals in one run: creating a new name, and replacing one that is already
    // there.
    RunResult r = run({"A.TXT", "OLD.TXT", "R:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
    EXPECT_EQ(read_file(c + "/OLD.TXT"), "new");
    EXPECT_EQ(read_file(t("ro/OLD.TXT")), "old");
    EXPECT_FALSE(r.err.empty()) << describe(r);
    // Relies on A.TXT having survived the first run. This time the directories themselves can't be
    // made, and the listing below shows that neither NEW nor a stray file appeared.
    RunResult r2 = run({"A.TXT", "R:\\NEW\\SUB\\"});
    EXPECT_EXIT_STATUS(r2, 0);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
    EXPECT_EQ(list_dir(t("ro")), std::vector<std::string>{"OLD.TXT"});
}

// ---- special destinations ----

enum class Special { kFifo, kSymlinkToFile, kDanglingSymlink };

struct SpecialCase {
    const char* name;
    Special kind;
    bool cross_drive;
    std::vector<std::string> switches;
    // The answer supplied to the program when it asks about an existing destination; the rows
    // without one use -f instead.
    std::optional<std::string> input;
};

void PrintTo(const SpecialCase& k, std::ostream* os) {
    *os << k.name;
}

class SpecialDestination : public TransferTest,
                           public ::testing::WithParamInterface<SpecialCase> {};

// Puts a FIFO or a symlink where the destination should be and tries to move a file onto it. Even
// when overwriting is forced or agreed to, the entry, the symlink's target and the source must all
// stay as they were.
TEST_P(SpecialDestination, IsNeverWrittenThroughNorRemoved) {
    const SpecialCase& k = GetParam();
    const std::string dir = k.cross_drive ? d : c + "/OUT";
    ASSERT_TRUE(make_dir(dir));
    const std::string dest = dir + "/X.TXT";
    const std::string target = shm + "/target.txt";
    ASSERT_TRUE(write_file(target, "target"));
    switch (k.kind) {
        case Special::kFifo:
            ASSERT_TRUE(make_fifo(dest));
            break;
        case Special::kSymlinkToFile:
            ASSERT_TRUE(make_symlink(target, dest));
            break;
        case Special::kDanglingSymlink:
            // Opening such a link with creation allowed would make none.txt at its far end, which
            // is why that name is checked for after the run.
            ASSERT_TRUE(make_symlink(shm + "/none.txt", dest));
            break;
    }
    // Describes the entry itself and not what it points to: the dangling row has no target, yet
    // must still be found afterwards.
    FileInfo before = file_info(dest);
    ASSERT_TRUE(write_file(c + "/A.TXT", "source"));
    std::vector<std::string> args = k.switches;
    args.insert(args.end(), {"A.TXT", k.cross_drive ? "D:\\X.TXT" : "C:\\OUT\\X.TXT"});
    RunResult r = run(args, k.input);
    // Opening a FIFO for writing blocks while nobody reads it, so a program that tried would hang
    // here and be caught by the timeout.
    EXPECT_TRUE(r.exited && !r.timed_out) << describe(r);
    FileInfo after = file_info(dest);
    ASSERT_TRUE(after.ok) << "the special entry was removed\n" << describe(r);
    // The mode carries the file type as well as the permissions, so a regular file put in the
    // entry's place fails here, and an entry of the same kind made anew is left to the inode
    // check.
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.ino, before.ino);
    EXPECT_EQ(read_file(target), "target");
    EXPECT_FALSE(exists(shm + "/none.txt"));
    EXPECT_EQ(read_file(c + "/A.TXT"), "source") << describe(r);
    // shm holds D:'s directory and the target, nothing else, so a temporary file left beside them
    // would show.
    EXPECT_EQ(list_dir(shm), (std::vector<std::string>{"d", "target.txt"}));
}

using SC = SpecialCase;
// Each kind is tried on the same drive, across drives and with -a, because a rename, a copy and an
// append reach the destination in different ways. The "o" rows leave out -f and agree to the
// overwrite by answer.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialDestination,
    ::testing::Values(
        SC{"FifoForced", Special::kFifo, false, {"-f"}, std::nullopt},
        SC{"FifoAnsweredOverwrite", Special::kFifo, false, {}, std::string("o")},
        SC{"FifoCrossDrive", Special::kFifo, true, {"-f"}, std::nullopt},
        SC{"FifoAppend", Special::kFifo, true, {"-f", "-a"}, std::nullopt},
        SC{"SymlinkForced", Special::kSymlinkToFile, false, {"-f"}, std::nullopt},
        SC{"SymlinkCrossDrive", Special::kSymlinkToFile, true, {"-f"}, std::nullopt},
        SC{"SymlinkAppend", Special::kSymlinkToFile, true, {"-f", "-a"}, std::nullopt},
        SC{"SymlinkAnsweredOverwrite", Special::kSymlinkToFile, true, {}, std::string("o")},
        SC{"DanglingSymlinkForced", Special::kDanglingSymlink, false, {"-f"}, std::nullopt},
        SC{"DanglingSymlinkCrossDrive", Special::kDanglingSymlink, true, {"-f"}, std::nullopt},
        SC{"DanglingSymlinkAppend", Special::kDanglingSymlink, true, {"-f", "-a"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- more names than the list holds ----

TEST_F(TransferTest, MoreThan96MatchesMovesFirst96AndSaysSo) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/LATER"));
    std::vector<std::string> all;
    for (int i = 0; i < 100; ++i) {
        char name[16];
        // Zero padding makes alphabetical order equal numeric order, so the names are already
        // sorted as they are collected. Each file holds its own name, which exposes contents that
        // land under the wrong one.
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        all.push_back(name);
        ASSERT_TRUE(write_file(c + "/SRC/" + name, name));
    }
    ASSERT_TRUE(write_file(c + "/LATER/L.TXT", "later"));
    RunResult r = run({"C:\\SRC\\*.*", "C:\\LATER\\*.*", "D:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_FALSE(r.err.empty()) << "the run says that files were left";
    std::vector<std::string> moved = list_dir(d + "/OUT");
    std::vector<std::string> left = list_dir(c + "/SRC");
    EXPECT_EQ(moved.size(), 96u) << describe(r);
    EXPECT_EQ(left.size(), 4u);
    std::vector<std::string> both = moved;
    both.insert(both.end(), left.begin(), left.end());
    // Moved and left names together must give the original hundred, so none is lost or present on
    // both sides. The comparison accepts any split of 96 and 4.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, all);
    for (const std::string& n : moved)
        EXPECT_EQ(read_file(d + "/OUT/" + n), n);
    // No later source word is listed once the list is full.
    EXPECT_EQ(read_file(c + "/LATER/L.TXT"), "later");
}

// The boundary from below: a list that is exactly full is no overflow, so stderr must stay empty.
TEST_F(TransferTest, Exactly96MatchesAllMoveSilently) {
    ASSERT_TRUE(make_dir(c + "/SRC"));
    for (int i = 0; i < 96; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        ASSERT_TRUE(write_file(c + "/SRC/" + name, name));
    }
    RunResult r = run({"C:\\SRC\\*.*", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(c + "/OUT").size(), 96u);
    EXPECT_TRUE(list_dir(c + "/SRC").empty());
}

// The first word fills the list without overflowing it, so the message can come only from the
// second. That one is a plain name, not a pattern, and its file must stay in place.
TEST_F(TransferTest, FullListThenAnotherMatchingWordSaysSo) {
    ASSERT_TRUE(make_dir(c + "/SRC") && make_dir(c + "/LATER"));
    for (int i = 0; i < 96; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        ASSERT_TRUE(write_file(c + "/SRC/" + name, name));
    }
    ASSERT_TRUE(write_file(c + "/LATER/L.TXT", "later"));
    RunResult r = run({"C:\\SRC\\*.*", "C:\\LATER\\L.TXT", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(list_dir(c + "/OUT").size(), 96u);
    EXPECT_EQ(read_file(c + "/LATER/L.TXT"), "later");
}

}  // namespace
}  // namespace tavi_e2e
