// End-to-end harness: runs the built tavi binary on scratch directories.
//
//   1. scratch directories and file helpers (bytes, xattr, stat, FIFO, links)
//   2. runs on pipes: argv, environment, working directory, stdin bytes, timeout
//   3. runs on a pseudo-terminal: wait for a prompt, send keys, check the tty mode
//   4. the fixture: a /tmp and a /dev/shm scratch directory per test
//   5. other users: unprivileged users made for one test, runs and steps as them
//
// Output is kept as raw bytes: the program writes CR LF line ends, so tests compare
// exact bytes (see crlf()).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "real_system.h"

namespace tavi_e2e {

// A case that mounts, loops or serves as root skips as an unprivileged user: it is
// the root run's (.ci/run checks that every case runs in one of its two runs).
constexpr const char* kNeedsRoot = "needs root: the root run of .ci/run runs it";
// A case about permission bits skips as root, which passes them: the unprivileged run's.
constexpr const char* kNeedsUser =
    "needs an unprivileged user (root passes permission bits): "
    "the unprivileged run of .ci/run runs it";
constexpr const char* kNoTmpfs =
    "root cannot mount a tmpfs here (a container without "
    "CAP_SYS_ADMIN?): run on a machine or a privileged container";

// ---- 1. scratch directories and file helpers --------------------------------

// mkdtemp under base ("/tmp" or "/dev/shm"); "" on failure.
std::string make_scratch(const std::string& base);
// Removes path recursively without following symbolic links; unmounts nothing.
void remove_tree(const std::string& path);

bool write_file(const std::string& path, std::string_view bytes);
// The file's bytes; "" when it cannot be read (check exists() first).
std::string read_file(const std::string& path);
// lstat succeeds (a dangling symbolic link counts as existing).
bool exists(const std::string& path);
bool make_dir(const std::string& path);  // with missing parents
bool make_fifo(const std::string& path);
bool make_symlink(const std::string& target, const std::string& link_path);
bool make_hardlink(const std::string& existing, const std::string& link_path);
// Sorted names in a directory, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
// Full paths of the program's temporary entries (".tavi-...") under path, at any depth.
std::vector<std::string> temporary_entries(const std::string& path);

// user.DOSATTRIB: set as text (for example "0x2"); read back as its raw bytes.
bool set_dosattrib(const std::string& path, std::string_view text);
std::optional<std::string> get_dosattrib(const std::string& path);
// The DOS attribute word that the xattr spells, or fallback when absent or unreadable.
unsigned dosattrib_value(const std::string& path, unsigned fallback);

struct FileInfo {
    bool ok = false;
    unsigned mode = 0;  // st_mode including the file type bits
    std::int64_t mtime_sec = 0;
    long mtime_nsec = 0;
    long long size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned long nlink = 0;
};
FileInfo file_info(const std::string& path);  // lstat
bool set_mtime(const std::string& path, std::int64_t sec, long nsec);
bool set_mode(const std::string& path, unsigned mode);

// Waits until the file at path holds text (a fault hook's report line, say); false
// after timeout_ms.
bool wait_for_text(const std::string& path, std::string_view text, int timeout_ms = 10000);

// Turns "\n" into "\r\n" (for expected texts written with plain newlines).
std::string crlf(std::string_view text);

// ---- 2. runs on pipes ------------------------------------------------------

// An unprivileged user made for one test (see section 5).
struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;  // its own group, made with it
};

struct RunOptions {
    std::vector<std::string> args;     // argv[1..], passed as they stand
    std::vector<std::string> env;      // "NAME=value", added to PATH and LANG=C
    std::string cwd;                   // working directory ("" = inherited)
    std::optional<std::string> input;  // stdin bytes on a pipe; none: /dev/null
    int timeout_ms = 15000;
    std::string fixed_date;            // "YYYY-MM-DD": TAVI_TEST_DATE or faketime
    long long file_size_limit = -1;    // RLIMIT_FSIZE in the child, SIGXFSZ ignored
    bool default_sigxfsz = false;      // with the limit, leave SIGXFSZ at its default
    std::vector<int> closed_fds;       // descriptors (0, 1, 2) the child starts without
    bool native = false;               // the Linux tavi even in the Wine mode (interop cases)
    std::vector<int> ignored_signals;  // ignored when the program starts (nohup, trap '')
    std::optional<TestUser> user;      // run as this user (its uid and gid, no other group)
    std::string binary;                // the program to run ("": the built tavi)
    bool merge_err = false;            // stderr on stdout's pipe: out holds both, in order
};

