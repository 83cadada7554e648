// What a copy across filesystems keeps, and what a run leaves when it does not
// happen: signals ignored by the caller, a source that changes under its copy, a
// declined move's mode, and failures that must be told.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "harness.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

using CopySafety = TwoDrives;

#ifdef TAVI_FAULTS
// Under nohup (or trap '' HUP TERM) a hang-up or a termination during a long move is
// ignored, as the caller asked: the move completes.
TEST_F(CopySafety, SignalsIgnoredAtTheStartStayIgnored) {
    const std::string big(1 << 20, 'n');
    ASSERT_TRUE(write_file(c + "/BIG.DAT", big));
    const std::string report = t("hook-report");
    RunOptions o = options({"C:\\BIG.DAT", "D:\\"});
    o.ignored_signals = {SIGHUP, SIGTERM};
    o.env.push_back("TAVI_FAULT_HOOK=copy_file_range:1:pause:700;sendfile:1:pause:700");
    o.env.push_back("TAVI_FAULT_REPORT=" + report);
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, o));
    ASSERT_TRUE(wait_for_text(report, "hook"));
    kill(p.pid, SIGHUP);
    kill(p.pid, SIGTERM);
    RunResult r = pty_finish(&p);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_TRUE(read_file(d + "/BIG.DAT") == big);
    EXPECT_FALSE(exists(c + "/BIG.DAT"));
}

// A source written to while it is copied (a live log, its writer holding it open)
// is not deleted: it still holds what the copy lacks. A move leaves both, an append
// is undone (so running it again appends once), and one line names both files.
struct LiveLogCase {
    const char* name;
    bool append;
    const char* hook;  // a pause once the bytes are in, before the source goes
};

constexpr LiveLogCase kLiveLogCases[] = {
    {"Move", false, "fdatasync:1:pause:700"},
    // the journals beside the two files are synced first
    {"Append", true, "fdatasync:3:pause:700"},
};
// tavi.exe syncs the copy once (FlushFileBuffers), and keeps no journal.
constexpr LiveLogCase kWineLiveLogCases[] = {
    {"Move", false, "sync:1:pause:700"},
    {"Append", true, "sync:1:pause:700"},
};

TEST_F(CopySafety, ASourceThatChangesDuringItsCopyIsNotDeleted) {
    for (const LiveLogCase& k : wine_mode() ? kWineLiveLogCases : kLiveLogCases) {
        SCOPED_TRACE(k.name);
        const std::string log = std::string(1 << 20, 'l') + "line 1\n";
        ASSERT_TRUE(write_file(d + "/LIVE.LOG", log));
        if (k.append) {
            ASSERT_TRUE(write_file(c + "/LIVE.LOG", "HEAD\n"));
        }
        const std::string report = t(std::string("hook-report-") + k.name);
        RunOptions o = options({k.append ? "-a" : "-f", "D:\\LIVE.LOG", "C:\\"});
        o.env.push_back(std::string("TAVI_FAULT_HOOK=") + k.hook);
        o.env.push_back("TAVI_FAULT_REPORT=" + report);
        FILE* writer = fopen((d + "/LIVE.LOG").c_str(), "a");
        ASSERT_NE(writer, nullptr);
        PtyRun p;
        ASSERT_TRUE(pty_start(&p, o));
        ASSERT_TRUE(wait_for_text(report, wine_mode() ? "hook sync" : "hook fdatasync"));
        fputs("line 2\n", writer);
        fclose(writer);
        RunResult r = pty_finish(&p);
        pty_close(&p);
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_TRUE(read_file(d + "/LIVE.LOG") == log + "line 2\n") << "the source lost a line";
        EXPECT_TRUE(read_file(c + "/LIVE.LOG") == (k.append ? "HEAD\n" : log)) << describe(r);
        EXPECT_NE(r.err.find("D:\\LIVE.LOG"), std::string::npos) << describe(r);
        EXPECT_NE(r.err.find("C:\\LIVE.LOG"), std::string::npos) << describe(r);
        EXPECT_NE(r.err.find("changed"), std::string::npos) << describe(r);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << describe(r);
        EXPECT_TRUE(temporary_entries(tmp).empty() && temporary_entries(shm).empty());
        ASSERT_EQ(unlink((c + "/LIVE.LOG").c_str()), 0);
    }
}
#endif

// A move declined at a later question puts back the destination's mode with its word:
// a read-only word (0x21) on a file of mode 0666, Overwrite at its question, then No
// for the read-only source.
TEST_F(CopySafety, ADeclinedMovePutsTheModeBackWithTheWord) {
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/OUT/X.TXT", "old") && set_mode(c + "/OUT/X.TXT", 0666));
    ASSERT_TRUE(set_dosattrib(c + "/OUT/X.TXT", "0x21"));
    ASSERT_TRUE(write_file(c + "/IN/X.TXT", "new") && set_dosattrib(c + "/IN/X.TXT", "0x21"));
    for (const char* dest : {"C:\\OUT\\", "D:\\"}) {
        if (std::string(dest) == "D:\\") {
            ASSERT_TRUE(write_file(d + "/X.TXT", "old") && set_mode(d + "/X.TXT", 0666));
            ASSERT_TRUE(set_dosattrib(d + "/X.TXT", "0x21"));
        }
        const std::string there = std::string(dest) == "D:\\" ? d + "/X.TXT" : c + "/OUT/X.TXT";
        RunResult r = run({"C:\\IN\\X.TXT", dest}, std::string("on"));
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(file_info(there).mode & 07777, 0666u) << dest << describe(r);
        EXPECT_EQ(dosattrib_value(there, 0), 0x21u) << dest;
        EXPECT_EQ(read_file(there), "old");
        EXPECT_EQ(read_file(c + "/IN/X.TXT"), "new");
    }
}

// Under a file-size limit (ulimit -f) a copy and an append say what the host said,
// "File too large", not that the disk is full.
TEST_F(CopySafety, AFileSizeLimitIsToldAsItself) {
    const std::string big(3 << 20, 'b');
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "copy");
        ASSERT_TRUE(write_file(c + "/BIG.LOG", big));
        ASSERT_TRUE(write_file(d + "/ALL.LOG", "HEAD\n"));
        RunOptions o = options({append ? "-a" : "-f", "C:\\BIG.LOG", "D:\\ALL.LOG"});
        o.file_size_limit = 1 << 20;
        RunResult r = run_tavi(o);
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_NE(r.err.find(strerror(EFBIG)), std::string::npos) << describe(r);
        EXPECT_EQ(r.err.find(strerror(ENOSPC)), std::string::npos) << describe(r);
        EXPECT_EQ(r.err.find("disk is full"), std::string::npos) << describe(r);
        EXPECT_EQ(read_file(d + "/ALL.LOG"), "HEAD\n");
        EXPECT_TRUE(read_file(c + "/BIG.LOG") == big);
    }
}

}  // namespace
}  // namespace tavi_e2e
