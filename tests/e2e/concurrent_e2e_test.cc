// Runs side by side: eight runs of tavi at once over the same 96 sources into the same
// destination, as two cron jobs or several terminals over one download folder would
// start them, across filesystems, on one filesystem, with numbered names and with
// appends. Every file must end whole exactly once, no temporary entry may be left,
// every line of the shared standard output and standard error must be a whole line,
// and every file a run reached but did not move must be named on standard error.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

constexpr int kFiles = 96;
constexpr int kRuns = 8;

// Rounds per case: a few by default, so that the suite stays quick on two CPUs;
// TAVI_LOAD_ROUNDS asks for more.
int rounds() {
    const char* text = getenv("TAVI_LOAD_ROUNDS");
    int n = text != nullptr ? atoi(text) : 0;
    return n > 0 ? n : 20;
}

struct LoadCase {
    const char* name;
    std::vector<std::string> switches;
    bool one_filesystem;  // the destination on the sources' filesystem (renames)
    bool append;          // half the destinations exist beforehand and are appended to
    // Every other run moves without -a: an old destination is then either appended to
    // once or replaced (by consent), never both, and the source goes once.
    bool mixed = false;
};

void PrintTo(const LoadCase& k, std::ostream* os) {
    *os << k.name;
}

std::string number(int f) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", f);
    return text;
}

std::string source_bytes(int f) {
    return "file " + number(f) + "\n";
}

std::string old_bytes(int f) {
    return "old " + number(f) + "\n";
}

std::string dos_source(int f) {
    return "C:\\IN\\F" + std::to_string(f) + ".TXT";
}

// The lines of a stream, each of which must end in CR LF; a piece after the last line
// end, or a lone CR or LF, is reported as a broken line.
std::vector<std::string> lines_of(const std::string& text, std::vector<std::string>* broken) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            broken->push_back(text.substr(at));
            break;
        }
        std::string line = text.substr(at, end - at);
        if (line.find_first_of("\r\n") != std::string::npos) broken->push_back(line);
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

// Every message a run may write here, whole. A line cut into pieces or two lines run
// together match none of them.
const std::regex kMessages[] = {
    // passed over: another run has moved the file, or is moving it
    std::regex(
        R"(C:\\IN2?\\F[0-9]+\.TXT: (no longer there: moved, replaced or deleted since it )"
        R"(was listed|another run is moving it, or a program holds it locked)\.  skip\.\.\.)"),
    // a name found free taken by another run's file before this run's copy got there
    std::regex(R"(Can't (copy|move) C:\\IN2?\\F[0-9]+\.TXT to [CD]:\\OUT\\F[0-9]+\.TXT: )"
               R"(Another file has taken the name meanwhile)"),
};

bool is_message(const std::string& line) {
    for (const std::regex& m : kMessages) {
        if (std::regex_match(line, m)) return true;
    }
    return false;
}

// How many lines name the source of file f (its path, not a longer one).
int lines_naming(const std::vector<std::string>& lines, int f) {
    const std::string path = dos_source(f);
    int n = 0;
    for (const std::string& line : lines) {
        std::size_t at = line.find(path);
        if (at != std::string::npos &&
            (at + path.size() == line.size() || !isdigit(line[at + path.size()])))
            ++n;
    }
    return n;
}

