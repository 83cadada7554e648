// The fault walk: each scenario runs with the Nth host call failing (of any service,
// of one primitive both hosts name, or of one POSIX service), N = 1, 2, 3 ... until a
// run meets no Nth call, once and from then on. After every run no file may be lost or half-made:
// each source's bytes lie whole at the source or at its destination, a destination the run may not
// replace is unchanged, other hard links of a replaced destination keep their bytes,
// nothing outside the scenario changed, no temporary entry is left unless standard
// error names it, a file left in two places or not moved is named on standard error,
// and the run ended by itself with a status a fault can give.
//
// The kill walk ends the run outright (SIGKILL; TerminateProcess for tavi.exe) at each
// host call of the cross-filesystem and append scenarios in turn, among them runs of
// several files whose copies are committed as a group: no destination name may then
// hold a partial copy, an old destination is whole unless the new one is, and each
// temporary entry left is part of a copy whose source is whole under its name, the old
// destination an exchange put there while the copy is in place, a source set aside
// whose copy is whole in place, or (where the host has no exchange) the old destination
// set aside to free its name while the copy is whole in place or whole beside it; an
// append's journal is then replayed by the next run that reads the directories, after
// which the destination holds its old bytes plus the source's at most once and the
// source is whole wherever it is not in the destination, and the same move run again
// appends exactly once.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <string_view>

#include "harness.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

#ifdef TAVI_FAULTS

// One file the scenario moves.
struct Source {
    std::string path;            // host path
    std::string bytes;           // its bytes before the run
    std::string whole;           // what a whole copy holds (after the final ^Z rule)
    std::string dest;            // where it lands; "" for a name the run chooses
    std::string append_base;     // an append move: the destination's bytes before
    bool stays = false;          // the rules keep it where it is
    bool keep_old_dest = false;  // an existing dest is replaced whole or not at all
};

struct Scenario {
    std::string name;
    std::vector<std::string> args;
    std::string drives;  // "" for C: and D:
    std::string input;   // keys on standard input
    std::string date;
    std::vector<Source> sources;
    std::vector<std::string> protect;     // paths that must keep their bytes
    std::vector<std::string> new_under;   // where new entries may appear
    std::vector<std::string> may_change;  // existing paths the run may change
};

struct Entry {
    bool dir = false;
    std::string bytes;
    std::int64_t sec = 0;
    long nsec = 0;
};
using Snapshot = std::map<std::string, Entry>;

void snap(const std::string& path, Snapshot* out) {
    FileInfo fi = file_info(path);
    if (!fi.ok) return;
    Entry e;
    e.dir = S_ISDIR(fi.mode);
    e.sec = fi.mtime_sec;
    e.nsec = fi.mtime_nsec;
    if (!e.dir) e.bytes = read_file(path);
    (*out)[path] = e;
    if (!e.dir) return;
    for (const std::string& n : list_dir(path))
        snap(path + "/" + n, out);
}

bool under(const std::string& path, const std::vector<std::string>& dirs) {
    for (const std::string& d : dirs) {
        if (path.compare(0, d.size() + 1, d + "/") == 0) return true;
    }
    return false;
}

bool listed(const std::string& path, const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

class FaultWalk : public TwoDrives, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        TwoDrives::SetUp();
        if (HasFatalFailure()) return;
        report = t("fault-report");
        ASSERT_TRUE(make_dir(t("outside")) && make_dir(s("outside")));
        ASSERT_TRUE(write_file(t("outside/X.TXT"), "outside /tmp") &&
                    write_file(s("outside/Y.TXT"), "outside /dev/shm"));
    }

    Scenario scenario(int which);
    void reset(const Scenario& sc, int which);
    // One walk; the number of failure points met.
    long walk(int which, const std::string& service, const std::string& err, bool persist);
    void check(const Scenario& sc, const Snapshot& before, const RunResult& r, bool injected,
               bool persist, bool can_speak, const std::string& label);
    RunResult recover(const Scenario& sc);

    std::string report;
};

std::string text_of(char c, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(c + i % 17);
    return s;
}

// 250 bytes ending in ^Z: a copy drops it, a rename keeps it.
const std::string kZ = text_of('a', 249) + "\x1a";
const std::string kZCopied = text_of('a', 249);
const std::string kOld = "old destination bytes\n";
const std::string kContent = "ABCD first line\nsecond line\n";

// Where a scenario's files lie: the two drives and the two scratch directories.
struct Places {
    std::string c;    // drive C, on /tmp
    std::string d;    // drive D, on /dev/shm
    std::string tmp;  // the /tmp scratch directory
    std::string shm;  // the /dev/shm scratch directory
};

// One row of the table: its name, what it runs and may change (sc, with a, its first
// source, a plain cross-drive move of A.TXT until the row says otherwise), and what
// lies on the drives before the run beyond the sources and the bystanders.
struct ScenarioRow {
    const char* name;
    void (*build)(const Places& p, Scenario* sc, Source* a);
    void (*lay_out)(const Places& p);  // nullptr: nothing more
};

// An old destination A.TXT with a hard link outside every drive.
void old_dest_with_link(const std::string& dest, const std::string& link) {
    ASSERT_TRUE(write_file(dest, kOld));
    ASSERT_TRUE(make_hardlink(dest, link));
}

