// Attribute words where real systems keep them: a share served by a real smbd
// (which keeps its record in user.DOSATTRIB) and an NTFS image mounted by ntfs-3g
// (which shows the file's own NTFS attributes). Each test starts its own server or
// mount under its scratch directory and stops it afterwards: smbd by its process id,
// the FUSE mount by unmounting it. A machine that cannot do either skips the test
// with one line saying why.
//
//   1. outside programs
//   2. the Samba share
//   3. the ntfs-3g mount
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "harness.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

// ---- 1. outside programs ----------------------------------------------------

bool executable(const char* path) {
    return access(path, X_OK) == 0;
}

// Runs argv to its end; its exit status (-1 when it did not start or was killed)
// and, in *out, what it wrote on standard output and standard error.
int run_program(const std::vector<std::string>& argv, std::string* out) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    out->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
        out->append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

bool port_answers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// ---- 2. the Samba share -----------------------------------------------------

// Drive C: is the share's folder (on /tmp), drive D: is on /dev/shm.
class SambaShare : public TwoDrives {
protected:
    void SetUp() override {
        TwoDrives::SetUp();
        if (HasFatalFailure()) return;
        if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot << " (smbd serves the share as root)";
        if (!executable("/usr/sbin/smbd") || !executable("/usr/bin/smbclient"))
            TAVI_SKIP_REAL() << "Samba is not installed (apt-get install -y samba smbclient)";
        start_server();
    }

