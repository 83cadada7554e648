// The POSIX console: writing the two streams' bytes, the terminal's mode, the endings
// of a run (exit, abort, Ctrl-C, signals), each of which leaves the terminal as the
// run found it, with the clean-up of a half-written file that a signal ending the
// run does, and the bytes of a key from a terminal or a pipe.
//
//   1. streams
//   2. terminal mode and endings
//   3. keys
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

// ---- 1. streams -------------------------------------------------------------

void host_write_stream(int stream, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = sys::write(stream, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed or full stream loses the text, the run goes on
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Asked once per standard stream: a run's streams do not change under it, and the
// question comes once per file.
bool host_stream_is_terminal(int stream) {
    static std::array<signed char, 3> known{-1, -1, -1};
    if (stream < 0 || stream > 2) return sys::isatty(stream) != 0;
    auto& answer = known[static_cast<std::size_t>(stream)];
    if (answer < 0) answer = sys::isatty(stream) != 0 ? 1 : 0;
    return answer == 1;
}

bool host_at_exit(void (*fn)()) {
    return sys::atexit(fn) == 0;
}

// ---- 2. terminal mode and endings -------------------------------------------

namespace {
struct termios g_saved_mode {};
struct termios g_raw_mode {};
volatile sig_atomic_t g_mode_changed = 0;
volatile sig_atomic_t g_continued = 0;  // continued while a key was awaited

}  // namespace

IncompleteFile g_incomplete;

namespace {
// Removes the entry name in dir while it is still the file dev and ino.
void remove_if_same(int dir, const char* name, dev_t dev, ino_t ino) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_id(id_of(st), id_of(dev, ino))) {
        ::unlinkat(dir, name, 0);
    }
}
}  // namespace

// Only the very temporary file goes, and an append is cut back to where it began.
// fstatat, unlinkat and ftruncate are safe in a signal handler.
void remove_incomplete_file() {
    if (g_incomplete.append_live) {
        g_incomplete.append_live = 0;
        bool undone = ::ftruncate(g_incomplete.append_fd, g_incomplete.append_length) == 0;
        int held = g_incomplete.held_dir_fd;
        // A source that cannot go back under its name keeps its journal for the next run.
        if (undone && held >= 0) {
            undone = ::renameat2(held, g_incomplete.held_name.data(), held,
                                 g_incomplete.source_name.data(), RENAME_NOREPLACE) == 0;
        }
        for (std::size_t i = 0; undone && i < g_incomplete.journal_dir_fd.size(); ++i) {
            if (g_incomplete.journal_dir_fd[i] < 0) continue;
            ::unlinkat(g_incomplete.journal_dir_fd[i], g_incomplete.journal_name[i].data(), 0);
        }
    }
    // The copies waiting to be committed with others go as well: none of them is in
    // place, and their sources are still whole.
    for (WaitingRecord& w : g_incomplete.waiting) {
        if (!w.live) continue;
        w.live = 0;
        remove_if_same(w.dir_fd, w.name.data(), w.dev, w.ino);
    }
    if (!g_incomplete.temp_live) return;
    g_incomplete.temp_live = 0;
    remove_if_same(g_incomplete.temp_dir_fd, g_incomplete.temp_name.data(), g_incomplete.temp_dev,
                   g_incomplete.temp_ino);
}