const ScenarioRow kRows[] = {
    {"SameDrive",  // a rename keeps every byte
     [](const Places& p, Scenario* sc, Source* a) {
         a->whole = kZ;
         a->dest = p.c + "/OUT/A.TXT";
         sc->args = {"A.TXT", "OUT"};
         sc->new_under = {p.c + "/OUT"};
     },
     nullptr},
    {"SameDriveOntoExisting",
     [](const Places& p, Scenario* sc, Source* a) {
         a->whole = kZ;
         a->dest = p.c + "/OUT/A.TXT";
         a->keep_old_dest = true;
         sc->args = {"A.TXT", "OUT"};
         sc->new_under = {p.c + "/OUT"};
         sc->may_change = {a->dest};
         sc->protect = {p.tmp + "/outside/LINK.TXT"};
     },
     [](const Places& p) { old_dest_with_link(p.c + "/OUT/A.TXT", p.tmp + "/outside/LINK.TXT"); }},
    {"CrossFs",
     [](const Places& p, Scenario* sc, Source*) {
         sc->args = {"A.TXT", "D:\\"};
         sc->new_under = {p.d};
     },
     nullptr},
    {"CrossFsOntoExisting",
     [](const Places& p, Scenario* sc, Source* a) {
         a->keep_old_dest = true;
         sc->args = {"A.TXT", "D:\\"};
         sc->new_under = {p.d};
         sc->may_change = {a->dest};
         sc->protect = {p.shm + "/outside/LINK.TXT"};
     },
     [](const Places& p) { old_dest_with_link(p.d + "/A.TXT", p.shm + "/outside/LINK.TXT"); }},
    {"AppendMove",
     [](const Places& p, Scenario* sc, Source* a) {
         a->dest = p.d + "/LOG.TXT";
         a->append_base = kOld;
         sc->args = {"-a", "A.TXT", "D:\\LOG.TXT"};
         sc->new_under = {p.d};
         sc->may_change = {a->dest};
     },
     [](const Places& p) { ASSERT_TRUE(write_file(p.d + "/LOG.TXT", kOld)); }},
    {"AppendMoveOneDir",  // one directory, one journal
     [](const Places& p, Scenario* sc, Source* a) {
         a->whole = kZCopied;
         a->dest = p.c + "/LOG.TXT";
         a->append_base = kOld;
         sc->args = {"-a", "A.TXT", "C:\\LOG.TXT"};
         sc->new_under = {p.c};
         sc->may_change = {a->dest};
     },
     [](const Places& p) { ASSERT_TRUE(write_file(p.c + "/LOG.TXT", kOld)); }},
    {"AppendMoveOtherDir",  // one filesystem, a journal in each directory
     [](const Places& p, Scenario* sc, Source* a) {
         a->dest = p.c + "/OUT/LOG.TXT";
         a->append_base = kOld;
         sc->args = {"-a", "A.TXT", "C:\\OUT\\LOG.TXT"};
         sc->new_under = {p.c};
         sc->may_change = {a->dest};
     },
     [](const Places& p) { ASSERT_TRUE(write_file(p.c + "/OUT/LOG.TXT", kOld)); }},
    {"AppendMoveBig",  // large enough for the bulk copy and the tail
     [](const Places& p, Scenario* sc, Source* a) {
         a->bytes = a->whole = text_of('A', 300 * 1024 + 7);
         a->dest = p.d + "/LOG.TXT";
         a->append_base = kOld;
         sc->args = {"-a", "A.TXT", "D:\\LOG.TXT"};
         sc->new_under = {p.d};
         sc->may_change = {a->dest};
     },
     [](const Places& p) { ASSERT_TRUE(write_file(p.d + "/LOG.TXT", kOld)); }},
    {"MakesDirectories",
     [](const Places& p, Scenario* sc, Source* a) {
         a->dest = p.d + "/NEW/SUB/A.TXT";
         sc->args = {"A.TXT", "D:\\NEW\\SUB\\"};
         sc->new_under = {p.d};
     },
     nullptr},
    {"R2NumberedName",  // the existing A.TXT keeps its bytes; the file gets a numbered name
     [](const Places& p, Scenario* sc, Source* a) {
         a->dest = "";
         sc->args = {"-r2", "A.TXT", "D:\\"};
         sc->protect = {p.d + "/A.TXT"};
         sc->new_under = {p.d};
     },
     [](const Places& p) { ASSERT_TRUE(write_file(p.d + "/A.TXT", kOld)); }},
    {"R1ContentName",
     [](const Places& p, Scenario* sc, Source* a) {
         a->bytes = a->whole = kContent;
         a->dest = "";
         sc->args = {"-r1", "A.TXT", "D:\\"};
         sc->date = "2024-03-05";
         sc->new_under = {p.d};
     },
     nullptr},
    {"ReadOnlySourceF",
     [](const Places& p, Scenario* sc, Source*) {
         sc->args = {"-f", "A.TXT", "D:\\"};
         sc->new_under = {p.d};
     },
     [](const Places& p) { ASSERT_TRUE(set_mode(p.c + "/A.TXT", 0444)); }},
    {"SameFileCaseVariant",
     [](const Places&, Scenario* sc, Source* a) {
         a->stays = true;
         sc->args = {"A.TXT", "a.txt"};
         sc->protect = {a->path};
     },
     nullptr},
    {"SameFileSpelling",
     [](const Places&, Scenario* sc, Source* a) {
         a->stays = true;
         sc->args = {"A.TXT", "C:\\.\\OUT\\..\\A.TXT"};
         sc->protect = {a->path};
     },
     nullptr},
    {"SameFileHardLink",
     [](const Places& p, Scenario* sc, Source* a) {
         a->stays = true;
         sc->args = {"A.TXT", "OUT\\B.TXT"};
         sc->protect = {a->path, p.c + "/OUT/B.TXT"};
     },
     [](const Places& p) { ASSERT_TRUE(make_hardlink(p.c + "/A.TXT", p.c + "/OUT/B.TXT")); }},
    {"SameFileTwoLetters",
     [](const Places& p, Scenario* sc, Source* a) {
         a->stays = true;
         sc->args = {"A.TXT", "E:\\A.TXT"};
         sc->drives = "C=" + p.c + ";D=" + p.d + ";E=" + p.c;
         sc->protect = {a->path};
     },
     nullptr},
    {"UpdateRuleSkips",  // the destination is newer: the update rule passes the file over
     [](const Places& p, Scenario* sc, Source* a) {
         a->stays = true;
         sc->args = {"-u", "A.TXT", "D:\\"};
         sc->protect = {a->path, p.d + "/A.TXT"};
     },
     [](const Places& p) {
         ASSERT_TRUE(write_file(p.d + "/A.TXT", kOld));
         ASSERT_TRUE(set_mtime(p.c + "/A.TXT", 1000000000, 0) &&
                     set_mtime(p.d + "/A.TXT", 1600000000, 0));
     }},
    {"ReadOnlyDestSkip",  // a read-only destination, answered Skip
     [](const Places& p, Scenario* sc, Source* a) {
         a->stays = true;
         sc->args = {"A.TXT", "D:\\"};
         sc->input = "S";
         sc->protect = {a->path, p.d + "/A.TXT"};
     },
     [](const Places& p) {
         ASSERT_TRUE(write_file(p.d + "/A.TXT", kOld) && set_mode(p.d + "/A.TXT", 0444));
     }},
    {"TwoSourcesCrossFs",
     [](const Places& p, Scenario* sc, Source*) {
         sc->sources.push_back(Source{p.c + "/B.TXT", text_of('k', 333), text_of('k', 333),
                                      p.d + "/B.TXT", "", false, false});
         sc->args = {"*.TXT", "D:\\"};
         sc->new_under = {p.d};
     },
     nullptr},
    {"ThreeSourcesCrossFs",  // committed as a group, one of them over an existing file
     [](const Places& p, Scenario* sc, Source*) {
         sc->sources.push_back(Source{p.c + "/B.TXT", text_of('k', 333), text_of('k', 333),
                                      p.d + "/B.TXT", "", false, false});
         sc->sources.push_back(Source{p.c + "/C.TXT", text_of('q', 1500), text_of('q', 1500),
                                      p.d + "/C.TXT", "", false, true});
         sc->args = {"*.TXT", "D:\\"};
         sc->new_under = {p.d};
         sc->may_change = {p.d + "/C.TXT"};
         sc->protect = {p.shm + "/outside/LINK.TXT"};
     },
     [](const Places& p) { old_dest_with_link(p.d + "/C.TXT", p.shm + "/outside/LINK.TXT"); }},
    {"CrossFsBigFile",  // large enough for the bulk copy and the tail
     [](const Places& p, Scenario* sc, Source* a) {
         a->bytes = a->whole = text_of('A', 300 * 1024 + 7);
         sc->args = {"A.TXT", "D:\\"};
         sc->new_under = {p.d};
     },
     nullptr},
};