struct RunResult {
    bool started = false;
    bool exited = false;     // ended by exit(), not by a signal
    int status = -1;         // exit status when exited
    int signal = 0;          // the signal that ended it otherwise
    bool timed_out = false;  // killed by the harness
    int pid = -1;            // the process id the run had (its process group too)
    std::string out;
    std::string err;
};

// Readable summary for assertion messages.
std::string describe(const RunResult& r);

// The run was ended outright by a kill hook (TAVI_FAULT_HOOK ...:kill:): SIGKILL on
// Linux, TerminateProcess with status 137 for tavi.exe under Wine.
bool killed_by_hook(const RunResult& r);

RunResult run_tavi(const RunOptions& options);

// Runs of tavi side by side: each child is forked and held at a gate until all are,
// then all are let go at once. Standard output of every run goes to out_fd and
// standard error to err_fd (files the caller opened: O_APPEND for a shared log);
// standard input is /dev/null. Waits for all (killing every run still going after the
// first run's timeout); the results hold the statuses, not the output.
std::vector<RunResult> run_tavi_together(const std::vector<RunOptions>& runs, int out_fd,
                                         int err_fd);

// Fails the test unless the run ended by itself with this status.
#define EXPECT_EXIT_STATUS(result, expected)                                                       \
    do {                                                                                           \
        const ::tavi_e2e::RunResult& r_ = (result);                                                \
        EXPECT_TRUE(r_.exited&& r_.status == (expected)) << "expected exit " << (expected) << "\n" \
                                                         << ::tavi_e2e::describe(r_);              \
    } while (0)

// ---- 3. runs on a pseudo-terminal -------------------------------------------

// The program's stdin is the slave side of a pty (its controlling terminal);
// stdout and stderr go to pipes, or stderr to the pty too (err_on_tty). The master
// side shows what the terminal itself echoes.
struct PtyRun {
    pid_t pid = -1;
    int master = -1;
    int slave = -1;  // kept open by the harness to read the mode after the run
    int out_fd = -1;
    int err_fd = -1;
    std::string out, err, tty;
    std::size_t err_seen = 0;  // wait_for_err consumes matches from here
    termios mode_before{};
    termios mode_after{};  // read by pty_finish
    bool mode_after_ok = false;
    bool err_on_tty = false;
    bool finished = false;
    bool tty_nonblocking = false;  // set before pty_start: the terminal starts O_NONBLOCK
    pid_t job = -1;                // pty_start_job: the program, below its small shell
    int shell_ctl = -1;            // pty_start_job: a byte here continues a stopped job
    RunResult result;
};

// Starts the program on a pty. type_ahead is written to the terminal before the
// program is exec'd, so it is already waiting when the program starts.
bool pty_start(PtyRun* run, const RunOptions& options, std::string_view type_ahead = {},
               bool err_on_tty = false);
// As pty_start, with job control: a small shell leads the terminal's session and
// runs the program as its foreground job. When the job stops (Ctrl-Z), the shell takes
// the terminal back and waits for pty_continue, which gives it back and sends SIGCONT.
// The run ends with the job's exit status (128 + the signal when one ended it).
bool pty_start_job(PtyRun* run, const RunOptions& options);
// Waits until the job is stopped; false on timeout or when the run ended.
bool pty_wait_stopped(PtyRun* run, int timeout_ms = 5000);
void pty_continue(PtyRun* run);
// Waits until text appears in stderr (or, with err_on_tty, on the tty) after the last
// match, and then until the program sleeps (waiting for a key). False on timeout or
// when the program ended first.
bool pty_wait_for(PtyRun* run, std::string_view text, int timeout_ms = 10000);
// Waits until the program blocks (so that the next key is not type-ahead).
void pty_wait_idle(PtyRun* run, int timeout_ms = 3000);
void pty_send(PtyRun* run, std::string_view keys);
// Waits for the end (kills it after timeout_ms) and returns the result.
RunResult pty_finish(PtyRun* run, int timeout_ms = 10000);
// The pty's mode after the run (as pty_finish read it) equals the mode before it in the bits that a
// key read changes (ICANON, ECHO, ISIG, IXON, ICRNL, OPOST, VMIN, VTIME). why gets the detail.
bool pty_mode_restored(const PtyRun& run, std::string* why);
// Kills a run that is still going and closes every descriptor.
void pty_close(PtyRun* run);

