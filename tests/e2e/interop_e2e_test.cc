// tavi.exe and the Linux tavi on one tree (the Wine mode only): the attributes that
// Windows gives a file read the same to the Linux program, and those the Linux layer
// keeps read the same to tavi.exe. Hidden and system are the user.DOSATTRIB text,
// read-only the missing write bits, on both sides. And a table of scenarios that both
// builds run on the same trees, with the same words and answers, and must agree on.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

class Interop : public TwoDrives {
protected:
    void SetUp() override {
        if (!wine_mode()) GTEST_SKIP() << "runs in the Wine mode only";
        TwoDrives::SetUp();
    }
    // Sets attributes the way any Windows program does (SetFileAttributesW), with
    // Wine's own attrib.exe.
    void windows_attrib(const std::string& flag, const std::string& path) {
        std::string cmd = "WINEDEBUG=-all wine attrib.exe " + flag + " '" + wine_path(path) +
                          "' </dev/null >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // Moves *.* from C: to D: with the Linux tavi or tavi.exe, answering No to the
    // read-only question.
    RunResult move_all(bool native) {
        RunOptions o = options({"C:\\*.*", "D:\\"});
        o.native = native;
        o.input = "n";
        return run_tavi(o);
    }
    void expect_only_plain_moved(const RunResult& r) {
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(r.err, "C:\\R.TXT is Read Only. move? (Yes/No) N\r\n");
        EXPECT_TRUE(exists(d + "/PLAIN.TXT")) << describe(r);
        for (const char* kept : {"H.TXT", "S.TXT", "R.TXT"}) {
            EXPECT_TRUE(exists(c + "/" + kept)) << kept;
            EXPECT_FALSE(exists(d + "/" + kept)) << kept;
        }
    }
    void make_files() {
        for (const char* n : {"PLAIN.TXT", "H.TXT", "S.TXT", "R.TXT"})
            ASSERT_TRUE(write_file(c + "/" + n, n));
    }
};

TEST_F(Interop, WhatWindowsMarksReadsTheSameToTheLinuxProgram) {
    make_files();
    windows_attrib("+h", c + "/H.TXT");
    windows_attrib("+s", c + "/S.TXT");
    windows_attrib("+r", c + "/R.TXT");
    EXPECT_EQ(get_dosattrib(c + "/H.TXT").value_or("").substr(0, 3), "0x2");
    EXPECT_EQ(get_dosattrib(c + "/S.TXT").value_or("").substr(0, 3), "0x4");
    EXPECT_EQ(file_info(c + "/R.TXT").mode & 0222, 0u);
    expect_only_plain_moved(move_all(true));
}

TEST_F(Interop, WhatTheLinuxLayerKeepsReadsTheSameToTaviExe) {
    make_files();
    ASSERT_TRUE(set_dosattrib(c + "/H.TXT", "0x22"));
    ASSERT_TRUE(set_dosattrib(c + "/S.TXT", "0x24"));
    ASSERT_TRUE(set_mode(c + "/R.TXT", 0444));
    expect_only_plain_moved(move_all(false));
}

// ---- the differential check: one table of scenarios through both builds ----

namespace differential {

// A file of a scenario's tree: its path below the drives' parent, and its bytes.
struct Seed {
    const char* path;  // "c/IN/A.TXT" or "d/OUT/" (a directory)
    const char* bytes;
};

struct Scenario {
    const char* name;
    std::vector<Seed> seeds;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::vector<std::string> read_only;  // seeds made read-only before the run
    // Where the builds may differ: what may (kStreams, kTree) and why.
    unsigned may_differ;
    const char* why;
    std::vector<std::string> env;
};

constexpr unsigned kStreams = 1;
constexpr unsigned kTree = 2;

// Everything a run leaves that the two builds must agree on.
struct Outcome {
    int status = -1;
    std::string out, err, tree;
};

void describe_tree(const std::string& root, const std::string& rel, std::string* out) {
    for (const std::string& name : list_dir(root + "/" + rel)) {
        std::string path = rel.empty() ? name : rel + "/" + name;
        FileInfo info = file_info(root + "/" + path);
        if (S_ISDIR(info.mode)) {
            *out += path + "/\n";
            describe_tree(root, path, out);
        } else {
            *out += path + ((info.mode & 0200) != 0 ? "" : " (read-only)") + ": " +
                    read_file(root + "/" + path) + "\n";
        }
    }
}

const char* kZ = "text\x1A";

const Scenario kScenarios[] = {
    {"MoveAcrossDrives",
     {{"c/IN/A.TXT", "a\r\n"}, {"c/IN/B.TXT", "b\r\n"}, {"c/IN/C.DAT", "c"}},
     {"-v2", "C:\\IN\\*.TXT", "D:\\OUT\\"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"RenameOnOneDrive",
     {{"c/A.TXT", "a"}},
     {"-v2", "C:\\A.TXT", "C:\\B.TXT"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"Template",
     {{"c/DOC/A.TXT", "a"}, {"c/DOC/B.TXT", "b"}},
     {"-v2", "C:\\DOC\\*.TXT", "C:\\DOC\\*.BAK"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"ClashSkipped",
     {{"c/A.TXT", "new"}, {"d/A.TXT", "old"}},
     {"-v2", "C:\\A.TXT", "D:\\"},
     std::string("s"),
     {},
     0,
     nullptr,
     {}},
    {"ClashOverwritten",
     {{"c/A.TXT", "new"}, {"d/A.TXT", "old"}},
     {"-v2", "C:\\A.TXT", "D:\\"},
     std::string("o"),
     {},
     0,
     nullptr,
     {}},
    {"Forced",
     {{"c/A.TXT", "new"}, {"d/A.TXT", "old"}},
     {"-f", "C:\\A.TXT", "D:\\"},
     std::nullopt,
     {"d/A.TXT"},
     0,
     nullptr,
     {}},
    {"Append",
     {{"c/T.LOG", "today\r\n"}, {"d/ALL.LOG", "before\r\n"}},
     {"-a", "-v2", "C:\\T.LOG", "D:\\ALL.LOG"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"Numbered",
     {{"c/R.TXT", "new"}, {"c/OUT/R.TXT", "old"}, {"c/OUT/R0.TXT", "older"}},
     {"-r2", "-v2", "C:\\R.TXT", "C:\\OUT\\"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"NumberedExtension",
     {{"c/R.TXT", "new"}, {"c/OUT/R.TXT", "old"}},
     {"-r3", "-v2", "C:\\R.TXT", "C:\\OUT\\"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"ContentName",
     {{"c/MAIL/M.TXT", "fgalxyz/12/34 title\r\nhello\r\n"}},
     {"-r1", "-v2", "C:\\MAIL\\M.TXT", "D:\\LOG\\"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"ReadOnlySourceRefused",
     {{"c/R.TXT", "r"}},
     {"C:\\R.TXT", "D:\\"},
     std::string("n"),
     {"c/R.TXT"},
     0,
     nullptr,
     {}},
    {"ReadOnlySourceTaken",
     {{"c/R.TXT", "r"}},
     {"-v2", "C:\\R.TXT", "D:\\"},
     std::string("y"),
     {"c/R.TXT"},
     0,
     nullptr,
     {}},
    {"FinalCtrlZDropped",
     {{"c/Z.TXT", kZ}},
     {"C:\\Z.TXT", "D:\\"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"NoSuchDirectory",
     {{"c/A.TXT", "a"}},
     {"-v2", "C:\\NONE\\*.*", "D:\\"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"LongDestinationName",
     {{"c/A.TXT", "a"}},
     {"C:\\A.TXT", "C:\\NOTES-FOR-LATER.TXT"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"DeviceName",
     {{"c/A.TXT", "a"}},
     {"C:\\A.TXT", "D:\\AUX.TXT"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"LongDirectorySource",
     {{"c/LONGDIRNAME/Q.TXT", "q"}},
     {"-v2", "C:\\LONGDIRNAME\\Q.TXT", "D:\\"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"CaseVariant",
     {{"c/O/Old.Txt", "listed"}, {"c/O/old.txt", "unseen"}, {"c/A.TXT", "new"}},
     {"-a", "C:\\A.TXT", "C:\\O\\OLD.TXT"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"UnknownSwitch",
     {{"c/A.TXT", "a"}},
     {"-h", "C:\\A.TXT", "D:\\"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"Version", {}, {"--version"}, std::nullopt, {}, 0, nullptr, {}},
    {"TooFewWords", {{"c/A.TXT", "a"}}, {"C:\\A.TXT"}, std::nullopt, {}, 0, nullptr, {}},
    {"UpdateNotNewer",
     {{"c/A.TXT", "a"}, {"d/A.TXT", "newer"}},
     {"-u", "-v2", "C:\\A.TXT", "D:\\"},
     std::nullopt,
     {},
     0,
     nullptr,
     {}},
    {"Interactive",
     {{"c/A.TXT", "a"}, {"c/B.TXT", "b"}},
     {"-i2", "C:\\*.TXT", "D:\\"},
     std::string("yn"),
     {},
     0,
     nullptr,
     {}},
    {"LinkSource",
     {{"c/KEEP/P.TXT", "precious"}, {"c/IN/F.TXT", "f"}},
     {"-v2", "C:\\IN\\*.*", "D:\\OUT\\"},
     std::nullopt,
     {},
     0,
     nullptr,
     {"LINK=../KEEP/P.TXT:c/IN/LINK.TXT"}},
    {"FifoDestination",
     {{"c/A.TXT", "a"}},
     {"-v2", "C:\\A.TXT", "D:\\F.TXT"},
     std::nullopt,
     {},
     kStreams,
     "the Linux layer reads a special entry as read-only and asks its question (no answer on "
     "standard input: status 1); Wine shows a FIFO as an empty file that no rename may go "
     "over, so tavi.exe says the name is taken",
     {"FIFO=d/F.TXT"}},
    {"RenameBeyondAsciiCase",
     {{"c/\xD1\x8F.TXT", "ya"}},
     {"-v2", "C:\\\xD1\x8F.TXT", "C:\\\xD0\xAF.TXT"},
     std::nullopt,
     {},
     kStreams | kTree,
     "DOS folds ASCII letters only, so the two names are two; the Linux build renames, while "
     "Wine, as Windows, folds the Cyrillic letters and reaches the old file under the new "
     "name, so tavi.exe refuses the move with a line on standard error",
     {"LC_ALL=C.UTF-8"}},
};

}  // namespace differential

// Each scenario runs on fresh drives with the Linux tavi and then with tavi.exe, which
// must agree on the status, both streams (CR LF), and the tree they leave (names,
// bytes, read-only). A difference a scenario allows names what and why.
TEST_F(Interop, BothBuildsAgreeOnEveryScenario) {
    using differential::kStreams;
    using differential::kTree;
    using differential::Outcome;
    for (const differential::Scenario& k : differential::kScenarios) {
        SCOPED_TRACE(k.name);
        Outcome seen[2];
        for (int native = 1; native >= 0; --native) {
            remove_tree(c);
            remove_tree(d);
            ASSERT_TRUE(make_dir(c) && make_dir(d));
            for (const differential::Seed& s : k.seeds) {
                std::string path = (s.path[0] == 'c' ? c : d) + std::string(s.path + 1);
                if (path.back() == '/') {
                    ASSERT_TRUE(make_dir(path));
                    continue;
                }
                std::size_t cut = path.rfind('/');
                ASSERT_TRUE(make_dir(path.substr(0, cut)) && write_file(path, s.bytes));
            }
            std::vector<std::string> env;
            for (const std::string& e : k.env) {
                std::string value = e.substr(e.find('=') + 1);
                if (e.rfind("LINK=", 0) == 0) {
                    std::string at = value.substr(value.find(':') + 1);
                    ASSERT_TRUE(make_symlink(value.substr(0, value.find(':')),
                                             (at[0] == 'c' ? c : d) + at.substr(1)));
                } else if (e.rfind("FIFO=", 0) == 0) {
                    ASSERT_TRUE(make_fifo((value[0] == 'c' ? c : d) + value.substr(1)));
                } else {
                    env.push_back(e);
                }
            }
            for (const std::string& ro : k.read_only) {
                std::string path = (ro[0] == 'c' ? c : d) + ro.substr(1);
                ASSERT_TRUE(set_mode(path, 0444));
            }
            RunOptions o = options(k.args);
            o.env.insert(o.env.end(), env.begin(), env.end());
            o.native = native == 1;
            o.input = k.input;
            o.fixed_date = "2026-12-20";
            RunResult r = run_tavi(o);
            ASSERT_TRUE(r.exited) << describe(r);
            Outcome& got = seen[native];
            got.status = r.status;
            got.out = r.out;
            got.err = r.err;
            got.tree = "C:\n";
            differential::describe_tree(c, "", &got.tree);
            got.tree += "D:\n";
            differential::describe_tree(d, "", &got.tree);
        }
        if ((k.may_differ & kStreams) == 0) {
            EXPECT_EQ(seen[0].status, seen[1].status);
            EXPECT_EQ(seen[0].out, seen[1].out);
            EXPECT_EQ(seen[0].err, seen[1].err);
        }
        if ((k.may_differ & kTree) == 0) {
            EXPECT_EQ(seen[0].tree, seen[1].tree);
        }
        // An allowance the builds no longer need is dropped from the table.
        bool differ = seen[0].status != seen[1].status || seen[0].out != seen[1].out ||
                      seen[0].err != seen[1].err || seen[0].tree != seen[1].tree;
        EXPECT_EQ(differ, k.may_differ != 0) << (k.why != nullptr ? k.why : "");
    }
}

}  // namespace
}  // namespace tavi_e2e