constexpr int kScenarios = static_cast<int>(std::size(kRows));

// The row's index by its name (for walks over a few of the rows).
int row_named(std::string_view name) {
    for (int i = 0; i < kScenarios; ++i) {
        if (name == kRows[i].name) return i;
    }
    return -1;
}

Scenario FaultWalk::scenario(int which) {
    const ScenarioRow& row = kRows[which];
    Scenario sc;
    sc.name = row.name;
    Source a{c + "/A.TXT", kZ, kZCopied, d + "/A.TXT", "", false, false};
    row.build(Places{c, d, tmp, shm}, &sc, &a);
    sc.sources.insert(sc.sources.begin(), a);
    return sc;
}

void FaultWalk::reset(const Scenario& sc, int which) {
    remove_tree(c);
    remove_tree(d);
    remove_tree(t("outside/LINK.TXT"));
    remove_tree(s("outside/LINK.TXT"));
    ASSERT_TRUE(make_dir(c + "/OUT") && make_dir(d));
    ASSERT_TRUE(write_file(c + "/KEEP.DAT", "bystander c") &&
                write_file(d + "/KEEP.DAT", "bystander d"));
    for (const Source& src : sc.sources)
        ASSERT_TRUE(write_file(src.path, src.bytes));
    if (kRows[which].lay_out != nullptr) kRows[which].lay_out(Places{c, d, tmp, shm});
}

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The temporary entries left under the scratch directories; each must be named on
// standard error (when the run can still write there).
std::vector<std::string> check_temporaries(const std::vector<std::string>& roots,
                                           const RunResult& r, bool can_speak) {
    std::vector<std::string> found;
    for (const std::string& root : roots) {
        for (const std::string& p : temporary_entries(root)) {
            found.push_back(p);
            if (can_speak) {
                EXPECT_NE(r.err.find(base_name(p)), std::string::npos)
                    << p << ": a temporary entry is left without a word\n"
                    << describe(r);
            }
        }
    }
    return found;
}

