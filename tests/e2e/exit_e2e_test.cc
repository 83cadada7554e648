// The end of a run: whatever the run leaves to end after it (the child that lets its
// directory watches go) is gone soon after, holds none of the caller's descriptors,
// and does so under injected faults too.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "harness.h"
#include "rows.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

using RunEnd = TwoDrives;

// The processes of process group group still alive (its leader's exit included).
std::vector<int> members_of(int group) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* e = readdir(proc)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The fields after the command's closing parenthesis: state, ppid, pgrp.
        std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == group && state != 'Z') found.push_back(pid);
    }
    closedir(proc);
    return found;
}

bool group_gone_within(int group, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!members_of(group).empty()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct EndRow {
    const char* name;
    const char* fault;  // TAVI_FAULT, or "" for none
};

std::ostream& operator<<(std::ostream& os, const EndRow& row) {
    return os << row.name;
}

class RunEndRows : public RunEnd, public ::testing::WithParamInterface<EndRow> {};

// A run that watched directories ends with nothing of it left a second later, and a
// persistent fault in its last calls changes nothing of that.
TEST_P(RunEndRows, NothingOfTheRunOutlivesItForLong) {
    if (wine_mode()) GTEST_SKIP() << "the Linux host's own clean-up";
    const EndRow& row = GetParam();
#ifndef TAVI_FAULTS
    if (row.fault[0] != '\0') GTEST_SKIP() << "built without TAVI_FAULTS";
#endif
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/OUT"));
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        ASSERT_TRUE(write_file(c + "/IN/" + name, "x\n"));
    if (row.fault[0] != '\0') extra_env.push_back(std::string("TAVI_FAULT=") + row.fault);
    RunResult r = run({"C:\\IN\\*.*", "C:\\OUT\\"});
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out) << describe(r);
    EXPECT_TRUE(group_gone_within(r.pid, 1000)) << "left running: " << members_of(r.pid).size();
}

INSTANTIATE_TEST_SUITE_P(Ends, RunEndRows,
                         ::testing::Values(EndRow{"Plain", ""},
                                           EndRow{"EveryLaterReadFails", "read:3:EIO:persist"},
                                           EndRow{"EveryLaterCloseFails", "close:2:EIO:persist"}),
                         [](const ::testing::TestParamInfo<EndRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavi_e2e
