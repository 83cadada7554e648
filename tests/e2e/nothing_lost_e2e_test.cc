// Nothing lost in a transfer, tried from outside as a user's machine would treat it:
// hard links of a replaced destination, another process working in the same
// directories, a full disk, a mount point under one drive letter, a file-size limit,
// SIGKILL, a source that cannot be deleted, and a power cut. Races are made
// deterministic with the fault hooks: the other process acts just before a given
// host call.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"
#include "rows.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

using NothingLost = TwoDrives;

std::string pattern(std::size_t n, char first) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(first + i % 61);
    return s;
}

// Large enough for the bulk copy and the buffered tail; no ^Z at its end.
const std::string kBig = pattern(600 * 1024 + 7, '0');
const std::string kOther = "replaced by another process\n";
const std::string kMade = "made by another process\n";

bool no_temporaries(const std::string& a, const std::string& b) {
    return temporary_entries(a).empty() && temporary_entries(b).empty();
}

// An overwrite across filesystems replaces only the destination's name: another
// hard link of the old file, even outside every drive, keeps its bytes.
TEST_F(NothingLost, OverwriteLeavesOtherHardLinksOfTheOldFileAlone) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "new\n") && write_file(shm + "/OTHER", "keep me\n"));
    ASSERT_TRUE(make_hardlink(shm + "/OTHER", d + "/A.TXT"));
    RunResult r = run({"C:\\A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(shm + "/OTHER"), "keep me\n");
    EXPECT_EQ(read_file(d + "/A.TXT"), "new\n");
    EXPECT_FALSE(exists(c + "/A.TXT"));
    EXPECT_EQ(file_info(d + "/A.TXT").nlink, 1u);
}

// A full disk while an old destination is being replaced: the old file is whole.
TEST_F(NothingLost, FullDiskKeepsTheOldDestinationWhole) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    if (!mount_tmpfs(t("small"), 256)) TAVI_SKIP_REAL() << kNoTmpfs;
    drives = "C=" + c + ";D=" + t("small");
    ASSERT_TRUE(write_file(c + "/A.TXT", kBig) && write_file(t("small/A.TXT"), "old\n"));
    ASSERT_TRUE(make_hardlink(t("small/A.TXT"), t("small/LINK.TXT")));
    RunResult r = run({"C:\\A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("Can't copy C:\\A.TXT to D:\\A.TXT: "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(t("small/A.TXT")), "old\n");
    EXPECT_EQ(read_file(t("small/LINK.TXT")), "old\n");
    EXPECT_TRUE(read_file(c + "/A.TXT") == kBig);
    EXPECT_TRUE(temporary_entries(t("small")).empty());
}

#ifdef TAVI_FAULTS

// A moment in the middle of a copy of kBig: just before the kernel copy on Linux,
// just before the second read through the buffer for tavi.exe, which copies through
// it; and a failure of that copy after that moment.
std::string mid_copy() {
    return wine_mode() ? "read:2" : "copy_file_range:1";
}
std::string copy_fails() {
    return wine_mode() ? "write:2:full:once" : "copy_file_range:1:ENOSPC:once";
}

// ---- another process at the destination name during the copy ----

struct TakenCase {
    const char* name;
    std::vector<std::string> args;
    bool dest_exists;  // the rules saw an old destination (consent to replace or append)
};

void PrintTo(const TakenCase& k, std::ostream* os) {
    *os << k.name;
}

class DestinationTaken : public NothingLost, public ::testing::WithParamInterface<TakenCase> {};

// The other process moves its file onto the destination name while the bytes are
// copied: its file stays, the source stays whole, and a message says why.
TEST_P(DestinationTaken, TheOtherFileAndTheSourceStay) {
    const TakenCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(d + "/OUT"));
    ASSERT_TRUE(write_file(c + "/IN/BIG.DAT", kBig));
    if (k.dest_exists) {
        ASSERT_TRUE(write_file(d + "/OUT/BIG.DAT", "old\n"));
    }
    RunOptions o = options(k.args);
    o.env.push_back("TAVI_FAULT_HOOK=" + mid_copy() + ":replace:" + d + "/OUT/BIG.DAT");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_TRUE(read_file(c + "/IN/BIG.DAT") == kBig) << "the source must stay whole";
    EXPECT_EQ(read_file(d + "/OUT/BIG.DAT"), kOther) << "the other process's file must stay";
    EXPECT_NE(r.err.find("C:\\IN\\BIG.DAT"), std::string::npos) << r.err;
    EXPECT_TRUE(no_temporaries(tmp, shm));
}

const TakenCase kTaken[] = {
    {"FreeName", {"-v2", "C:\\IN\\BIG.DAT", "D:\\OUT\\"}, false},
    {"Overwrite", {"-v2", "C:\\IN\\BIG.DAT", "D:\\OUT\\"}, true},
    {"Append", {"-v2", "-a", "C:\\IN\\BIG.DAT", "D:\\OUT\\BIG.DAT"}, true},
};

INSTANTIATE_TEST_SUITE_P(Faults, DestinationTaken, ::testing::ValuesIn(kTaken),
                         [](const ::testing::TestParamInfo<TakenCase>& info) {
                             return std::string(info.param.name);
                         });

// A copy that fails (a full disk) after another process moved its file onto the
// destination name: the failure removes the copy's own entry, never that file.
TEST_F(NothingLost, FailedCopyLeavesAFileMovedOntoTheName) {
    ASSERT_TRUE(write_file(c + "/BIG.DAT", kBig));
    RunOptions o = options({"C:\\BIG.DAT", "D:\\"});
    o.env.push_back("TAVI_FAULT=" + copy_fails());
    o.env.push_back("TAVI_FAULT_HOOK=" + mid_copy() + ":replace:" + d + "/BIG.DAT");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("Can't copy C:\\BIG.DAT to D:\\BIG.DAT: "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(d + "/BIG.DAT"), kOther);
    EXPECT_TRUE(read_file(c + "/BIG.DAT") == kBig);
    EXPECT_TRUE(no_temporaries(tmp, shm));
}

// An append onto a read-only destination (-f clears its word) that another process
// removes before the copy starts: a fresh copy is made instead. When that copy cannot
// be given all its source has (its time here), both stay, and the new file keeps the
// source's word: the word of the file that was removed is not put on it.
TEST_F(NothingLost, FreshAppendCopyBesideItsSourceKeepsTheSourcesWord) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "the source\n") && set_mode(c + "/A.TXT", 0644));
    ASSERT_TRUE(write_file(d + "/A.TXT", "old\n") && set_mode(d + "/A.TXT", 0444));
    RunOptions o = options({"-a", "-f", "C:\\A.TXT", "D:\\"});
    o.env.push_back("TAVI_FAULT=stamp:1:io:once");
    o.env.push_back("TAVI_FAULT_HOOK=lock:1:remove:" + d + "/A.TXT");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("Can't set the date and time of D:\\A.TXT: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" (C:\\A.TXT stays too)\r\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(c + "/A.TXT"), "the source\n");
    EXPECT_EQ(read_file(d + "/A.TXT"), "the source\n");
    EXPECT_EQ(file_info(d + "/A.TXT").mode & 0777, 0644u) << "the removed file's word came back";
    EXPECT_TRUE(no_temporaries(tmp, shm));
}