class SideBySide : public E2eTest, public ::testing::WithParamInterface<LoadCase> {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (HasFatalFailure()) return;
        const LoadCase& k = GetParam();
        c = t("c");
        // On one filesystem the destination is on drive C: too, so that the moves are
        // renames; across filesystems it is drive D: on /dev/shm.
        d = k.one_filesystem ? c : s("d");
        drives = "C=" + c + ";D=" + s("d");
        cwd = c;
    }

    // Lays out the sources (and, for appends, every odd file's old destination).
    void lay_out() {
        remove_tree(c);
        remove_tree(s("d"));
        ASSERT_TRUE(make_dir(c + "/IN") && make_dir(d + "/OUT") && make_dir(s("d")));
        for (int f = 1; f <= kFiles; ++f) {
            const std::string name = "/F" + std::to_string(f) + ".TXT";
            ASSERT_TRUE(write_file(c + "/IN" + name, source_bytes(f)));
            if (GetParam().append && f % 2 == 1) {
                ASSERT_TRUE(write_file(d + "/OUT" + name, old_bytes(f)));
            }
        }
    }

    // Where each file ended: whole exactly once, at its source or its destination (a
    // numbered name too), or appended once onto its old destination.
    void check_files(int round) {
        const LoadCase& k = GetParam();
        std::map<std::string, std::string> out;  // destination files by name
        for (const std::string& name : list_dir(d + "/OUT")) {
            if (name.compare(0, 6, ".tavi-") != 0) out[name] = read_file(d + "/OUT/" + name);
        }
        EXPECT_TRUE(temporary_entries(c).empty() && temporary_entries(d).empty())
            << "round " << round << ": temporary entries left";
        for (int f = 1; f <= kFiles; ++f) {
            const std::string name = "F" + std::to_string(f) + ".TXT";
            const std::string src = c + "/IN/" + name;
            const bool at_source = exists(src);
            if (at_source) {
                EXPECT_EQ(read_file(src), source_bytes(f)) << "round " << round << " " << name;
            }
            if (k.append && f % 2 == 1) {
                const std::string want = at_source ? old_bytes(f) : old_bytes(f) + source_bytes(f);
                const bool replaced = k.mixed && !at_source && out[name] == source_bytes(f);
                if (!replaced) {
                    EXPECT_EQ(out[name], want) << "round " << round << " " << name;
                }
                continue;
            }
            int copies = at_source ? 1 : 0;
            for (const auto& [n, bytes] : out) {
                if (bytes == source_bytes(f)) ++copies;
            }
            EXPECT_EQ(copies, 1) << "round " << round << ": " << name << " ends " << copies
                                 << " times";
        }
        for (const auto& [n, bytes] : out) {
            EXPECT_TRUE(std::regex_match(bytes, std::regex("(old [0-9]{3}\n)?file [0-9]{3}\n|old "
                                                           "[0-9]{3}\n")))
                << "round " << round << ": OUT\\" << n << " holds " << bytes;
        }
    }

    // Whole lines on both streams, and a word on standard error for every file a run
    // reached (its verbose line) but did not move.
    void check_streams(int round, const std::string& out, const std::string& err) {
        std::vector<std::string> broken;
        std::vector<std::string> out_lines = lines_of(out, &broken);
        std::vector<std::string> err_lines = lines_of(err, &broken);
        for (const std::string& piece : broken)
            ADD_FAILURE() << "round " << round << ": broken line: " << piece;
        const std::regex verbose(R"(C:\\IN2?\\F[0-9]+\.TXT ---> [CD]:\\OUT\\F[0-9]+\.TXT)");
        int bad = 0;
        for (const std::string& line : out_lines) {
            if (!std::regex_match(line, verbose) && ++bad <= 5)
                ADD_FAILURE() << "round " << round << ": stdout line: " << line;
        }
        for (const std::string& line : err_lines) {
            if (!is_message(line) && ++bad <= 5)
                ADD_FAILURE() << "round " << round << ": stderr line: " << line;
        }
        for (int f = 1; f <= kFiles; ++f) {
            const bool moved = !exists(c + "/IN/F" + std::to_string(f) + ".TXT");
            const int reached = lines_naming(out_lines, f);
            const int named = lines_naming(err_lines, f);
            const int unmoved = moved ? reached - 1 : std::max(reached, 1);
            EXPECT_GE(named, unmoved) << "round " << round << ": " << dos_source(f) << " reached "
                                      << reached << " transfers, named " << named << " times";
        }
    }

    std::string c;
    std::string d;
};

TEST_P(SideBySide, EveryFileEndsWholeOnceAndEveryLineIsWhole) {
    const LoadCase& k = GetParam();
    const std::vector<std::string> place = {"-v2", "C:\\IN\\*.*",
                                            k.one_filesystem ? "C:\\OUT\\" : "D:\\OUT\\"};
    std::vector<RunOptions> runs;
    for (int r = 0; r < kRuns; ++r) {
        std::vector<std::string> args;
        if (!k.mixed || r % 2 == 0) args = k.switches;
        args.insert(args.end(), place.begin(), place.end());
        runs.push_back(options(args));
        runs.back().timeout_ms = 60000;
    }
    const int n = rounds();
    for (int round = 1; round <= n && !HasFailure(); ++round) {
        lay_out();
        if (HasFatalFailure()) return;
        const std::string out_path = t("out.log");
        const std::string err_path = t("err.log");
        int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        ASSERT_TRUE(out_fd >= 0 && err_fd >= 0);
        std::vector<RunResult> results = run_tavi_together(runs, out_fd, err_fd);
        close(out_fd);
        close(err_fd);
        for (const RunResult& r : results)
            EXPECT_EXIT_STATUS(r, 0);
        check_files(round);
        check_streams(round, read_file(out_path), read_file(err_path));
    }
}

