// Macro expansion: words and their expansions through the environment, a
// configuration file built here at the terminal program's offsets, and the search
// for KORVA.EXE along PATH.
#include "macro/macro.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/common.h"
#include "platform/dos.h"
#include "scratch.h"

namespace tavi {
namespace {

namespace fs = std::filesystem;

// One field of the configuration file: a length byte (the text's own length unless
// given) and the text.
struct Field {
    std::uint32_t offset;
    std::string text;
    int length = -1;
};

// A configuration file of size bytes; every byte no field holds is 'Z' (90, a length
// no field may have), so that a wrong offset shows.
std::string config_bytes(const std::vector<Field>& fields, std::size_t size = 1400) {
    std::string bytes(size, 'Z');
    for (const Field& f : fields) {
        std::string field(1, static_cast<char>(f.length < 0 ? f.text.size() : f.length));
        field += f.text;
        if (bytes.size() < f.offset + field.size()) bytes.resize(f.offset + field.size(), 'Z');
        bytes.replace(f.offset, field.size(), field);
    }
    return bytes;
}

const std::vector<Field> kStandardFields = {
    {1251, "C:\\KORVA\\TXTUP"},
    {315, "C:\\KORVA\\LOG"},
    {417, "C:\\KORVA\\UP\\"},
    {366, "C:\\DOWN"},
    {468, ""},
    {1323, "C:\\KORVA\\MACRO"},
    {1150, "C:\\KORVA\\TEL.DAT"},
};

// Environment variables touched by a test, restored afterwards. dos_getenv reads the
// live environment as long as the program's copy has not been taken (no dos_start),
// so setenv() reaches the code under test directly.
const char* const kTouched[] = {"TEMP", "LOGD",  "KORVA", "PATH",    "KRDIR",
                                "LIT",  "EMPTY", "A$(B",  "\x82\x41"};

// Drives C and D on scratch directories; the working directory is the root of C.
class MacroExpansion : public tavi_test::ScratchDrives {
protected:
    void SetUp() override {
        old_cwd = fs::current_path();
        ScratchDrives::SetUp();
        if (HasFatalFailure()) return;
        c = c_;
        d = d_;
        fs::current_path(c);
        // The working directory now lies under C's root: the drives are mapped again
        // to make it the current directory.
        ASSERT_EQ(dos_map_drives("C=" + c + ";D=" + d), 0) << dos_reason();
        for (const char* name : kTouched) {
            const char* value = getenv(name);
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            unsetenv(name);
        }
        reset_macro_state();
    }
    void TearDown() override {
        reset_macro_state();
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::current_path(old_cwd);
        ScratchDrives::TearDown();
    }

    // The host path of "c/REST" or "d/REST": REST under the drive's directory.
    std::string host(const std::string& rel) const {
        return (rel[0] == 'c' ? c : d) + rel.substr(1);
    }

    static void put(const std::string& host_path, const std::string& bytes) {
        fs::create_directories(fs::path(host_path).parent_path());
        std::ofstream(host_path, std::ios::binary) << bytes;
    }

