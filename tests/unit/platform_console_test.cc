// Start-up, the environment copy, the text streams, the endings of a run and key
// reads, each run in a child process so that its start-up and exit stay its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child.h"
#include "platform/dos.h"
#include "platform/posix/services.h"
#include "platform/service_table.h"

namespace tavi {
namespace {

using tavi_test::ChildResult;
using tavi_test::run_child;

// Calls dos_start with these arguments and a TAVI_DRIVES of the host root.
StartResult start_with(std::vector<const char*> args, int* count, char*** words) {
    // Both vectors are static, so the strings and the pointer array outlive this call and the
    // caller can still read the words afterwards. The next call refills them, which ends the use
    // of the earlier ones.
    static std::vector<std::string> keep;
    keep.assign(args.begin(), args.end());
    static std::vector<char*> argv;
    argv.clear();
    // The pointers are taken only once keep is full. A string that moved while the vector grew
    // could leave its old data() pointer dangling.
    for (std::string& s : keep)
        argv.push_back(s.data());
    // The array ends in a null pointer as main's argv does, while the count passed on is
    // keep.size() and leaves it out.
    argv.push_back(nullptr);
    return dos_start(static_cast<int>(keep.size()), argv.data(), count, words);
}

// ---- start-up ---------------------------------------------------------------

TEST(PlatformStart, EachArgumentIsOneWord) {
    ChildResult r = run_child("", [] {
        setenv("TAVI_DRIVES", "C=/", 1);
        int count = 0;
        char** words = nullptr;
        if (start_with({"tavi", "-v2", "C:\\A*.*\\"}, &count, &words) != StartResult::kOk) {
            _exit(2);
        }
        // The bar after each word makes the boundaries visible: a word split at the backslash, or
        // a wildcard expanded into file names, would change the joined text.
        std::string joined;
        for (int i = 0; i < count; ++i)
            joined += std::string(words[i]) + "|";
        dos_out(joined);
        dos_exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tavi|-v2|C:\\A*.*\\|");
}

TEST(PlatformStart, AnEmptyArgumentIsRefused) {
    ChildResult r = run_child("", [] {
        int count = 0;
        char** words = nullptr;
        // The empty word comes last, after three good ones, and shares the result code
        // kBlankInWord with words that hold a blank. The text of dos_reason tells the cases apart.
        StartResult s = start_with({"tavi", "A.TXT", "B.TXT", ""}, &count, &words);
        dos_err(dos_reason());
        dos_exit(s == StartResult::kBlankInWord ? 0 : 2);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;
}

TEST(PlatformStart, AnArgumentWithABlankOrTabIsRefused) {
    for (const char* word : {"two words", "tab\there"}) {
        ChildResult r = run_child("", [word] {
            int count = 0;
            char** words = nullptr;
            StartResult s = start_with({"tavi", "-v", word, "D:\\"}, &count, &words);
            dos_err(dos_reason());
            dos_exit(s == StartResult::kBlankInWord ? 0 : 2);
        });
        EXPECT_EQ(r.status, 0) << word;
        // The reason must quote the refused word itself, tab included, so the user can see which
        // argument was meant.
        EXPECT_NE(r.err.find(word), std::string::npos) << r.err;
    }
}

#ifdef TAVI_FAULTS
TEST(PlatformStart, MemoryRunningOutForTheWordsIsNotABadDriveMap) {
    ChildResult r = run_child("", [] {
        int count = 0;
        char** words = nullptr;
        // The fault is set up just before the start and cleared right after it, so that reporting
        // the reason and exiting run without it.
        fault_configure("malloc:1:ENOMEM:persist", nullptr, nullptr);
        StartResult s = start_with({"tavi", "a", "b"}, &count, &words);
        fault_configure(nullptr, nullptr, nullptr);
        dos_err(dos_reason());
        dos_exit(s == StartResult::kNoMemory ? 0 : 2);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Not enough memory.");
}
#endif

TEST(PlatformStart, AMalformedDriveMapIsReported) {
    ChildResult r = run_child("", [] {
        // The colon stands where a well-formed entry such as C=/ has its equals sign.
        setenv("TAVI_DRIVES", "C:/tmp", 1);
        int count = 0;
        char** words = nullptr;
        StartResult s = start_with({"tavi", "a", "b"}, &count, &words);
        dos_err(dos_reason());
        dos_exit(s == StartResult::kBadDrives ? 0 : 2);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("TAVI_DRIVES"), std::string::npos);
}

TEST(PlatformStart, TheEnvironmentIsTheCopyTakenAtStart) {
    ChildResult r = run_child("", [] {
        setenv("TAVI_DRIVES", "", 1);
        setenv("TAVI_PT_VAR", "before", 1);
        int count = 0;
        char** words = nullptr;
        start_with({"tavi"}, &count, &words);
        // The variable changes after the start, so a lookup that went to the live environment
        // would give "after".
        setenv("TAVI_PT_VAR", "after", 1);
        const char* v = dos_getenv("TAVI_PT_VAR");
        // The three null results rule out loose matching: TAVI_PT is only a prefix of the name,
        // tavi_pt_var differs in case, and the last one carries the equals sign that separates
        // name from value.
        bool ok = v != nullptr && std::string(v) == "before" && dos_getenv("TAVI_PT") == nullptr &&
                  dos_getenv("tavi_pt_var") == nullptr && dos_getenv("TAVI_PT_VAR=") == nullptr;
        dos_exit(ok ? 0 : 2);
    });
    EXPECT_EQ(r.status, 0);
}

#ifdef TAVI_TEST_HOOKS
TEST(PlatformStart, TheTestDateHookFixesTheDate) {
    setenv("TAVI_TEST_DATE", "2024-02-29", 1);
    DosDate d = dos_get_date();
    // This test runs in the test process itself, so the variable must go again or later date tests
    // would get the fixed date.
    unsetenv("TAVI_TEST_DATE");
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    // Weekdays count from Sunday as 0, as in tm_wday, so Thursday 29 February 2024 gives 4.
    EXPECT_EQ(d.weekday, 4);
}
#endif

TEST(PlatformStart, TheDateIsToday) {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    DosDate d = dos_get_date();
    EXPECT_EQ(d.year, t.tm_year + 1900);
    EXPECT_EQ(d.weekday, t.tm_wday);
}

// ---- streams and endings ----------------------------------------------------

TEST(PlatformStreams, NewlinesGoOutAsCrLfAndExitFlushes) {
    ChildResult r = run_child("", [] {
        dos_out("a\nb\n");
        dos_err("e\n");
        // No newline follows the c, so it reaches the parent only if dos_exit writes out what is
        // still held.
        dos_out("c");
        dos_exit(3);
    });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "a\r\nb\r\nc");
    EXPECT_EQ(r.err, "e\r\n");
}

// Each write the program makes, marked by a '|' before it on the same stream.
ssize_t marked_write(int fd, const void* data, std::size_t size) {
    // The mark goes out through the system call directly and is left out of the returned count, so
    // the caller sees just the result for its own bytes.
    if (::write(fd, "|", 1) != 1) return -1;
    return ::write(fd, data, size);
}

// The lines of concurrent runs on one log never mix: a message built in pieces goes
// out in one write when its line ends, a question when the key is awaited, and
// standard output only in whole lines of at most 4096 bytes per write.
TEST(PlatformStreams, EveryLineGoesOutInOneWrite) {
    const std::string line = "C:\\IN\\F1.TXT ---> D:\\OUT\\F1.TXT\n";
    ChildResult r = run_child("o", [&line] {
        swap_service::write(&marked_write);
        dos_err("Can't ");
        dos_err("copy ");
        dos_err("A to B: why\n");
        // One call can finish a line and begin another: "two" goes out at once, while "three"
        // waits for " four" and its newline.
        dos_err("two\nthree");
        dos_err(" four\n");
        // A line is 33 bytes once it ends in CR LF, so 300 of them make 9900 bytes. At most 124
        // whole lines (4092 bytes) fit in 4096, which forces at least three writes.
        for (int i = 0; i < 300; ++i)
            dos_out(line);
        dos_err("P is exist. (Overwrite/Skip) ? ");
        int key = dos_read_key();
        dos_err(std::string(1, static_cast<char>(key)) + "\n");
        dos_exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "|Can't copy A to B: why\r\n|two\r\n|three four\r\n"
              "|P is exist. (Overwrite/Skip) ? |o\r\n");
    std::string crlf_line = line.substr(0, line.size() - 1) + "\r\n";
    std::string joined;
    std::size_t at = 0;
    while (at < r.out.size()) {
        ASSERT_EQ(r.out[at], '|') << "at " << at;
        std::size_t next = r.out.find('|', at + 1);
        // A piece runs from behind its mark to the next mark, or to the end of the output for the
        // last one. The text itself holds no bar, so the split is exact.
        std::string piece = r.out.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        EXPECT_LE(piece.size(), 4096u);
        EXPECT_EQ(piece.size() % crlf_line.size(), 0u) << "a write that ends inside a line";
        joined += piece;
        at = next == std::string::npos ? r.out.size() : next;
    }
    std::string all;
    for (int i = 0; i < 300; ++i)
        all += crlf_line;
    // With the marks removed, the pieces must give back the 300 lines, so nothing was lost,
    // repeated or reordered between writes.
    EXPECT_EQ(joined, all);
}

TEST(PlatformStreams, AbortAndCtrlCEndWithoutFlushing) {
    // (A message writes out what standard output held before it, so the held text
    // comes after the last message.)
    ChildResult aborted = run_child("", [] {
        dos_err("said\n");
        dos_out("lost\n");
        dos_abort(1);
    });
    EXPECT_EQ(aborted.status, 1);
    EXPECT_EQ(aborted.out, "");
    EXPECT_EQ(aborted.err, "said\r\n");
    for (int sig : {SIGINT, SIGQUIT}) {
        ChildResult r = run_child("", [sig] {
            int count = 0;
            char** words = nullptr;
            start_with({"tavi"}, &count, &words);
            dos_out("lost\n");
            raise(sig);
            // This is reached only if raise returns, so status 1 shows that the signal itself
            // ended the run.
            _exit(5);
        });
        EXPECT_EQ(r.status, 1) << sig;
        EXPECT_EQ(r.out, "") << sig;
    }
}

// ---- keys -------------------------------------------------------------------

TEST(PlatformKeys, PipedKeysComeInOrderAndTheEndOfInputEndsTheRun) {
    // An escape sequence counts as one kKeyNone: ESC [ A, ESC O P and ESC [ [ A give one each. ESC
    // before x starts no sequence, so it comes as 27, followed by 120 for the x.
    ChildResult r = run_child("y\x1b[Az\x1bOPq\x1b[[A\x1bx", [] {
        // The loop has no exit of its own; dos_read_key ends the process with status 1 when the
        // input runs out.
        for (;;) {
            int key = dos_read_key();
            char text[16];
            snprintf(text, sizeof text, "%d ", key);
            dos_out(text);
        }
    });
    EXPECT_EQ(r.status, 1);
    std::string none = std::to_string(kKeyNone);
    EXPECT_EQ(r.out, "121 " + none + " 122 " + none + " 113 " + none + " 27 120 ");
}

TEST(PlatformKeys, PipedCtrlCEndsTheRun) {
    // Through a pipe, Ctrl-C is just byte 3 and no terminal turns it into a signal, so the key
    // read has to end the run itself.
    ChildResult r = run_child("\x03y", [] {
        dos_out("kept? ");
        dos_read_key();
        _exit(5);
    });
    EXPECT_EQ(r.status, 1);
}

// A terminal: the child reads keys through a pseudo-terminal that the test types on.
class PlatformTerminal : public ::testing::Test {
protected:
    // Waits until the child has put the terminal in raw mode (or the time runs out).
    bool wait_for_raw(int master) { return wait_for_key_read(master, 0); }
    // Waits until the terminal is raw and, when pid is given, that child sleeps in its
    // read: only then has it discarded the type-ahead, so a key typed now is read.
    bool wait_for_key_read(int master, pid_t pid) {
        // A thousand rounds with pauses of 10 ms give the child about ten seconds.
        for (int i = 0; i < 1000; ++i) {
            struct termios t {};
            bool raw = tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON);
            if (raw && (pid == 0 || state_of(pid) == 'S')) return true;
            struct timespec pause {
                0, 10 * 1000 * 1000
            };
            nanosleep(&pause, nullptr);
        }
        return false;
    }
    // Reads the terminal's output until it holds text (or the time runs out).
    bool wait_for_output(int master, const std::string& text) {
        std::string seen;
        struct pollfd p {
            master, POLLIN, 0
        };
        // The two seconds bound each wait for more output, not the whole loop. The text is
        // gathered in seen because it may arrive in several reads.
        while (seen.find(text) == std::string::npos && poll(&p, 1, 2000) > 0) {
            char buf[64];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    }
    // The state letter of /proc/<pid>/stat ('S' while blocked in a read), or 0.
    static char state_of(pid_t pid) {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        FILE* f = fopen(path, "r");
        if (f == nullptr) return 0;
        char stat[512] = {};
        std::size_t n = fread(stat, 1, sizeof stat - 1, f);
        fclose(f);
        // The process name stands in parentheses and may contain a ')' itself, so the search is
        // for the last one. In "12 (a) b) S 1" the state is two characters behind it.
        const char* paren = strrchr(stat, ')');
        return paren != nullptr && paren + 2 < stat + n ? paren[2] : 0;
    }
    // Reads one byte from fd, waiting at most ten seconds.
    static bool read_within(int fd, char* byte) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        return poll(&p, 1, 10000) == 1 && read(fd, byte, 1) == 1;
    }
    bool is_cooked(int master) {
        struct termios t {};
        return tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    int finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal becomes 128 plus its number, so an uncaught SIGTERM gives 143 and
        // cannot pass for exit status 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

TEST_F(PlatformTerminal, TypeAheadIsDiscardedAndOneKeyIsReadWithoutEcho) {
    int sync[2];
    int read_one[2];  // the child says when it has read its first key
    ASSERT_EQ(pipe(sync), 0);
    ASSERT_EQ(pipe(read_one), 0);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char go = 0;
        // The child holds here until the type-ahead is in the terminal, so its first key read
        // finds xyz waiting and must drop it.
        if (read(sync[0], &go, 1) != 1) _exit(90);
        int first = dos_read_key();
        // Without this message the parent could take the raw mode of the first read for that of
        // the second, and type the arrow key too early.
        if (write(read_one[1], "1", 1) != 1) _exit(93);  // the terminal is cooked again
        int second = dos_read_key();
        struct termios t {};
        bool restored = tcgetattr(0, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
        _exit(!restored ? 91 : (first == 'k' && second == kKeyNone) ? 0 : 92);
    }
    ASSERT_EQ(write(master, "xyz", 3), 3);  // type-ahead, echoed while cooked
    ASSERT_TRUE(wait_for_output(master, "xyz"));
    ASSERT_EQ(write(sync[1], "g", 1), 1);
    ASSERT_TRUE(wait_for_key_read(master, pid));
    ASSERT_EQ(write(master, "k", 1), 1);
    char first_read = 0;
    bool first_key_read = read_within(read_one[0], &first_read);
    // A child still stuck in its read is killed first, because the failed assertion leaves the
    // test without waiting for it.
    if (!first_key_read) kill(pid, SIGKILL);
    ASSERT_TRUE(first_key_read);
    ASSERT_TRUE(wait_for_key_read(master, pid));
    ASSERT_EQ(write(master, "\x1b[B", 3), 3);
    EXPECT_EQ(finish(pid), 0);
    // Nothing was echoed: the terminal shows no typed byte.
    struct pollfd p {
        master, POLLIN, 0
    };
    std::string shown;
    char buf[64];
    // Reading stops after 50 ms of silence, or when read fails because the child's side is closed.
    while (poll(&p, 1, 50) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(shown.find('k'), std::string::npos) << shown;
    close(master);
    for (int fd : {sync[0], sync[1], read_one[0], read_one[1]})
        close(fd);
}

TEST_F(PlatformTerminal, CtrlCEndsTheRunWithStatus1AndRestoresTheTerminal) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TAVI_DRIVES", "", 1);
        int count = 0;
        char** words = nullptr;
        start_with({"tavi"}, &count, &words);
        dos_read_key();
        _exit(5);
    }
    // In cooked mode the terminal itself would turn Ctrl-C into SIGINT, perhaps before start_with
    // has run, so the key is typed only once the terminal is raw.
    ASSERT_TRUE(wait_for_raw(master));
    ASSERT_EQ(write(master, "\x03", 1), 1);
    EXPECT_EQ(finish(pid), 1);
    // The master side stays open after the child has ended, so the settings it left behind can
    // still be read.
    EXPECT_TRUE(is_cooked(master));
    close(master);
}

TEST_F(PlatformTerminal, TerminationSignalsRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGHUP}) {
        int master = -1;
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("TAVI_DRIVES", "", 1);
            int count = 0;
            char** words = nullptr;
            start_with({"tavi"}, &count, &words);
            dos_read_key();
            _exit(5);
        }
        // The signal must arrive while the terminal is raw; otherwise there would be nothing to
        // restore and the check below would prove nothing.
        ASSERT_TRUE(wait_for_raw(master));
        kill(pid, sig);
        EXPECT_EQ(finish(pid), 1) << "a termination signal ends the run as a fatal error does";
        EXPECT_TRUE(is_cooked(master)) << sig;
        close(master);
    }
}

}  // namespace
}  // namespace tavi