// A journal or a source set aside for an append, left under the scratch directories.
bool journal_left(const std::vector<std::string>& roots) {
    for (const std::string& root : roots) {
        for (const std::string& p : temporary_entries(root)) {
            std::string name = base_name(p);
            auto ends = [&name](std::string_view tail) {
                return name.size() > tail.size() &&
                       name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
            };
            if (ends(".journal") || ends(".held")) return true;
        }
    }
    return false;
}

// A run that only reads the scenario's directories (it matches nothing), as the next
// run after one that was cut short.
RunResult FaultWalk::recover(const Scenario& sc) {
    RunOptions o = options({"C:\\*.ZZZ", "C:\\OUT\\*.ZZZ", "D:\\*.ZZZ", "D:\\"});
    if (!sc.drives.empty()) o.env[0] = "TAVI_DRIVES=" + sc.drives;
    return run_tavi(o);
}

void FaultWalk::check(const Scenario& sc, const Snapshot& before, const RunResult& r, bool injected,
                      bool persist, bool can_speak, const std::string& label) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(r.exited && !r.timed_out) << "the run did not end by itself\n" << describe(r);
    bool alloc_area = r.err.find("Can't alloc options area") != std::string::npos;
    if (!injected) {
        EXPECT_EQ(r.status, 0) << describe(r);
    } else if (r.status == 2) {
        // Only the options area gives 2; failing from then on, the message may be lost.
        EXPECT_TRUE(alloc_area || (persist && r.err.empty())) << describe(r);
    } else {
        EXPECT_TRUE(r.status == 0 || r.status == 1) << describe(r);
    }
    Snapshot after;
    snap(tmp, &after);
    snap(shm, &after);
    after.erase(report);
    for (const std::string& p : check_temporaries({tmp, shm}, r, can_speak))
        after.erase(p);
    // An append left under its journal is undone by the next run that reads its
    // directories: what must hold, holds after that run.
    if (journal_left({tmp, shm})) {
        RunResult again = recover(sc);
        EXPECT_EXIT_STATUS(again, 0);
        EXPECT_FALSE(journal_left({tmp, shm})) << "the next run left a journal\n"
                                               << describe(again);
        after.clear();
        snap(tmp, &after);
        snap(shm, &after);
        after.erase(report);
        for (const std::string& p : temporary_entries(tmp))
            after.erase(p);
        for (const std::string& p : temporary_entries(shm))
            after.erase(p);
    }
    std::vector<std::string> moving = sc.may_change;
    for (const Source& src : sc.sources) {
        moving.push_back(src.path);
        if (!src.dest.empty()) moving.push_back(src.dest);
    }
    for (const Source& src : sc.sources) {
        bool at_source = exists(src.path) && read_file(src.path) == src.bytes;
        std::string whole = src.append_base + src.whole;
        // A rename over the old destination exchanges the two names first; failing every
        // call from then on, the run can neither undo that nor say so, and each file is
        // left whole under the other's name.
        const bool exchanged = !can_speak && src.keep_old_dest && exists(src.path) &&
                               read_file(src.path) == kOld && exists(src.dest) &&
                               read_file(src.dest) == whole;
        EXPECT_TRUE(at_source || exchanged || !exists(src.path))
            << src.path << ": the source was changed";
        bool at_dest = false;
        if (!src.dest.empty()) {
            at_dest = exists(src.dest) && read_file(src.dest) == whole;
        } else {
            for (const auto& [path, e] : after) {
                if (!e.dir && !before.count(path) && e.bytes == whole) at_dest = true;
            }
        }
        EXPECT_TRUE(at_source || at_dest) << src.path << ": its bytes are whole nowhere";
        if (src.keep_old_dest && exists(src.dest)) {
            std::string now = read_file(src.dest);
            EXPECT_TRUE(now == kOld || now == whole || at_source)
                << src.dest << ": the destination was neither kept nor replaced whole";
        }
        if (!injected && src.stays) {
            EXPECT_TRUE(at_source) << src.path << " must stay";
        }
        // A file that reached the transfer (its verbose line is out) and was not moved,
        // or was left in two places, is never passed over in silence.
        bool reached = r.out.find("C:\\" + base_name(src.path) + " ---> ") != std::string::npos;
        if (injected && !src.stays && at_source && can_speak && (reached || at_dest)) {
            // A fatal message ("Not enough memory.") ends the run instead.
            bool named = r.err.find(base_name(src.path)) != std::string::npos;
            EXPECT_TRUE(named || (r.status == 1 && !r.err.empty()))
                << src.path << ": not moved, or left in two places, and nothing said\n"
                << describe(r);
        }
        if (!injected && !src.stays) {
            EXPECT_FALSE(exists(src.path)) << src.path << " should have moved";
            EXPECT_TRUE(at_dest) << src.path << " should have landed whole";
        }
    }
    for (const std::string& p : sc.protect) {
        auto it = before.find(p);
        ASSERT_NE(it, before.end()) << p;
        EXPECT_TRUE(exists(p) && read_file(p) == it->second.bytes) << p << ": must not change";
    }
    for (const auto& [path, e] : before) {
        if (listed(path, moving) || path == report) continue;
        auto it = after.find(path);
        bool same = it != after.end() && it->second.dir == e.dir && it->second.bytes == e.bytes &&
                    (e.dir || (it->second.sec == e.sec && it->second.nsec == e.nsec));
        EXPECT_TRUE(same) << path << ": touched although outside the scenario";
    }
    for (const auto& [path, e] : after) {
        if (before.count(path) || listed(path, moving)) continue;
        EXPECT_TRUE(under(path, sc.new_under)) << path << ": made outside the scenario";
    }
}