// ---- another process at the source name during the copy ----

// The source replaced by a new version while it is copied: the copy holds the old
// bytes, and the new version is never deleted.
TEST_F(NothingLost, SourceReplacedDuringTheCopyIsNotDeleted) {
    ASSERT_TRUE(make_dir(c + "/IN") && write_file(c + "/IN/BIG.DAT", kBig));
    RunOptions o = options({"C:\\IN\\BIG.DAT", "D:\\OUT\\"});
    o.env.push_back("TAVI_FAULT_HOOK=" + mid_copy() + ":replace:" + c + "/IN/BIG.DAT");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/IN/BIG.DAT"), kOther) << "the new version must stay";
    EXPECT_TRUE(read_file(d + "/OUT/BIG.DAT") == kBig);
    EXPECT_NE(r.err.find("C:\\IN\\BIG.DAT was copied to D:\\OUT\\BIG.DAT, but it was moved, "
                         "replaced or deleted meanwhile; the copy stays\r\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(no_temporaries(tmp, shm));
}

// The source renamed away and a file of another case created: that file was never
// selected, so it is never deleted.
TEST_F(NothingLost, FileOfAnotherCaseUnderTheSourceNameIsNotDeleted) {
    ASSERT_TRUE(make_dir(c + "/IN") && write_file(c + "/IN/BIG.DAT", kBig));
    RunOptions o = options({"C:\\IN\\BIG.DAT", "D:\\OUT\\"});
    o.env.push_back("TAVI_FAULT_HOOK=" + mid_copy() + ":remove:" + c + "/IN/BIG.DAT;" + mid_copy() +
                    ":create:" + c + "/IN/big.dat");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/IN/big.dat"), kMade) << "a file never selected was deleted";
    EXPECT_TRUE(read_file(d + "/OUT/BIG.DAT") == kBig);
    EXPECT_NE(r.err.find("C:\\IN\\BIG.DAT was copied to D:\\OUT\\BIG.DAT, but it was moved, "
                         "replaced or deleted meanwhile; the copy stays\r\n"),
              std::string::npos)
        << r.err;
}

#endif

// ---- one drive letter across a mount point ----

// A failed replacement across a mount point under one letter leaves the old file.
TEST_F(NothingLost, FailedReplacementAcrossAMountPointKeepsTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    if (!mount_tmpfs(c + "/MNT", 1024)) TAVI_SKIP_REAL() << kNoTmpfs;
    drives = "C=" + c;
    std::string big = pattern(3 * 1024 * 1024, 'A');
    ASSERT_TRUE(make_dir(c + "/IN") && write_file(c + "/IN/A.TXT", big));
    ASSERT_TRUE(write_file(c + "/MNT/A.TXT", "OLD\n"));
    RunResult r = run({"C:\\IN\\A.TXT", "C:\\MNT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/MNT/A.TXT"), "OLD\n");
    EXPECT_TRUE(read_file(c + "/IN/A.TXT") == big);
    EXPECT_NE(r.err.find("Can't copy C:\\IN\\A.TXT to C:\\MNT\\A.TXT: "), std::string::npos)
        << r.err;
    EXPECT_TRUE(temporary_entries(c).empty());
}

// ---- a listed source replaced by something that is no regular file ----

enum class Intruder { kDirectory, kFifo, kSymlink };

TAVI_PRINT_ROWS_BY(name)

struct IntruderCase {
    const char* name;
    Intruder kind;
};

void PrintTo(const IntruderCase& k, std::ostream* os) {
    *os << k.name;
}

class SourceIntruder : public NothingLost, public ::testing::WithParamInterface<IntruderCase> {};

// While -i2 waits at its question (-f: no question about a read-only source), the
// listed IN\A.TXT is replaced: whatever now
// stands under its name is passed over with a message, and nothing lands at OUT.
TEST_P(SourceIntruder, IsPassedOverWithAMessage) {
    const IntruderCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/OUT") && write_file(c + "/IN/A.TXT", "a\n"));
    ASSERT_TRUE(write_file(c + "/ELSE.TXT", "elsewhere\n"));
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options({"-f", "-i2", "C:\\IN\\A.TXT", "C:\\OUT\\"})));
    ASSERT_TRUE(pty_wait_for(&p, "move? (Yes/No) "));
    ASSERT_EQ(rename((c + "/IN/A.TXT").c_str(), (c + "/A.OLD").c_str()), 0);
    switch (k.kind) {
        case Intruder::kDirectory:
            ASSERT_TRUE(make_dir(c + "/IN/A.TXT/TREE") && write_file(c + "/IN/A.TXT/F", "f"));
            break;
        case Intruder::kFifo:
            ASSERT_TRUE(make_fifo(c + "/IN/A.TXT"));
            break;
        case Intruder::kSymlink:
            ASSERT_TRUE(make_symlink(c + "/ELSE.TXT", c + "/IN/A.TXT"));
            break;
    }
    pty_send(&p, "Y");
    RunResult r = pty_finish(&p);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_FALSE(exists(c + "/OUT/A.TXT")) << "something else was moved in its place";
    EXPECT_TRUE(exists(c + "/IN/A.TXT"));
    EXPECT_NE(r.err.find("C:\\IN\\A.TXT"), std::string::npos) << r.err;
}