const LoadCase kLoad[] = {
    {"AcrossFilesystems", {}, false, false},
    {"OneFilesystem", {}, true, false},
    {"NumberedNames", {"-r2"}, false, false},
    {"NumberedNamesOneFilesystem", {"-r2"}, true, false},
    {"Appends", {"-a"}, false, true},
    {"AppendsAndMoves", {"-a"}, false, true, true},
    {"AppendsAndMovesOneFilesystem", {"-a"}, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Load, SideBySide, ::testing::ValuesIn(kLoad),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                             return std::string(info.param.name);
                         });

// Runs that move files of one name from two directories into one: each run consents
// to replacing what it finds there, so a version may be replaced by the other, but no
// version is ever in two places, no temporary entry is left, and every line is whole.
class OneNameTwoSources : public TwoDrives {};

std::string version_bytes(char which, int f) {
    return std::string(1, which) + " " + number(f) + "\n";
}

TEST_F(OneNameTwoSources, NoVersionIsInTwoPlacesAndNoTemporaryEntryIsLeft) {
    const int n = rounds();
    const char* const dirs[] = {"IN", "IN2"};
    for (int round = 1; round <= n && !HasFailure(); ++round) {
        remove_tree(c);
        remove_tree(d);
        ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/IN2") && make_dir(d + "/OUT"));
        for (int f = 1; f <= kFiles; ++f) {
            const std::string name = "/F" + std::to_string(f) + ".TXT";
            ASSERT_TRUE(write_file(c + "/IN" + name, version_bytes('a', f)));
            ASSERT_TRUE(write_file(c + "/IN2" + name, version_bytes('b', f)));
        }
        const std::string out_path = t("out.log");
        const std::string err_path = t("err.log");
        int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        ASSERT_TRUE(out_fd >= 0 && err_fd >= 0);
        std::vector<RunOptions> runs;
        for (int k = 0; k < kRuns; ++k) {
            RunOptions o =
                options({"-v2", std::string("C:\\") + dirs[k % 2] + "\\*.*", "D:\\OUT\\"});
            o.timeout_ms = 60000;
            runs.push_back(o);
        }
        std::vector<RunResult> results = run_tavi_together(runs, out_fd, err_fd);
        close(out_fd);
        close(err_fd);
        for (const RunResult& r : results)
            EXPECT_EXIT_STATUS(r, 0);
        EXPECT_TRUE(temporary_entries(c).empty() && temporary_entries(d).empty())
            << "round " << round << ": temporary entries left";
        for (int f = 1; f <= kFiles; ++f) {
            const std::string name = "/F" + std::to_string(f) + ".TXT";
            const std::string out = exists(d + "/OUT" + name) ? read_file(d + "/OUT" + name) : "";
            int kept = 0;
            for (char which : {'a', 'b'}) {
                const std::string src = c + (which == 'a' ? "/IN" : "/IN2") + name;
                const bool at_source = exists(src);
                if (at_source) {
                    EXPECT_EQ(read_file(src), version_bytes(which, f)) << "round " << round;
                }
                EXPECT_FALSE(at_source && out == version_bytes(which, f))
                    << "round " << round << ": " << src << " is in two places";
                kept += at_source ? 1 : 0;
            }
            EXPECT_TRUE(out.empty() || out == version_bytes('a', f) || out == version_bytes('b', f))
                << "round " << round << ": D:\\OUT" << name << " holds " << out;
            EXPECT_GE(kept + (out.empty() ? 0 : 1), 1) << "round " << round << name;
        }
        std::vector<std::string> broken;
        std::vector<std::string> err_lines = lines_of(read_file(err_path), &broken);
        lines_of(read_file(out_path), &broken);
        for (const std::string& piece : broken)
            ADD_FAILURE() << "round " << round << ": broken line: " << piece;
        int bad = 0;
        for (const std::string& line : err_lines) {
            if (!is_message(line) && ++bad <= 5)
                ADD_FAILURE() << "round " << round << ": stderr line: " << line;
        }
    }
}

// ---- a source another run holds ----