long FaultWalk::walk(int which, const std::string& service, const std::string& err, bool persist) {
    Scenario sc = scenario(which);
    const char* mode = persist ? "persist" : "once";
    // Under Wine, where a run of tavi.exe costs about 0.2 s, the walk over any call
    // fails every second one only, once at the odd calls and from then on at the even
    // ones, so that every call is met once by one of the two; on Linux every call both
    // ways.
    const bool halve = wine_mode() && service == "any";
    const long step = halve ? 2 : 1;
    long points = 0;
    for (long n = halve && persist ? 2 : 1; n < 5000; n += step) {
        reset(sc, which);
        if (HasFatalFailure()) return points;
        Snapshot before;
        snap(tmp, &before);
        snap(shm, &before);
        remove_tree(report);
        // -v2 shows which files reached the transfer.
        std::vector<std::string> args = sc.args;
        args.insert(args.begin(), "-v2");
        RunOptions o = options(args);
        if (!sc.drives.empty()) o.env[0] = "TAVI_DRIVES=" + sc.drives;
        if (!sc.input.empty()) o.input = sc.input;
        o.fixed_date = sc.date;
        std::string fault = service + ":" + std::to_string(n) + ":" + err + ":" + mode;
        o.env.push_back("TAVI_FAULT=" + fault);
        o.env.push_back("TAVI_FAULT_REPORT=" + report);
        RunResult r = run_tavi(o);
        std::string said = exists(report) ? read_file(report) : "";
        bool injected = said.find("fault ") != std::string::npos;
        // Failing every call from then on, or every write, may leave no way to speak.
        bool can_speak = !(persist && (service == "any" || service == "write"));
        check(sc, before, r, injected, persist, can_speak, sc.name + " " + fault + " -> " + said);
        if (HasFailure()) return points;
        if (!injected) return points;
        ++points;
    }
    ADD_FAILURE() << "no end to the failure points";
    return 0;
}

struct Walk {
    const char* service;
    const char* err;
    bool shared;  // a primitive and an error both hosts name: the walk runs on both
};

// "any" meets every call once; the named walks add "from then on" for one primitive
// or service and the errors that send the layer down its other paths. A primitive
// counts the calls of every host service that serves it (rename: renameat2 on Linux,
// MoveFileExW on Windows); the rows of one POSIX service fail it alone, which the
// primitive's walk does not, and do not apply to tavi.exe.
constexpr Walk kWalks[] = {
    {"any", "io", true},
    {"alloc", "memory", true},
    {"write", "full", true},
    {"rename", "invalid", true},
    {"delete", "io", true},
    {"list", "io", true},
    {"lookup", "io", true},
    {"sync", "io", true},
    {"open", "full", true},
    {"malloc", "ENOMEM", false},
    {"copy_file_range", "EXDEV", false},
    {"readdir", "EIO", false},
    {"lstat", "EIO", false},
    {"fstatat", "EIO", false},
    {"fdatasync", "EIO", false},
    {"fsync", "EIO", false},
    {"openat", "ENOSPC", false},
};

TEST_P(FaultWalk, NoFileIsLostWhicheverCallFails) {
    int which = GetParam();
    long total = 0;
    std::string line;
    for (const Walk& w : kWalks) {
        if (wine_mode() && !w.shared) continue;
        for (bool persist : {false, true}) {
            long points = walk(which, w.service, w.err, persist);
            ASSERT_FALSE(HasFailure());
            total += points;
            line += std::string(" ") + w.service + (persist ? "/persist=" : "/once=") +
                    std::to_string(points);
        }
    }
    std::cout << "[fault walk] " << kRows[which].name << ": " << total
              << " injected failure points;" << line << std::endl;
    RecordProperty("injected_failure_points", static_cast<int>(total));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultWalk, ::testing::Range(0, kScenarios),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kRows[info.param].name);
                         });

// ---- the kill walk ----

using KillWalk = FaultWalk;

