// tavi on a share mounted by the kernel's CIFS client, inside the test machine
// (tests/vm/run cifs). The suite starts one Samba server for all its cases, on the
// machine's loopback only, with its state in a scratch folder and the share on the
// ext4 volume /mnt/store, and mounts the share; it stops the server by its process
// id and removes the mount at the end. The server keeps each file's DOS word in its
// record (store dos attributes); the cases mark files through the server (smbclient
// setmode) or in that record, and read back what the server reports (allinfo).
//
// Each case has four drives, each a fresh folder:
//   C: on the CIFS mount         D: on /dev/shm
//   S: the same folder as the server sees it on the volume (the server's own view)
//   E: a folder of the volume outside the share (its words in user.DOSATTRIB)
//
//   1. the server and the mount
//   2. the fixture
//   3. the cases
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "harness.h"
#include "real_system.h"
#include "vm.h"

namespace tavi_vm {
namespace {

using tavi_e2e::crlf;
using tavi_e2e::exists;
using tavi_e2e::get_dosattrib;
using tavi_e2e::list_dir;
using tavi_e2e::make_dir;
using tavi_e2e::read_file;
using tavi_e2e::set_dosattrib;
using tavi_e2e::temporary_entries;
using tavi_e2e::write_file;

// ---- 1. the server and the mount --------------------------------------------

constexpr const char* kPassword = "tavi-vm";

struct Server {
    std::string state;  // the server's folder: configuration, databases, log
    std::string share;  // the shared folder on the volume
    std::string mount;  // where the client mounts it
    std::string conf;
    pid_t pid = -1;
    int feed = -1;  // smbd in the foreground ends when its standard input does
    bool mounted = false;
    std::string failure;  // why the suite cannot run, when it cannot
};
Server g_server;

// What a command line writes on standard output and standard error.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

bool port_answers() {
    return output_of("netstat -ltn").find("127.0.0.1:445 ") != std::string::npos;
}

// The machine's root file system has no users: the server maps the share's user
// root, and its guest nobody, through /etc/passwd.
bool machine_users() {
    if (exists("/etc/passwd")) return true;
    return make_dir("/etc") &&
           write_file("/etc/passwd",
                      "root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n") &&
           write_file("/etc/group", "root:x:0:\nnogroup:x:65534:\n");
}

std::string configuration(const Server& s) {
    std::string dirs;
    for (const char* d : {"pid", "lock", "state", "cache"})
        dirs += std::string(d) + " directory = " + s.state + "/" + d + "\n";
    return "[global]\n"
           "server role = standalone server\n"
           "interfaces = 127.0.0.1\n"
           "bind interfaces only = yes\n"
           "smb ports = 445\n"
           "disable netbios = yes\n" +
           dirs + "private dir = " + s.state + "/private\nbinddns dir = " + s.state +
           "/private\nncalrpc dir = " + s.state + "/ncalrpc\nlog file = " + s.state +
           "/log.smbd\npassdb backend = tdbsam:" + s.state +
           "/private/passdb.tdb\n"
           "store dos attributes = yes\n"
           "load printers = no\nprintcap name = /dev/null\ndisable spoolss = yes\n"
           "[share]\npath = " +
           s.share + "\nread only = no\n";
}

bool start_server(Server* s) {
    for (const char* d : {"pid", "lock", "state", "cache", "private", "ncalrpc"}) {
        if (!make_dir(s->state + "/" + d)) return false;
    }
    s->conf = s->state + "/smb.conf";
    if (!write_file(s->conf, configuration(*s))) return false;
    std::string add = "printf '%s\\n%s\\n' " + std::string(kPassword) + " " + kPassword +
                      " | smbpasswd -c " + s->conf + " -a -s root >/dev/null";
    if (shell(add) != 0) return false;
    int feed[2];
    if (pipe(feed) != 0) return false;
    s->pid = fork();
    if (s->pid == 0) {
        setsid();
        int log = open((s->state + "/smbd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(feed[0], 0);
        dup2(log, 1);
        dup2(log, 2);
        close(feed[1]);
        execlp("smbd", "smbd", "--foreground", "--no-process-group",
               ("--configfile=" + s->conf).c_str(), nullptr);
        _exit(127);
    }
    close(feed[0]);
    s->feed = feed[1];
    for (int i = 0; i < 300; ++i) {
        if (port_answers()) return true;
        int wstatus = 0;
        if (waitpid(s->pid, &wstatus, WNOHANG) == s->pid) {
            s->pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void stop_server(Server* s) {
    if (s->pid <= 0) return;
    kill(-s->pid, SIGTERM);  // the server and the children it forked
    int wstatus = 0;
    for (int i = 0; i < 100 && waitpid(s->pid, &wstatus, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(s->pid, &wstatus, WNOHANG) == 0) {
        kill(-s->pid, SIGKILL);
        waitpid(s->pid, &wstatus, 0);
    }
    s->pid = -1;
    close(s->feed);
}

// Everything the cases share; the reason in g_server.failure when it cannot be had.
void set_up_share() {
    Server& s = g_server;
    std::string base = tavi_e2e::make_scratch(mount_point("store"));
    if (base.empty()) {
        s.failure = "no scratch folder on " + mount_point("store");
        return;
    }
    s.state = base + "/samba";
    s.share = base + "/share";
    s.mount = tavi_e2e::make_scratch("/tmp");
    if (!make_dir(s.share) || s.mount.empty() || !machine_users() ||
        shell("ifconfig lo 127.0.0.1 up") != 0) {
        s.failure = "cannot make the server's folders or bring the loopback up";
        return;
    }
    if (!start_server(&s)) {
        s.failure = "smbd does not serve on 127.0.0.1:445: " + read_file(s.state + "/smbd.out") +
                    read_file(s.state + "/log.smbd");
        return;
    }
    std::string mount = "mount.cifs //127.0.0.1/share " + s.mount +
                        " -o username=root,password=" + kPassword + ",vers=3.0";
    std::string out = output_of(mount);
    s.mounted = output_of("grep -c ' " + s.mount + " cifs ' /proc/mounts") == "1\n";
    if (!s.mounted) s.failure = "mount.cifs failed: " + out + output_of("dmesg | tail -n 5");
}

void tear_down_share() {
    Server& s = g_server;
    if (s.mounted) umount2(s.mount.c_str(), MNT_DETACH);
    s.mounted = false;
    stop_server(&s);
    if (!s.mount.empty()) rmdir(s.mount.c_str());
    if (!s.state.empty()) tavi_e2e::remove_tree(s.state.substr(0, s.state.rfind('/')));
}

// Seconds since the machine booted.
double uptime() {
    double seconds = 0;
    FILE* f = std::fopen("/proc/uptime", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%lf", &seconds) != 1) seconds = 0;
    std::fclose(f);
    return seconds;
}

// ---- 2. the fixture ---------------------------------------------------------

class CifsShare : public tavi_e2e::E2eTest {
protected:
    // Says how long the machine took to come up and the share to be served and
    // mounted, the figures the README gives.
    static void SetUpTestSuite() {
        if (!in_test_machine()) return;
        double booted = uptime();
        set_up_share();
        std::printf("(the machine was up after %.1f s; the server and the mount took %.1f s)\n",
                    booted, uptime() - booted);
    }
    static void TearDownTestSuite() {
        if (in_test_machine()) tear_down_share();
    }

    void SetUp() override {
        E2eTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (!in_test_machine())
            TAVI_SKIP_REAL() << "runs inside the test machine: tests/vm/run cifs (needs "
                                "qemu-system-x86, linux-image-amd64, busybox-static, samba, "
                                "smbclient, cifs-utils)";
        ASSERT_TRUE(g_server.failure.empty()) << g_server.failure;
        static int serial = 0;
        name_ = "T" + std::to_string(getpid() % 10000) + "_" + std::to_string(serial++);
        srv = g_server.share + "/" + name_;
        c = g_server.mount + "/" + name_;
        e = g_server.share.substr(0, g_server.share.rfind('/')) + "/e_" + name_;
        d = s("d");
        ASSERT_TRUE(make_dir(srv) && make_dir(e) && make_dir(d));
        drives = "C=" + c + ";D=" + d + ";E=" + e + ";S=" + srv;
        cwd = d;
    }

    void TearDown() override {
        if (!srv.empty()) tavi_e2e::remove_tree(srv);
        if (!e.empty()) tavi_e2e::remove_tree(e);
        E2eTest::TearDown();
    }

    // smbclient's output for commands on the share; paths inside the case's folder.
    std::string smb(const std::string& commands) {
        return output_of("smbclient -s " + g_server.conf + " -U root%" + kPassword +
                         " //127.0.0.1/share -c '" + commands + "'");
    }
    // The server's word for a file of the case's folder ("IN\\A.TXT"), as allinfo
    // reports it; -1 when it reports none.
    long server_word(const std::string& rel) {
        std::string out = smb("allinfo \"" + name_ + "\\" + rel + "\"");
        std::smatch m;
        static const std::regex word(R"(attributes: [A-Z]* \(([0-9a-f]+)\))");
        if (!std::regex_search(out, m, word)) return -1;
        return std::stol(m[1].str(), nullptr, 16);
    }
    // smbclient's setmode ("+h", "-a", ...) on a file of the case's folder.
    void setmode(const std::string& rel, const std::string& change) {
        std::string out = smb("setmode \"" + name_ + "\\" + rel + "\" " + change);
        EXPECT_EQ(out.find("NT_STATUS"), std::string::npos) << out;
    }

    std::string srv;  // the case's folder on the volume, as the server sees it (S:)
    std::string c;    // the same folder through the CIFS mount (C:)
    std::string e;    // a folder on the volume outside the share (E:)
    std::string d;    // a folder on /dev/shm (D:)

private:
    std::string name_;
};

// ---- 3. the cases -----------------------------------------------------------

// Nine files, six of them hidden or system as the server keeps them (marked through
// the server and in its record): *.* on the mount lists and moves the three plain
// ones only, as it does on the server's own view.
TEST_F(CifsShare, HiddenAndSystemFilesArePassedOver) {
    ASSERT_TRUE(make_dir(srv + "/IN"));
    for (const char* f : {"P1", "P2", "P3", "H1", "H2", "H3", "S1", "S2", "HS"})
        ASSERT_TRUE(write_file(srv + "/IN/" + f + ".TXT", f));
    setmode("IN\\H1.TXT", "+h");
    setmode("IN\\H2.TXT", "+h");
    setmode("IN\\S1.TXT", "+s");
    setmode("IN\\HS.TXT", "+hs");
    ASSERT_TRUE(set_dosattrib(srv + "/IN/H3.TXT", "0x22"));
    ASSERT_TRUE(set_dosattrib(srv + "/IN/S2.TXT", "0x24"));
    ASSERT_EQ(server_word("IN\\H3.TXT"), 0x22);
    auto r = run({"-v2", "C:\\IN\\*.*", "D:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("C:\\IN\\P1.TXT ---> D:\\OUT\\P1.TXT\n"
                          "C:\\IN\\P2.TXT ---> D:\\OUT\\P2.TXT\n"
                          "C:\\IN\\P3.TXT ---> D:\\OUT\\P3.TXT\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(d + "/OUT"), (std::vector<std::string>{"P1.TXT", "P2.TXT", "P3.TXT"}));
    EXPECT_EQ(list_dir(srv + "/IN"), (std::vector<std::string>{"H1.TXT", "H2.TXT", "H3.TXT",
                                                               "HS.TXT", "S1.TXT", "S2.TXT"}));
}

// A file the server keeps read-only is asked about, as a source and as a destination;
// No and Skip leave both files and the server's word as they were.
TEST_F(CifsShare, ReadOnlyFromTheServerIsAskedAbout) {
    ASSERT_TRUE(make_dir(srv + "/RO"));
    ASSERT_TRUE(write_file(srv + "/RO/R.TXT", "r"));
    ASSERT_TRUE(write_file(srv + "/RO/D.TXT", "d"));
    ASSERT_TRUE(write_file(d + "/D.TXT", "new"));
    setmode("RO\\R.TXT", "+r");
    setmode("RO\\D.TXT", "+r");
    long word = server_word("RO\\D.TXT");
    ASSERT_EQ(word & 0x01, 0x01);
    auto r = run({"C:\\RO\\R.TXT", "D:\\RO\\"}, "N");
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf("C:\\RO\\R.TXT is Read Only. move? (Yes/No) N\n"));
    EXPECT_EQ(read_file(srv + "/RO/R.TXT"), "r");
    EXPECT_FALSE(exists(d + "/RO/R.TXT"));
    r = run({"D:\\D.TXT", "C:\\RO\\D.TXT"}, "S");
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf("C:\\RO\\D.TXT is Read Only. (Overwrite/Skip) ? S\n"));
    EXPECT_EQ(read_file(srv + "/RO/D.TXT"), "d");
    EXPECT_EQ(read_file(d + "/D.TXT"), "new");
    EXPECT_EQ(server_word("RO\\D.TXT"), word);
}

// Copies onto the share arrive with the source's word as the server reports it: a
// word with no bit is the server's "normal" (0x80), archive stays archive; the
// server's Samba rename from the temporary entry, which marks a file archive and
// shows a name with a leading dot as hidden, changes neither.
TEST_F(CifsShare, ACopyOntoTheShareArrivesWithTheSourceWord) {
    ASSERT_TRUE(make_dir(e + "/CP"));
    ASSERT_TRUE(write_file(e + "/CP/PLAIN.TXT", "plain"));
    ASSERT_TRUE(write_file(e + "/CP/ARC.TXT", "arc"));
    ASSERT_TRUE(set_dosattrib(e + "/CP/PLAIN.TXT", "0x0"));
    ASSERT_TRUE(set_dosattrib(e + "/CP/ARC.TXT", "0x20"));
    auto r = run({"-v2", "E:\\CP\\*.*", "C:\\CP\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(server_word("CP\\PLAIN.TXT"), 0x80);
    EXPECT_EQ(server_word("CP\\ARC.TXT"), 0x20);
    EXPECT_EQ(read_file(srv + "/CP/PLAIN.TXT"), "plain");
    EXPECT_TRUE(temporary_entries(srv).empty());
}

// A copy off the share carries the server's word into the destination's store.
TEST_F(CifsShare, ACopyOffTheShareCarriesTheServerWord) {
    ASSERT_TRUE(make_dir(srv + "/OFF"));
    ASSERT_TRUE(write_file(srv + "/OFF/N.TXT", "n"));
    ASSERT_TRUE(write_file(srv + "/OFF/A.TXT", "a"));
    setmode("OFF\\A.TXT", "+a");
    setmode("OFF\\N.TXT", "-a");
    ASSERT_EQ(server_word("OFF\\N.TXT"), 0x80);
    auto r = run({"C:\\OFF\\*.*", "E:\\OFF\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get_dosattrib(e + "/OFF/N.TXT"), std::optional<std::string>("0x0"));
    EXPECT_EQ(get_dosattrib(e + "/OFF/A.TXT"), std::optional<std::string>("0x20"));
}

// An append onto the share gives the destination the source's word; a move within
// the share (a rename, which Samba marks archive) keeps the file's own.
TEST_F(CifsShare, AppendsAndMovesWithinTheShareKeepTheWord) {
    ASSERT_TRUE(make_dir(e + "/AP") && make_dir(srv + "/AP") && make_dir(srv + "/MV"));
    ASSERT_TRUE(write_file(e + "/AP/SRC.TXT", "tail\n"));
    ASSERT_TRUE(set_dosattrib(e + "/AP/SRC.TXT", "0x0"));
    ASSERT_TRUE(write_file(srv + "/AP/DST.TXT", "head\n"));
    auto r = run({"-a", "E:\\AP\\SRC.TXT", "C:\\AP\\DST.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(srv + "/AP/DST.TXT"), "head\ntail\n");
    EXPECT_EQ(server_word("AP\\DST.TXT"), 0x80);

    ASSERT_TRUE(write_file(srv + "/MV/N.TXT", "m"));
    setmode("MV\\N.TXT", "-a");
    r = run({"C:\\MV\\N.TXT", "C:\\MV2\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(srv + "/MV2/N.TXT"), "m");
    EXPECT_EQ(server_word("MV2\\N.TXT"), 0x80);
}

std::string in_case(std::string text, int (*change)(int)) {
    for (char& ch : text)
        ch = static_cast<char>(change(static_cast<unsigned char>(ch)));
    return text;
}

// Pairs of names equal ignoring case, the DOS entry first in byte order and another
// spelling after it: Aa.Txt and aa.txt, Bb.Txt and bb.txt, ...
struct Pair {
    std::string entry;  // "Aa.Txt"
    std::string other;  // "aa.txt"
    std::string caps;   // "AA.TXT", which the server holds under neither name
};
std::vector<Pair> pairs() {
    std::vector<Pair> list;
    for (std::string f : {"Aa", "Bb", "Cc", "Dd", "Ee", "Ff", "Gg", "Hh"}) {
        list.push_back({f + ".Txt", in_case(f, tolower) + ".txt", in_case(f, toupper) + ".TXT"});
    }
    return list;
}

// Whatever case a name of a pair is typed in, only the DOS entry moves; the other's
// bytes never do. The server answers a name it does not hold exactly with its own
// first match in its directory order, so eight pairs make a host call by any other
// spelling than the listed one show.
TEST_F(CifsShare, OnlyTheDosEntryOfAPairMoves) {
    for (const char* typed : {"LOWER", "CAPS", "LISTED"}) {
        SCOPED_TRACE(typed);
        std::string dir = srv + "/" + typed;
        ASSERT_TRUE(make_dir(dir));
        for (const Pair& p : pairs()) {
            ASSERT_TRUE(write_file(dir + "/" + p.entry, "entry " + p.entry));
            ASSERT_TRUE(write_file(dir + "/" + p.other, "other " + p.entry));
        }
        for (const Pair& p : pairs()) {
            std::string name = typed[1] == 'O' ? p.other : typed[1] == 'A' ? p.caps : p.entry;
            std::string from = std::string("C:\\") + typed + "\\";
            std::string to = std::string("D:\\") + typed + "\\";
            auto r = run({"-v2", from + name, to});
            EXPECT_EXIT_STATUS(r, 0);
            EXPECT_EQ(r.out, crlf(from + p.entry + " ---> " + to + p.entry + "\n"));
            EXPECT_EQ(read_file(d + "/" + typed + "/" + p.entry), "entry " + p.entry);
            EXPECT_EQ(read_file(dir + "/" + p.other), "other " + p.entry);
            EXPECT_FALSE(exists(dir + "/" + p.entry));
        }
    }
}

// The same pairs as destinations: a replacing copy typed in either case reaches the
// DOS entry only.
TEST_F(CifsShare, OnlyTheDosEntryOfAPairIsReplaced) {
    for (const char* typed : {"LOWER", "CAPS"}) {
        SCOPED_TRACE(typed);
        std::string dir = srv + "/" + typed;
        ASSERT_TRUE(make_dir(dir));
        for (const Pair& p : pairs()) {
            ASSERT_TRUE(write_file(dir + "/" + p.entry, "entry"));
            ASSERT_TRUE(write_file(dir + "/" + p.other, "other"));
        }
        for (const Pair& p : pairs()) {
            ASSERT_TRUE(write_file(d + "/NEW.TXT", "new " + p.entry));
            std::string name = typed[1] == 'O' ? p.other : p.caps;
            auto r = run({"D:\\NEW.TXT", std::string("C:\\") + typed + "\\" + name});
            EXPECT_EXIT_STATUS(r, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(dir + "/" + p.entry), "new " + p.entry);
            EXPECT_EQ(read_file(dir + "/" + p.other), "other");
        }
    }
}

// A word the server refuses (the client hands on its answer as the call's error,
// here EACCES made to come at the copy's first attribute write, the only one on
// the way of a copy from /dev/shm): one line says which file kept no word and why,
// and the source stays beside its copy.
TEST_F(CifsShare, AWordTheServerRefusesIsReported) {
    ASSERT_TRUE(write_file(d + "/A.TXT", "a"));
    auto o = options({"D:\\A.TXT", "C:\\RF\\"});
    o.env.push_back("TAVI_FAULT=fsetxattr:1:EACCES:once");
    auto r = tavi_e2e::run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf("Can't set the attributes of C:\\RF\\A.TXT: Permission denied (D:\\A.TXT "
                          "stays too)\n"));
    EXPECT_EQ(read_file(srv + "/RF/A.TXT"), "a");
    EXPECT_EQ(read_file(d + "/A.TXT"), "a");
    EXPECT_TRUE(temporary_entries(srv).empty());
}

// The CIFS client refuses RENAME_EXCHANGE: a consented replace is a plain rename over
// the checked file and leaves no temporary entry behind.
TEST_F(CifsShare, AReplaceWithoutAnExchangeLeavesNoTemporaryEntry) {
    ASSERT_TRUE(make_dir(srv + "/REP"));
    ASSERT_TRUE(write_file(srv + "/REP/T.TXT", "old"));
    ASSERT_TRUE(write_file(d + "/T.TXT", "new"));
    auto r = run({"-v2", "D:\\T.TXT", "C:\\REP\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, crlf("D:\\T.TXT ---> C:\\REP\\T.TXT\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(srv + "/REP/T.TXT"), "new");
    EXPECT_FALSE(exists(d + "/T.TXT"));
    EXPECT_EQ(list_dir(srv + "/REP"), std::vector<std::string>{"T.TXT"});
    EXPECT_TRUE(temporary_entries(srv).empty());
}

// SMB keeps a time in 100 ns steps: a copy onto the share keeps the source's time to
// the step.
TEST_F(CifsShare, TimesKeepTheirHundredNanosecondSteps) {
    ASSERT_TRUE(make_dir(e + "/TM"));
    ASSERT_TRUE(write_file(e + "/TM/T.TXT", "t"));
    ASSERT_TRUE(tavi_e2e::set_mtime(e + "/TM/T.TXT", 1577934245, 123456789));
    auto r = run({"E:\\TM\\T.TXT", "C:\\TM\\"});
    EXPECT_EXIT_STATUS(r, 0);
    auto info = tavi_e2e::file_info(srv + "/TM/T.TXT");
    EXPECT_EQ(info.mtime_sec, 1577934245);
    EXPECT_EQ(info.mtime_nsec, 123456700);
}

}  // namespace
}  // namespace tavi_vm