namespace {
// Every signal whose default ends the run ends it as a fatal error does, with status 1
// and nothing flushed: the terminal is put back, a copy being written under its
// temporary name goes, and an append is cut back to where it began. Only
// async-signal-safe calls, none through the table.
void on_signal(int) {
    status_erase_now();
    const std::string_view line = streams_signal_line();
    if (!line.empty()) {
        if (streams_err_line_open()) (void)!::write(2, "\r\n", 2);
        (void)!::write(2, line.data(), line.size());
    }
    console_restore();
    remove_incomplete_file();
    _exit(1);
}

// Continued (after Ctrl-Z or SIGSTOP): a question waiting for its key takes its own
// mode again; the key read shows the question anew.
void on_continue(int) {
    int saved_errno = errno;
    if (g_mode_changed) {
        ::tcsetattr(0, TCSANOW, &g_raw_mode);
        g_continued = 1;
    }
    errno = saved_errno;
}

// Ctrl-Z: the shell gets its terminal back as it was before the run stops.
void on_stop(int) {
    int saved_errno = errno;
    status_erase_now();  // the shell's prompt comes on a clean line; the copy draws it again
    if (g_mode_changed) ::tcsetattr(0, TCSANOW, &g_saved_mode);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction mine {};
    ::sigaction(SIGTSTP, &dfl, &mine);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    (void)::raise(SIGTSTP);  // stops here until continued (in an orphaned group, not at all)
    // cppcheck-suppress unreachableCode
    ::sigaction(SIGTSTP, &mine, nullptr);
    on_continue(SIGCONT);
    errno = saved_errno;
}

// The signals whose default action ends the process, besides the four always taken.
constexpr int kEndingSignals[] = {SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
                                  SIGSEGV, SIGUSR2, SIGALRM, SIGSTKFLT, SIGXCPU, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

void add_ending_signals(sigset_t* set) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(set, sig);
    for (int sig : kEndingSignals)
        sigaddset(set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(set, sig);
}

// Each signal is taken and its old action read in one call; the few found ignored or
// handled when the run began are then given back what they had. All of it happens
// with every signal blocked, so that none arrives in between: a signal the caller
// ignored and that came meanwhile is dropped when its action goes back to ignoring it.
enum class Kept { kIgnored, kAnyAction };  // which old actions are given back

void take(int sig, const struct sigaction& sa, Kept kept) {
    struct sigaction old {};
    if (sigaction(sig, &sa, &old) != 0) return;
    // A signal ignored (nohup, trap '' HUP TERM) stays ignored: the run then outlives
    // it, as the caller asked; for the others a handler already there (a sanitizer's)
    // stays too.
    bool give_back =
        old.sa_handler == SIG_IGN || (kept == Kept::kAnyAction && old.sa_handler != SIG_DFL);
    if (give_back) sigaction(sig, &old, nullptr);
}
}  // namespace

void console_restore() {
    if (g_mode_changed) {
        ::tcsetattr(0, TCSANOW, &g_saved_mode);  // also from a signal handler: no table
        g_mode_changed = 0;
    }
}

void console_install_signals() {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    // A second signal waits: the first one's handler ends the run anyway.
    sigemptyset(&sa.sa_mask);
    add_ending_signals(&sa.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        take(sig, sa, Kept::kIgnored);
    for (int sig : kEndingSignals)
        take(sig, sa, Kept::kAnyAction);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        take(sig, sa, Kept::kAnyAction);
    // No SA_RESTART: a key read is interrupted, so that it can show its question again.
    struct sigaction job {};
    sigemptyset(&job.sa_mask);
    add_ending_signals(&job.sa_mask);
    job.sa_handler = on_stop;
    take(SIGTSTP, job, Kept::kAnyAction);
    job.sa_handler = on_continue;
    take(SIGCONT, job, Kept::kAnyAction);
    // A closed output pipe must not end the run halfway through a move.
    (void)signal(SIGPIPE, SIG_IGN);
    // A file-size limit is an ordinary failed write, not the end of the run.
    (void)signal(SIGXFSZ, SIG_IGN);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void dos_exit(int status) {
    dos_status_clear();
    streams_end();
    console_restore();
    cache_hand_off_watches();
    sys::close(1);
    sys::close(2);
    exit(status);
}

void dos_abort(int status) {
    status_erase_now();
    console_restore();
    _exit(status);
}

// ---- 3. keys ----------------------------------------------------------------

namespace {
// After the run was stopped and continued, the question on a fresh line again.
void show_question_again() {
    if (!g_continued) return;
    g_continued = 0;
    streams_show_err_line();
}
}  // namespace

int host_key_byte(bool tty, int wait_ms) {
    if (tty && wait_ms >= 0) {
        struct pollfd p {
            0, POLLIN, 0
        };
        if (sys::poll(&p, 1, wait_ms) <= 0) return kNoKeyByte;
    }
    for (;;) {
        unsigned char b = 0;
        ssize_t n = sys::read(0, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) {
            show_question_again();
            continue;
        }
        // Left non-blocking by an earlier program: no key yet is no end of input.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p {
                0, POLLIN, 0
            };
            if (sys::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return kEndOfKeys;
    }
}

namespace {
// Raw mode: no echo, no line editing; Ctrl-C still raises SIGINT. Setting it with
// TCSAFLUSH discards the type-ahead.
bool enter_raw_mode() {
    struct termios mode {};
    if (sys::tcgetattr(0, &mode) != 0) return false;
    g_saved_mode = mode;
    g_mode_changed = 1;
    mode.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
    mode.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    g_raw_mode = mode;
    if (sys::tcsetattr(0, TCSAFLUSH, &mode) != 0) {
        g_mode_changed = 0;
        return false;
    }
    sys::tcflush(0, TCIFLUSH);
    return true;
}
}  // namespace

int dos_read_key() {
    streams_flush();
    bool tty = sys::isatty(0) && enter_raw_mode();
    int key = read_one_key(tty);
    console_restore();
    caches_drop(Drop::kUserWaited);  // the user had time to change anything
    return key;
}

}  // namespace tavi
