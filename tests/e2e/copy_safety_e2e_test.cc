// What a copy across filesystems keeps, and what a run leaves when it does not
// happen: signals ignored by the caller, a source that changes under its copy, a
// declined move's mode, and failures that must be told.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness.h"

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
#endif

}  // namespace
}  // namespace tavi_e2e
