// Keys typed on the terminal while a long copy is under way: Ctrl-C ends the run with
// status 1, the copy's temporary entry gone, an append cut back and nothing moved
// after the key; a key typed during the copy never answers the question that comes
// after it. The same cases run against tavi.exe on Wine's console of the terminal.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

TAVI_PRINT_ROWS_BY(name)

// A source long enough to copy for half a second or more, sparse so that it costs no
// disk. Its copy lands on tmpfs, in memory, beside the same copy of the other cases run
// at once; and on a busy machine it may take a minute, so the waits for the run are long.
constexpr long long kBigSize = 512LL * 1024 * 1024;
constexpr int kRunWaitMs = 240000;

bool make_big(const std::string& path) {
    return write_file(path, "head of a big file\n") && ::truncate(path.c_str(), kBigSize) == 0;
}

// Waits until the copy into dir is under way: a temporary entry holding bytes, or the
// file appended to grown past its old length.
bool copy_under_way(const PtyRun& run, const std::string& dir, const std::string& appended,
                    long long old_length) {
    for (int i = 0; i < 20000; ++i) {
        if (appended.empty()) {
            for (const std::string& temp : temporary_entries(dir)) {
                if (file_info(temp).size > 0) return true;
            }
        } else if (file_info(appended).size > old_length) {
            return true;
        }
        if (kill(run.pid, 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct CtrlCCase {
    const char* name;
    std::vector<std::string> args;
    const char* dest_before;  // D:\BIG.DAT before the run, or nullptr
    const char* appended;     // the destination appended to (on D:), or nullptr
};

void PrintTo(const CtrlCCase& k, std::ostream* os) {
    *os << k.name;
}

class CtrlC : public TwoDrives, public ::testing::WithParamInterface<CtrlCCase> {};

TEST_P(CtrlC, DuringACopyEndsTheRunAndMovesNothingAfterTheKey) {
    const CtrlCCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/IN") && make_big(c + "/IN/BIG.DAT"));
    for (const char* n : {"Z1.TXT", "Z2.TXT"})
        ASSERT_TRUE(write_file(c + "/IN/" + n, std::string("later ") + n));
    if (k.dest_before != nullptr) {
        ASSERT_TRUE(write_file(d + "/BIG.DAT", k.dest_before));
    }
    const std::string log = k.appended != nullptr ? d + "/" + k.appended : "";
    if (!log.empty()) {
        ASSERT_TRUE(write_file(log, "8 bytes\n"));
    }
    PtyRun run;
    ASSERT_TRUE(pty_start(&run, options(k.args)));
    bool under_way = copy_under_way(run, d, log, 8);
    if (under_way) pty_send(&run, "\x03");
    RunResult r = pty_finish(&run, kRunWaitMs);
    pty_close(&run);
    ASSERT_TRUE(under_way) << "the copy never showed\n" << describe(r);
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(file_info(c + "/IN/BIG.DAT").size, kBigSize) << "the source must stay whole";
    EXPECT_TRUE(temporary_entries(d).empty()) << "the temporary entry stayed\n" << describe(r);
    if (!log.empty()) {
        EXPECT_EQ(file_info(log).size, 8) << "the append is not cut back\n" << describe(r);
    } else if (k.dest_before != nullptr) {
        EXPECT_EQ(read_file(d + "/BIG.DAT"), k.dest_before);
    } else {
        EXPECT_FALSE(exists(d + "/BIG.DAT")) << describe(r);
    }
    for (const char* n : {"Z1.TXT", "Z2.TXT"}) {
        EXPECT_EQ(read_file(c + "/IN/" + n), std::string("later ") + n) << describe(r);
        EXPECT_FALSE(exists(d + "/" + n)) << n << " was moved after the key\n" << describe(r);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Copies, CtrlC,
    ::testing::Values(CtrlCCase{"NewFile", {"C:\\IN\\BIG.DAT", "D:\\"}, nullptr, nullptr},
                      CtrlCCase{"Replacing", {"-f", "C:\\IN\\BIG.DAT", "D:\\"}, "old\n", nullptr},
                      CtrlCCase{
                          "Append", {"-a", "C:\\IN\\BIG.DAT", "D:\\ALL.LOG"}, nullptr, "ALL.LOG"},
                      CtrlCCase{"SeveralFiles", {"-v2", "C:\\IN\\*.*", "D:\\"}, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

using TypeAhead = TwoDrives;

// "o" typed while A.DAT is copied is type-ahead for B.TXT's question: dropped, so the
// question waits for its own key.
TEST_F(TypeAhead, AKeyTypedDuringACopyAnswersNoQuestion) {
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(d + "/OUT"));
    ASSERT_TRUE(make_big(c + "/IN/A.DAT"));
    ASSERT_TRUE(write_file(c + "/IN/B.TXT", "new") && write_file(d + "/OUT/B.TXT", "old"));
    PtyRun run;
    ASSERT_TRUE(pty_start(&run, options({"-i", "C:\\IN\\*.*", "D:\\OUT\\"})));
    bool under_way = copy_under_way(run, d + "/OUT", "", 0);
    if (under_way) pty_send(&run, "o");
    bool asked = under_way && pty_wait_for(&run, "(Overwrite/Skip) ? ", kRunWaitMs);
    if (asked) pty_send(&run, "s");
    RunResult r = pty_finish(&run, kRunWaitMs);
    pty_close(&run);
    ASSERT_TRUE(under_way) << "the copy never showed\n" << describe(r);
    ASSERT_TRUE(asked) << describe(r);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "D:\\OUT\\B.TXT is exist. (Overwrite/Skip) ? S\r\n");
    EXPECT_EQ(read_file(d + "/OUT/B.TXT"), "old");
    EXPECT_EQ(read_file(c + "/IN/B.TXT"), "new");
    EXPECT_EQ(file_info(d + "/OUT/A.DAT").size, kBigSize);
}

}  // namespace
}  // namespace tavi_e2e
