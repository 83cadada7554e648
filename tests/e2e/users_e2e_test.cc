// Several users on one machine: a copy gives nobody more than the source gave, the
// temporary copy is closed to others while its bytes go in, and another user's moves
// in a shared folder never reach a file the runner did not name. The users are made
// for each test (root only; the unprivileged run skips these cases).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace tavi_e2e {
namespace {

using SharedMachine = Users;

// A private folder of one user: the other user's tavi reaches nothing in it, on one
// drive or across, and the file stays whole where it was.
TEST_F(SharedMachine, AnotherUsersPrivateFolderStaysOutOfReach) {
    const std::string priv = c + "/PRIV";
    ASSERT_TRUE(make_dir(priv) && write_file(priv + "/A.TXT", "private\n"));
    ASSERT_TRUE(give(priv, a()) && give(priv + "/A.TXT", a()));
    ASSERT_EQ(chmod(priv.c_str(), 0700), 0);
    ASSERT_TRUE(make_dir(d + "/B") && give(d + "/B", b()));
    for (const char* dest : {"C:\\", "D:\\B\\"}) {
        RunResult r = run_as(b(), {"C:\\PRIV\\A.TXT", dest});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(read_file(priv + "/A.TXT"), "private\n") << dest << describe(r);
    }
    EXPECT_FALSE(exists(c + "/A.TXT"));
    EXPECT_TRUE(list_dir(d + "/B").empty());
}

// Another user's set-user-id program in a drop folder, moved across filesystems by
// an ordinary user: the copy cannot keep its owner or group, so it loses its set-id
// bits and never runs as the mover. As root the owner is kept and so are the bits.
struct SetIdCase {
    const char* name;
    bool owner_b;      // the file belongs to b, else to a
    unsigned mode;     // the source's mode
    unsigned as_user;  // the copy's mode when a moves it
};

constexpr SetIdCase kSetIdCases[] = {
    {"AnotherUsersSetUid", true, 06755, 0755},
    {"OwnFileWithAForeignSetGidGroup", false, 02755, 0755},
    {"OwnFileWithAForeignGroup", false, 0750, 0750},
};

TEST_F(SharedMachine, ACopyThatCannotKeepItsOwnerLosesItsSetIdBits) {
    const std::string drop = c + "/DROP";
    ASSERT_TRUE(make_dir(drop));
    ASSERT_EQ(chmod(drop.c_str(), 0777), 0);
    ASSERT_TRUE(make_dir(d + "/A") && give(d + "/A", a()));
    for (const SetIdCase& k : kSetIdCases) {
        SCOPED_TRACE(k.name);
        const std::string tool = drop + "/TOOL.EXE";
        ASSERT_TRUE(write_file(tool, "#!/bin/sh\nid\n"));
        ASSERT_EQ(lchown(tool.c_str(), k.owner_b ? b().uid : a().uid, b().gid), 0);
        ASSERT_EQ(chmod(tool.c_str(), k.mode), 0);
        RunResult r = run_as(a(), {"C:\\DROP\\TOOL.EXE", "D:\\A\\"});
        EXPECT_EXIT_STATUS(r, 0);
        struct stat st {};
        ASSERT_EQ(lstat((d + "/A/TOOL.EXE").c_str(), &st), 0) << describe(r);
        EXPECT_EQ(st.st_mode & 07777, k.as_user) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, a().uid);
        ASSERT_EQ(unlink((d + "/A/TOOL.EXE").c_str()), 0);
    }
    // Root keeps the owner and group, so the bits stay.
    const std::string tool = drop + "/TOOL.EXE";
    ASSERT_TRUE(write_file(tool, "#!/bin/sh\nid\n"));
    ASSERT_EQ(lchown(tool.c_str(), b().uid, b().gid), 0);
    ASSERT_EQ(chmod(tool.c_str(), 06755), 0);
    RunResult r = run({"C:\\DROP\\TOOL.EXE", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    struct stat st {};
    ASSERT_EQ(lstat((d + "/TOOL.EXE").c_str(), &st), 0) << describe(r);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
    EXPECT_EQ(st.st_uid, b().uid);
    EXPECT_EQ(st.st_gid, b().gid);
}

#ifdef TAVI_FAULTS
// While a private file's bytes go into the temporary copy, no other user can open it:
// it is made with no access for group and others and gets the source's mode only
// once every byte is in.
TEST_F(SharedMachine, TheTemporaryCopyIsClosedToOthersWhileItsBytesGoIn) {
    const std::string in = c + "/IN";
    ASSERT_TRUE(make_dir(in) && give(in, a()));
    ASSERT_TRUE(make_dir(d + "/A") && give(d + "/A", a()));
    const std::string secret = std::string(1 << 20, 'x') + "TOPSECRET\n";
    const std::string source = d + "/A/BIG.DAT";
    ASSERT_TRUE(write_file(source, secret) && give(source, a()));
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    const std::string report = t("hook-report");
    RunOptions o = options_as(a(), {"D:\\A\\BIG.DAT", "C:\\IN\\"});
    o.env.push_back("TAVI_FAULT_HOOK=copy_file_range:1:pause:1500;sendfile:1:pause:1500");
    o.env.push_back("TAVI_FAULT_REPORT=" + report);
    ASSERT_EQ(chmod(tmp.c_str(), 0777), 0);  // the report is written as a
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, o));
    ASSERT_TRUE(wait_for_text(report, "hook"));
    std::vector<std::string> temps = temporary_entries(in);
    ASSERT_EQ(temps.size(), 1u);
    FileInfo during = file_info(temps[0]);
    EXPECT_EQ(during.mode & 077, 0u) << std::oct << during.mode;
    const std::string temp = temps[0];
    EXPECT_FALSE(as_user(b(), [&] { return open(temp.c_str(), O_RDONLY) >= 0; }))
        << "another user opened the temporary copy";
    RunResult r = pty_finish(&p);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(file_info(in + "/BIG.DAT").mode & 07777, 0640u);
    EXPECT_TRUE(read_file(in + "/BIG.DAT") == secret);
}
#endif

}  // namespace
}  // namespace tavi_e2e
