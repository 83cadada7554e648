// The progress of a long copy: shown on the terminal of standard error once a copy
// has run about a second, rewritten in place, and gone without a trace when the copy
// ends or the run is interrupted; never written to a pipe. The copies are slowed
// with pause hooks before the kernel copy calls, so that a file of 64 MiB takes
// about two seconds whatever the machine.
#include <signal.h>

#include "harness.h"

namespace tavi_e2e {
namespace {

#ifdef TAVI_FAULTS

constexpr std::size_t kBigSize = (64u << 20) + 123;

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
    return s;
}

// What a terminal shows after the bytes: a carriage return goes back to the start of
// the line, a line feed to the next line, and every other byte takes one column.
std::vector<std::string> screen_lines(std::string_view bytes) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (char ch : bytes) {
        if (ch == '\r') {
            column = 0;
        } else if (ch == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size()) {
                line[column] = ch;
            } else {
                line.push_back(ch);
            }
            ++column;
        }
    }
    // Blanks at the end of a line are nothing on the screen.
    for (std::string& line : lines)
        line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != text.npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class Progress : public TwoDrives {
protected:
    void SetUp() override {
        TwoDrives::SetUp();
        big = pattern(kBigSize);
        ASSERT_TRUE(write_file(c + "/BIG.DAT", big));
    }

    // The kernel copy goes by sendfile (copy_file_range refused), 16 MiB a call;
    // hooks pause before some of those calls.
    RunOptions slowed(const std::vector<std::string>& args, const std::string& hooks) {
        RunOptions o = options(args);
        o.env.push_back("TAVI_FAULT=copy_file_range:1:EXDEV:persist");
        o.env.push_back("TAVI_FAULT_HOOK=" + hooks);
        return o;
    }

    std::string big;
};

const std::string kTwoSeconds = "sendfile:2:pause:600;sendfile:3:pause:600;sendfile:4:pause:600";

TEST_F(Progress, LongCopyShowsNameBytesAndRateThenErasesThem) {
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, slowed({"-v2", "BIG.DAT", "D:\\"}, kTwoSeconds), {},
                          /*err_on_tty=*/true));
    RunResult r = pty_finish(&p, 30000);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\BIG.DAT ---> D:\\BIG.DAT\r\n");
    EXPECT_EQ(read_file(d + "/BIG.DAT"), big);
    EXPECT_FALSE(exists(c + "/BIG.DAT"));

    // Drawn at least twice in place, each time with the name, the bytes done and the
    // total, and the rate.
    EXPECT_GE(count(p.tty, "\rC:\\BIG.DAT  "), 2u) << p.tty;
    EXPECT_GE(count(p.tty, " MiB of 64.0 MiB ("), 2u) << p.tty;
    EXPECT_NE(p.tty.find(" MiB/s"), std::string::npos) << p.tty;
    EXPECT_EQ(p.tty.find('\n'), std::string::npos) << "the line never moves down: " << p.tty;
    // and gone: nothing stays on the screen.
    for (const std::string& line : screen_lines(p.tty))
        EXPECT_EQ(line, "") << p.tty;
}

// Among several files the line says which one this is, and how long the rest of it
// takes at the rate so far; the run ends with its summary line.
TEST_F(Progress, SeveralFilesShowTheFileCountAndTheTimeLeft) {
    ASSERT_TRUE(write_file(c + "/SMALL.DAT", "small"));
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, slowed({"BIG.DAT", "SMALL.DAT", "D:\\"}, kTwoSeconds), {},
                          /*err_on_tty=*/true));
    RunResult r = pty_finish(&p, 30000);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(p.tty.find(" s left, file 1 of 2"), std::string::npos) << p.tty;
    std::vector<std::string> lines;
    for (const std::string& line : screen_lines(p.tty))
        if (!line.empty()) lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{"tavi: 2 moved, 0 appended, 0 skipped, 0 failed."})
        << p.tty;
}

TEST_F(Progress, NothingReachesAPipe) {
    // Unwatched, the copy goes in one call, paused for a second and a half before it.
    RunResult r = run_tavi(slowed({"-v2", "BIG.DAT", "D:\\"}, "sendfile:1:pause:1500"));
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\BIG.DAT ---> D:\\BIG.DAT\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/BIG.DAT"), big);
}

TEST_F(Progress, ShortCopyShowsNothing) {
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, slowed({"BIG.DAT", "D:\\"}, "sendfile:2:pause:300"), {},
                          /*err_on_tty=*/true));
    RunResult r = pty_finish(&p, 30000);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(p.tty, "");
    EXPECT_EQ(read_file(d + "/BIG.DAT"), big);
}

// A message during a shown copy (here the failure that ends it) starts on a clean
// line: nothing of the status line stays in front of it or behind it.
TEST_F(Progress, MessageErasesTheLineFirst) {
    RunOptions o = slowed({"BIG.DAT", "D:\\"}, "sendfile:2:pause:700;sendfile:3:pause:700");
    o.env[o.env.size() - 2] = "TAVI_FAULT=copy_file_range:1:EXDEV:persist;sendfile:4:ENOSPC:once";
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, o, {}, /*err_on_tty=*/true));
    RunResult r = pty_finish(&p, 30000);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/BIG.DAT"), big);
    EXPECT_NE(p.tty.find(" MiB/s"), std::string::npos) << "the line was never shown: " << p.tty;
    std::vector<std::string> shown;
    for (const std::string& line : screen_lines(p.tty))
        if (!line.empty()) shown.push_back(line);
    ASSERT_EQ(shown.size(), 1u) << p.tty;
    EXPECT_EQ(shown[0].rfind("Can't copy C:\\BIG.DAT", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("No space left on device"), std::string::npos) << shown[0];
}

// Interrupted, the status line goes, and one line says what was left undone.
TEST_F(Progress, InterruptedCopyLeavesNoTraceButTheAccount) {
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, slowed({"BIG.DAT", "D:\\"}, kTwoSeconds + ";sendfile:5:pause:20000"),
                          {}, /*err_on_tty=*/true));
    bool shown = pty_wait_for(&p, " MiB/s");
    if (shown) kill(p.pid, SIGINT);
    RunResult r = pty_finish(&p, 30000);
    pty_close(&p);
    ASSERT_TRUE(shown) << describe(r) << "\ntty: " << p.tty;
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(read_file(c + "/BIG.DAT"), big);
    std::vector<std::string> lines;
    for (const std::string& line : screen_lines(p.tty))
        if (!line.empty()) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << p.tty;
    EXPECT_EQ(lines[0],
              "tavi: interrupted; the run stopped there: 1 of 1 listed files were not handled, "
              "from C:\\BIG.DAT on.")
        << p.tty;
}

#endif  // TAVI_FAULTS

}  // namespace
}  // namespace tavi_e2e