    void TearDown() override {
        if (server_ > 0) {
            kill(-server_, SIGTERM);  // the server and the children it forked
            int wstatus = 0;
            for (int i = 0; i < 100 && waitpid(server_, &wstatus, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waitpid(server_, &wstatus, WNOHANG) == 0) {
                kill(-server_, SIGKILL);
                waitpid(server_, &wstatus, 0);
            }
        }
        if (feed_ >= 0) close(feed_);
        TwoDrives::TearDown();
    }

    void start_server() {
        const std::string state = t("samba");
        for (const char* dir : {"run", "lock", "state", "cache", "private", "ncalrpc"})
            ASSERT_TRUE(make_dir(state + "/" + dir));
        port_ = free_port();
        ASSERT_GT(port_, 0);
        conf_ = state + "/smb.conf";
        const std::string text =
            "[global]\n"
            "server role = standalone server\n"
            "interfaces = 127.0.0.1\n"
            "bind interfaces only = yes\n"
            "smb ports = " +
            std::to_string(port_) +
            "\n"
            "disable netbios = yes\n"
            "pid directory = " +
            state + "/run\nlock directory = " + state + "/lock\nstate directory = " + state +
            "/state\ncache directory = " + state + "/cache\nprivate dir = " + state +
            "/private\nbinddns dir = " + state + "/private\nncalrpc dir = " + state +
            "/ncalrpc\nlog file = " + state + "/log.smbd\npassdb backend = tdbsam:" + state +
            "/private/passdb.tdb\n"
            "map to guest = Bad User\n"
            "store dos attributes = yes\n"
            "load printers = no\nprintcap name = /dev/null\ndisable spoolss = yes\n"
            "[share]\n"
            "path = " +
            c +
            "\n"
            "read only = no\nguest ok = yes\nforce user = root\n";
        ASSERT_TRUE(write_file(conf_, text));
        // smbd in the foreground ends when its standard input does, and then signals its
        // whole process group: it gets a group of its own and a pipe held by this test.
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        server_ = fork();
        if (server_ == 0) {
            setsid();
            int log = open((state + "/smbd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(feed[0], 0);
            dup2(log, 1);
            dup2(log, 2);
            close(feed[1]);
            execl("/usr/sbin/smbd", "smbd", "--foreground", "--no-process-group",
                  ("--configfile=" + conf_).c_str(), "--debug-stdout", nullptr);
            _exit(127);
        }
        close(feed[0]);
        feed_ = feed[1];
        ASSERT_GT(server_, 0);
        for (int i = 0; i < 200; ++i) {
            if (port_answers(port_)) return;
            int wstatus = 0;
            if (waitpid(server_, &wstatus, WNOHANG) == server_) {
                server_ = -1;
                TAVI_SKIP_REAL() << "smbd cannot serve on 127.0.0.1:" << port_ << ": "
                                 << read_file(state + "/smbd.out");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        TAVI_SKIP_REAL() << "smbd did not answer on 127.0.0.1:" << port_;
    }

    // smbclient's output for commands on the share.
    std::string smb(const std::string& commands) {
        std::string out;
        int rc = run_program({"smbclient", "-N", "//127.0.0.1/share", "-p", std::to_string(port_),
                              "--configfile=" + conf_, "-c", commands},
                             &out);
        EXPECT_EQ(rc, 0) << commands << "\n" << out;
        return out;
    }

    // The attribute word Samba reports for a file on the share; -1 when it says none.
    long samba_word(const std::string& name) {
        std::smatch m;
        std::string out = smb("allinfo " + name);
        static const std::regex word(R"(attributes: [A-Z]* \(([0-9a-f]+)\))");
        return std::regex_search(out, m, word) ? std::stol(m[1], nullptr, 16) : -1;
    }

    std::string samba_creation_time(const std::string& name) {
        std::smatch m;
        std::string out = smb("allinfo " + name);
        static const std::regex created(R"(create_time:\s+([^\n]+))");
        return std::regex_search(out, m, created) ? m[1].str() : "";
    }

    pid_t server_ = -1;
    int feed_ = -1;  // smbd's standard input
    int port_ = -1;
    std::string conf_;
};

TEST_F(SambaShare, HiddenAndSystemFilesAreLeftOutOfStarDotStar) {
    for (const char* name : {"PLAIN.TXT", "HID.TXT", "SYS.TXT"})
        ASSERT_TRUE(write_file(c + "/" + name, name));
    smb("setmode HID.TXT +h; setmode SYS.TXT +s");
    RunResult r = run({"-v", "C:\\*.*", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("C:\\PLAIN.TXT\n"));
    EXPECT_EQ(list_dir(d), std::vector<std::string>{"PLAIN.TXT"});
    EXPECT_EQ(list_dir(c), (std::vector<std::string>{"HID.TXT", "SYS.TXT"}));
    EXPECT_EQ(samba_word("HID.TXT") & 0x06, 0x02);
    EXPECT_EQ(samba_word("SYS.TXT") & 0x06, 0x04);
}

// Samba marks read-only in its record alone; the permission bits stay writable.
TAVI_PRINT_ROWS_BY(name)

struct ReadOnlyCase {
    const char* name;
    bool destination;  // the read-only file is the destination (else the source)
    const char* key;
    bool moved;
};

void PrintTo(const ReadOnlyCase& k, std::ostream* os) {
    *os << k.name;
}

class SambaReadOnly : public SambaShare, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(SambaReadOnly, IsAskedAbout) {
    const ReadOnlyCase& k = GetParam();
    ASSERT_TRUE(write_file(c + "/RO.TXT", "share"));
    smb("setmode RO.TXT +r");
    const long marked = samba_word("RO.TXT");
    ASSERT_EQ(marked & 0x01, 0x01);
    std::vector<std::string> args = {"D:\\RO.TXT", "C:\\"};
    std::string prompt = "C:\\RO.TXT is Read Only. (Overwrite/Skip) ? ";
    if (k.destination) {
        ASSERT_TRUE(write_file(d + "/RO.TXT", "drive d"));
    } else {
        args = {"C:\\RO.TXT", "D:\\"};
        prompt = "C:\\RO.TXT is Read Only. move? (Yes/No) ";
    }
    PtyRun p;
    ASSERT_TRUE(pty_start(&p, options(args)));
    bool prompted = pty_wait_for(&p, prompt);
    if (prompted) pty_send(&p, k.key);
    RunResult r = pty_finish(&p);
    pty_close(&p);
    ASSERT_TRUE(prompted) << "no prompt \"" << prompt << "\"\n" << describe(r);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, prompt + std::string(k.key) + "\r\n");
    if (k.destination) {
        EXPECT_EQ(read_file(c + "/RO.TXT"), k.moved ? "drive d" : "share");
        EXPECT_EQ(exists(d + "/RO.TXT"), !k.moved);
        EXPECT_EQ(samba_word("RO.TXT"), k.moved ? 0x20 : marked);
    } else {
        EXPECT_EQ(exists(c + "/RO.TXT"), !k.moved);
        EXPECT_EQ(exists(d + "/RO.TXT"), k.moved);
        if (!k.moved) {
            EXPECT_EQ(samba_word("RO.TXT"), marked);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Q3AndQ7, SambaReadOnly,
                         ::testing::Values(ReadOnlyCase{"DestinationSkipped", true, "S", false},
                                           ReadOnlyCase{"DestinationOverwritten", true, "O", true},
                                           ReadOnlyCase{"SourceKept", false, "N", false},
                                           ReadOnlyCase{"SourceMoved", false, "Y", true}));

// Off the share the copy carries Samba's record itself (its creation time and every
// other field kept, the word in it); onto the share it carries the word explicitly,
// so that Samba reports what tavi does (a file with no attribute is "normal" to
// Samba, not archive).
TEST_F(SambaShare, CopiesCarryTheSourcesWordBothWays) {
    ASSERT_TRUE(write_file(c + "/ARC.TXT", "a"));
    ASSERT_TRUE(write_file(c + "/NOARC.TXT", "n"));
    // Samba leaves a file it never marked "normal": archive goes on, then off again.
    smb("setmode ARC.TXT +a; setmode NOARC.TXT +a; setmode NOARC.TXT -a");
    const std::optional<std::string> arc = get_dosattrib(c + "/ARC.TXT");
    const std::optional<std::string> noarc = get_dosattrib(c + "/NOARC.TXT");
    ASSERT_TRUE(arc && noarc && arc->compare(0, 2, "0x") != 0) << "Samba wrote no record";
    RunResult r = run({"C:\\*.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(get_dosattrib(d + "/ARC.TXT"), arc);
    EXPECT_EQ(get_dosattrib(d + "/NOARC.TXT"), noarc);
    EXPECT_EQ(list_dir(c), std::vector<std::string>{});

    ASSERT_TRUE(write_file(d + "/NEW.TXT", "new"));  // no attribute: archive to tavi
    r = run({"D:\\*.TXT", "C:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(samba_word("NEW.TXT"), 0x20);
    EXPECT_EQ(samba_word("ARC.TXT"), 0x20);
    EXPECT_EQ(samba_word("NOARC.TXT") & 0x27, 0x00);
}

TEST_F(SambaShare, AnAppendOntoAHiddenSystemFileKeepsItsCreationTime) {
    ASSERT_TRUE(write_file(c + "/LOG.TXT", "old\r\n"));
    smb("setmode LOG.TXT +hs; utimes LOG.TXT 20:01:02-03:04:05 -1 -1 -1");
    const std::string created = samba_creation_time("LOG.TXT");
    ASSERT_NE(created.find("2020"), std::string::npos) << created;
    ASSERT_EQ(samba_word("LOG.TXT") & 0x06, 0x06);
    ASSERT_TRUE(write_file(d + "/NEW.LOG", "new\r\n"));

    RunResult r = run({"-a", "D:\\NEW.LOG", "C:\\LOG.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/LOG.TXT"), "old\r\nnew\r\n");
    EXPECT_FALSE(exists(d + "/NEW.LOG"));
    EXPECT_EQ(samba_word("LOG.TXT"), 0x20);
    EXPECT_EQ(samba_creation_time("LOG.TXT"), created);
}

// ---- 3. the ntfs-3g mount ---------------------------------------------------

constexpr const char* kNtfsAttrib = "system.ntfs_attrib_be";

// Drive N: is a fresh NTFS image mounted by ntfs-3g; C: and D: as usual.
class NtfsMount : public TwoDrives {
protected:
    void SetUp() override {
        TwoDrives::SetUp();
        if (HasFatalFailure()) return;
        if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot << " (to mount an NTFS image)";
        if (!executable("/usr/bin/ntfs-3g") || !executable("/usr/sbin/mkntfs"))
            TAVI_SKIP_REAL() << "ntfs-3g is not installed (apt-get install -y ntfs-3g)";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            TAVI_SKIP_REAL() << "no usable /dev/fuse (modprobe fuse; a container needs the device)";
        const std::string image = t("ntfs.img");
        n = t("n");
        ASSERT_TRUE(make_dir(n));
        ASSERT_TRUE(write_file(image, ""));
        ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
        std::string out;
        ASSERT_EQ(run_program({"/usr/sbin/mkntfs", "-Q", "-F", image}, &out), 0) << out;
        if (run_program({"/usr/bin/ntfs-3g", image, n}, &out) != 0)
            TAVI_SKIP_REAL() << "ntfs-3g cannot mount here: " << out;
        mounted_ = true;
        drives += ";N=" + n;
    }

    void TearDown() override {
        if (mounted_ && umount2(n.c_str(), 0) != 0) umount2(n.c_str(), MNT_DETACH);
        TwoDrives::TearDown();
    }

    // The NTFS attribute word of a host path, or -1.
    static long ntfs_word(const std::string& path) {
        unsigned char v[4];
        if (lgetxattr(path.c_str(), kNtfsAttrib, v, sizeof v) != 4) return -1;
        return static_cast<long>(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3];
    }

    static bool set_ntfs_word(const std::string& path, unsigned word) {
        unsigned char v[4] = {
            static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
            static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
        return lsetxattr(path.c_str(), kNtfsAttrib, v, sizeof v, 0) == 0;
    }

    std::string n;  // host directory of drive N (the mount point)
    bool mounted_ = false;
};

TEST_F(NtfsMount, HiddenAndSystemFilesAreLeftOutOfStarDotStar) {
    for (const char* name : {"PLAIN.TXT", "HID.TXT", "SYS.TXT"})
        ASSERT_TRUE(write_file(n + "/" + name, name));
    ASSERT_TRUE(set_ntfs_word(n + "/HID.TXT", 0x22));
    ASSERT_TRUE(set_ntfs_word(n + "/SYS.TXT", 0x24));
    RunResult r = run({"-v", "N:\\*.*", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("N:\\PLAIN.TXT\n"));
    EXPECT_EQ(list_dir(d), std::vector<std::string>{"PLAIN.TXT"});
    EXPECT_EQ(ntfs_word(n + "/HID.TXT"), 0x22);
    EXPECT_EQ(ntfs_word(n + "/SYS.TXT"), 0x24);
}

// With the default mount every file is mode 0777: read-only is the NTFS bit alone.
TEST_F(NtfsMount, AReadOnlyDestinationIsAskedAbout) {
    for (const char* key : {"S", "O"}) {
        ASSERT_TRUE(write_file(n + "/RO.TXT", "ntfs"));
        ASSERT_TRUE(set_ntfs_word(n + "/RO.TXT", 0x21));
        ASSERT_EQ(file_info(n + "/RO.TXT").mode & 0777, 0777u);
        ASSERT_TRUE(write_file(d + "/RO.TXT", "drive d"));
        const std::string prompt = "N:\\RO.TXT is Read Only. (Overwrite/Skip) ? ";
        PtyRun p;
        ASSERT_TRUE(pty_start(&p, options({"D:\\RO.TXT", "N:\\"})));
        bool prompted = pty_wait_for(&p, prompt);
        if (prompted) pty_send(&p, key);
        RunResult r = pty_finish(&p);
        pty_close(&p);
        ASSERT_TRUE(prompted) << "no prompt \"" << prompt << "\"\n" << describe(r);
        EXPECT_EXIT_STATUS(r, 0);
        bool overwrite = std::string(key) == "O";
        EXPECT_EQ(read_file(n + "/RO.TXT"), overwrite ? "drive d" : "ntfs") << key;
        EXPECT_EQ(ntfs_word(n + "/RO.TXT"), overwrite ? 0x20 : 0x21) << key;
        EXPECT_FALSE(get_dosattrib(n + "/RO.TXT").has_value()) << key;
    }
}

// The copy's word goes into the NTFS attributes ("normal", 0x80, when no bit is
// left), and no user.DOSATTRIB is written there.
TEST_F(NtfsMount, CopiesOntoNtfsCarryTheWordInItsAttributes) {
    ASSERT_TRUE(write_file(d + "/ARC.TXT", "a"));
    ASSERT_TRUE(write_file(d + "/NOARC.TXT", "n"));
    ASSERT_TRUE(set_dosattrib(d + "/NOARC.TXT", "0x0"));
    RunResult r = run({"D:\\*.TXT", "N:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(ntfs_word(n + "/ARC.TXT"), 0x20);
    EXPECT_EQ(ntfs_word(n + "/NOARC.TXT"), 0x80);
    for (const char* name : {"ARC.TXT", "NOARC.TXT"})
        EXPECT_FALSE(get_dosattrib(n + "/" + name).has_value()) << name;
    EXPECT_EQ(list_dir(d), std::vector<std::string>{});
}

// ntfs-3g refuses renameat2's no-replace flag (EINVAL); a move within the drive
// still never replaces, and it keeps the file's own word. The read-only source made plain keeps its
// other NTFS bits (here "not content indexed"), and a directory keeps its own.
TEST_F(NtfsMount, AMoveWithinTheDriveIsARename) {
    ASSERT_TRUE(write_file(n + "/A.TXT", "a"));
    ASSERT_TRUE(make_dir(n + "/SUB"));
    ASSERT_TRUE(write_file(n + "/SUB/B.TXT", "old"));
    ASSERT_TRUE(write_file(n + "/B.TXT", "new"));
    ASSERT_TRUE(set_ntfs_word(n + "/A.TXT", 0x01 | 0x20 | 0x2000));
    FileInfo before = file_info(n + "/A.TXT");
    RunResult r = run({"-f", "N:\\A.TXT", "N:\\SUB\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(n + "/SUB/A.TXT"), "a");
    EXPECT_FALSE(exists(n + "/A.TXT"));
    EXPECT_EQ(file_info(n + "/SUB/A.TXT").ino, before.ino);
    EXPECT_EQ(ntfs_word(n + "/SUB/A.TXT"), 0x20 | 0x2000);
    EXPECT_EQ(ntfs_word(n + "/SUB") & 0x10, 0x10);

    // ntfs-3g sets archive on every change of name; a rename keeps the file's word.
    ASSERT_TRUE(write_file(n + "/C.TXT", "c"));
    ASSERT_TRUE(set_ntfs_word(n + "/C.TXT", 0x2000));
    r = run({"N:\\C.TXT", "N:\\SUB\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(ntfs_word(n + "/SUB/C.TXT"), 0x2000);

    r = run({"-r2", "N:\\B.TXT", "N:\\SUB\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(n + "/SUB/B.TXT"), "old");
    EXPECT_EQ(read_file(n + "/SUB/B0.TXT"), "new");
}

}  // namespace
}  // namespace tavi_e2e