bool ends_with(const std::string& path, std::string_view suffix) {
    return path.size() > suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether a temporary entry beside dest holds the whole copy (".part").
bool whole_copy_beside(const std::string& dest, const std::string& whole) {
    const std::string dir = dest.substr(0, dest.rfind('/'));
    for (const std::string& p : temporary_entries(dir)) {
        if (ends_with(p, ".part") && read_file(p) == whole) return true;
    }
    return false;
}

// A temporary entry a kill left: part of a copy (".part") whose source is whole under
// its name, the old destination an exchange put there (".part") while the copy is whole
// in place, a source set aside to be deleted (".gone") whose copy is whole in place, or
// the old destination set aside to free its name (".old", where the host has no
// exchange) while the copy is whole in place or, its name still free, whole beside it
// with its source whole under its name.
void check_temporary_left(const Scenario& sc, const std::string& path) {
    // Wine may close a killed process's handles a moment after the process has gone: a
    // file that goes as they close may still be listed, and be gone when it is read.
    if (!exists(path)) return;
    const std::string bytes = read_file(path);
    const bool part = ends_with(path, ".part");
    const bool old = ends_with(path, ".old");
    for (const Source& src : sc.sources) {
        if (part && src.whole.compare(0, bytes.size(), bytes) == 0 && exists(src.path) &&
            read_file(src.path) == src.bytes) {
            return;
        }
        const bool in_place =
            exists(src.dest) && read_file(src.dest) == src.append_base + src.whole;
        if (part && src.keep_old_dest && bytes == kOld && in_place) return;
        if (old && src.keep_old_dest && bytes == kOld &&
            (in_place || (!exists(src.dest) && whole_copy_beside(src.dest, src.whole) &&
                          exists(src.path) && read_file(src.path) == src.bytes))) {
            return;
        }
        if (!part && !old && bytes == src.bytes && in_place) return;
    }
    ADD_FAILURE() << path << ": a temporary entry (" << bytes.size()
                  << " bytes) that is neither part of a copy whose source is whole nor a "
                     "source whose copy is in place";
}

// After a kill: every source whole at the source or the destination, no destination
// name holding a partial copy, an old destination whole unless the new one is (an
// append may keep part of what it appended, its source then whole), protected files
// unchanged, and each temporary entry left one of a source of the run, at most one
// for each besides an old destination set aside.
void check_after_kill(const Scenario& sc, const Snapshot& before, const std::string& tmp,
                      const std::string& shm) {
    for (const Source& src : sc.sources) {
        bool at_source = exists(src.path);
        if (at_source) {
            EXPECT_EQ(read_file(src.path), src.bytes) << src.path;
        }
        std::string whole = src.append_base + src.whole;
        bool there = exists(src.dest);
        std::string now = there ? read_file(src.dest) : "";
        EXPECT_TRUE(at_source || now == whole) << src.path << ": its bytes are whole nowhere";
        if (!there || now == whole) continue;
        if (!src.append_base.empty()) {
            bool part = now.compare(0, src.append_base.size(), src.append_base) == 0 &&
                        whole.compare(0, now.size(), now) == 0;
            EXPECT_TRUE(part && at_source) << src.dest << ": not the old file and a part";
        } else {
            EXPECT_TRUE(src.keep_old_dest && now == kOld)
                << src.dest << ": the name holds a partial copy (" << now.size() << " bytes)";
        }
    }
    for (const std::string& p : sc.protect) {
        auto it = before.find(p);
        ASSERT_NE(it, before.end()) << p;
        EXPECT_TRUE(exists(p) && read_file(p) == it->second.bytes) << p << ": must not change";
    }
    std::vector<std::string> left = temporary_entries(tmp);
    for (const std::string& p : temporary_entries(shm))
        left.push_back(p);
    const auto set_aside = std::count_if(left.begin(), left.end(),
                                         [](const std::string& p) { return ends_with(p, ".old"); });
    EXPECT_LE(left.size() - std::size_t(set_aside), sc.sources.size())
        << "more temporary entries left than sources";
    EXPECT_LE(std::size_t(set_aside), sc.sources.size()) << "more old files set aside than sources";
    for (const std::string& p : left) {
        if (ends_with(p, ".part") || ends_with(p, ".gone") || ends_with(p, ".old"))
            check_temporary_left(sc, p);
    }
}

// After the next run: an append is whole once or not at all (the destination holds its
// old bytes plus the source's at most once), and the source is whole wherever it is not
// in the destination; no journal or source set aside is left.
void check_append_recovered(const Scenario& sc, const std::string& tmp, const std::string& shm) {
    for (const Source& src : sc.sources) {
        if (src.append_base.empty()) continue;
        std::string now = exists(src.dest) ? read_file(src.dest) : "";
        bool once = now == src.append_base + src.whole;
        EXPECT_TRUE(once || now == src.append_base)
            << src.dest << ": neither the old bytes nor the old bytes and the source once ("
            << now.size() << " bytes)";
        if (!once) {
            EXPECT_TRUE(exists(src.path) && read_file(src.path) == src.bytes)
                << src.path << ": not appended, and not whole at its name";
        }
    }
    EXPECT_FALSE(journal_left({tmp, shm})) << "a journal or a source set aside is left";
}

TEST_P(KillWalk, NothingIsLostWhereverTheRunIsKilled) {
    int which = GetParam();
    Scenario sc = scenario(which);
    auto o_plain = [this](const Scenario& s) {
        RunOptions o = options(s.args);
        if (!s.drives.empty()) o.env[0] = "TAVI_DRIVES=" + s.drives;
        return o;
    };
    // Under Wine, where a run of tavi.exe costs about 0.2 s and each point takes three,
    // the run is killed at every third host call only (a third of the points, spread
    // over the whole run); on Linux at every one.
    const long step = wine_mode() ? 3 : 1;
    long points = 0;
    for (long n = 1; n < 5000; n += step) {
        reset(sc, which);
        ASSERT_FALSE(HasFatalFailure());
        Snapshot before;
        snap(tmp, &before);
        snap(shm, &before);
        remove_tree(report);
        RunOptions o = options(sc.args);
        o.env.push_back("TAVI_FAULT_HOOK=any:" + std::to_string(n) + ":kill:");
        o.env.push_back("TAVI_FAULT_REPORT=" + report);
        RunResult r = run_tavi(o);
        std::string said = exists(report) ? read_file(report) : "";
        SCOPED_TRACE(sc.name + " killed at host call " + std::to_string(n) + ": " + said);
        if (said.find("hook ") == std::string::npos) {
            EXPECT_EXIT_STATUS(r, 0);
            break;
        }
        EXPECT_TRUE(killed_by_hook(r)) << describe(r);
        bool append = journal_left({tmp, shm});
        if (!append) check_after_kill(sc, before, tmp, shm);
        // The next run that reads the directories finishes what was killed, and the
        // same move run again then appends exactly once.
        RunResult next = recover(sc);
        EXPECT_EXIT_STATUS(next, 0);
        check_append_recovered(sc, tmp, shm);
        if (append) check_after_kill(sc, before, tmp, shm);
        RunResult again = run_tavi(o_plain(sc));
        EXPECT_EXIT_STATUS(again, 0);
        for (const Source& src : sc.sources) {
            if (src.append_base.empty()) continue;
            EXPECT_EQ(read_file(src.dest), src.append_base + src.whole)
                << src.dest << ": the move run again does not append exactly once";
            EXPECT_FALSE(exists(src.path)) << describe(again);
        }
        if (HasFailure()) return;
        ++points;
    }
    EXPECT_GT(points, 0);
    std::cout << "[kill walk] " << sc.name << ": killed at " << points << " host calls"
              << std::endl;
    RecordProperty("kill_points", static_cast<int>(points));
}

// The cross-filesystem new and replace moves, one with a bulk copy, and the appends
// (under Wine the replace only: see wine.cc).
INSTANTIATE_TEST_SUITE_P(Scenarios, KillWalk,
                         ::testing::Values(row_named("CrossFs"), row_named("CrossFsOntoExisting"),
                                           row_named("AppendMove"), row_named("AppendMoveOneDir"),
                                           row_named("AppendMoveOtherDir"),
                                           row_named("AppendMoveBig"), row_named("CrossFsBigFile"),
                                           row_named("TwoSourcesCrossFs"),
                                           row_named("ThreeSourcesCrossFs")),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kRows[info.param].name);
                         });