struct HeldCase {
    const char* name;
    std::vector<std::string> args;
    bool old_destination;  // D:\OUT\A.TXT (or C:\OUT\A.TXT) exists beforehand
};

void PrintTo(const HeldCase& k, std::ostream* os) {
    *os << k.name;
}

class HeldSource : public TwoDrives, public ::testing::WithParamInterface<HeldCase> {};

// While another run holds the source (its claim is an exclusive flock on the open
// file, taken here by the test), a run passes it over with a line that says so, by
// rename or by copy, and with an append too; the source keeps its name and bytes and
// the destination is as it was.
TEST_P(HeldSource, IsPassedOverWithALineThatSaysSo) {
    const HeldCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/OUT") && make_dir(d + "/OUT"));
    ASSERT_TRUE(write_file(c + "/IN/A.TXT", "source\n"));
    if (k.old_destination) {
        ASSERT_TRUE(write_file(c + "/OUT/A.TXT", "old\n") && write_file(d + "/OUT/A.TXT", "old\n"));
    }
    int held = open((c + "/IN/A.TXT").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    RunResult r = run(k.args);
    close(held);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf("C:\\IN\\A.TXT: another run is moving it, or a program holds it "
                          "locked.  skip...\n"));
    EXPECT_EQ(read_file(c + "/IN/A.TXT"), "source\n");
    for (const std::string& out : {c + "/OUT/A.TXT", d + "/OUT/A.TXT"}) {
        EXPECT_EQ(exists(out) ? read_file(out) : "", k.old_destination ? "old\n" : "") << out;
    }
    EXPECT_TRUE(temporary_entries(tmp).empty() && temporary_entries(shm).empty());
    // Once the other run has let it go, the same move goes through.
    r = run(k.args);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(c + "/IN/A.TXT"));
}

const HeldCase kHeld[] = {
    {"Rename", {"C:\\IN\\A.TXT", "C:\\OUT\\"}, false},
    {"RenameOverAnOldFile", {"C:\\IN\\A.TXT", "C:\\OUT\\"}, true},
    {"Copy", {"C:\\IN\\A.TXT", "D:\\OUT\\"}, false},
    {"CopyOverAnOldFile", {"C:\\IN\\A.TXT", "D:\\OUT\\"}, true},
    {"Append", {"-a", "C:\\IN\\A.TXT", "D:\\OUT\\"}, true},
    {"NumberedName", {"-r2", "C:\\IN\\A.TXT", "D:\\OUT\\"}, true},
};

INSTANTIATE_TEST_SUITE_P(Claims, HeldSource, ::testing::ValuesIn(kHeld),
                         [](const ::testing::TestParamInfo<HeldCase>& info) {
                             return std::string(info.param.name);
                         });

#ifdef TAVI_FAULTS

// ---- a source that another process takes at the last moment ----

struct VanishedCase {
    const char* name;
    std::vector<std::string> args;
    const char* hook;  // the primitive before which the source is removed
    const char* err;   // the whole of standard error
    bool copied;       // the copy is in place (the source went after it was copied)
};

void PrintTo(const VanishedCase& k, std::ostream* os) {
    *os << k.name;
}

class VanishedSource : public TwoDrives, public ::testing::WithParamInterface<VanishedCase> {};

// A source removed by another process just before a step that needs it is said to be
// gone, in words distinct from a failure to read it: before a rename, before the claim
// of a copy or an append, and after its copy is in place (the copy stays).
TEST_P(VanishedSource, IsSaidToBeGone) {
    const VanishedCase& k = GetParam();
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/OUT") && make_dir(d + "/OUT"));
    ASSERT_TRUE(write_file(c + "/IN/A.TXT", "source\n") && write_file(d + "/OUT/B.TXT", "old\n"));
    RunOptions o = options(k.args);
    o.env.push_back(std::string("TAVI_FAULT_HOOK=") + k.hook + ":1:remove:" + c + "/IN/A.TXT");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, crlf(k.err));
    EXPECT_EQ(exists(d + "/OUT/A.TXT") ? read_file(d + "/OUT/A.TXT") : "",
              k.copied ? "source\n" : "");
    EXPECT_EQ(read_file(d + "/OUT/B.TXT"), "old\n");
    EXPECT_TRUE(temporary_entries(tmp).empty() && temporary_entries(shm).empty());
}

constexpr const char* kGoneLine =
    "C:\\IN\\A.TXT: no longer there: moved, replaced or deleted since it was listed.  skip...\n";