// ---- 4. the fixture --------------------------------------------------------

// Each test gets tmp (under /tmp) and shm (under /dev/shm), removed at teardown;
// anything mounted with mount_tmpfs is unmounted first.
class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Path inside the /tmp or /dev/shm scratch directory.
    std::string t(const std::string& rel) const { return tmp + "/" + rel; }
    std::string s(const std::string& rel) const { return shm + "/" + rel; }

    // Runs tavi with TAVI_DRIVES=drives, in cwd (default: the C root when set).
    RunResult run(const std::vector<std::string>& args,
                  std::optional<std::string> input = std::nullopt);
    RunOptions options(const std::vector<std::string>& args) const;

    // Mounts a tmpfs of size_kb at path (made first); false when the host refuses:
    // as an unprivileged user the case skips (kNeedsRoot), as root the mount is a
    // missing real system (TAVI_SKIP_REAL with kNoTmpfs). remount_read_only makes it
    // read-only once files are in place.
    bool mount_tmpfs(const std::string& path, int size_kb);
    bool remount_read_only(const std::string& path);

    std::string tmp;
    std::string shm;
    std::string drives;  // TAVI_DRIVES for run()
    std::string cwd;     // working directory for run()
    std::vector<std::string> extra_env;
    std::vector<std::string> mounts;
};

// Drive C: on /tmp (tmp/c) and drive D: on /dev/shm (shm/d), so that a move from one
// to the other crosses host filesystems; the working directory is the root of C:.
class TwoDrives : public E2eTest {
protected:
    void SetUp() override;
    std::string c;  // host directory of drive C
    std::string d;  // host directory of drive D
};

// ---- 5. other users ---------------------------------------------------------

// Makes an unprivileged user (useradd, no home, its own group) with a name unique to
// this test process (its PID and a serial), retrying while another process holds the
// lock on /etc/passwd; false and the reason when it cannot (not root, no useradd).
bool add_test_user(TestUser* user, std::string* why);
// Removes the user and its group (userdel), with the same retries.
void remove_test_user(const TestUser& user);
// Runs step in a child process as user (its uid and gid, no other group); true when
// step returned true. What another user does at a chosen moment of a test.
bool as_user(const TestUser& user, bool (*step)(void*), void* context);
template <typename Step>
bool as_user(const TestUser& user, Step step) {
    return as_user(
        user, [](void* c) { return (*static_cast<Step*>(c))(); }, &step);
}

// Several users at once: each test gets two users, a() the one who runs tavi and b()
// the other (often the hostile one), more through add_user(); all are removed at
// teardown. The scratch directories may be entered by everyone, and run_as() runs a
// copy of tavi that every user may execute. Skips with one line when not root (the
// suite's unprivileged run); as root under TAVI_REQUIRE_REAL=1 it must run.
class Users : public TwoDrives {
protected:
    void SetUp() override;
    void TearDown() override;
    const TestUser& a() const { return users[0]; }
    const TestUser& b() const { return users[1]; }
    // One more user; false (the test has failed) when it cannot be made.
    bool add_user(TestUser* user);
    // Runs tavi as user, with TAVI_DRIVES=drives in cwd.
    RunOptions options_as(const TestUser& user, const std::vector<std::string>& args) const;
    RunResult run_as(const TestUser& user, const std::vector<std::string>& args,
                     std::optional<std::string> input = std::nullopt);
    // Gives path to user (chown, its group too).
    bool give(const std::string& path, const TestUser& user);

    std::vector<TestUser> users;
    std::string program;  // the copy of tavi every user may run
};

// The usage screen as the program prints it on standard error.
std::string usage_text();

}  // namespace tavi_e2e