const IntruderCase kIntruders[] = {
    {"Directory", Intruder::kDirectory},
    {"Fifo", Intruder::kFifo},
    {"Symlink", Intruder::kSymlink},
};

INSTANTIATE_TEST_SUITE_P(Faults, SourceIntruder, ::testing::ValuesIn(kIntruders),
                         [](const ::testing::TestParamInfo<IntruderCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- SIGKILL, file-size limits, failed appends ----

#ifdef TAVI_FAULTS

// Killed outright during a copy: the destination name holds nothing, so a later -u
// run moves the file instead of passing it over as older than a partial copy.
TEST_F(NothingLost, SigkillDuringACopyLeavesNoPartialFileUnderTheName) {
    ASSERT_TRUE(write_file(c + "/A.TXT", kBig));
    std::string report = t("hook-report");
    RunOptions o = options({"A.TXT", "D:\\"});
    // On Linux the copy goes through the buffer too, so that it writes twice.
    if (!wine_mode())
        o.env.push_back("TAVI_FAULT=copy_file_range:1:EXDEV:persist;sendfile:1:EINVAL:persist");
    o.env.push_back("TAVI_FAULT_HOOK=write:2:pause:20000");
    o.env.push_back("TAVI_FAULT_REPORT=" + report);
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, o));
    bool paused = false;
    for (int i = 0; i < 1000 && !paused; ++i) {
        paused = exists(report) && read_file(report).find("hook write 2") != std::string::npos;
        if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(paused);
    kill(p.pid, SIGKILL);
    RunResult killed = pty_finish(&p);
    pty_close(&p);
    EXPECT_EQ(killed.signal, SIGKILL) << describe(killed);
    EXPECT_FALSE(exists(d + "/A.TXT")) << "a partial copy stands under the destination name";
    EXPECT_LE(temporary_entries(d).size(), 1u);
    EXPECT_TRUE(read_file(c + "/A.TXT") == kBig);

    RunResult again = run({"-u", "A.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(again, 0);
    EXPECT_TRUE(read_file(d + "/A.TXT") == kBig);
    EXPECT_FALSE(exists(c + "/A.TXT"));
}

#endif

// A file-size limit with SIGXFSZ at its default, as a shell's ulimit -f leaves it:
// the run goes on, says why the copy failed, and leaves no cut-short copy.
TEST_F(NothingLost, FileSizeLimitIsAnOrdinaryFailedWrite) {
    std::string big = pattern(3 * 1024 * 1024, 'a');
    ASSERT_TRUE(write_file(c + "/BIG.BIN", big));
    RunOptions o = options({"-v2", "C:\\BIG.BIN", "D:\\"});
    o.file_size_limit = 1000 * 1024;
    o.default_sigxfsz = true;
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("Can't copy C:\\BIG.BIN to D:\\BIG.BIN: "), std::string::npos) << r.err;
    EXPECT_FALSE(exists(d + "/BIG.BIN"));
    EXPECT_TRUE(read_file(c + "/BIG.BIN") == big);
    EXPECT_TRUE(temporary_entries(d).empty());
}

// An append whose source cannot be deleted (a read-only mount as root, a directory
// without write permission as a user) is never made: the same move run twice leaves
// the destination as it was and the source whole, and says why each time.
TEST_F(NothingLost, AppendWhoseSourceCannotGoIsNotMade) {
    std::string in = t("in");
    if (geteuid() == 0) {
        if (!mount_tmpfs(in, 256)) TAVI_SKIP_REAL() << kNoTmpfs;
        ASSERT_TRUE(write_file(in + "/TODAY.LOG", "today\n"));
        if (!remount_read_only(in)) TAVI_SKIP_REAL() << "root cannot remount a tmpfs read-only";
    } else {
        ASSERT_TRUE(make_dir(in) && write_file(in + "/TODAY.LOG", "today\n"));
        ASSERT_TRUE(set_mode(in, 0555));
    }
    drives = "C=" + c + ";S=" + in;
    ASSERT_TRUE(write_file(c + "/ALL.LOG", "HEAD\n"));
    for (int pass = 0; pass < 2; ++pass) {
        RunResult r = run({"-a", "S:\\TODAY.LOG", "C:\\ALL.LOG"});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_NE(r.err.find("Can't append S:\\TODAY.LOG to C:\\ALL.LOG: The source cannot be "
                             "deleted ("),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(c + "/ALL.LOG"), "HEAD\n") << "pass " << pass;
        EXPECT_EQ(read_file(in + "/TODAY.LOG"), "today\n");
        EXPECT_TRUE(no_temporaries(c, in));
    }
    if (geteuid() != 0) set_mode(in, 0755);
}

// A journal name held by something that is not the run's own journal (a link to a
// file, a file of another user) is never followed, read or removed.
TEST_F(NothingLost, JournalNamesThatAreNotOwnJournalsAreLeftAlone) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a\n") && write_file(d + "/LOG.TXT", "log\n"));
    ASSERT_TRUE(write_file(shm + "/TARGET", std::string(9200, 'x')));
    ASSERT_TRUE(make_symlink(shm + "/TARGET", d + "/.tavi-1-1.journal"));
    bool other_user = geteuid() == 0;
    if (other_user) {
        ASSERT_TRUE(write_file(d + "/.tavi-1-2.journal", std::string(9200, 'y')));
        ASSERT_EQ(chown((d + "/.tavi-1-2.journal").c_str(), 65534, 65534), 0);
    }
    RunResult r = run({"-a", "A.TXT", "D:\\LOG.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/LOG.TXT"), "log\na\n");
    EXPECT_FALSE(exists(c + "/A.TXT"));
    EXPECT_TRUE(exists(d + "/.tavi-1-1.journal"));
    EXPECT_EQ(read_file(shm + "/TARGET"), std::string(9200, 'x'));
    if (other_user) {
        EXPECT_EQ(read_file(d + "/.tavi-1-2.journal"), std::string(9200, 'y'));
    }
}

// Temporary names already taken (a run of the same process id killed long ago, a file
// of another user, a symbolic link) never stop a move: the next name is tried, and
// nothing under a taken name is followed, changed or removed. The run is process 1 of
// a PID namespace of its own, so the names it would take first are known.
TEST_F(NothingLost, PreMadeTemporaryNamesNeverStopAMove) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace (unshare --pid)";
    ASSERT_TRUE(write_file(c + "/A.TXT", "a\n") && write_file(c + "/B.TXT", "b\n") &&
                write_file(d + "/LOG.TXT", "log\n") && write_file(shm + "/TARGET", "target\n"));
    std::vector<std::string> made;
    for (const std::string& dir : {c, d}) {
        // The run's own names share one count: the .gone names are taken further on,
        // so that the entry after the copy meets taken names too.
        for (int n = 1; n <= 40; ++n) {
            for (const char* suffix : {"part", "gone", "journal", "held"}) {
                if (n > 8 && std::string(suffix) != "gone") continue;
                std::string path = dir + "/.tavi-1-" + std::to_string(n) + "." + suffix;
                if (n % 2 == 1) {
                    ASSERT_TRUE(make_symlink(shm + "/TARGET", path));
                } else {
                    ASSERT_TRUE(write_file(path, "another user's\n"));
                    ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
                }
                made.push_back(path);
            }
        }
    }
    const char* other = getenv("TAVI_E2E_BINARY");
    const std::string tavi = other != nullptr && *other != '\0' ? other : TAVI_BINARY;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"C:\\A.TXT", "D:\\"},
          std::vector<std::string>{"-a", "C:\\B.TXT", "D:\\LOG.TXT"}}) {
        RunOptions o = options(args);
        o.binary = "/usr/bin/unshare";
        o.args.insert(o.args.begin(), {"--pid", "--fork", "--kill-child", tavi});
        RunResult r = run_tavi(o);
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(read_file(d + "/A.TXT"), "a\n");
    EXPECT_EQ(read_file(d + "/LOG.TXT"), "log\nb\n");
    EXPECT_FALSE(exists(c + "/A.TXT") || exists(c + "/B.TXT"));
    EXPECT_EQ(read_file(shm + "/TARGET"), "target\n");
    for (const std::string& path : made) {
        FileInfo fi = file_info(path);
        EXPECT_TRUE(fi.ok) << path << " was removed";
        if (!S_ISLNK(fi.mode)) {
            EXPECT_EQ(read_file(path), "another user's\n") << path;
        }
    }
    std::vector<std::string> left = temporary_entries(c);
    for (const std::string& p : temporary_entries(d))
        left.push_back(p);
    EXPECT_EQ(left.size(), made.size()) << "an entry of the run's own is left";

    // With every name it would try taken, the copy fails and says what is in the way.
    for (int n = 9; n <= 108; ++n)
        ASSERT_TRUE(make_symlink(shm + "/TARGET", d + "/.tavi-1-" + std::to_string(n) + ".part"));
    ASSERT_TRUE(write_file(c + "/C.TXT", "c\n"));
    RunOptions o = options({"C:\\C.TXT", "D:\\"});
    o.binary = "/usr/bin/unshare";
    o.args.insert(o.args.begin(), {"--pid", "--fork", "--kill-child", tavi});
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("Can't copy C:\\C.TXT to D:\\C.TXT: Every temporary name tried beside "
                         "it (.tavi-PID-N) is taken"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(c + "/C.TXT"), "c\n");
    EXPECT_EQ(read_file(shm + "/TARGET"), "target\n");
}

