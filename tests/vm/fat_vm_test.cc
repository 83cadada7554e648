// tavi on Linux's FAT drivers (vfat), exFAT and a case-folding ext4 directory,
// inside the test machine (tests/vm/run fat).
//
//   1. short aliases: a vfat alias is another entry's name, never a destination
//   2. FAT's attribute bits: hidden and system left out, bits carried both ways
//   3. FAT's limits: a full volume, a full root directory, two-second stamps
//   4. exFAT: replaces without an exchange
//   5. a case-folding ext4 directory
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "rows.h"
#include "vm.h"

namespace tavi_vm {
namespace {

using tavi_e2e::crlf;
using tavi_e2e::describe;
using tavi_e2e::exists;
using tavi_e2e::list_dir;
using tavi_e2e::make_dir;
using tavi_e2e::read_file;
using tavi_e2e::temporary_entries;
using tavi_e2e::write_file;

using Names = std::vector<std::string>;

class FatDrive : public MountedDrive {
protected:
    FatDrive() : MountedDrive("fat") {}
};

// ---- 1. short aliases -------------------------------------------------------

// LN holds a long-named file, whose vfat alias is LONGFI~1.TXT, and the DOS entries
// R.TXT, LONGFI~.TXT and LONGFI~0.TXT; longdirectory (alias LONGDI~1) is empty.
struct AliasCase {
    std::string name;
    std::vector<std::string> args;
    std::string source;  // host path below C or D (d/...) that must stay whole
    std::string err;     // standard error, "" when the file moves
    Names ln;            // the names of LN afterwards
};
TAVI_PRINT_ROWS_BY(name)

const Names kLn = {"LONGFI~.TXT", "LONGFI~0.TXT", "Long File Name.txt", "R.TXT"};

class Alias : public FatDrive, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(Alias, IsNeverADestination) {
    const AliasCase& p = GetParam();
    ASSERT_TRUE(make_dir(c + "/LN") && make_dir(c + "/longdirectory"));
    ASSERT_TRUE(write_file(c + "/LN/Long File Name.txt", "long\n"));
    ASSERT_TRUE(write_file(c + "/LN/R.TXT", "r\n"));
    ASSERT_TRUE(write_file(c + "/LN/LONGFI~.TXT", "base\n"));
    ASSERT_TRUE(write_file(c + "/LN/LONGFI~0.TXT", "zero\n"));
    ASSERT_TRUE(write_file(d + "/CP.TXT", "cp\n"));
    ASSERT_EQ(tavi_e2e::file_info(c + "/LN/LONGFI~1.TXT").ino,
              tavi_e2e::file_info(c + "/LN/Long File Name.txt").ino)
        << "vfat gave the long name another alias";
    auto r = run(p.args);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf(p.err));
    EXPECT_EQ(read_file(c + "/LN/Long File Name.txt"), "long\n");
    EXPECT_EQ(list_dir(c + "/LN"), p.ln);
    EXPECT_EQ(list_dir(c + "/longdirectory"), Names{});
    EXPECT_EQ(temporary_entries(c), Names{});
    std::string source = p.source.rfind("d/", 0) == 0 ? d + p.source.substr(1) : c + "/" + p.source;
    if (!p.err.empty()) {
        EXPECT_TRUE(exists(source)) << source;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fat, Alias,
    ::testing::Values(
        AliasCase{"Rename",
                  {"C:\\LN\\R.TXT", "C:\\LN\\LONGFI~1.TXT"},
                  "LN/R.TXT",
                  "C:\\LN\\R.TXT: the destination name is not the DOS entry of its name.  "
                  "skip...\n",
                  kLn},
        AliasCase{"Copy",
                  {"D:\\CP.TXT", "C:\\LN\\LONGFI~1.TXT"},
                  "d/CP.TXT",
                  "D:\\CP.TXT: the destination name is not the DOS entry of its name.  skip...\n",
                  kLn},
        AliasCase{"Append",
                  {"-a", "D:\\CP.TXT", "C:\\LN\\LONGFI~1.TXT"},
                  "d/CP.TXT",
                  "D:\\CP.TXT: the destination name is not the DOS entry of its name.  skip...\n",
                  kLn},
        AliasCase{"Directory",
                  {"D:\\CP.TXT", "C:\\LONGDI~1\\"},
                  "d/CP.TXT",
                  "D:\\CP.TXT: the destination directory is not the DOS entry of its name.  "
                  "skip...\n",
                  kLn},
        // LONGFI~0 is taken, LONGFI~1 is the long file's alias: the file goes to LONGFI~2.
        AliasCase{"NumberedCandidate",
                  {"-r2", "D:\\CP.TXT", "C:\\LN\\LONGFI~.TXT"},
                  "d/CP.TXT",
                  "",
                  {"LONGFI~.TXT", "LONGFI~0.TXT", "LONGFI~2.TXT", "Long File Name.txt", "R.TXT"}}),
    [](const ::testing::TestParamInfo<AliasCase>& info) { return info.param.name; });

TEST_F(FatDrive, TheNumberedCandidateGetsTheCopysBytes) {
    ASSERT_TRUE(make_dir(c + "/LN"));
    ASSERT_TRUE(write_file(c + "/LN/Long File Name.txt", "long\n"));
    ASSERT_TRUE(write_file(c + "/LN/LONGFI~.TXT", "base\n"));
    ASSERT_TRUE(write_file(d + "/CP.TXT", "cp\n"));
    auto r = run({"-r2", "-v2", "D:\\CP.TXT", "C:\\LN\\LONGFI~.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("D:\\CP.TXT ---> C:\\LN\\LONGFI~0.TXT\n"));
    r = run({"-r2", "-v2", "D:\\CP.TXT", "C:\\LN\\LONGFI~.TXT"});
    EXPECT_EQ(r.out, "") << describe(r);  // D:\CP.TXT went the first time
    ASSERT_TRUE(write_file(d + "/CP.TXT", "cp2\n"));
    r = run({"-r2", "-v2", "D:\\CP.TXT", "C:\\LN\\LONGFI~.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("D:\\CP.TXT ---> C:\\LN\\LONGFI~2.TXT\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/LN/LONGFI~2.TXT"), "cp2\n");
    EXPECT_EQ(read_file(c + "/LN/Long File Name.txt"), "long\n");
}

// ---- 2. FAT's attribute bits --------------------------------------------------

constexpr int kRo = 0x01;
constexpr int kHidden = 0x02;
constexpr int kSystem = 0x04;
constexpr int kArchive = 0x20;
constexpr int kBits = kRo | kHidden | kSystem | kArchive;

TEST_F(FatDrive, HiddenAndSystemFilesAreLeftOutOfStarDotStar) {
    ASSERT_TRUE(make_dir(c + "/IN"));
    for (const char* name : {"A.TXT", "HID.TXT", "SYS.TXT", "BOTH.TXT"})
        ASSERT_TRUE(write_file(c + "/IN/" + name, name));
    ASSERT_TRUE(fatattr(c + "/IN/HID.TXT", "+h"));
    ASSERT_TRUE(fatattr(c + "/IN/SYS.TXT", "+s"));
    ASSERT_TRUE(fatattr(c + "/IN/BOTH.TXT", "+hs"));
    auto r = run({"-v2", "C:\\IN\\*.*", "D:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("C:\\IN\\A.TXT ---> D:\\OUT\\A.TXT\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(d + "/OUT"), Names{"A.TXT"});
    EXPECT_EQ(list_dir(c + "/IN"), (Names{"BOTH.TXT", "HID.TXT", "SYS.TXT"}));
    EXPECT_EQ(fat_attributes(c + "/IN/HID.TXT") & kBits, kHidden | kArchive);
    EXPECT_EQ(fat_attributes(c + "/IN/SYS.TXT") & kBits, kSystem | kArchive);
    EXPECT_EQ(fat_attributes(c + "/IN/BOTH.TXT") & kBits, kHidden | kSystem | kArchive);
}

// A hidden file named as the destination is the DOS entry of its name: it exists,
// is replaced with consent, and then carries the source's word, not its own.
TEST_F(FatDrive, AHiddenDestinationIsReplacedAndTakesTheSourcesWord) {
    ASSERT_TRUE(write_file(c + "/H.TXT", "old\n"));
    ASSERT_TRUE(fatattr(c + "/H.TXT", "+hs"));
    ASSERT_TRUE(write_file(d + "/H.TXT", "new\n"));
    auto r = run({"D:\\H.TXT", "C:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/H.TXT"), "new\n");
    EXPECT_EQ(fat_attributes(c + "/H.TXT") & kBits, kArchive);
    EXPECT_EQ(temporary_entries(c), Names{});
}

TEST_F(FatDrive, AMoveWithinTheVolumeKeepsTheEntrysBits) {
    ASSERT_TRUE(make_dir(c + "/IN"));
    ASSERT_TRUE(write_file(c + "/IN/PLAIN.TXT", "p\n"));
    ASSERT_TRUE(fatattr(c + "/IN/PLAIN.TXT", "-a"));
    auto r = run({"C:\\IN\\PLAIN.TXT", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/OUT/PLAIN.TXT"), "p\n");
    EXPECT_EQ(fat_attributes(c + "/OUT/PLAIN.TXT") & kBits, 0);
}

// Off the volume the word goes into the destination's store (user.DOSATTRIB on
// tmpfs); onto it, into the FAT entry.
TEST_F(FatDrive, CopiesCarryTheWordBothWays) {
    ASSERT_TRUE(write_file(c + "/OFF.TXT", "off\n"));
    ASSERT_TRUE(fatattr(c + "/OFF.TXT", "-a"));
    ASSERT_TRUE(write_file(d + "/ON.TXT", "on\n"));
    ASSERT_TRUE(tavi_e2e::set_dosattrib(d + "/ON.TXT", "0x0"));
    ASSERT_TRUE(write_file(d + "/APP.TXT", "app\n"));
    ASSERT_TRUE(tavi_e2e::set_dosattrib(d + "/APP.TXT", "0x0"));
    ASSERT_TRUE(write_file(c + "/EX.TXT", "ex\n"));
    auto r = run({"C:\\OFF.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(tavi_e2e::dosattrib_value(d + "/OFF.TXT", 0xFF), 0u);
    r = run({"D:\\ON.TXT", "C:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/ON.TXT"), "on\n");
    EXPECT_EQ(fat_attributes(c + "/ON.TXT") & kBits, 0);
    r = run({"-a", "D:\\APP.TXT", "C:\\EX.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/EX.TXT"), "ex\napp\n");
    EXPECT_EQ(fat_attributes(c + "/EX.TXT") & kBits, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(tavi_e2e::get_dosattrib(c + "/ON.TXT").has_value());
}

TEST_F(FatDrive, AReadOnlyFileIsAskedAbout) {
    ASSERT_TRUE(write_file(c + "/RO.TXT", "ro\n"));
    ASSERT_TRUE(fatattr(c + "/RO.TXT", "+r"));
    ASSERT_TRUE(write_file(c + "/DEST.TXT", "dest\n"));
    ASSERT_TRUE(fatattr(c + "/DEST.TXT", "+r"));
    ASSERT_TRUE(write_file(d + "/DEST.TXT", "new\n"));
    auto r = run({"C:\\RO.TXT", "D:\\"}, "n");
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf("C:\\RO.TXT is Read Only. move? (Yes/No) N\n"));
    EXPECT_TRUE(exists(c + "/RO.TXT"));
    r = run({"D:\\DEST.TXT", "C:\\"}, "s");
    EXPECT_EQ(r.err, crlf("C:\\DEST.TXT is Read Only. (Overwrite/Skip) ? S\n"));
    EXPECT_EQ(read_file(c + "/DEST.TXT"), "dest\n");
    EXPECT_EQ(fat_attributes(c + "/DEST.TXT") & kBits, kRo | kArchive);
    r = run({"C:\\RO.TXT", "D:\\"}, "y");
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(d + "/RO.TXT"), "ro\n");
    EXPECT_FALSE(exists(c + "/RO.TXT"));
    EXPECT_EQ(tavi_e2e::dosattrib_value(d + "/RO.TXT", 0xFF), unsigned(kArchive));
}

// ---- 3. FAT's limits ----------------------------------------------------------

// A copy keeps what FAT can hold of the source's time (two-second steps), with no
// message; the update rule, comparing DOS words, then sees the two as equal.
TEST_F(FatDrive, TwoSecondStampsAreKeptWithoutAMessage) {
    ASSERT_TRUE(write_file(d + "/T.TXT", "t\n"));
    ASSERT_TRUE(tavi_e2e::set_mtime(d + "/T.TXT", 1700000001, 123456789));
    auto r = run({"-a", "D:\\T.TXT", "C:\\T.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    tavi_e2e::FileInfo f = tavi_e2e::file_info(c + "/T.TXT");
    EXPECT_EQ(f.mtime_sec, 1700000000);
    EXPECT_EQ(f.mtime_nsec, 0);
    ASSERT_TRUE(write_file(d + "/T.TXT", "t2\n"));
    ASSERT_TRUE(tavi_e2e::set_mtime(d + "/T.TXT", 1700000001, 0));
    r = run({"-u", "D:\\T.TXT", "C:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/T.TXT"), "t\n") << "not newer in DOS words: passed over";
    EXPECT_TRUE(exists(d + "/T.TXT"));
}

class SmallFat : public MountedDrive {
protected:
    SmallFat() : MountedDrive("small") {}
};

TEST_F(SmallFat, AFullVolumeKeepsTheSourceAndLeavesNothing) {
    struct statvfs sv {};
    ASSERT_EQ(statvfs(c.c_str(), &sv), 0);
    long long free_bytes = static_cast<long long>(sv.f_bavail) * sv.f_frsize;
    ASSERT_GT(free_bytes, 64 * 1024);
    ASSERT_TRUE(write_file(c + "/FILLER.DAT", std::string(free_bytes - 32 * 1024, 'f')));
    std::string big(96 * 1024, 'b');
    ASSERT_TRUE(write_file(d + "/BIG.DAT", big));
    auto r = run({"D:\\BIG.DAT", "C:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("D:\\BIG.DAT"), std::string::npos) << describe(r);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << describe(r);
    EXPECT_EQ(read_file(d + "/BIG.DAT"), big);
    EXPECT_EQ(list_dir(c), Names{"FILLER.DAT"});
}

// The root directory of a FAT12 volume has a fixed number of entries (16 here, one
// of them the label): the copy's temporary entry finds no room, and nothing is left.
class Fat12Root : public MountedDrive {
protected:
    Fat12Root() : MountedDrive("fat12", true) {}
};

TEST_F(Fat12Root, AFullRootDirectoryKeepsTheSourceAndLeavesNothing) {
    Names made;
    for (int n = 0; n < 32; ++n) {
        std::string name = "F" + std::to_string(n) + ".TXT";
        if (!write_file(c + "/" + name, "x")) break;
        made.push_back(name);
    }
    ASSERT_LT(made.size(), 32u) << "the root directory never filled";
    tavi_e2e::remove_tree(c + "/" + std::string("F") + std::to_string(made.size()) + ".TXT");
    std::sort(made.begin(), made.end());
    ASSERT_TRUE(write_file(d + "/A.TXT", "a\n"));
    auto r = run({"D:\\A.TXT", "C:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("D:\\A.TXT"), std::string::npos) << describe(r);
    EXPECT_EQ(read_file(d + "/A.TXT"), "a\n");
    EXPECT_EQ(list_dir(c), made);
}

// ---- 4. exFAT -----------------------------------------------------------------

class ExfatDrive : public MountedDrive {
protected:
    ExfatDrive() : MountedDrive("exfat") {}
};

// exFAT has no RENAME_EXCHANGE: a replacing copy checks the destination just before
// and after a plain rename, and no temporary entry is left.
TEST_F(ExfatDrive, MovesAndReplacesLeaveNoTemporaryEntry) {
    ASSERT_TRUE(write_file(d + "/A.TXT", "one\n"));
    auto r = run({"D:\\A.TXT", "C:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    ASSERT_TRUE(write_file(d + "/A.TXT", "two\n"));
    r = run({"D:\\A.TXT", "C:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/A.TXT"), "two\n");
    ASSERT_TRUE(write_file(c + "/B.TXT", "three\n"));
    r = run({"C:\\B.TXT", "C:\\A.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/A.TXT"), "three\n");
    EXPECT_EQ(list_dir(c), Names{"A.TXT"});
    EXPECT_EQ(list_dir(d), Names{});
    EXPECT_EQ(temporary_entries(c), Names{});
}

// Another process puts a file at the destination's name before each lookup in turn
// (fstatat). At the moment between the rename and the look after it, the look finds
// that file, says so, and the source stays; at every moment the source is whole or
// its copy was in place (a file put there after that is the other process's doing).
TEST_F(ExfatDrive, AFileThatTakesTheNameDuringTheReplaceIsReported) {
    const std::string report = t("report");
    bool met = false;
    for (long n = 1; n < 200; ++n) {
        SCOPED_TRACE("fstatat call " + std::to_string(n));
        tavi_e2e::remove_tree(c + "/A.TXT");
        ASSERT_TRUE(write_file(c + "/A.TXT", "old\n"));
        ASSERT_TRUE(write_file(d + "/A.TXT", "new\n"));
        tavi_e2e::RunOptions o = options({"D:\\A.TXT", "C:\\"});
        o.env.push_back("TAVI_FAULT_HOOK=fstatat:" + std::to_string(n) + ":replace:" + c +
                        "/A.TXT");
        o.env.push_back("TAVI_FAULT_REPORT=" + report);
        tavi_e2e::remove_tree(report);
        auto r = tavi_e2e::run_tavi(o);
        EXPECT_EXIT_STATUS(r, 0);
        if (read_file(report).find("hook ") == std::string::npos) break;
        if (exists(d + "/A.TXT")) {
            EXPECT_EQ(read_file(d + "/A.TXT"), "new\n");
            EXPECT_NE(r.err.find("D:\\A.TXT"), std::string::npos) << describe(r);
        }
        if (r.err.find("Another file took the name during the replace") != r.err.npos) {
            met = true;
            EXPECT_EQ(read_file(d + "/A.TXT"), "new\n") << describe(r);
            EXPECT_EQ(read_file(c + "/A.TXT"), "replaced by another process\n");
        }
        EXPECT_EQ(temporary_entries(c), Names{});
    }
    EXPECT_TRUE(met) << "no file came between the rename and the look after it";
}

// ---- 5. a case-folding ext4 directory --------------------------------------------

class CasefoldDrive : public MountedDrive {
protected:
    CasefoldDrive() : MountedDrive("casefold") {}
    void SetUp() override {
        MountedDrive::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(shell("chattr +F '" + c + "'"), 0) << "no casefold on " << c;
    }
};

TEST_F(CasefoldDrive, ReadmeIsReachedAsItsOneDosEntry) {
    ASSERT_TRUE(write_file(c + "/readme.txt", "old\n"));
    ASSERT_TRUE(write_file(d + "/README.TXT", "new\n"));
    auto r = run({"-v2", "D:\\README.TXT", "C:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("D:\\README.TXT ---> C:\\README.TXT\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(c), Names{"readme.txt"});
    EXPECT_EQ(read_file(c + "/readme.txt"), "new\n");
    r = run({"-v2", "C:\\README.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("C:\\readme.txt ---> D:\\readme.txt\n"));
    EXPECT_EQ(list_dir(d), Names{"readme.txt"});
    EXPECT_EQ(list_dir(c), Names{});
}

TEST_F(CasefoldDrive, ANewFileIsMadeInTheTypedCase) {
    ASSERT_TRUE(write_file(d + "/A.TXT", "a\n"));
    auto r = run({"D:\\A.TXT", "C:\\New.Txt"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(list_dir(c), Names{"New.Txt"});
    EXPECT_EQ(temporary_entries(c), Names{});
}

// The directory folds and normalises names: the katakana GA typed in one character
// reaches a file whose name spells it in two (KA and the combining voiced mark, which
// code page 932 cannot write, so the listing never shows it). That file is outside
// the view: never replaced or appended to.
struct FoldCase {
    std::string name;
    std::vector<std::string> args;
};

class Fold : public CasefoldDrive, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(Fold, NeverReachesANameOutsideTheView) {
    const std::string decomposed = "\xE3\x82\xAB\xE3\x82\x99.TXT";  // U+30AB U+3099
    ASSERT_TRUE(write_file(c + "/" + decomposed, "other\n"));
    ASSERT_TRUE(write_file(d + "/A.TXT", "a\n"));
    ASSERT_TRUE(exists(c + "/\xE3\x82\xAC.TXT")) << "the directory does not normalise";
    extra_env.push_back("LANG=C.UTF-8");
    auto r = run(GetParam().args);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf("D:\\A.TXT: the destination name is not the DOS entry of its name.  "
                          "skip...\n"));
    EXPECT_EQ(list_dir(c), Names{decomposed});
    EXPECT_EQ(read_file(c + "/" + decomposed), "other\n");
    EXPECT_EQ(read_file(d + "/A.TXT"), "a\n");
}

INSTANTIATE_TEST_SUITE_P(
    Casefold, Fold,
    ::testing::Values(FoldCase{"Copy", {"D:\\A.TXT", "C:\\\xE3\x82\xAC.TXT"}},
                      FoldCase{"Append", {"-a", "D:\\A.TXT", "C:\\\xE3\x82\xAC.TXT"}}),
    [](const ::testing::TestParamInfo<FoldCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavi_vm