const VanishedCase kVanished[] = {
    {"BeforeTheRename", {"C:\\IN\\A.TXT", "C:\\OUT\\"}, "rename", kGoneLine, false},
    {"BeforeTheCopy", {"C:\\IN\\A.TXT", "D:\\OUT\\"}, "lock", kGoneLine, false},
    {"BeforeTheAppend", {"-a", "C:\\IN\\A.TXT", "D:\\OUT\\B.TXT"}, "lock", kGoneLine, false},
    {"AfterTheCopy",
     {"C:\\IN\\A.TXT", "D:\\OUT\\"},
     "sync",
     "C:\\IN\\A.TXT was copied to D:\\OUT\\A.TXT, but it was moved, replaced or deleted "
     "meanwhile; the copy stays\n",
     true},
};

INSTANTIATE_TEST_SUITE_P(Faults, VanishedSource, ::testing::ValuesIn(kVanished),
                         [](const ::testing::TestParamInfo<VanishedCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- two other processes at the name an exchange puts a copy under ----

using ExchangeMeetsOthers = TwoDrives;

// A copy replacing an old destination is exchanged with it and what came out is
// looked at; here another process moves its file onto the name just before the
// exchange, and a third just before the exchange back. The exchange back then brings
// the third file out under the temporary name: it is left there, never removed, and
// the line that says the copy failed is followed by one that names the entry. The
// source stays whole and nothing of either other file is lost.
TEST_F(ExchangeMeetsOthers, ALeftTemporaryEntryIsNamed) {
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(d + "/OUT"));
    ASSERT_TRUE(write_file(c + "/IN/F18.TXT", source_bytes(18)));
    ASSERT_TRUE(write_file(d + "/OUT/F18.TXT", old_bytes(18)));
    ASSERT_TRUE(write_file(shm + "/B", "from run B\n") && write_file(shm + "/D", "from run D\n"));
    RunOptions o = options({"C:\\IN\\F18.TXT", "D:\\OUT\\"});
    o.env.push_back("TAVI_FAULT_HOOK=rename:1:move:" + shm + "/B>" + d +
                    "/OUT/F18.TXT;rename:2:move:" + shm + "/D>" + d + "/OUT/F18.TXT");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/IN/F18.TXT"), source_bytes(18));
    EXPECT_NE(r.err.find("Can't copy C:\\IN\\F18.TXT to D:\\OUT\\F18.TXT: Another file has "
                         "taken the name meanwhile\r\n"),
              std::string::npos)
        << r.err;
    std::string all;
    for (const std::string& name : list_dir(d + "/OUT"))
        all += read_file(d + "/OUT/" + name);
    EXPECT_NE(all.find("from run B\n"), std::string::npos) << all;
    EXPECT_NE(all.find("from run D\n"), std::string::npos) << all;
    for (const std::string& entry : temporary_entries(d)) {
        const std::string name = entry.substr(entry.rfind('/') + 1);
        EXPECT_NE(r.err.find("Can't remove the temporary copy beside D:\\OUT\\F18.TXT: "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("; it stays as " + name + "\r\n"), std::string::npos)
            << name << " is left without a word:\n"
            << r.err;
    }
}

// On one drive a move over the file consented to is a rename; another process moves its
// file onto the destination name just before it. That file is never replaced: it stays
// under the name, the source stays whole under its own, and a line says the name was
// taken.
TEST_F(ExchangeMeetsOthers, ARenameReplacesOnlyTheFileConsentedTo) {
    ASSERT_TRUE(make_dir(c + "/IN") && make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/IN/F18.TXT", source_bytes(18)));
    ASSERT_TRUE(write_file(c + "/OUT/F18.TXT", old_bytes(18)));
    ASSERT_TRUE(write_file(tmp + "/B", "from run B\n"));  // on C:'s filesystem
    RunOptions o = options({"C:\\IN\\F18.TXT", "C:\\OUT\\"});
    o.env.push_back("TAVI_FAULT_HOOK=rename:1:move:" + tmp + "/B>" + c + "/OUT/F18.TXT");
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/IN/F18.TXT"), source_bytes(18));
    EXPECT_EQ(read_file(c + "/OUT/F18.TXT"), "from run B\n");
    EXPECT_NE(r.err.find("Another file has taken the name meanwhile\r\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(temporary_entries(c).empty()) << r.err;
}

#endif

}  // namespace
}  // namespace tavi_e2e
