/*
 * Runs the tavi program in child processes, collects its output and end status, and gives tests
 * scratch directories, users and file helpers. build_command prepares argv and envp before a fork,
 * and exec_child finishes the child's setup, whether the run uses pipes, a shared start gate or a
 * pseudo-terminal. A terminal run keeps its state in a PtyRun: a start call fills it, wait and
 * send calls drive it, pty_finish gathers the result, and pty_close comes last because it closes
 * the terminal. The fixtures pass the drive map in TAVI_DRIVES and undo mounts, users and
 * directories in TearDown.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "real_system.h"
#include "wine.h"

#ifndef TAVI_BINARY
#error "TAVI_BINARY must name the built tavi executable"
#endif

namespace tavi_e2e {

// ---- 1. scratch directories and file helpers --------------------------------

std::string make_scratch(const std::string& base) {
    // mkdtemp writes the chosen name over the six X, so it gets a writable, NUL-terminated copy of
    // the template. An empty result means failure.
    std::string templ = base + "/tavi-e2e.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return "";
    return std::string(buf.data());
}

namespace {
// Called by nftw for each entry. The result of remove is ignored and 0 returned, because any other
// value would stop the walk and leave the rest of the tree behind.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}
}  // namespace

// Deletes a whole tree, children before their directory (FTW_DEPTH), without following symbolic
// links (FTW_PHYS) or crossing into another mounted filesystem (FTW_MOUNT).
void remove_tree(const std::string& path) {
    // make_scratch returns an empty path on failure, and TearDown passes that on unchecked.
    if (path.empty()) return;
    // A test may have left a read-only xattr or mode; root removes it regardless.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Creates or truncates a file. O_NOFOLLOW makes the call fail when the last part of the path is a
// symbolic link, so a link's target is not overwritten. After a failed write the partial file
// stays.
bool write_file(const std::string& path, std::string_view bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from where the last call
        // stopped.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return close(fd) == 0;
}

// Reads to end of file without asking for the size first, so it also works for /proc files, whose
// reported size is 0. A file that cannot be opened and an empty one both give an empty string.
// O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
std::string read_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return "";
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return data;
}

// lstat looks at the entry itself, so a dangling symbolic link counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Makes every missing directory along the path. For "/a/b" the loop makes "/a" at i = 2 and "/a/b"
// at i = 4; starting at 1 skips the leading slash.
bool make_dir(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the end of the path is
    // checked to be a directory.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_fifo(const std::string& path) {
    return mkfifo(path.c_str(), 0644) == 0;
}

bool make_symlink(const std::string& target, const std::string& link_path) {
    return symlink(target.c_str(), link_path.c_str()) == 0;
}

bool make_hardlink(const std::string& existing, const std::string& link_path) {
    return link(existing.c_str(), link_path.c_str()) == 0;
}

// Returns the names sorted, because readdir gives them in no fixed order and tests compare the
// list with a literal one. A directory that cannot be opened gives the same empty list as an empty
// one.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Collects the full paths of entries whose name starts with ".tavi-", at any depth. A directory
// with such a name is reported and searched as well.
std::vector<std::string> temporary_entries(const std::string& path) {
    std::vector<std::string> found;
    for (const std::string& name : list_dir(path)) {
        std::string full = path + "/" + name;
        if (name.rfind(".tavi-", 0) == 0) found.push_back(full);
        // file_info uses lstat, so a symbolic link to a directory is not entered and a link cycle
        // cannot cause endless recursion.
        FileInfo fi = file_info(full);
        if (fi.ok && S_ISDIR(fi.mode)) {
            for (const std::string& inner : temporary_entries(full))
                found.push_back(inner);
        }
    }
    return found;
}

namespace {
// The word a "0x.." text spells, or fallback.
unsigned word_of_text(std::string v, unsigned fallback) {
    // The stored text may carry one terminating NUL, which would otherwise count as a stray
    // character after the digits.
    if (!v.empty() && v.back() == '\0') v.pop_back();
    // At least one digit must follow the prefix: "0x21" gives 33, while "0x" gives the fallback.
    if (v.size() < 3 || v[0] != '0' || (v[1] != 'x' && v[1] != 'X')) return fallback;
    char* end = nullptr;
    unsigned long value = std::strtoul(v.c_str() + 2, &end, 16);
    // The whole rest must be hexadecimal digits, so "0x2g" gives the fallback and not 2.
    if (end == nullptr || *end != '\0') return fallback;
    return static_cast<unsigned>(value);
}

// Every write bit counts: a file is taken as read-only under Wine when all three are clear.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
}  // namespace

// Under Wine a file is read-only when it has no write bit, whatever the attribute
// text says: a case that marks a file read-only does it the way Windows would see it.
bool set_dosattrib(const std::string& path, std::string_view text) {
    // Flags 0 let the call create the attribute or replace an existing one.
    if (lsetxattr(path.c_str(), "user.DOSATTRIB", text.data(), text.size(), 0) != 0) return false;
    struct stat st;
    if (!wine_mode() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    // Bit 0x01 is the read-only bit. With "0x21" a file of mode 0644 becomes 0444; with "0x20" a
    // file of mode 0444 becomes 0644, since only the owner's write bit is put back.
    bool read_only = (word_of_text(std::string(text), 0) & 0x01) != 0;
    mode_t mode = read_only ? st.st_mode & ~kWriteBits : st.st_mode | S_IWUSR;
    return chmod(path.c_str(), mode & 07777) == 0;
}

// Returns the raw bytes, including a trailing NUL if one is stored. A missing attribute gives
// nullopt, and so does one longer than the 256-byte buffer, for which lgetxattr fails.
std::optional<std::string> get_dosattrib(const std::string& path) {
    char buf[256];
    ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// Under Wine the read-only bit is the absence of write bits, as Windows reports it.
unsigned dosattrib_value(const std::string& path, unsigned fallback) {
    std::optional<std::string> text = get_dosattrib(path);
    unsigned word = text ? word_of_text(*text, fallback) : fallback;
    struct stat st;
    // A word equal to the fallback is returned as it is, so a missing or unreadable text stays
    // recognisable under Wine too. Directories keep their stored word, because their write bits do
    // not express the attribute here.
    if (!wine_mode() || word == fallback || lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return word;
    }
    return (st.st_mode & kWriteBits) == 0 ? word | 0x01 : word & ~0x01u;
}

// Describes the entry itself, not what a symbolic link points to. When lstat fails, ok is not set,
// so callers check it before they use the other fields.
FileInfo file_info(const std::string& path) {
    FileInfo info;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return info;
    info.ok = true;
    info.mode = st.st_mode;
    info.mtime_sec = st.st_mtim.tv_sec;
    info.mtime_nsec = st.st_mtim.tv_nsec;
    info.size = st.st_size;
    info.dev = st.st_dev;
    info.ino = st.st_ino;
    info.nlink = st.st_nlink;
    return info;
}

// Sets the access time to the same value as the modification time. On a symbolic link the link is
// stamped and not its target.
bool set_mtime(const std::string& path, std::int64_t sec, long nsec) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(sec);
    times[0].tv_nsec = nsec;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool set_mode(const std::string& path, unsigned mode) {
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// Lets a test wait until another process has written a marker to a file, reading it afresh every
// 10 ms. A file that does not exist yet reads as empty and is simply tried again. The timeout
// counts the sleeps, not the time spent reading.
bool wait_for_text(const std::string& path, std::string_view text, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Puts a carriage return before each newline, so "a\nb\n" becomes "a\r\nb\r\n". Pass plain
// newlines: an existing "\r\n" would get a second "\r".
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// ---- 2. runs on pipes ------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, never negative. Parts of a millisecond are cut off, and callers
// take 0 as expired; a negative value would make poll wait without limit.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The limit after which a run is killed. Under Wine one shared wine server serves
// every shard, and it can stall a run for tens of seconds while the others go on, so
// the limit there is four times as long; it only stops a hung run, it times nothing.
int run_limit_ms(int timeout_ms) {
    return wine_mode() ? timeout_ms * 4 : timeout_ms;
}

// argv and envp of the child, built before fork so that the child only execs.
struct ChildCommand {
    std::vector<std::string> argv_text;
    std::vector<std::string> env_text;
    // These pointers lead into the strings of argv_text and env_text. They may be filled only once
    // those vectors have stopped growing, because a reallocation can move the strings, and the
    // whole struct must outlive the exec.
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// Builds the command from the outside in: an optional faketime prefix, then wine, then the
// program, then the test's arguments. The order matters, since the first word is the one that gets
// executed.
void build_command(const RunOptions& options, ChildCommand* cmd) {
    // The child starts from this small environment and inherits nothing from the shell that runs
    // the tests, so local settings cannot change a result.
    cmd->env_text = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C"};
    // A test's own variable replaces a default of the same name (a DOS-style PATH).
    for (const std::string& e : options.env) {
        // The name keeps its "=", so that "PATH=/x" is compared as "PATH=" and does not replace a
        // variable such as "PATHEXT=".
        std::string name = e.substr(0, e.find('=') + 1);
        bool replaced = false;
        for (std::string& d : cmd->env_text) {
            if (d.compare(0, name.size(), name) == 0) {
                d = e;
                replaced = true;
            }
        }
        // Added entries are searched too, so of two options with one name the later wins.
        if (!replaced) cmd->env_text.push_back(e);
    }
    if (!options.fixed_date.empty()) {
#ifdef TAVI_TEST_HOOKS
        // With the test hooks built in, the program gets the date from its environment and needs
        // no wrapper.
        cmd->env_text.push_back("TAVI_TEST_DATE=" + options.fixed_date);
#else
        // Without the hooks the run is wrapped in faketime. It comes before wine and the program
        // because it starts the command that follows it, and the clock is set to noon of the given
        // date.
        cmd->argv_text.push_back("/usr/bin/faketime");
        cmd->argv_text.push_back(options.fixed_date + " 12:00:00");
        // File stamps stay real: only the clock is fixed.
        cmd->env_text.push_back("NO_FAKE_STAT=1");
#endif
    }
    // TAVI_E2E_BINARY runs a copy elsewhere (CI runs the suite as another user), or
    // tavi.exe under Wine, whose drives are the host directories on Z:.
    const char* binary = options.native ? nullptr : getenv("TAVI_E2E_BINARY");
    // This follows the merge of the test's variables, because TAVI_DRIVES comes from there and its
    // host paths must be rewritten for Wine. A native run skips both the wrapper and the
    // rewriting.
    if (wine_mode() && !options.native) {
        cmd->argv_text.push_back("/usr/bin/wine");
        for (std::string& e : cmd->env_text) {
            if (e.compare(0, 12, "TAVI_DRIVES=") == 0)
                e = "TAVI_DRIVES=" + wine_drives(e.substr(12));
        }
        for (const std::string& e : wine_environment())
            cmd->env_text.push_back(e);
    }
    // The program is chosen in this order: the one named in the options, then a non-empty
    // TAVI_E2E_BINARY unless the run is native, then the built TAVI_BINARY.
    if (!options.binary.empty()) {
        cmd->argv_text.push_back(options.binary);
    } else {
        cmd->argv_text.push_back(binary != nullptr && *binary != '\0' ? binary : TAVI_BINARY);
    }
    for (const std::string& a : options.args)
        cmd->argv_text.push_back(a);
    // All text is in place now, so the addresses taken here stay valid.
    for (std::string& a : cmd->argv_text)
        cmd->argv.push_back(a.data());
    // execve finds the end of each array by a null pointer.
    cmd->argv.push_back(nullptr);
    for (std::string& e : cmd->env_text)
        cmd->envp.push_back(e.data());
    cmd->envp.push_back(nullptr);
}

// In the child, after the descriptors are in place.
[[noreturn]] void exec_child(const RunOptions& options, ChildCommand* cmd) {
    // An ignored signal stays ignored across exec, and the fixture ignores SIGPIPE in this
    // process. Without the reset the program would start with dispositions that a normal shell
    // does not give it.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    // A negative limit means none. Soft and hard limit are set alike, so an unprivileged program
    // cannot raise it again.
    if (options.file_size_limit >= 0) {
        struct rlimit lim;
        lim.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
        lim.rlim_max = static_cast<rlim_t>(options.file_size_limit);
        setrlimit(RLIMIT_FSIZE, &lim);
        // Ignored, so that a write past the limit fails with EFBIG like a full disk,
        // unless the test wants the signal as a user's shell leaves it.
        signal(SIGXFSZ, options.default_sigxfsz ? SIG_DFL : SIG_IGN);
    }
    // This comes after the resets to default, so a test can have SIGINT or SIGQUIT ignored as
    // well.
    for (int sig : options.ignored_signals)
        signal(sig, SIG_IGN);
    if (options.user) {
        const TestUser& u = *options.user;
        // The user id goes last: once it is given up, the process may no longer change its groups.
        // The exit statuses tell the stages apart: 125 for the identity, 126 for the directory,
        // 127 for the exec.
        if (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0) _exit(125);
    }
    // The directory is entered under the new identity, so the test user needs access to it.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Done right before the exec, so that no descriptor opened during the setup can take a freed
    // number.
    for (int fd : options.closed_fds)
        close(fd);
    // execve does not search PATH, so the first word must be a path. After a failure _exit is
    // used, because exit would run the handlers and flush the stream buffers copied from the test
    // process.
    execve(cmd->argv[0], cmd->argv.data(), cmd->envp.data());
    _exit(127);
}

void set_nonblock(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there; false at end of file or on an error other than EAGAIN.
bool drain(int fd, std::string* into) {
    // Reads until nothing is left at the moment, so the descriptor must be non-blocking; on a
    // blocking one the loop would hang once the data ran out.
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;
    }
}

// Either exited with status or signal is filled in, so a test can tell an exit with 9 from a death
// by signal 9.
void record_status(int wstatus, RunResult* r) {
    if (WIFEXITED(wstatus)) {
        r->exited = true;
        r->status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r->signal = WTERMSIG(wstatus);
    }
}

std::string printable(const std::string& bytes) {
    std::string out;
    // The unsigned type matters: bytes from 0x80 up would be negative as a signed char and print
    // as a long sign-extended number. An escape byte comes out as \x1b.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            // A newline is shown as an escape and also breaks the line, so a missing or doubled
            // one can be seen while the output stays readable.
            out += "\\n\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

// Formats a whole result for a failure message. Control characters are made visible, because many
// mismatches lie in carriage returns or tabs.
std::string describe(const RunResult& r) {
    std::ostringstream s;
    if (!r.started) s << "[not started] ";
    if (r.timed_out) s << "[TIMED OUT, killed] ";
    if (r.exited) s << "exit status " << r.status;
    if (r.signal != 0) s << "killed by signal " << r.signal << " (" << strsignal(r.signal) << ")";
    s << "\n--- stdout ---\n"
      << printable(r.out) << "\n--- stderr ---\n"
      << printable(r.err) << "\n---";
    return s.str();
}

namespace {

// What a run could have changed, as names, sizes and change times: the trees of the
// host directories of its drives and the fault report it was given.
void note_tree(const std::string& path, std::string* out) {
    // Writes one line per entry and then descends. The change time is used because an ordinary
    // write, rename or attribute change updates it, and utimensat cannot set it back as it can the
    // modification time.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    *out += path + ' ' + std::to_string(st.st_size) + ' ' + std::to_string(st.st_ctim.tv_sec) +
            '.' + std::to_string(st.st_ctim.tv_nsec) + '\n';
    if (!S_ISDIR(st.st_mode)) return;
    for (const std::string& name : list_dir(path))
        note_tree(path + '/' + name, out);
}

std::string run_footprint(const RunOptions& options) {
    std::string out;
    for (const std::string& e : options.env) {
        // The numbers 18 and 12 are the lengths of the two prefixes, so substr and remove_prefix
        // leave just the value.
        if (e.compare(0, 18, "TAVI_FAULT_REPORT=") == 0) note_tree(e.substr(18), &out);
        if (e.compare(0, 12, "TAVI_DRIVES=") != 0) continue;
        std::string_view map(e);
        map.remove_prefix(12);
        while (!map.empty()) {
            std::string_view one = map.substr(0, map.find(';'));
            // Takes the entry and its semicolon off the front. For "C=/a;D=/b" the first round
            // removes 5 characters; the last entry has no semicolon, and min keeps the cut within
            // the 4 that are left.
            map.remove_prefix(std::min(map.size(), one.size() + 1));
            // Skips the letter and "=", so "C=/a" notes the tree at "/a". Entries without a path
            // are passed over.
            if (one.size() > 2 && one[1] == '=') note_tree(std::string(one.substr(2)), &out);
        }
    }
    return out;
}

RunResult run_tavi_once(const RunOptions& options);

}  // namespace

// Under Wine a run has been seen to end with status 1 and no byte on either stream
// (once in a two-CPU CI run, passed on the rerun). That is what tavi.exe does when a
// console control event reaches it before it has done anything (SIGINT to wine gives
// exactly this), but where such an event would come from was not found. A Wine run
// that ends with any status but 0 having written nothing and changed nothing on its
// drives or in its fault report is tried once more, and the log says so. A program
// that ends so by itself does it again, so nothing a test checks is hidden.
RunResult run_tavi(const RunOptions& options) {
    // A run with closed descriptors is left out, because it may have lost its output through the
    // test's own doing, and silence then says nothing about Wine.
    bool wine = wine_mode() && !options.native && options.closed_fds.empty();
    std::string before = wine ? run_footprint(options) : std::string();
    RunResult r = run_tavi_once(options);
    bool silent = r.exited && r.status != 0 && r.out.empty() && r.err.empty();
    // The tests stand in this order so that the second footprint, which walks every drive, is
    // taken only for a silent failure under Wine.
    if (!wine || !silent || run_footprint(options) != before) return r;
    std::cerr << "harness: wine ended with status " << r.status
              << " before tavi.exe wrote or changed anything; running it once more" << std::endl;
    return run_tavi_once(options);
}

// Under Wine the kill shows up as an exit status of 128 + 9 = 137; otherwise the process itself
// ends by SIGKILL.
bool killed_by_hook(const RunResult& r) {
    if (wine_mode()) return r.exited && r.status == 137;
    return !r.exited && r.signal == SIGKILL;
}

namespace {
// Runs the program once with its streams on pipes and serves all of them in one poll loop, so
// neither side can block the other on a full pipe. If a pipe or the fork fails, the result comes
// back with started unset.
RunResult run_tavi_once(const RunOptions& options) {
    RunResult r;
    ChildCommand cmd;
    build_command(options, &cmd);
    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
    // Close-on-exec keeps spare pipe ends out of the program. A write end left open there would
    // hold back the end of file the parent waits for; the copies made by dup2 do not carry the
    // flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return r;
    if (options.input && pipe2(in_pipe, O_CLOEXEC) != 0) return r;
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        // A process group of its own lets the timeout kill the program together with children that
        // stayed in the group.
        setpgid(0, 0);
        // A run without input reads end of file at once and cannot wait on the tester's terminal.
        int in = options.input ? in_pipe[0] : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_pipe[1], 1);
        // With merge_err both streams share one pipe, which keeps the order they were written in.
        // The error pipe then has no writer and ends at once.
        dup2(options.merge_err ? out_pipe[1] : err_pipe[1], 2);
        exec_child(options, &cmd);
    }
    r.started = true;
    r.pid = pid;
    // The parent gives up its write ends, or the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    int in_fd = -1;
    std::size_t in_done = 0;
    if (options.input) {
        close(in_pipe[0]);
        in_fd = in_pipe[1];
        // A blocking write could hang here while the program waits for its output to be read.
        set_nonblock(in_fd);
        // Empty input closes the pipe right away, because the loop below would leave a program
        // that waits for end of file hanging a little longer.
        if (options.input->empty()) {
            close(in_fd);
            in_fd = -1;
        }
    }
    set_nonblock(out_pipe[0]);
    set_nonblock(err_pipe[0]);
    bool out_open = true, err_open = true;
    auto deadline = Clock::now() + std::chrono::milliseconds(run_limit_ms(options.timeout_ms));
    // Goes on until both streams have ended, not until the process has, so that output still in
    // the pipes is not lost. Input left over at that point is dropped.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        int left = ms_left(deadline);
        if (left == 0) {
            r.timed_out = true;
            // The first call reaches the whole group. The second covers the moment before the
            // child has made its group.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        // The result is not looked at: the descriptors are non-blocking, so drain and write find
        // out for themselves what is ready.
        poll(fds, static_cast<nfds_t>(n), std::min(left, 200));
        if (out_open) out_open = drain(out_pipe[0], &r.out);
        if (err_open) err_open = drain(err_pipe[0], &r.err);
        if (in_fd >= 0) {
            ssize_t w =
                write(in_fd, options.input->data() + in_done, options.input->size() - in_done);
            if (w > 0) in_done += static_cast<std::size_t>(w);
            // The input ends when all of it is written or the write fails for good, as with EPIPE
            // when the program has closed its input. SetUp ignores SIGPIPE, so that case arrives
            // here as an error and does not kill the test.
            if ((w < 0 && errno != EAGAIN) || in_done == options.input->size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    // The pipes may close before the process is gone (a daemonised child): bound it too.
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (ms_left(deadline) == 0) {
            r.timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            // After SIGKILL a blocking wait is short, and it leaves no zombie behind.
            waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    record_status(wstatus, &r);
    return r;
}
}  // namespace

// Starts several runs as nearly at once as possible, all writing to the caller's two descriptors,
// which stay open. Results have the order of the runs; output is not collected in them.
std::vector<RunResult> run_tavi_together(const std::vector<RunOptions>& runs, int out_fd,
                                         int err_fd) {
    std::vector<RunResult> results(runs.size());
    std::vector<ChildCommand> cmds(runs.size());
    // Every command is built before the first fork, so that no preparation is left between the
    // start signal and the exec.
    for (std::size_t i = 0; i < runs.size(); ++i)
        build_command(runs[i], &cmds[i]);
    // Each child blocks in a read on this pipe. No byte is sent: closing the last write end gives
    // all of them end of file together.
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) return results;
    std::vector<pid_t> pids(runs.size(), -1);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        pid_t pid = fork();
        // A run that could not be forked keeps pid -1 and started unset, and the others still go
        // ahead.
        if (pid < 0) continue;
        if (pid == 0) {
            setpgid(0, 0);
            // The child inherits the write end, and while any copy stays open no child would be
            // released, itself included.
            close(gate[1]);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            char byte = 0;
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            exec_child(runs[i], &cmds[i]);
        }
        pids[i] = pid;
        results[i].started = true;
    }
    close(gate[0]);
    close(gate[1]);  // every run goes now
    // One deadline, taken from the first run's timeout, covers the whole group.
    const int limit = runs.empty() ? 0 : run_limit_ms(runs[0].timeout_ms);
    auto deadline = Clock::now() + std::chrono::milliseconds(limit);
    // The runs are collected in list order. One that ends earlier than its predecessors waits as a
    // zombie and keeps its status until its turn.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (pids[i] < 0) continue;
        int wstatus = 0;
        while (waitpid(pids[i], &wstatus, WNOHANG) == 0) {
            if (ms_left(deadline) == 0) {
                results[i].timed_out = true;
                kill(-pids[i], SIGKILL);
                kill(pids[i], SIGKILL);
                waitpid(pids[i], &wstatus, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        record_status(wstatus, &results[i]);
    }
    return results;
}

// ---- 3. runs on a pseudo-terminal -------------------------------------------

namespace {

// Opens the terminal pair (both ends close on exec, the mode before the run kept)
// and three pipes: standard output, standard error and one for the parent's word.
bool open_pty_and_pipes(PtyRun* run, int out_pipe[2], int err_pipe[2], int word[2]) {
    // The parent keeps the slave end open as well, so the terminal outlives the program and its
    // mode can still be read after the run.
    if (openpty(&run->master, &run->slave, nullptr, nullptr, nullptr) != 0) return false;
    fcntl(run->master, F_SETFD, FD_CLOEXEC);
    fcntl(run->slave, F_SETFD, FD_CLOEXEC);
    tcgetattr(run->slave, &run->mode_before);
    // The flag belongs to the open file and not to one descriptor, so the program finds it on the
    // standard input that dup2 makes from the slave.
    if (run->tty_nonblocking) fcntl(run->slave, F_SETFL, fcntl(run->slave, F_GETFL) | O_NONBLOCK);
    return pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0 &&
           pipe2(word, O_CLOEXEC) == 0;
}

}  // namespace

// Starts a program as the leader of a new session on its own terminal, with standard output on a
// pipe. The child waits until type_ahead has been written, so the keys are there before its first
// instruction. On false the run has not started.
bool pty_start(PtyRun* run, const RunOptions& options, std::string_view type_ahead,
               bool err_on_tty) {
    ChildCommand cmd;
    build_command(options, &cmd);
    int out_pipe[2], err_pipe[2], go[2];
    if (!open_pty_and_pipes(run, out_pipe, err_pipe, go)) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Only a session leader without a terminal can take one, so setsid has to precede
        // TIOCSCTTY. After that the program can open /dev/tty and gets the signals typed on it.
        setsid();
        ioctl(run->slave, TIOCSCTTY, 0);
        dup2(run->slave, 0);
        dup2(out_pipe[1], 1);
        // The prompt goes either to the terminal or to its own pipe; pty_wait_for looks in the
        // matching buffer through err_on_tty.
        dup2(err_on_tty ? run->slave : err_pipe[1], 2);
        // Wait until the parent has typed ahead.
        char c;
        // The child must close its own copy of the write end, or its read would not see end of
        // file when the parent closes the other.
        close(go[1]);
        while (read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        exec_child(options, &cmd);
    }
    run->pid = pid;
    run->err_on_tty = err_on_tty;
    run->result.started = true;
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(go[0]);
    run->out_fd = out_pipe[0];
    run->err_fd = err_pipe[0];
    set_nonblock(run->out_fd);
    set_nonblock(run->err_fd);
    // All three must be non-blocking, because pty_pump drains each of them whether or not poll
    // found it ready.
    set_nonblock(run->master);
    if (!type_ahead.empty()) pty_send(run, type_ahead);
    // The keys must be in the terminal's input queue before the program starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Closing the pipe is the start signal: the child's read returns 0 and it goes on to the exec.
    close(go[1]);
    return true;
}

namespace {

// The small shell of pty_start_job, the session leader: the job in its own process
// group in the foreground; a stopped job waits for a byte on ctl.
[[noreturn]] void job_shell(const RunOptions& options, ChildCommand* cmd, int slave, int ctl) {
    signal(SIGTTOU, SIG_IGN);  // the shell may set the foreground from behind
    // Holds the job back until it is in the foreground. Started too early, it could be stopped for
    // reading the terminal from a background group.
    int go[2];
    if (pipe(go) != 0) _exit(125);
    pid_t job = fork();
    if (job < 0) _exit(125);
    if (job == 0) {
        setpgid(0, 0);
        // The job inherits the ignored SIGTTOU from the shell, and exec would keep it ignored.
        signal(SIGTTOU, SIG_DFL);
        close(go[1]);
        char c;
        while (read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(go[0]);
        exec_child(options, cmd);
    }
    // Shell and job both make this call, so the group exists before tcsetpgrp names it, whichever
    // of them runs first.
    setpgid(job, job);
    tcsetpgrp(slave, job);
    close(go[0]);
    close(go[1]);
    for (;;) {
        int ws = 0;
        // WUNTRACED makes the wait return when the job is stopped, not just when it ends.
        pid_t w = waitpid(job, &ws, WUNTRACED);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) _exit(125);
        if (WIFSTOPPED(ws)) {
            // The shell takes the terminal back, as an interactive shell does when a job is
            // suspended.
            tcsetpgrp(slave, getpgrp());
            char c;
            while (read(ctl, &c, 1) < 0 && errno == EINTR) {
            }
            // The terminal goes back to the job before SIGCONT. In the other order the job could
            // wake in the background and be stopped again at once.
            tcsetpgrp(slave, job);
            kill(-job, SIGCONT);
            continue;
        }
        // Passes the job's end on as a shell would: a job that ends by SIGTERM gives 128 + 15 =
        // 143. Such a run is therefore recorded as an exit and not as a signal.
        _exit(WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws));
    }
}

// Waits up to wait_ms for output and moves what has come into the run's buffers. Every waiting
// function calls it, because a program blocked on a full pipe would otherwise not reach the state
// they wait for.
void pty_pump(PtyRun* run, int wait_ms) {
    pollfd fds[3];
    int n = 0;
    if (run->out_fd >= 0) fds[n++] = {run->out_fd, POLLIN, 0};
    if (run->err_fd >= 0) fds[n++] = {run->err_fd, POLLIN, 0};
    fds[n++] = {run->master, POLLIN, 0};
    poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (run->out_fd >= 0 && !drain(run->out_fd, &run->out)) {
        // Marked -1 at end of file, since a closed pipe would make each later poll return at once.
        close(run->out_fd);
        run->out_fd = -1;
    }
    if (run->err_fd >= 0 && !drain(run->err_fd, &run->err)) {
        close(run->err_fd);
        run->err_fd = -1;
    }
    // The result is ignored: the master stays open until pty_close, because keys and the terminal
    // mode still need it.
    drain(run->master, &run->tty);
}

// Collects the end of the process without waiting, and may be called again afterwards. The
// finished flag matters because a process can be waited for once, and its number may then be
// reused.
bool pty_reap(PtyRun* run) {
    if (run->finished) return true;
    int wstatus = 0;
    if (waitpid(run->pid, &wstatus, WNOHANG) != run->pid) return false;
    run->finished = true;
    record_status(wstatus, &run->result);
    return true;
}

// State letter of /proc/<pid>/stat ('S' while blocked in a read), or 0.
char proc_state(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::string stat = read_file(path);
    // The command name stands in parentheses and may hold spaces or parentheses itself, so the
    // last one is searched for. In "12 (a b) S 1" it is at index 7 and the state at index 9.
    std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return 0;
    return stat[paren + 2];
}

}  // namespace

// Like pty_start, but with a small shell between the test and the program, so that stopping and
// continuing a job can be tested. Here pid is the shell and job the program.
bool pty_start_job(PtyRun* run, const RunOptions& options) {
    ChildCommand cmd;
    build_command(options, &cmd);
    int out_pipe[2], err_pipe[2], ctl[2];
    if (!open_pty_and_pipes(run, out_pipe, err_pipe, ctl)) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setsid();
        ioctl(run->slave, TIOCSCTTY, 0);
        dup2(run->slave, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // With its own write end closed, the shell's read also returns when the test closes
        // shell_ctl.
        close(ctl[1]);
        job_shell(options, &cmd, run->slave, ctl[0]);
    }
    run->pid = pid;
    run->result.started = true;
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(ctl[0]);
    run->shell_ctl = ctl[1];
    run->out_fd = out_pipe[0];
    run->err_fd = err_pipe[0];
    set_nonblock(run->out_fd);
    set_nonblock(run->err_fd);
    set_nonblock(run->master);
    // The job is the shell's one child.
    auto deadline = Clock::now() + std::chrono::milliseconds(5000);
    // The shell may not have forked yet, so its list of children is read again until it holds a
    // number. If none appears in 5 seconds the call returns false, with pid already set so that
    // pty_close can end the shell.
    while (run->job <= 0 && ms_left(deadline) > 0) {
        std::string children = read_file("/proc/" + std::to_string(pid) + "/task/" +
                                         std::to_string(pid) + "/children");
        if (!children.empty()) run->job = static_cast<pid_t>(std::stol(children));
        if (run->job <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return run->job > 0;
}

// Waits for state T, in which a stop signal leaves a process. It needs a run from pty_start_job,
// and gives false when the shell ends first or the time runs out.
bool pty_wait_stopped(PtyRun* run, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (ms_left(deadline) > 0 && !pty_reap(run)) {
        if (proc_state(run->job) == 'T') return true;
        pty_pump(run, 10);
    }
    return false;
}

// The shell waits for one byte and does not look at its value; it then puts the job in the
// foreground and continues it.
void pty_continue(PtyRun* run) {
    char c = 'c';
    if (write(run->shell_ctl, &c, 1) != 1) return;
}

// Takes the program as waiting for a key when it is found asleep in several samples in a row, 3
// natively. The result is not reported, so a timeout looks the same to the caller as success.
void pty_wait_idle(PtyRun* run, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int sleeping = 0;
    // With a job shell in between, the shell itself sleeps in waitpid nearly all the time, so the
    // job is the one to watch.
    pid_t watched = run->job > 0 ? run->job : run->pid;
    // A Windows program under Wine also sleeps in each round trip to the Wine server
    // (and its console reads the terminal in another process): it must stay asleep
    // longer before it counts as waiting for a key.
    const int quiet = wine_mode() ? 12 : 3;
    while (sleeping < quiet && ms_left(deadline) > 0 && !pty_reap(run)) {
        pty_pump(run, 20);
        // One sample in another state starts the count again, since a short sleep can also be
        // ordinary file work.
        sleeping = proc_state(watched) == 'S' ? sleeping + 1 : 0;
    }
    // A small margin for the discard of type-ahead that precedes the read.
    pty_pump(run, wine_mode() ? 150 : 50);
}

// Waits for a prompt and then until the program seems ready for keys, so a pty_send right after it
// is not lost. It gives false when the text does not come in time or the program has ended.
bool pty_wait_for(PtyRun* run, std::string_view text, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // With stderr on the terminal, the prompt shows on the master side.
        const std::string& where = run->err_on_tty ? run->tty : run->err;
        std::size_t at = where.find(text, run->err_seen);
        if (at != std::string::npos) {
            // The search goes on behind this match, so waiting for the same prompt twice needs a
            // second appearance. A match of 3 characters at position 10 sets the mark to 13.
            run->err_seen = at + text.size();
            pty_wait_idle(run);
            return !run->finished;
        }
        if (ms_left(deadline) == 0 || pty_reap(run)) {
            pty_pump(run, 0);
            return false;
        }
        pty_pump(run, 20);
    }
}

// Types the keys on the master side. The descriptor is non-blocking, so a full input queue gives
// EAGAIN and the rest is tried again; any other error ends the call without a report.
void pty_send(PtyRun* run, std::string_view keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(run->master, keys.data() + done, keys.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
    }
}

// Waits for the program to end, reading its output all the while, and returns the complete result.
// It must run before pty_close, which closes the descriptors it reads the terminal mode from.
RunResult pty_finish(PtyRun* run, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(run_limit_ms(timeout_ms));
    while (!pty_reap(run)) {
        if (ms_left(deadline) == 0) {
            run->result.timed_out = true;
            if (run->job > 0) kill(run->job, SIGKILL);  // not yet reaped by its shell
            kill(run->pid, SIGKILL);
            int wstatus = 0;
            waitpid(run->pid, &wstatus, 0);
            run->finished = true;
            record_status(wstatus, &run->result);
            break;
        }
        pty_pump(run, 20);
    }
    // Collect what is still in the pipes.
    for (int i = 0; i < 50 && (run->out_fd >= 0 || run->err_fd >= 0); ++i)
        pty_pump(run, 10);
    pty_pump(run, 0);
    // Read after the program is gone, so that its own cleanup has had its chance. The master
    // serves as a second way to the same mode if the slave gives an error.
    run->mode_after_ok = tcgetattr(run->slave, &run->mode_after) == 0 ||
                         tcgetattr(run->master, &run->mode_after) == 0;
    run->result.out = run->out;
    run->result.err = run->err;
    return run->result;
}

// Compares the mode noted before the run with the one read by pty_finish. Each difference adds to
// *why, so an empty text means the mode is as it was.
bool pty_mode_restored(const PtyRun& run, std::string* why) {
    if (!run.mode_after_ok) {
        *why = "the mode could not be read after the run";
        return false;
    }
    const termios& now = run.mode_after;
    const termios& was = run.mode_before;
    std::ostringstream s;
    // Just the flags that decide line editing, echo, signal keys and newline handling are
    // compared; a change in other bits is not reported.
    const tcflag_t lmask = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    const tcflag_t imask = IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT;
    if ((now.c_lflag & lmask) != (was.c_lflag & lmask))
        s << "c_lflag " << std::hex << (was.c_lflag & lmask) << " -> " << (now.c_lflag & lmask)
          << (now.c_lflag & ICANON ? "" : " (ICANON off)")
          << (now.c_lflag & ECHO ? "" : " (ECHO off)") << "; ";
    if ((now.c_iflag & imask) != (was.c_iflag & imask))
        s << "c_iflag " << std::hex << (was.c_iflag & imask) << " -> " << (now.c_iflag & imask)
          << "; ";
    if ((now.c_oflag & OPOST) != (was.c_oflag & OPOST)) s << "OPOST changed; ";
    // These two say when a read without line editing returns, and a program that reads single keys
    // often changes them.
    if (now.c_cc[VMIN] != was.c_cc[VMIN] || now.c_cc[VTIME] != was.c_cc[VTIME])
        s << "VMIN/VTIME changed; ";
    *why = s.str();
    return why->empty();
}

// Ends a run that is still going and releases its descriptors. A second call does nothing, because
// finished is set and the descriptors are -1.
void pty_close(PtyRun* run) {
    if (run->pid > 0 && !run->finished) {
        if (run->job > 0) kill(run->job, SIGKILL);  // not yet reaped by its shell
        kill(run->pid, SIGKILL);
        int wstatus = 0;
        waitpid(run->pid, &wstatus, 0);
        run->finished = true;
    }
    for (int* fd : {&run->master, &run->slave, &run->out_fd, &run->err_fd, &run->shell_ctl}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// ---- 4. the fixture --------------------------------------------------------

void E2eTest::SetUp() {
    // A program that ends before it has read its input must not end the test with it.
    signal(SIGPIPE, SIG_IGN);
    // /dev/shm is normally a tmpfs mount of its own, so the two directories lie on different
    // filesystems and a move between them cannot be a plain rename.
    tmp = make_scratch("/tmp");
    shm = make_scratch("/dev/shm");
    ASSERT_FALSE(tmp.empty()) << "mkdtemp under /tmp failed";
    ASSERT_FALSE(shm.empty()) << "mkdtemp under /dev/shm failed";
    if (wine_mode()) {
        const char* prefix = getenv("WINEPREFIX");
        // The check demands an absolute path, so a missing prefix fails the test and does not let
        // Wine fall back on the user's own.
        ASSERT_TRUE(prefix != nullptr && *prefix == '/')
            << "TAVI_E2E_WINE needs WINEPREFIX, the suite's own Wine prefix (never ~/.wine)";
        if (const char* why = wine_skip_reason()) GTEST_SKIP() << "under Wine: " << why;
    }
}

void E2eTest::TearDown() {
    // Mounts go in reverse order, so one made inside another is released first, and before the
    // trees are deleted, because a mount point cannot be removed. MNT_DETACH works even while a
    // process still uses the mount.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
        umount2(it->c_str(), MNT_DETACH);
    remove_tree(tmp);
    remove_tree(shm);
}

RunOptions E2eTest::options(const std::vector<std::string>& args) const {
    RunOptions o;
    o.args = args;
    o.env.push_back("TAVI_DRIVES=" + drives);
    // These follow TAVI_DRIVES, so an entry of the same name in extra_env takes its place in
    // build_command.
    for (const std::string& e : extra_env)
        o.env.push_back(e);
    o.cwd = cwd;
    return o;
}

RunResult E2eTest::run(const std::vector<std::string>& args, std::optional<std::string> input) {
    RunOptions o = options(args);
    o.input = std::move(input);
    return run_tavi(o);
}

// Mounts a small filesystem that a test can fill up; 512 gives the option text
// "size=512k,mode=0755". It needs the right to mount and returns false without it.
bool E2eTest::mount_tmpfs(const std::string& path, int size_kb) {
    if (!make_dir(path)) return false;
    std::string data = "size=" + std::to_string(size_kb) + "k,mode=0755";
    if (mount("tavi-e2e", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, data.c_str()) != 0)
        return false;
    // Noted only after the mount has succeeded, so TearDown unmounts nothing that is not there.
    mounts.push_back(path);
    return true;
}

bool E2eTest::remount_read_only(const std::string& path) {
    // A remount sets the flags anew, so the two from mount_tmpfs are given again or they would be
    // dropped.
    return mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
}

void TwoDrives::SetUp() {
    E2eTest::SetUp();
    // A failed assertion in the base SetUp returns from that function alone, so this one has to
    // check before it goes on.
    if (HasFatalFailure()) return;
    c = t("c");
    d = s("d");
    ASSERT_TRUE(make_dir(c) && make_dir(d));
    // The map has the form "C=dir;D=dir", which run_footprint takes apart at the semicolon.
    drives = "C=" + c + ";D=" + d;
    cwd = c;
}

// ---- 5. other users ---------------------------------------------------------

namespace {
// Runs a system command with its output to *output; its exit status, or -1.
int run_command(const std::vector<std::string>& args, std::string* output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(out[1], 1);
        // Both streams go to one pipe, so the text used in failure messages keeps their order.
        dup2(out[1], 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // Unlike exec_child, this keeps the environment of the test process.
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    output->clear();
    char buf[512];
    // The output is read to its end before the wait, since a child blocked on a full pipe would
    // never exit.
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            output->append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(out[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// useradd and userdel refuse while another process holds the lock on /etc/passwd
// (helpers and test shards make and remove users at the same time): they are asked
// again for a few seconds. Exit status 9 of useradd (the name is taken) is final.
int run_with_retries(const std::vector<std::string>& args, std::string* output) {
    int status = -1;
    for (int attempt = 0; attempt < 60; ++attempt) {
        status = run_command(args, output);
        // Success, a taken name, a program that could not be executed and a failure to run at all
        // are final; any other status is tried again.
        if (status == 0 || status == 9 || status == 127 || status == -1) break;
        // The pause grows from 100 ms by 20 ms each time, which spreads out processes that compete
        // for the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 20 * attempt));
    }
    return status;
}

constexpr const char* kUseradd = "/usr/sbin/useradd";
constexpr const char* kUserdel = "/usr/sbin/userdel";
}  // namespace

bool add_test_user(TestUser* user, std::string* why) {
    // Together with the process id this gives each user made by concurrent test processes a name
    // of its own.
    static unsigned serial = 0;
    if (geteuid() != 0) {
        *why = "only root can make test users";
        return false;
    }
    if (access(kUseradd, X_OK) != 0) {
        *why = "useradd is missing (apt-get install -y passwd)";
        return false;
    }
    for (int tries = 0; tries < 20; ++tries) {
        std::string name = "tavi-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        std::string output;
        int status = run_with_retries(
            {kUseradd, "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", name},
            &output);
        // A name left over from an earlier process with the same id is skipped, and the next
        // serial number is tried.
        if (status == 9) continue;
        if (status != 0) {
            *why = "useradd " + name + " failed (status " + std::to_string(status) + "): " + output;
            return false;
        }
        struct passwd* pw = getpwnam(name.c_str());
        if (pw == nullptr) {
            *why = "useradd made " + name + " but it cannot be looked up";
            // The account exists although the lookup failed, so it is removed here; the caller
            // gets false and would not know of it.
            TestUser half;
            half.name = name;
            remove_test_user(half);
            return false;
        }
        user->name = name;
        user->uid = pw->pw_uid;
        user->gid = pw->pw_gid;
        return true;
    }
    *why = "every name tried was taken";
    return false;
}

// An empty name means that no user was made. The outcome of userdel is not reported, so cleanup
// goes on with the next user.
void remove_test_user(const TestUser& user) {
    if (user.name.empty()) return;
    std::string output;
    run_with_retries({kUserdel, user.name}, &output);
}

// Runs step in a child, because a process that has given up root cannot take it back. Only the yes
// or no returns: changes step makes to memory, context included, are lost. A failed fork, a failed
// change of identity and a crash all give false.
bool as_user(const TestUser& user, bool (*step)(void*), void* context) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(2);
        _exit(step(context) ? 0 : 1);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

void Users::SetUp() {
    // The skips come before any directory is made. TearDown still runs then, and finds no users
    // and empty paths.
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot << " (to make the test's users)";
    if (wine_mode()) GTEST_SKIP() << "under Wine: POSIX users and owners have no Win32 counterpart";
    TwoDrives::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Every user may enter the scratch directories; what lies in them says the rest.
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    // mkdtemp makes directories with mode 0700, which would keep the test users out.
    ASSERT_EQ(chmod(shm.c_str(), 0755), 0);
    ASSERT_EQ(chmod(c.c_str(), 0755), 0);
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    for (int i = 0; i < 2; ++i) {
        TestUser u;
        std::string why;
        if (!add_test_user(&u, &why)) {
            TAVI_SKIP_REAL() << "cannot make the test's users: " << why
                             << " (useradd and userdel come with the passwd package)";
        }
        // Each user is stored at once, so TearDown removes the first even when the second cannot
        // be made.
        users.push_back(u);
    }
    // The build tree may lie where other users cannot reach it: they run a copy.
    const char* built = getenv("TAVI_E2E_BINARY");
    program = t("bin/tavi");
    ASSERT_TRUE(make_dir(t("bin")));
    ASSERT_TRUE(write_file(program, read_file(built != nullptr && *built ? built : TAVI_BINARY)));
    // write_file creates files with mode 0644, which nobody could execute.
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
}

void Users::TearDown() {
    for (const TestUser& u : users)
        remove_test_user(u);
    users.clear();
    TwoDrives::TearDown();
}

// Makes one more user and leaves its removal to TearDown. A failure marks the test as failed but
// does not stop it, so the caller checks the result.
bool Users::add_user(TestUser* user) {
    std::string why;
    if (!add_test_user(user, &why)) {
        ADD_FAILURE() << why;
        return false;
    }
    users.push_back(*user);
    return true;
}

RunOptions Users::options_as(const TestUser& user, const std::vector<std::string>& args) const {
    RunOptions o = options(args);
    o.user = user;
    // The copy in the scratch directory takes precedence over TAVI_E2E_BINARY in build_command.
    o.binary = program;
    return o;
}

RunResult Users::run_as(const TestUser& user, const std::vector<std::string>& args,
                        std::optional<std::string> input) {
    RunOptions o = options_as(user, args);
    o.input = std::move(input);
    return run_tavi(o);
}

bool Users::give(const std::string& path, const TestUser& user) {
    // lchown changes a symbolic link itself and leaves its target's owner alone.
    return lchown(path.c_str(), user.uid, user.gid) == 0;
}

// The usage text that tests expect, to be compared byte for byte. It is written with plain
// newlines and goes through crlf, so the text here must not contain carriage returns.
std::string usage_text() {
    return crlf(
        "PALTO_KIT file Move Utility\t[Nov 06 1992]\n"
        "Copyright (C) 2026 the tavi developers; MIT License\n"
        "\n"
        "tavi [-firuv] file1 ... filen directory\n"
        "  -a[+-]   : append move mode\n"
        "  -f[+-]   : force mode\n"
        "  -i[012]  : interactive mode\n"
        "  -r[0123] : rename move mode\n"
        "  -u[+-]   : update mode\n"
        "  -v[012]  : verbose mode\n"
        "\n"
        "\t$(...)     : expands environment string '...'\n"
        "\t$(LogD)    : Log Directory\n"
        "\t$(DownD)   : DownLoad Directory\n"
        "\t$(UpLoadD) : UpLoad Directory\n"
        "\t$(DataD)   : Data Directory\n"
        "\t$(TxtUpD)  : Text UpLoad Directory\n"
        "\t$(MacroD)  : Macro Directory\n"
        "\t$(KrDir)   : KORVA.EXE Directory (Search PATH)\n"
        "\n");
}

}  // namespace tavi_e2e
