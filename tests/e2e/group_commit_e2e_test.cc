// Copies committed as a group, seen from outside: a later file's rules get the
// answers a run committing each copy at once would give, a copy that fails in the
// group's commit is named and counted, and a signal while copies wait leaves every
// source whole and no temporary entry.
#include <signal.h>
#include <sys/stat.h>

#include "harness.h"

namespace tavi_e2e {
namespace {

using GroupCommit = TwoDrives;

// Two sources of one name, from two directories, into D:\: the second meets the name
// the first one's waiting copy will take.
struct SameNameCase {
    const char* name;
    std::vector<std::string> switches;
    bool old_destination;                  // D:\A.TXT exists before the run
    std::vector<std::string> names_after;  // what D:\ holds after the run
    bool second_stays;
};

class SameName : public GroupCommit, public ::testing::WithParamInterface<SameNameCase> {};

TEST_P(SameName, ALaterFileFindsTheNameAWaitingCopyWillTakeTaken) {
    const SameNameCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/X") && make_dir(c + "/Y"));
    ASSERT_TRUE(write_file(c + "/X/A.TXT", "first\n") && write_file(c + "/Y/A.TXT", "second\n"));
    // The second is older: the update rule passes it over once the first is there.
    ASSERT_TRUE(set_mtime(c + "/X/A.TXT", 1600000000, 0) &&
                set_mtime(c + "/Y/A.TXT", 1500000000, 0));
    if (k.old_destination) {
        ASSERT_TRUE(write_file(d + "/A.TXT", "old\n") && set_mtime(d + "/A.TXT", 1000000000, 0));
    }
    std::vector<std::string> args = k.switches;
    args.insert(args.end(), {"C:\\X\\A.TXT", "C:\\Y\\A.TXT", "D:\\"});
    RunResult r = run(args);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "") << describe(r);
    EXPECT_EQ(list_dir(d), k.names_after);
    EXPECT_FALSE(exists(c + "/X/A.TXT"));
    EXPECT_EQ(exists(c + "/Y/A.TXT"), k.second_stays);
    EXPECT_TRUE(temporary_entries(d).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SameName,
    ::testing::Values(
        // -u: the second is older than the first's copy, so it is passed over.
        SameNameCase{"UpdateRule", {"-u"}, false, {"A.TXT"}, true},
        // -r2: each gets a numbered name of its own, the second the next one.
        SameNameCase{"NumberedNames", {"-r2"}, true, {"A.TXT", "A0.TXT", "A1.TXT"}, false}),
    [](const ::testing::TestParamInfo<SameNameCase>& info) { return info.param.name; });

#ifdef TAVI_FAULTS
// A copy whose data cannot be synced in the group's commit is named, its source stays,
// the others of the group go through, and --strict counts it.
TEST_F(GroupCommit, ACopyThatFailsInTheCommitIsNamedAndCounted) {
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        ASSERT_TRUE(write_file(c + "/" + name, std::string(name) + " bytes\n"));
    RunOptions o = options({"--strict", "-v2", "*.TXT", "D:\\"});
    o.env.push_back("TAVI_FAULT=fdatasync:2:EIO:once");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 3);
    EXPECT_EQ(r.out, crlf("C:\\A.TXT ---> D:\\A.TXT\nC:\\B.TXT ---> D:\\B.TXT\n"
                          "C:\\C.TXT ---> D:\\C.TXT\n"));
    EXPECT_EQ(r.err, crlf("Can't copy C:\\B.TXT to D:\\B.TXT: Input/output error\n"));
    EXPECT_EQ(read_file(c + "/B.TXT"), "B.TXT bytes\n");
    EXPECT_EQ(list_dir(c), std::vector<std::string>{"B.TXT"});
    EXPECT_EQ(list_dir(d), (std::vector<std::string>{"A.TXT", "C.TXT"}));
    EXPECT_EQ(read_file(d + "/C.TXT"), "C.TXT bytes\n");
}

// A signal while copies wait (here during the commit's first data sync) removes every
// waiting copy's temporary entry and leaves every source whole; on a terminal the line
// the signal writes counts the waiting files as not handled.
TEST_F(GroupCommit, ASignalWhileCopiesWaitLeavesEverySourceWhole) {
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        ASSERT_TRUE(write_file(c + "/" + name, std::string(name) + " bytes\n"));
    const std::string report = t("fault-report");
    RunOptions o = options({"*.TXT", "D:\\"});
    o.env.push_back("TAVI_FAULT_HOOK=fdatasync:1:pause:5000");
    o.env.push_back("TAVI_FAULT_REPORT=" + report);
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, o, {}, true));
    ASSERT_TRUE(wait_for_text(report, "hook fdatasync 1 pause"));
    kill(p.pid, SIGTERM);
    RunResult r = pty_finish(&p);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_NE(p.tty.find("tavi: interrupted; the run stopped there: 3 of 3 listed files were "
                         "not handled, from C:\\A.TXT on."),
              std::string::npos)
        << p.tty;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        EXPECT_EQ(read_file(c + "/" + name), std::string(name) + " bytes\n");
    EXPECT_TRUE(list_dir(d).empty());
    EXPECT_TRUE(temporary_entries(d).empty());
}
#endif

}  // namespace
}  // namespace tavi_e2e
