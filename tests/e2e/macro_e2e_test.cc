// Directory macros through the binary: the terminal program's configuration file,
// the directory of KORVA.EXE along PATH or from KRDIR, plain environment variables,
// and the configuration failures that end the run before anything moves.
#include <cstdint>
#include <cstdio>

#include "harness.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

constexpr std::uint32_t kLogD = 315;
constexpr std::uint32_t kDownD = 366;

// A configuration file whose fields are a length byte and the text at their offsets;
// every other byte is 'Z'.
std::string config_file(const std::vector<std::pair<std::uint32_t, std::string>>& fields) {
    std::string bytes(1400, 'Z');
    for (const auto& [offset, text] : fields) {
        bytes[offset] = static_cast<char>(text.size());
        bytes.replace(offset + 1, text.size(), text);
    }
    return bytes;
}

const char kCantOpen[] = "Can't open 'KORVA5A.DAT'... abort\r\n\a";

using MacroTest = TwoDrives;

TEST_F(MacroTest, DownloadDirectoryFromTheConfigurationFile) {
    ASSERT_TRUE(write_file(c + "/korva5a.dat", config_file({{kDownD, "C:\\DOWN"}})));
    ASSERT_TRUE(make_dir(c + "/DOWN"));
    ASSERT_TRUE(write_file(c + "/DOWN/NEWS.LZH", "lzh"));
    ASSERT_TRUE(write_file(c + "/DOWN/NOTE.TXT", "txt"));
    RunResult r = run({"-v2", "$(DownD)\\*.lzh", "D:\\ARC\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\DOWN\\NEWS.LZH ---> D:\\ARC\\NEWS.LZH\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/ARC/NEWS.LZH"), "lzh");
    EXPECT_EQ(list_dir(c + "/DOWN"), std::vector<std::string>{"NOTE.TXT"});
}

