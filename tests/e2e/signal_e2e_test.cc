// Signals that end a run: Ctrl-C, Ctrl-Break (SIGQUIT), SIGTERM and SIGHUP, sent while
// a question waits, while a file is being copied and while directories are being
// made. Each ends the run with status 1 and the terminal as it was; the source is
// whole; a replacing copy cut short leaves nothing under the destination's name,
// and an interrupted append keeps what it appended.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

TAVI_PRINT_ROWS_BY(name)

struct SignalCase {
    const char* name;
    int sig;
};

constexpr SignalCase kSignals[] = {
    {"SIGINT", SIGINT}, {"SIGQUIT", SIGQUIT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

void PrintTo(const SignalCase& k, std::ostream* os) {
    *os << k.name;
}

class SignalEnds : public TwoDrives, public ::testing::WithParamInterface<SignalCase> {
protected:
    // Sends the signal, waits for the end and checks status 1 and the terminal mode.
    void end_with_signal(PtyRun* run) {
        ASSERT_EQ(kill(run->pid, GetParam().sig), 0);
        RunResult r = pty_finish(run);
        EXPECT_EXIT_STATUS(r, 1);
        std::string why;
        EXPECT_TRUE(pty_mode_restored(*run, &why)) << why;
        pty_close(run);
    }
};

TEST_P(SignalEnds, WhileAQuestionWaits) {
    const std::string bytes = "the source\n";
    ASSERT_TRUE(write_file(c + "/A.TXT", bytes) && write_file(d + "/A.TXT", "old\n"));
    PtyRun run;
    ASSERT_TRUE(pty_start(&run, options({"-i", "A.TXT", "D:\\"})));
    ASSERT_TRUE(pty_wait_for(&run, "(Overwrite/Skip) ? ")) << run.err;
    end_with_signal(&run);
    EXPECT_EQ(read_file(c + "/A.TXT"), bytes);
    EXPECT_EQ(read_file(d + "/A.TXT"), "old\n");
}

#ifdef TAVI_FAULTS

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// A copy through the buffer (the kernel copies refused), paused before its third
// write, so that part of the file is already at the destination.
class SlowCopy : public SignalEnds {
protected:
    void SetUp() override {
        SignalEnds::SetUp();
        report = t("hook-report");
    }

    RunOptions slowed(const std::vector<std::string>& args, const std::string& hook) {
        RunOptions o = options(args);
        o.env.push_back("TAVI_FAULT=copy_file_range:1:EXDEV:persist;sendfile:1:EINVAL:persist");
        o.env.push_back("TAVI_FAULT_HOOK=" + hook);
        o.env.push_back("TAVI_FAULT_REPORT=" + report);
        return o;
    }

    bool wait_for_hook(const PtyRun& run, const std::string& line) {
        for (int i = 0; i < 1000; ++i) {
            if (exists(report) && read_file(report).find(line) != std::string::npos) return true;
            if (waitpid(run.pid, nullptr, WNOHANG) != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string report;
};

const std::string kBig = pattern(2 * 1024 * 1024 + 123);

// The copy is written under a temporary name: the destination name never holds a
// part of it, and the signal removes the temporary entry.
TEST_P(SlowCopy, ReplacingCopyLeavesNoHalfFile) {
    ASSERT_TRUE(write_file(c + "/A.TXT", kBig));
    PtyRun run;
    ASSERT_TRUE(pty_start(&run, slowed({"A.TXT", "D:\\"}, "write:3:pause:20000")));
    ASSERT_TRUE(wait_for_hook(run, "hook write 3 pause"));
    std::vector<std::string> under_way = temporary_entries(d);
    ASSERT_EQ(under_way.size(), 1u);
    FileInfo partial = file_info(under_way[0]);
    EXPECT_TRUE(partial.ok && partial.size > 0 && partial.size < (long long)kBig.size())
        << "the copy should be under way: " << partial.size;
    EXPECT_FALSE(exists(d + "/A.TXT")) << "the destination name holds a part of the copy";
    end_with_signal(&run);
    EXPECT_EQ(read_file(c + "/A.TXT"), kBig) << "the source must be whole";
    EXPECT_FALSE(exists(d + "/A.TXT")) << "a half-written copy stayed under the destination";
    EXPECT_TRUE(temporary_entries(d).empty()) << "the temporary entry stayed";
}

TEST_P(SlowCopy, ReplacingAnExistingFileLeavesItWhole) {
    ASSERT_TRUE(write_file(c + "/A.TXT", kBig) && write_file(d + "/A.TXT", "old\n"));
    PtyRun run;
    ASSERT_TRUE(pty_start(&run, slowed({"A.TXT", "D:\\"}, "write:3:pause:20000")));
    ASSERT_TRUE(wait_for_hook(run, "hook write 3 pause"));
    EXPECT_EQ(read_file(d + "/A.TXT"), "old\n") << "the old file is whole until the rename";
    end_with_signal(&run);
    EXPECT_EQ(read_file(c + "/A.TXT"), kBig);
    EXPECT_EQ(read_file(d + "/A.TXT"), "old\n");
    EXPECT_TRUE(temporary_entries(d).empty());
}

// An interrupted append leaves the destination as it was, so that running the same
// move again does not append twice.
TEST_P(SlowCopy, InterruptedAppendRestoresTheOldLength) {
    ASSERT_TRUE(write_file(c + "/A.TXT", kBig) && write_file(d + "/LOG.TXT", "head\n"));
    PtyRun run;
    ASSERT_TRUE(pty_start(&run, slowed({"-a", "A.TXT", "D:\\LOG.TXT"}, "write:5:pause:20000")));
    ASSERT_TRUE(wait_for_hook(run, "hook write 5 pause"));
    EXPECT_GT(file_info(d + "/LOG.TXT").size, 5) << "the append should be under way";
    end_with_signal(&run);
    EXPECT_EQ(read_file(c + "/A.TXT"), kBig);
    EXPECT_EQ(read_file(d + "/LOG.TXT"), "head\n") << "the old length is restored";
}

TEST_P(SlowCopy, WhileDirectoriesAreMade) {
    const std::string bytes = "the source\n";
    ASSERT_TRUE(write_file(c + "/A.TXT", bytes));
    PtyRun run;
    RunOptions o = options({"A.TXT", "D:\\NEW\\SUB\\"});
    o.env.push_back("TAVI_FAULT_HOOK=mkdir:2:pause:20000");
    o.env.push_back("TAVI_FAULT_REPORT=" + report);
    ASSERT_TRUE(pty_start(&run, o));
    ASSERT_TRUE(wait_for_hook(run, "hook mkdir 2 pause"));
    end_with_signal(&run);
    EXPECT_EQ(read_file(c + "/A.TXT"), bytes);
    EXPECT_FALSE(exists(d + "/NEW/SUB/A.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SlowCopy, ::testing::ValuesIn(kSignals),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

#endif

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnds, ::testing::ValuesIn(kSignals),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

// Every other signal whose default ends a process, at a question.
const SignalCase kOtherSignals[] = {
    {"SIGALRM", SIGALRM},   {"SIGUSR1", SIGUSR1},  {"SIGUSR2", SIGUSR2}, {"SIGVTALRM", SIGVTALRM},
    {"SIGPROF", SIGPROF},   {"SIGIO", SIGIO},      {"SIGPWR", SIGPWR},   {"SIGXCPU", SIGXCPU},
    {"SIGRTMIN", SIGRTMIN}, {"SIGRTMAX", SIGRTMAX}};

INSTANTIATE_TEST_SUITE_P(OtherSignals, SignalEnds, ::testing::ValuesIn(kOtherSignals),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- job control ----

using JobControl = TwoDrives;

// Ends the run however the test ends, so that no stopped job is left behind.
struct ClosedAtEnd {
    PtyRun* run;
    ~ClosedAtEnd() { pty_close(run); }
};

bool canonical_with_echo(const termios& mode) {
    return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
}

bool raw_without_echo(const termios& mode) {
    return (mode.c_lflag & ICANON) == 0 && (mode.c_lflag & ECHO) == 0;
}

// Ctrl-Z at a question: while the run is stopped the shell has its terminal as it
// was; continued, the question is asked again and read as before.
TEST_F(JobControl, CtrlZAtAQuestionGivesTheShellItsTerminalBack) {
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/IN/A.TXT", "new") && write_file(c + "/OUT/A.TXT", "old"));
    PtyRun run;
    ClosedAtEnd closer{&run};
    ASSERT_TRUE(pty_start_job(&run, options({"-i1", "C:\\IN\\A.TXT", "C:\\OUT\\"})));
    const std::string question = "C:\\OUT\\A.TXT is exist. (Overwrite/Skip) ? ";
    ASSERT_TRUE(pty_wait_for(&run, question)) << run.err;
    termios mode{};
    ASSERT_EQ(tcgetattr(run.slave, &mode), 0);
    EXPECT_TRUE(raw_without_echo(mode));
    pty_send(&run, "\x1a");
    ASSERT_TRUE(pty_wait_stopped(&run)) << run.err;
    ASSERT_EQ(tcgetattr(run.slave, &mode), 0);
    EXPECT_TRUE(canonical_with_echo(mode)) << "the shell got a raw terminal";
    pty_continue(&run);
    ASSERT_TRUE(pty_wait_for(&run, question)) << "asked again\n" << run.err;
    ASSERT_EQ(tcgetattr(run.slave, &mode), 0);
    EXPECT_TRUE(raw_without_echo(mode)) << "the question reads in the shell's mode";
    pty_send(&run, "o");
    RunResult r = pty_finish(&run);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, question + "\r\n" + question + "O\r\n");
    std::string why;
    EXPECT_TRUE(pty_mode_restored(run, &why)) << why;
    EXPECT_EQ(read_file(c + "/OUT/A.TXT"), "new");
    pty_close(&run);
}

// A terminal left non-blocking by an earlier program is waited on, not read as the
// end of input.
TEST_F(JobControl, ANonBlockingTerminalIsWaitedOn) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "new") && write_file(d + "/A.TXT", "old"));
    PtyRun run;
    ClosedAtEnd closer{&run};
    run.tty_nonblocking = true;
    ASSERT_TRUE(pty_start(&run, options({"-i1", "A.TXT", "D:\\"})));
    ASSERT_TRUE(pty_wait_for(&run, "(Overwrite/Skip) ? ")) << run.err;
    pty_send(&run, "o");
    RunResult r = pty_finish(&run);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(d + "/A.TXT"), "new");
    pty_close(&run);
}

}  // namespace
}  // namespace tavi_e2e