// ---- races: another process acts between two calls ----

using Race = TwoDrives;

// No memory for the transfer buffer ends the run before the destination is opened:
// an existing destination is neither emptied nor replaced, and the source stays.
TEST_F(Race, NoMemoryForTheCopyLeavesTheDestinationAsItWas) {
    bool met = false;
    for (long n = 1; n < 100 && !met; ++n) {
        remove_tree(c);
        remove_tree(d);
        ASSERT_TRUE(make_dir(c) && make_dir(d) && write_file(c + "/A.TXT", "new\n") &&
                    write_file(d + "/A.TXT", "old\n"));
        RunOptions o = options({"A.TXT", "D:\\"});
        o.env.push_back("TAVI_FAULT=alloc:" + std::to_string(n) + ":memory:once");
        RunResult r = run_tavi(o);
        if (r.err.find("Not enough memory.\r\n") == std::string::npos) continue;
        met = true;
        EXPECT_EXIT_STATUS(r, 1);
        EXPECT_EQ(read_file(c + "/A.TXT"), "new\n");
        EXPECT_EQ(read_file(d + "/A.TXT"), "old\n");
    }
    EXPECT_TRUE(met) << "no allocation failure reached the transfer buffer";
}

struct RaceRun {
    RunResult result;
    bool hooked = false;
};

// Runs with one hook before the nth call of service.
RaceRun run_hooked(Race* test, const RunOptions& base, const std::string& service, long n,
                   const std::string& action, const std::string& path, const std::string& report) {
    RunOptions o = base;
    o.env.push_back("TAVI_FAULT_HOOK=" + service + ":" + std::to_string(n) + ":" + action + ":" +
                    path);
    o.env.push_back("TAVI_FAULT_REPORT=" + report);
    remove_tree(report);
    (void)test;
    RaceRun r;
    r.result = run_tavi(o);
    r.hooked = exists(report) && read_file(report).find("hook ") != std::string::npos;
    return r;
}

const std::string kRacer = "made by another process\n";

