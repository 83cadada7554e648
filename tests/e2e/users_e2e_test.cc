// Several users on one machine: a copy gives nobody more than the source gave, the
// temporary copy is closed to others while its bytes go in, and another user's moves
// in a shared folder never reach a file the runner did not name. The users are made
// for each test (root only; the unprivileged run skips these cases).
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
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

// The kernel's form of an access control list: user::rw-, user:NAMED:rw-, group::---,
// mask::rw-, other::--- (mode 0660 to ls, where the group bits show the mask).
std::string acl_with_named_user(uid_t named) {
    std::string v;
    auto put16 = [&](unsigned x) {
        v += static_cast<char>(x & 0xff);
        v += static_cast<char>(x >> 8);
    };
    auto put32 = [&](unsigned x) {
        put16(x & 0xffff);
        put16(x >> 16);
    };
    put32(2);
    const unsigned kNone = 0xffffffffu;
    const unsigned entries[][3] = {
        {0x01, 6, kNone}, {0x02, 6, named}, {0x04, 0, kNone}, {0x10, 6, kNone}, {0x20, 0, kNone}};
    for (const auto& e : entries) {
        put16(e[0]);
        put16(e[1]);
        put32(e[2]);
    }
    return v;
}

std::optional<std::string> xattr_of(const std::string& path, const char* name) {
    char buf[4096];
    ssize_t n = lgetxattr(path.c_str(), name, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// A file shared with one named user but not with its group: the move across
// filesystems keeps the list and every user attribute, so the group still cannot
// read it and the named user still can.
class AclCopy : public SharedMachine {
protected:
    void SetUp() override {
        SharedMachine::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        source = c + "/S.TXT";
        ASSERT_TRUE(write_file(source, "secret\n"));
        ASSERT_EQ(lchown(source.c_str(), 0, b().gid), 0);
        ASSERT_EQ(chmod(source.c_str(), 0600), 0);
        acl = acl_with_named_user(a().uid);
        if (lsetxattr(source.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            TAVI_SKIP_REAL() << "the filesystem of /tmp keeps no access control lists "
                                "(mount it with the acl option)";
    }
    bool readable_by(const TestUser& u, const std::string& path) {
        return as_user(u, [&] { return open(path.c_str(), O_RDONLY) >= 0; });
    }
    std::string source;
    std::string acl;
};

TEST_F(AclCopy, AMoveAcrossFilesystemsKeepsTheListAndUserAttributes) {
    ASSERT_EQ(lsetxattr(source.c_str(), "user.note", "keep", 4, 0), 0);
    ASSERT_TRUE(readable_by(a(), source) && !readable_by(b(), source));
    RunResult r = run({"C:\\S.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_TRUE(r.err.empty()) << describe(r);
    const std::string copy = d + "/S.TXT";
    ASSERT_EQ(read_file(copy), "secret\n") << describe(r);
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(xattr_of(copy, "system.posix_acl_access"), acl);
    EXPECT_EQ(xattr_of(copy, "user.note"), std::optional<std::string>("keep"));
    EXPECT_EQ(file_info(copy).mode & 07777, 0660u);
    EXPECT_TRUE(readable_by(a(), copy)) << "the named user lost the access the list gave";
    EXPECT_FALSE(readable_by(b(), copy)) << "the group reads what the list kept from it";
}

#ifdef TAVI_FAULTS
// A destination that refuses the list: one line says so, the source stays, and the
// copy's group bits are the list's group entry (none), not its mask.
TEST_F(AclCopy, ADestinationThatRefusesTheListNeverGivesTheMaskToTheGroup) {
    RunOptions o = options({"C:\\S.TXT", "D:\\"});
    o.env.push_back("TAVI_FAULT=fsetxattr:1:ENOTSUP:once");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_NE(r.err.find("system.posix_acl_access"), std::string::npos) << describe(r);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << describe(r);
    EXPECT_EQ(read_file(source), "secret\n");
    const std::string copy = d + "/S.TXT";
    if (exists(copy)) {
        EXPECT_EQ(file_info(copy).mode & 07777, 0600u);
        EXPECT_FALSE(readable_by(b(), copy));
    }
}
#endif

// While a question waits, another user swaps the source's directory for a link to the
// runner's private folder. The word and mode are cleared on the file that was checked
// and moved, never on the private file the link leads to.
TEST_F(SharedMachine, AWordIsClearedOnlyOnTheFileThatWasChecked) {
    ASSERT_EQ(chmod(c.c_str(), 0777), 0);
    const std::string priv = c + "/PRIV";
    ASSERT_TRUE(make_dir(priv) && give(priv, a()));
    ASSERT_EQ(chmod(priv.c_str(), 0700), 0);
    ASSERT_TRUE(write_file(priv + "/A.TXT", "private\n") && give(priv + "/A.TXT", a()));
    ASSERT_TRUE(set_dosattrib(priv + "/A.TXT", "0x21") && set_mode(priv + "/A.TXT", 0444));
    const std::string in = c + "/IN";
    ASSERT_TRUE(make_dir(in) && give(in, b()));
    ASSERT_EQ(chmod(in.c_str(), 0777), 0);
    ASSERT_TRUE(write_file(in + "/A.TXT", "shared\n") && give(in + "/A.TXT", a()));
    ASSERT_TRUE(set_dosattrib(in + "/A.TXT", "0x21") && set_mode(in + "/A.TXT", 0444));
    ASSERT_TRUE(give(d, a()));
    drives = "C=" + c + ";E=" + d;
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options_as(a(), {"-i1", "-v2", "C:\\IN\\A.TXT", "E:\\"})));
    ASSERT_TRUE(pty_wait_for(&p, "move? (Yes/No)")) << p.err;
    const std::string old = c + "/IN.OLD";
    EXPECT_TRUE(as_user(b(), [&] {
        return rename(in.c_str(), old.c_str()) == 0 && symlink(priv.c_str(), in.c_str()) == 0;
    }));
    pty_send(&p, "y");
    RunResult r = pty_finish(&p);
    pty_close(&p);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(file_info(priv + "/A.TXT").mode & 07777, 0444u) << describe(r);
    EXPECT_EQ(get_dosattrib(priv + "/A.TXT"), std::optional<std::string>("0x21"));
    EXPECT_EQ(read_file(priv + "/A.TXT"), "private\n");
    // The directory held since the listing is followed to its new name.
    EXPECT_EQ(read_file(d + "/A.TXT"), "shared\n") << describe(r);
    EXPECT_NE(file_info(d + "/A.TXT").mode & 0200, 0u) << "the moved file stayed read-only";
    EXPECT_EQ(dosattrib_value(d + "/A.TXT", 0x20), 0x20u);
    EXPECT_FALSE(exists(old + "/A.TXT"));
}

// With -f, an ordinary user meets another user's read-only file in a shared folder:
// its read-only cannot be cleared, so it is passed over with a line that says why,
// neither moved read-only nor copied and left in two places.
TEST_F(SharedMachine, AnotherUsersReadOnlyFileIsPassedOverWithAWord) {
    const std::string drop = c + "/DROP";
    ASSERT_TRUE(make_dir(drop));
    ASSERT_EQ(chmod(drop.c_str(), 0777), 0);
    ASSERT_TRUE(make_dir(c + "/OUT") && give(c + "/OUT", a()));
    ASSERT_TRUE(make_dir(d + "/A") && give(d + "/A", a()));
    const std::string foreign = drop + "/THEIRS.TXT";
    ASSERT_TRUE(write_file(foreign, "theirs\n") && give(foreign, b()));
    ASSERT_TRUE(set_mode(foreign, 0444));
    for (const char* dest : {"C:\\OUT\\", "D:\\A\\"}) {
        RunResult r = run_as(a(), {"-f", "C:\\DROP\\THEIRS.TXT", dest});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_NE(r.err.find("C:\\DROP\\THEIRS.TXT"), std::string::npos) << dest << describe(r);
        EXPECT_NE(r.err.find(strerror(EPERM)), std::string::npos) << dest << describe(r);
        EXPECT_EQ(read_file(foreign), "theirs\n") << dest;
        EXPECT_EQ(file_info(foreign).mode & 07777, 0444u);
    }
    EXPECT_TRUE(list_dir(c + "/OUT").empty());
    EXPECT_TRUE(list_dir(d + "/A").empty());
}

// An append gives the destination the source's time and word, never the source's
// owner or mode: root appending one user's log to another's leaves the other's log
// theirs, closed to the first.
TEST_F(SharedMachine, AnAppendKeepsTheDestinationsOwnerAndMode) {
    const std::string all = c + "/ALL.LOG";
    ASSERT_TRUE(write_file(all, "HEAD\n") && give(all, a()) && set_mode(all, 0600));
    const std::string today = d + "/TODAY.LOG";
    ASSERT_TRUE(write_file(today, "today\n") && give(today, b()) && set_mode(today, 0644));
    ASSERT_TRUE(set_mtime(today, 1600000000, 0));
    RunResult r = run({"-a", "D:\\TODAY.LOG", "C:\\ALL.LOG"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(all), "HEAD\ntoday\n") << describe(r);
    struct stat st {};
    ASSERT_EQ(lstat(all.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, a().uid);
    EXPECT_EQ(st.st_gid, a().gid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_FALSE(as_user(b(), [&] { return open(all.c_str(), O_RDONLY) >= 0; }));
}

}  // namespace
}  // namespace tavi_e2e