TEST_F(MacroTest, ConfigurationFileNamedByKorva) {
    ASSERT_TRUE(write_file(c + "/korva5a.dat", config_file({{kLogD, "C:\\WRONG"}})));
    ASSERT_TRUE(make_dir(d + "/CFG"));
    ASSERT_TRUE(write_file(d + "/CFG/K.DAT", config_file({{kLogD, "D:\\LOGS"}})));
    ASSERT_TRUE(make_dir(d + "/LOGS"));
    ASSERT_TRUE(write_file(d + "/LOGS/A.LOG", "log"));
    extra_env = {"KORVA=D:\\CFG\\K.DAT"};
    RunResult r = run({"-v2", "$(logd)\\", "$(LOGD)\\OLD\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "D:\\LOGS\\A.LOG ---> D:\\LOGS\\OLD\\A.LOG\r\n");
    EXPECT_EQ(read_file(d + "/LOGS/OLD/A.LOG"), "log") << describe(r);
}

TEST_F(MacroTest, KrDirFoundAlongPath) {
    ASSERT_TRUE(make_dir(c + "/DOS"));
    ASSERT_TRUE(make_dir(c + "/KORVA"));
    ASSERT_TRUE(write_file(c + "/KORVA/KORVA.EXE", "MZ"));
    ASSERT_TRUE(write_file(c + "/KORVA/NOTE.TXT", "note"));
    extra_env = {"PATH=C:\\DOS;C:\\KORVA", "KRDIR=C:\\DOS\\"};
    RunResult r = run({"-v2", "$(KrDir)NOTE.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\KORVA\\NOTE.TXT ---> D:\\NOTE.TXT\r\n");
    EXPECT_EQ(read_file(d + "/NOTE.TXT"), "note") << describe(r);
}

TEST_F(MacroTest, KrDirFromTheEnvironmentWhenNotOnPath) {
    ASSERT_TRUE(make_dir(c + "/KORVA"));
    ASSERT_TRUE(write_file(c + "/KORVA/NOTE.TXT", "note"));
    extra_env = {"KRDIR=C:\\KORVA\\"};
    RunResult r = run({"-v2", "$(krdir)NOTE.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\KORVA\\NOTE.TXT ---> D:\\NOTE.TXT\r\n");
    EXPECT_EQ(read_file(d + "/NOTE.TXT"), "note") << describe(r);
}

// In a UTF-8 locale a PATH element that code page 932 cannot write can never hold
// KORVA.EXE in DOS form: it is passed over, and the run goes on.
TEST_F(MacroTest, KrDirPassesOverPathElementsWithoutADosForm) {
    ASSERT_TRUE(make_dir(c + "/KORVA"));
    ASSERT_TRUE(write_file(c + "/KORVA/KORVA.EXE", "MZ"));
    ASSERT_TRUE(write_file(c + "/KORVA/NOTE.TXT", "note"));
    struct Case {
        const char* path;
        const char* krdir;
    };
    for (const Case& k : {Case{"/home/\xF0\x9F\x98\x80/bin:/usr/bin", "KRDIR=C:\\KORVA\\"},
                          Case{"C:\\\xF0\x9F\x98\x80;C:\\KORVA", "KRDIR=C:\\NONE\\"}}) {
        extra_env = {"LC_ALL=C.UTF-8", std::string("PATH=") + k.path, k.krdir};
        ASSERT_TRUE(write_file(c + "/KORVA/NOTE.TXT", "note"));
        RunResult r = run({"-v2", "$(KrDir)NOTE.TXT", "D:\\"});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(r.out, "C:\\KORVA\\NOTE.TXT ---> D:\\NOTE.TXT\r\n") << k.path << describe(r);
        EXPECT_EQ(read_file(d + "/NOTE.TXT"), "note");
        std::remove((d + "/NOTE.TXT").c_str());
    }
}

// An empty element of PATH is the current directory, also where another element has no
// code page 932 form and the list is rebuilt from the elements that have one: with
// KORVA.EXE there, $(KrDir) expands to nothing and KRDIR is never asked. Under Wine,
// WINEPATH puts the elements in front of Wine's own PATH.
TEST_F(MacroTest, AnEmptyPathElementStaysTheCurrentDirectoryBesideOneWithoutADosForm) {
    ASSERT_TRUE(make_dir(c + "/OTHER"));
    ASSERT_TRUE(write_file(c + "/KORVA.EXE", "MZ"));
    for (const char* list : {";C:\\\xF0\x9F\x98\x80", "C:\\\xF0\x9F\x98\x80;;C:\\NONE"}) {
        ASSERT_TRUE(write_file(c + "/NOTE.TXT", "note"));
        ASSERT_TRUE(write_file(c + "/OTHER/NOTE.TXT", "other"));
        extra_env = {"LC_ALL=C.UTF-8", std::string(wine_mode() ? "WINEPATH=" : "PATH=") + list,
                     "KRDIR=C:\\OTHER\\"};
        RunResult r = run({"-v2", "$(KrDir)NOTE.TXT", "D:\\"});
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(r.out, "C:\\NOTE.TXT ---> D:\\NOTE.TXT\r\n") << list << describe(r);
        EXPECT_EQ(read_file(d + "/NOTE.TXT"), "note");
        EXPECT_EQ(read_file(c + "/OTHER/NOTE.TXT"), "other");
        std::remove((d + "/NOTE.TXT").c_str());
    }
}

TEST_F(MacroTest, EnvironmentVariablesByTheirUpperCaseName) {
    ASSERT_TRUE(make_dir(c + "/IN"));
    ASSERT_TRUE(write_file(c + "/IN/A.TXT", "a"));
    extra_env = {"SRC=C:\\IN", "DST=D:\\OUT\\", "src=C:\\WRONG"};
    RunResult r = run({"-v2", "$(src)\\*.TXT", "$(Dst)"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\IN\\A.TXT ---> D:\\OUT\\A.TXT\r\n");
    EXPECT_EQ(read_file(d + "/OUT/A.TXT"), "a") << describe(r);
}

TEST_F(MacroTest, MissingConfigurationFileEndsTheRunBeforeAnyMove) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run({"-v2", "A.TXT", "$(DownD)\\*.*", "D:\\"});
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(r.err, kCantOpen);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
    EXPECT_TRUE(list_dir(d).empty());

    extra_env = {"KORVA=C:\\NONE\\KORVA5A.DAT"};
    r = run({"A.TXT", "$(LogD)"});
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_EQ(r.err, kCantOpen);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
}

TEST_F(MacroTest, FieldTooLongForAPathEndsTheRunBeforeAnyMove) {
    ASSERT_TRUE(write_file(c + "/korva5a.dat", config_file({{kDownD, std::string(64, 'D')}})));
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run({"A.TXT", "$(DownD)"});
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_NE(r.err.find("DownD"), std::string::npos) << describe(r);
    EXPECT_NE(r.err.find("abort"), std::string::npos) << describe(r);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a");
}

}  // namespace
}  // namespace tavi_e2e