    std::string c, d;
    fs::path old_cwd;
    std::map<std::string, std::optional<std::string>> saved;
};

// The whole expansion of word, byte by byte, up to its terminating 0.
std::string expand(const char* word) {
    std::string out;
    for (int guard = 0; guard < 4096; ++guard) {
        std::int16_t b = next_expanded_char(word);
        EXPECT_GE(b, 0);
        EXPECT_LE(b, 255);
        if (b == 0) return out;
        out += static_cast<char>(b);
    }
    ADD_FAILURE() << "no end of expansion";
    return out;
}

struct WordCase {
    std::string word;
    std::string expansion;
};

void expect_expansions(const std::vector<WordCase>& cases) {
    for (const WordCase& w : cases) {
        SCOPED_TRACE(::testing::PrintToString(w.word));
        EXPECT_EQ(expand(w.word.c_str()), w.expansion);
    }
}

TEST_F(MacroExpansion, WordsAndTheirExpansions) {
    put(c + "/korva5a.dat", config_bytes(kStandardFields));
    setenv("TEMP", "C:\\TMP", 1);
    setenv("LOGD", "WRONG", 1);
    setenv("LIT", "a$(TEMP)b", 1);
    setenv("EMPTY", "", 1);
    setenv("A$(B", "val", 1);
    setenv(
        "\x82"
        "A",
        "dbcs", 1);
    const std::string long_name = std::string(99, 'N');
    setenv(long_name.c_str(), "long", 1);
    const std::string longer_name = long_name + std::string(21, 'X');
    setenv(longer_name.c_str(), "wrong", 1);
    expect_expansions({
        {"abc", "abc"},
        {"", ""},
        {"$(TEMP)\\*.txt", "C:\\TMP\\*.txt"},
        {"$(temp)", "C:\\TMP"},
        {"$(Temp)", "C:\\TMP"},
        {"$(logd)", "C:\\KORVA\\LOG"},
        {"$(LOGD)", "C:\\KORVA\\LOG"},
        {"$(LogD)", "C:\\KORVA\\LOG"},
        {"x$(NOSUCH)y", "xy"},
        {"a$b", "a$b"},
        {"a$", "a$"},
        {"$", "$"},
        {"$$(TEMP)", "$C:\\TMP"},
        {"$ (TEMP)", "$ (TEMP)"},
        {"$(TEMP", "C:\\TMP"},
        {"$()", ""},
        {"$(" + longer_name + ")t", "longt"},
        {"$(LIT)", "a$(TEMP)b"},
        {"$(A$(B))", "val)"},
        {"x$(EMPTY)y", "xy"},
        {"$(TEMP)$(TEMP)", "C:\\TMPC:\\TMP"},
        {"$(\x82"
         "a)",
         "dbcs"},
        {"\x82\xa0\xff", "\x82\xa0\xff"},
        // every configuration key at its offset, in any case
        {"$(TxtUpD)", "C:\\KORVA\\TXTUP"},
        {"$(upLOADd)", "C:\\KORVA\\UP\\"},
        {"$(DownD)\\*.lzh", "C:\\DOWN\\*.lzh"},
        {"[$(DataD)]", "[]"},
        {"$(MacroD)", "C:\\KORVA\\MACRO"},
        {"$(TelFile)", "C:\\KORVA\\TEL.DAT"},
        {"$(LogD);$(DownD)", "C:\\KORVA\\LOG;C:\\DOWN"},
    });
}

TEST_F(MacroExpansion, BytesFromTheHighHalfArePositive) {
    const char word[] = "\xfc\x80";
    EXPECT_EQ(next_expanded_char(word), 0xFC);
    EXPECT_EQ(next_expanded_char(word), 0x80);
    EXPECT_EQ(next_expanded_char(word), 0);
}

TEST_F(MacroExpansion, AWordIsRecognisedByItsAddress) {
    const char first[] = "abc";
    const char second[] = "abc";
    EXPECT_EQ(next_expanded_char(first), 'a');
    EXPECT_EQ(expand(second), "abc");
    const char third[] = "abc";
    EXPECT_EQ(expand(third), "abc");
}

TEST_F(MacroExpansion, EachConfigurationMacroOpensTheFileAnew) {
    put(c + "/korva5a.dat", config_bytes({{315, "C:\\ONE"}}));
    const char word[] = "$(LogD)|$(LogD)";
    std::string out;
    for (std::int16_t b = next_expanded_char(word); b != '|'; b = next_expanded_char(word)) {
        ASSERT_NE(b, 0);
        out += static_cast<char>(b);
    }
    put(c + "/korva5a.dat", config_bytes({{315, "C:\\TWO"}}));
    out += '|' + expand(word);
    EXPECT_EQ(out, "C:\\ONE|C:\\TWO");
}

TEST_F(MacroExpansion, ConfigurationPathFromKorvaIsFixedAtTheFirstLookup) {
    put(c + "/korva5a.dat", config_bytes({{315, "C:\\CWD"}}));
    put(c + "/CONF/A.DAT", config_bytes({{315, "C:\\FROM_A"}}));
    put(c + "/CONF/B.DAT", config_bytes({{315, "C:\\FROM_B"}}));
    setenv("KORVA", "C:\\CONF\\A.DAT", 1);
    EXPECT_EQ(expand("$(LogD)"), "C:\\FROM_A");
    setenv("KORVA", "C:/conf/b.dat", 1);
    EXPECT_EQ(expand("$(LogD)"), "C:\\FROM_A");
    reset_macro_state();
    EXPECT_EQ(expand("$(LogD)"), "C:\\FROM_B");
}

TEST_F(MacroExpansion, DefaultConfigurationNameIsFoundInAnyCase) {
    put(c + "/KORVA5A.DAT", config_bytes({{315, "C:\\UPPER"}}));
    EXPECT_EQ(expand("$(LogD)"), "C:\\UPPER");
}

TEST_F(MacroExpansion, FieldEdges) {
    const std::string longest(63, 'L');
    put(c + "/korva5a.dat", config_bytes({{315, longest}, {468, ""}}, 600));
    EXPECT_EQ(expand("$(LogD)"), longest);
    EXPECT_EQ(expand("<$(DataD)>"), "<>");
    EXPECT_EQ(expand("<$(MacroD)>"), "<>");  // the file ends before the length byte
}

const char kCantOpen[] = "Can't open 'KORVA5A\\.DAT'\\.\\.\\. abort\r\n\a";

TEST_F(MacroExpansion, MissingConfigurationFileEndsTheRun) {
    EXPECT_EXIT(expand("$(LogD)"), ::testing::ExitedWithCode(1), kCantOpen);
    EXPECT_EXIT(expand("x$(telfile)"), ::testing::ExitedWithCode(1), kCantOpen);
    setenv("TEMP", "C:\\TMP", 1);
    setenv("KRDIR", "C:\\K\\", 1);
    EXPECT_EQ(expand("$(TEMP);$(KrDir);$(Other)"), "C:\\TMP;C:\\K\\;");
}

TEST_F(MacroExpansion, KorvaNamingADirectoryEndsTheRun) {
    put(c + "/korva5a.dat", config_bytes(kStandardFields));
    fs::create_directory(c + "/CONF");
    setenv("KORVA", "C:\\CONF", 1);
    EXPECT_EXIT(expand("$(LogD)"), ::testing::ExitedWithCode(1), kCantOpen);
}

TEST_F(MacroExpansion, FieldThatDoesNotFitOrIsCutShortEndsTheRun) {
    put(c + "/korva5a.dat", config_bytes({{315, std::string(64, 'L')}}));
    EXPECT_EXIT(expand("$(LogD)"), ::testing::ExitedWithCode(1), "LogD.*abort");
    put(c + "/korva5a.dat", config_bytes({{315, "C:\\KO", 10}}, 315 + 1 + 5));
    EXPECT_EXIT(expand("$(LogD)"), ::testing::ExitedWithCode(1), "LogD.*abort");
}

// PATH cases: the directories made, the PATH and KRDIR values, the expansion.
struct PathCase {
    std::optional<std::string> path;
    std::vector<std::string> files;  // "c/..." or "d/...": files KORVA.EXE under C or D
    std::optional<std::string> krdir;
    std::string expansion;
};

TEST_F(MacroExpansion, KrDirAlongPath) {
    // a 53-byte element is the longest that fits with "\KORVA.EXE"
    const std::string deep = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFF";
    ASSERT_EQ(("C:\\" + deep).size(), 53u);
    std::string deep_host = deep;
    for (char& ch : deep_host)
        if (ch == '\\') ch = '/';
    const std::vector<PathCase> cases = {
        {"C:\\DOS;C:\\KORVA", {"c/KORVA/KORVA.EXE"}, "WRONG", "C:\\KORVA\\"},
        {"C:\\DOS;C:\\KORVA\\", {"c/KORVA/KORVA.EXE"}, "WRONG", "C:\\KORVA\\"},
        {"C:/DOS;C:/KORVA/", {"c/KORVA/KORVA.EXE"}, "WRONG", "C:/KORVA/"},
        {"c:\\dos;c:\\korva", {"c/KORVA/korva.exe"}, "WRONG", "c:\\korva\\"},
        {"C:\\DOS;D:", {"d/KORVA.EXE"}, "WRONG", "D:"},
        {";C:\\DOS", {"c/KORVA.EXE", "c/DOS/KORVA.EXE"}, "WRONG", ""},
        {"C:\\DOS;;C:\\KORVA", {"c/KORVA.EXE", "c/KORVA/KORVA.EXE"}, "WRONG", ""},
        {"C:\\DOS;", {"c/KORVA.EXE"}, "C:\\K\\", "C:\\K\\"},
        {"C:\\DOS;C:\\KORVA", {}, "C:\\K\\", "C:\\K\\"},
        {"C:\\DOS", {}, std::nullopt, ""},
        {"", {"c/KORVA.EXE"}, "C:\\K\\", "C:\\K\\"},
        {std::nullopt, {"c/KORVA.EXE"}, "C:\\K\\", "C:\\K\\"},
        {"C:\\" + deep, {"c/" + deep_host + "/KORVA.EXE"}, "WRONG", "C:\\" + deep + "\\"},
        {"C:\\" + deep + "F;C:\\KORVA",
         {"c/" + deep_host + "F/KORVA.EXE", "c/KORVA/KORVA.EXE"},
         "WRONG",
         "C:\\KORVA\\"},
    };
    for (const PathCase& p : cases) {
        SCOPED_TRACE(p.path ? *p.path : "<unset>");
        fs::remove_all(c);
        fs::remove_all(d);
        fs::create_directory(c);
        fs::create_directory(d);
        for (const std::string& f : p.files)
            put(host(f), "MZ");
        p.path ? (void)setenv("PATH", p.path->c_str(), 1) : (void)unsetenv("PATH");
        p.krdir ? (void)setenv("KRDIR", p.krdir->c_str(), 1) : (void)unsetenv("KRDIR");
        EXPECT_EQ(expand("$(KrDir)"), p.expansion);
    }
}

TEST_F(MacroExpansion, KrDirProbeIsAnOpen) {
    fs::create_directories(c + "/DOS/KORVA.EXE");  // a directory does not count
    put(c + "/HID/KORVA.EXE", "MZ");               // a hidden file does
    ASSERT_EQ(setxattr((c + "/HID/KORVA.EXE").c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
    setenv("PATH", "C:\\DOS;C:\\HID", 1);
    expect_expansions({{"$(krdir)", "C:\\HID\\"}, {"$(KRDIR)", "C:\\HID\\"}});
}

TEST_F(MacroExpansion, SearchPathForKeepsToItsBuffer) {
    put(c + "/KORVA/KORVA.EXE", "MZ");
    setenv("PATH", "C:\\KORVA", 1);
    std::array<char, 24> buffer;
    buffer.fill('#');
    // "C:\KORVA\KORVA.EXE" needs 19 bytes: with 18 the element is passed over
    EXPECT_EQ(search_path_for("KORVA.EXE", "PATH", buffer.data(), 18), nullptr);
    for (std::size_t i = 18; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], '#') << i;
    EXPECT_STREQ(search_path_for("KORVA.EXE", "PATH", buffer.data(), 19), "C:\\KORVA\\");
}

}  // namespace
}  // namespace tavi