#ifdef TAVI_FAULTS
// An append that fails halfway (a full disk after the first block) leaves the
// destination as it was, so the same move run again does not append twice.
TEST_F(NothingLost, FailedAppendRestoresTheOldLength) {
    ASSERT_TRUE(write_file(c + "/A.TXT", kBig) && write_file(d + "/LOG.TXT", "head\n"));
    RunOptions o = options({"-a", "A.TXT", "D:\\LOG.TXT"});
    // Through the buffer on Linux too, whose fourth write fails.
    o.env.push_back(wine_mode() ? "TAVI_FAULT=write:4:full:once"
                                : "TAVI_FAULT=copy_file_range:1:EXDEV:persist;"
                                  "sendfile:1:EINVAL:persist;write:4:ENOSPC:once");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("Can't copy C:\\A.TXT to D:\\LOG.TXT: "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(d + "/LOG.TXT"), "head\n");
    EXPECT_TRUE(read_file(c + "/A.TXT") == kBig);

    RunResult again = run({"-a", "A.TXT", "D:\\LOG.TXT"});
    EXPECT_EXIT_STATUS(again, 0);
    EXPECT_TRUE(read_file(d + "/LOG.TXT") == "head\n" + kBig);
}

#endif

// ---- no silent failures ----

// A source that cannot be deleted after a good copy (a read-only filesystem) is
// named on standard error; the exit status stays 0.
TEST_F(NothingLost, SourceThatCannotBeDeletedIsNamed) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    if (!mount_tmpfs(t("ro"), 1024)) TAVI_SKIP_REAL() << kNoTmpfs;
    ASSERT_TRUE(write_file(t("ro/A.TXT"), "data\n") && remount_read_only(t("ro")));
    drives = "C=" + t("ro") + ";D=" + d;
    cwd = t("ro");
    RunResult r = run({"-a", "C:\\A.TXT", "D:\\LOG.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(d + "/LOG.TXT"), "data\n");
    EXPECT_NE(r.err.find("Can't delete C:\\A.TXT after copying it to D:\\LOG.TXT: "),
              std::string::npos)
        << r.err;
}

#ifdef TAVI_FAULTS
// A time or a word that cannot be set on a copy: one line names the file and the
// host's reason, and the source stays beside the copy, which lacks it.
TEST_F(NothingLost, WhatCannotBeSetOnACopyIsNamedAndTheSourceStays) {
    struct Case {
        const char* fault;
        const char* line;
    };
    constexpr Case kCases[] = {
        {"futimens:1:EIO:once", "Can't set the date and time of D:\\A.TXT: "},
        {"fsetxattr:1:EIO:once", "Can't set the attributes of D:\\A.TXT: "},
    };
    // tavi.exe sets both on the copy's handle, the time first.
    constexpr Case kWineCases[] = {
        {"stamp:1:io:once", "Can't set the date and time of D:\\A.TXT: "},
        {"attributes:1:io:once", "Can't set the attributes of D:\\A.TXT: "},
    };
    for (const Case& k : wine_mode() ? kWineCases : kCases) {
        SCOPED_TRACE(k.fault);
        ASSERT_TRUE(write_file(c + "/A.TXT", "data\n"));
        RunOptions o = options({"A.TXT", "D:\\"});
        o.env.push_back(std::string("TAVI_FAULT=") + k.fault);
        RunResult r = run_tavi(o);
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(read_file(d + "/A.TXT"), "data\n");
        EXPECT_EQ(read_file(c + "/A.TXT"), "data\n");
        EXPECT_NE(r.err.find(k.line), std::string::npos) << r.err;
        if (!wine_mode()) {
            EXPECT_NE(r.err.find(strerror(EIO)), std::string::npos) << r.err;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        ASSERT_EQ(unlink((d + "/A.TXT").c_str()), 0);
    }
}
#endif

// ---- a power cut ----

// Runs a shell command; true when it exits 0.
bool sh(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A drive on an ext4 image mounted through a loop device with commit=60, so that
// nothing reaches the image unless it is synced. The image is copied the moment
// tavi ends, as a power cut would leave the disk, and the copy is read back after
// its journal is replayed: the moved file must be there whole.
TEST_F(NothingLost, MovedFileSurvivesAPowerCut) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    if (!exists("/dev/loop-control"))
        TAVI_SKIP_REAL() << "no /dev/loop-control: load the loop module (modprobe loop)";
    std::string img = t("disk.img");
    std::string mnt = t("mnt");
    ASSERT_TRUE(make_dir(mnt));
    ASSERT_TRUE(sh("truncate -s 64M " + img + " && mkfs.ext4 -q -F " + img + " >/dev/null 2>&1"));
    // A loop device set up by mount, freed again by the unmount.
    if (!sh("mount -t ext4 -o loop,commit=60 " + img + " " + mnt + " 2>/dev/null")) {
        TAVI_SKIP_REAL() << "cannot mount an ext4 image through a loop device here "
                            "(apt-get install -y e2fsprogs; a container needs the loop devices)";
    }
    mounts.push_back(mnt);
    // The layout on the image goes to it before the run; only the move itself is tested.
    ASSERT_TRUE(sh("sync -f " + mnt));

    std::string bytes = pattern(200 * 1024 + 3, 'k');
    ASSERT_TRUE(write_file(c + "/A.TXT", bytes));
    drives = "C=" + c + ";D=" + mnt;
    RunResult r = run({"C:\\A.TXT", "D:\\"});
    std::string snapshot = t("snapshot.img");
    bool copied = sh("cp --sparse=always " + img + " " + snapshot);

    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_FALSE(exists(c + "/A.TXT"));
    EXPECT_TRUE(sh("umount " + mnt));
    mounts.pop_back();
    ASSERT_TRUE(copied);
    // e2fsck replays the journal (exit 1 or 2: errors corrected).
    int fsck = std::system(("e2fsck -fy " + snapshot + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(fsck) && WEXITSTATUS(fsck) <= 2) << "e2fsck: " << fsck;
    std::string back = t("back");
    ASSERT_TRUE(sh("debugfs -R 'cat /A.TXT' " + snapshot + " >" + back + " 2>/dev/null"));
    std::string survived = read_file(back);
    EXPECT_TRUE(survived == bytes)
        << "the moved file did not survive the power cut: " << survived.size() << " of "
        << bytes.size() << " bytes";
}

#ifdef TAVI_FAULTS
// The names on the root of an ext4 image and their bytes, as debugfs reads them.
std::map<std::string, std::string> files_on_image(const std::string& image,
                                                  const std::string& scratch) {
    std::map<std::string, std::string> files;
    const std::string list = scratch + "/list";
    if (!sh("debugfs -R 'ls -p /' " + image + " >" + list + " 2>/dev/null")) return files;
    std::string text = read_file(list);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // /inode/mode/uid/gid/name/size/
        std::string line = text.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> field;
        std::size_t from = 1;
        for (std::size_t slash; (slash = line.find('/', from)) != std::string::npos;
             from = slash + 1) {
            field.push_back(line.substr(from, slash - from));
        }
        if (field.size() < 5 || field[1].compare(0, 3, "100") != 0) continue;  // files only
        const std::string back = scratch + "/back";
        sh("debugfs -R 'cat /" + field[4] + "' " + image + " >" + back + " 2>/dev/null");
        files[field[4]] = read_file(back);
    }
    return files;
}

// Several copies committed as a group onto an ext4 image mounted with commit=60, the
// run killed just before each sync, rename and unlink it makes in turn, and the image
// copied at once, as a power cut then would leave the disk: on the image replayed,
// every name holds a whole copy or is not there, and every source the run deleted has
// its whole copy there.
TEST_F(NothingLost, MovesCommittedAsAGroupSurviveAPowerCutAtEveryStep) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    if (!exists("/dev/loop-control"))
        TAVI_SKIP_REAL() << "no /dev/loop-control: load the loop module (modprobe loop)";
    std::string img = t("disk.img");
    std::string mnt = t("mnt");
    ASSERT_TRUE(make_dir(mnt) && make_dir(t("scratch")));
    ASSERT_TRUE(sh("truncate -s 64M " + img + " && mkfs.ext4 -q -F " + img + " >/dev/null 2>&1"));
    if (!sh("mount -t ext4 -o loop,commit=60 " + img + " " + mnt + " 2>/dev/null")) {
        TAVI_SKIP_REAL() << "cannot mount an ext4 image through a loop device here "
                            "(apt-get install -y e2fsprogs; a container needs the loop devices)";
    }
    mounts.push_back(mnt);
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"A.TXT", pattern(200 * 1024 + 3, 'k')},
        {"B.TXT", pattern(5000, 'b')},
        {"C.TXT", pattern(1, 'c')},
        {"D.TXT", pattern(70 * 1024, 'd')},
    };
    drives = "C=" + c + ";D=" + mnt;
    const std::string report = t("fault-report");
    int cuts = 0;
    for (const char* service : {"fdatasync", "renameat2", "fsync", "unlinkat", "none"}) {
        for (long n = 1; n < 100; ++n) {
            SCOPED_TRACE(std::string(service) + " " + std::to_string(n));
            ASSERT_TRUE(sh("rm -rf " + mnt + "/* " + mnt + "/.tavi-* && sync -f " + mnt));
            for (const auto& [name, bytes] : sources)
                ASSERT_TRUE(write_file(c + "/" + name, bytes));
            remove_tree(report);
            RunOptions o = options({"C:\\*.TXT", "D:\\"});
            if (std::string(service) != "none") {
                o.env.push_back("TAVI_FAULT_HOOK=" + std::string(service) + ":" +
                                std::to_string(n) + ":kill:");
                o.env.push_back("TAVI_FAULT_REPORT=" + report);
            }
            RunResult r = run_tavi(o);
            std::string snapshot = t("snapshot.img");
            ASSERT_TRUE(sh("cp --sparse=always " + img + " " + snapshot));
            const bool killed =
                exists(report) && read_file(report).find("hook ") != std::string::npos;
            int fsck = std::system(("e2fsck -fy " + snapshot + " >/dev/null 2>&1").c_str());
            ASSERT_TRUE(WIFEXITED(fsck) && WEXITSTATUS(fsck) <= 2) << "e2fsck: " << fsck;
            std::map<std::string, std::string> after = files_on_image(snapshot, t("scratch"));
            for (const auto& [name, bytes] : sources) {
                auto it = after.find(name);
                if (it != after.end()) {
                    EXPECT_TRUE(it->second == bytes)
                        << name << " holds " << it->second.size() << " of " << bytes.size()
                        << " bytes after the power cut";
                }
                if (!exists(c + "/" + name)) {
                    EXPECT_TRUE(it != after.end() && it->second == bytes)
                        << name << ": its source is gone and its copy is not whole on the disk";
                }
            }
            if (!killed) {
                EXPECT_EXIT_STATUS(r, 0);
                EXPECT_EQ(after.size(), sources.size()) << "a run not cut short left out a file";
                break;
            }
            ++cuts;
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(cuts, 8) << "too few steps of the commit were cut";
}
#endif

}  // namespace
}  // namespace tavi_e2e