// Another process renames the destination directory while a run moves files into
// it: the run goes on into the directory it reached, under its new name, and no
// file goes to a directory made anew at the old name.
TEST_F(Race, DestinationDirectoryRenamedMidRunIsFollowed) {
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/IN/A.TXT", "a") && write_file(c + "/IN/B.TXT", "b"));
    RaceRun r = run_hooked(this, options({"C:\\IN\\*.TXT", "C:\\OUT\\"}), "rename", 1, "move",
                           c + "/OUT>" + c + "/MOVED", t("race-report"));
    ASSERT_TRUE(r.hooked);
    EXPECT_EXIT_STATUS(r.result, 0);
    EXPECT_EQ(list_dir(c + "/IN"), std::vector<std::string>{});
    EXPECT_EQ(list_dir(c + "/MOVED"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_FALSE(exists(c + "/OUT"));
    EXPECT_EQ(read_file(c + "/MOVED/B.TXT"), "b");
}

// A file that appears under the destination name while a cross-filesystem move with
// fresh names (-r2) runs: the rules never let it be replaced, whichever call it
// comes before, and the source is whole somewhere.
TEST_F(Race, FileMadeUnderTheDestinationNameIsNeverReplaced) {
    long points = 0;
    // Each primitive counts the calls of all its host services (open: open and openat;
    // lookup: stat, lstat and fstatat on Linux).
    for (const char* service : {"open", "lookup", "list", "rename", "handle-info"}) {
        for (long n = 1; n < 400; ++n) {
            remove_tree(c);
            remove_tree(d);
            ASSERT_TRUE(make_dir(c) && make_dir(d) && write_file(c + "/A.TXT", kZ));
            RaceRun r = run_hooked(this, options({"-r2", "A.TXT", "D:\\"}), service, n, "create",
                                   d + "/A.TXT", t("race-report"));
            SCOPED_TRACE(std::string(service) + ":" + std::to_string(n));
            ASSERT_TRUE(r.result.exited) << describe(r.result);
            EXPECT_EXIT_STATUS(r.result, 0);
            if (!r.hooked) break;
            ++points;
            bool source_whole = exists(c + "/A.TXT") && read_file(c + "/A.TXT") == kZ;
            bool landed = false;
            for (const std::string& name : list_dir(d)) {
                if (read_file(d + "/" + name) == kZCopied) landed = true;
            }
            EXPECT_TRUE(source_whole || landed) << "the source is whole nowhere";
            // The other process creates its file only where the name is still free.
            bool racer_made = read_file(t("race-report")).find("made ") != std::string::npos;
            if (racer_made) {
                EXPECT_EQ(read_file(d + "/A.TXT"), kRacer)
                    << "the other process's file was replaced";
            }
            if (HasFailure()) return;
        }
    }
    std::cout << "[race] destination made by another process: " << points << " moments"
              << std::endl;
    RecordProperty("race_moments", static_cast<int>(points));
}

// The source replaced by another process after the listing: whatever lies under the
// source name when it is moved goes whole, and nothing is left half-made.
TEST_F(Race, SourceReplacedBetweenListingAndMoving) {
    // Lookups in a directory already reached go relative to it (fstatat); on Windows
    // the source is looked up in its directory's listing and then opened.
    for (const char* service : {"lookup", "list", "open"})
        for (const char* dest : {"OUT", "D:\\"}) {
            for (long n = 1; n < 120; ++n) {
                remove_tree(c);
                remove_tree(d);
                ASSERT_TRUE(make_dir(c + "/OUT") && make_dir(d) && write_file(c + "/A.TXT", kZ));
                RaceRun r = run_hooked(this, options({"A.TXT", dest}), service, n, "replace",
                                       c + "/A.TXT", t("race-report"));
                SCOPED_TRACE(std::string(dest) + " " + service + ":" + std::to_string(n));
                EXPECT_EXIT_STATUS(r.result, 0);
                if (!r.hooked) break;
                std::string landed = std::string(dest) == "OUT" ? c + "/OUT/A.TXT" : d + "/A.TXT";
                const std::string replaced = "replaced by another process\n";
                bool at_source = exists(c + "/A.TXT");
                std::string there = exists(landed) ? read_file(landed) : "";
                if (at_source) {
                    std::string now = read_file(c + "/A.TXT");
                    EXPECT_TRUE(now == replaced || now == kZ) << now;
                }
                EXPECT_TRUE(at_source || there == replaced || there == kZ || there == kZCopied)
                    << "the moved file is not whole: " << there.size() << " bytes";
                if (HasFailure()) return;
            }
        }
}

// A directory removed by another process while the destination's directories are
// made: the move fails, and the source stays whole.
TEST_F(Race, DirectoryRemovedWhileItIsMade) {
    for (long n = 1; n < 10; ++n) {
        remove_tree(c);
        remove_tree(d);
        ASSERT_TRUE(make_dir(c) && make_dir(d) && write_file(c + "/A.TXT", kZ));
        RaceRun r = run_hooked(this, options({"A.TXT", "D:\\NEW\\SUB\\"}), "mkdir", n, "remove",
                               d + "/NEW", t("race-report"));
        SCOPED_TRACE("mkdir:" + std::to_string(n));
        EXPECT_EXIT_STATUS(r.result, 0);
        if (!r.hooked) break;
        bool at_source = exists(c + "/A.TXT") && read_file(c + "/A.TXT") == kZ;
        bool landed = exists(d + "/NEW/SUB/A.TXT") && read_file(d + "/NEW/SUB/A.TXT") == kZCopied;
        EXPECT_TRUE(at_source != landed) << "the source must be whole in exactly one place";
    }
}

#else

TEST(FaultWalk, NeedsTheFaultBuild) {
    GTEST_SKIP() << "built without TAVI_FAULTS";
}

#endif

}  // namespace
}  // namespace tavi_e2e
