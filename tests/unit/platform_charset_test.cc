// The DOS view in a UTF-8 locale: host names seen in code page 932, DOS names made in
// UTF-8, the case-insensitive lookup on CP932 forms, the current directory, the
// streams, and the words and environment taken at start. In the C locale the same
// bytes pass unchanged.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"
#include "scratch.h"

namespace {

// The unit tests spell DOS names as raw Shift_JIS bytes, so they run in the C
// locale whatever the shell's; the tests below choose their locale themselves.
const bool g_locale_pinned = setenv("LC_ALL", "C", 1) == 0;

}  // namespace

namespace tavi {
namespace {

using tavi_test::host_exists;
using tavi_test::make_scratch;
using tavi_test::read_host_file;
using tavi_test::remove_tree;
using tavi_test::write_host_file;

// UTF-8 host forms and their CP932 bytes.
const std::string kNihongoHost = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // ends in 0x9E
const std::string kNihongoDos = "\x93\xFA\x96\x7B\x8C\xEA";
const std::string kKanaHost = "\xEF\xBD\xB1\xEF\xBD\xB2";  // half-width a, i
const std::string kKanaDos = "\xB1\xB2";
const std::string kDataHost = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";  // katakana "deeta"
const std::string kDataDos = "\x83\x66\x81\x5B\x83\x5E";
const std::string kEmojiHost = "\xF0\x9F\x98\x80";

std::vector<std::string> list(const std::string& pattern, unsigned mask) {
    std::vector<std::string> names;
    FindRecord r;
    if (dos_find_first(pattern.c_str(), mask, &r) != 0) return names;
    do {
        names.push_back(r.name.data());
    } while (dos_find_next(&r) == 0);
    return names;
}

// C: on /tmp and D: on /dev/shm in the locale the test names.
class CharsetDrives : public ::testing::Test {
protected:
    void map_in(const char* locale) {
        ASSERT_TRUE(g_locale_pinned);
        setenv("LC_ALL", locale, 1);
        c_ = make_scratch("/tmp");
        d_ = make_scratch("/dev/shm");
        ASSERT_FALSE(c_.empty());
        ASSERT_FALSE(d_.empty());
        ASSERT_EQ(dos_map_drives("C=" + c_ + ";D=" + d_), 0) << dos_reason();
    }
    void TearDown() override {
        setenv("LC_ALL", "C", 1);
        remove_tree(c_);
        remove_tree(d_);
        dos_map_drives("");
    }
    std::string c_;
    std::string d_;
};

class Utf8Drives : public CharsetDrives {
protected:
    void SetUp() override { map_in("C.UTF-8"); }
};

class CDrives : public CharsetDrives {
protected:
    void SetUp() override { map_in("C"); }
};

TEST_F(Utf8Drives, HostNamesAreListedInTheirCp932FormAndJudgedOnIt) {
    struct Case {
        std::string host;
        std::string listed;  // "" when the listing leaves it out
    };
    const std::vector<Case> cases = {
        {kNihongoHost + ".TXT", kNihongoDos + ".TXT"},  // six bytes and three
        {kKanaHost + ".D", kKanaDos + ".D"},
        {kDataHost, kDataDos},
        {"ABC.TXT", "ABC.TXT"},
        {kNihongoHost + kNihongoHost + ".TXT", ""},  // twelve bytes of base
        {kEmojiHost + ".TXT", ""},                   // no CP932 form
        {"\x95\x5C.TXT", ""},                        // not UTF-8
    };
    for (const Case& k : cases)
        ASSERT_TRUE(write_host_file(c_ + "/" + k.host, "x")) << k.host;
    std::vector<std::string> expected;
    for (const Case& k : cases) {
        if (!k.listed.empty()) expected.push_back(k.listed);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list("C:\\*.*", 0x11), expected);
}

TEST_F(Utf8Drives, LookupsFindTheHostNameFromItsCp932Form) {
    ASSERT_TRUE(write_host_file(c_ + "/" + kNihongoHost + ".txt", "kanji"));
    unsigned attr = 0;
    // The exact form, and the ASCII part in another case through the cache.
    EXPECT_EQ(dos_get_attributes(("C:\\" + kNihongoDos + ".txt").c_str(), &attr), 0);
    EXPECT_EQ(dos_get_attributes(("C:\\" + kNihongoDos + ".TXT").c_str(), &attr), 0);
    FindRecord r;
    ASSERT_EQ(dos_find_first(("C:\\" + kNihongoDos + ".TXT").c_str(), 0x10, &r), 0);
    EXPECT_EQ(std::string(r.name.data()), kNihongoDos + ".txt");
    // A name without a CP932 form is never found, however it is asked for.
    ASSERT_TRUE(write_host_file(c_ + "/" + kEmojiHost + ".TXT", "emoji"));
    EXPECT_NE(dos_get_attributes("C:\\?.TXT", &attr), 0);
    EXPECT_EQ(list("C:\\?.TXT", 0x11), std::vector<std::string>{});
}

TEST_F(Utf8Drives, SecondBytesThatSpellLettersKeepTheirCase) {
    // 0x89 0x41 and 0x89 0x61 are two kanji; folding the second byte would join them.
    const std::string upper_dos = "\x89\x41.TXT";
    const std::string lower_dos = "\x89\x61.TXT";
    ASSERT_TRUE(write_host_file(c_ + "/\xE9\x99\xB0.TXT", "one"));  // 0x89 0x41 in UTF-8
    unsigned attr = 0;
    EXPECT_EQ(dos_get_attributes(("C:\\" + upper_dos).c_str(), &attr), 0);
    EXPECT_NE(dos_get_attributes(("C:\\" + lower_dos).c_str(), &attr), 0);
}

TEST_F(Utf8Drives, DosNamesAreMadeInUtf8AndKatakanaBecomesHalfWidth) {
    int h = dos_open(("C:\\" + kKanaDos + ".TXT").c_str(), kOpenWrite | kOpenCreate);
    ASSERT_GE(h, 0) << dos_reason();
    ASSERT_EQ(dos_write(h, "kana", 4), 4);
    ASSERT_EQ(dos_close(h), 0);
    EXPECT_EQ(read_host_file(c_ + "/" + kKanaHost + ".TXT"), "kana");
    ASSERT_EQ(dos_make_directory(("D:\\" + kDataDos).c_str()), 0) << dos_reason();
    EXPECT_TRUE(host_exists(d_ + "/" + kDataHost));
    ASSERT_EQ(dos_rename(("C:\\" + kKanaDos + ".TXT").c_str(), ("C:\\" + kNihongoDos).c_str()), 0)
        << dos_reason();
    EXPECT_EQ(read_host_file(c_ + "/" + kNihongoHost), "kana");
}

TEST_F(Utf8Drives, ADosNameWithoutAHostFormIsNeitherFoundNorMade) {
    // 0x85 0x40 is a byte pair that code page 932 leaves unassigned.
    const std::string name = "C:\\\x85\x40.TXT";
    EXPECT_LT(dos_open(name.c_str(), kOpenWrite | kOpenCreate), 0);
    EXPECT_EQ(dos_error(), kDosAccessDenied);
    EXPECT_NE(dos_make_directory("C:\\\x85\x40"), 0);
    EXPECT_EQ(tavi_test::read_host_file(c_ + "/\x85\x40.TXT"), "<missing>");
}

TEST_F(Utf8Drives, ADirectoryWhoseUtf8NameEndsInALeadByteHoldsItsBackslash) {
    ASSERT_EQ(mkdir((c_ + "/" + kNihongoHost).c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(c_ + "/" + kNihongoHost + "/A.TXT", "in"));
    EXPECT_EQ(list("C:\\" + kNihongoDos + "\\*.*", 0x01), std::vector<std::string>{"A.TXT"});
    ASSERT_EQ(dos_make_directory(("D:\\" + kNihongoDos).c_str()), 0);
    ASSERT_EQ(dos_make_directory(("D:\\" + kNihongoDos + "\\SUB").c_str()), 0) << dos_reason();
    EXPECT_TRUE(host_exists(d_ + "/" + kNihongoHost + "/SUB"));
}

// A drive whose names are code page 932 bytes keeps its setting for a path through a
// directory already reached, whatever drive was asked about in between: the name made
// there is written in its drive's bytes.
TEST_F(Utf8Drives, ANameMadeInAHeldDirectoryIsWrittenInItsDrivesSet) {
    ASSERT_EQ(dos_map_drives("C=" + c_ + ";D=" + d_ + ":cp932"), 0) << dos_reason();
    ASSERT_EQ(mkdir((d_ + "/SUB").c_str(), 0755), 0);
    ASSERT_TRUE(write_host_file(d_ + "/SUB/" + kDataDos + ".TXT", "x"));
    EXPECT_EQ(dos_exists(("D:\\SUB\\" + kDataDos + ".TXT").c_str()), 1);
    EXPECT_EQ(dos_exists("C:\\OTHER.TXT"), 0);
    int h = dos_open(("D:\\SUB\\" + kDataDos + ".NEW").c_str(), kOpenWrite | kOpenNew);
    ASSERT_GE(h, 0) << dos_reason();
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_TRUE(host_exists(d_ + "/SUB/" + kDataDos + ".NEW"));
    EXPECT_FALSE(host_exists(d_ + "/SUB/" + kDataHost + ".NEW"));
}

TEST_F(Utf8Drives, TheCurrentDirectoryIsWrittenInCp932) {
    ASSERT_EQ(mkdir((c_ + "/" + kNihongoHost).c_str(), 0755), 0);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir((c_ + "/" + kNihongoHost).c_str()), 0);
    ASSERT_EQ(dos_map_drives("C=" + c_ + ";D=" + d_), 0);
    char dir[100];
    int rc = dos_current_directory(dir, sizeof dir);
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_EQ(rc, 0) << dos_reason();
    EXPECT_EQ(std::string(dir), "C:\\" + kNihongoDos);
}

TEST_F(CDrives, TheCLocaleSeesRawBytes) {
    ASSERT_TRUE(write_host_file(c_ + "/" + kNihongoHost + ".TXT", "x"));  // 9 bytes of base
    ASSERT_TRUE(write_host_file(c_ + "/" + kKanaHost + ".D", "x"));       // 6 bytes of base
    ASSERT_TRUE(write_host_file(c_ + "/\x95\x5C.TXT", "x"));
    std::vector<std::string> expected = {kKanaHost + ".D", "\x95\x5C.TXT"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list("C:\\*.*", 0x11), expected);
    ASSERT_EQ(dos_make_directory(("C:\\" + kDataDos).c_str()), 0);
    EXPECT_TRUE(host_exists(c_ + "/" + kDataDos));
}

// ---- streams, words and environment, in a child process ---------------------

using tavi_test::ChildResult;

// Runs body in a child in the locale given, with a drive map of the host root.
ChildResult in_child(const char* locale, const std::function<void()>& body) {
    return tavi_test::run_child("", [&] {
        setenv("LC_ALL", locale, 1);
        setenv("TAVI_DRIVES", "C=/", 1);
        body();
        _exit(3);
    });
}

StartResult start_with(std::vector<std::string> args, int* count, char*** words) {
    static std::vector<std::string> keep;
    keep = std::move(args);
    static std::vector<char*> argv;
    argv.clear();
    for (std::string& s : keep)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    return dos_start(static_cast<int>(keep.size()), argv.data(), count, words);
}

TEST(PlatformCharsetStreams, Cp932GoesOutInUtf8EvenSplitAcrossWrites) {
    ChildResult r = in_child("C.UTF-8", [] {
        int count = 0;
        char** words = nullptr;
        start_with({"tavi"}, &count, &words);
        dos_err("A\x93");  // the lead byte of the first kanji waits
        dos_err("\xFA\x96\x7B\x8C\xEA\n");
        dos_err("\xB1 \x85\x40|");  // half-width katakana, an unassigned pair
        dos_err("\x81\n\x81");      // lead bytes before bytes that are no second byte
        dos_err("\x1f|");
        dos_err("\x93");  // a lead byte the run never completes
        dos_exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "A" + kNihongoHost + "\r\n\xEF\xBD\xB1 ?|?\r\n?\x1f|?");
}

TEST(PlatformCharsetStreams, TheCLocalePassesStreamBytesUnchanged) {
    ChildResult r = in_child("C", [] {
        int count = 0;
        char** words = nullptr;
        start_with({"tavi"}, &count, &words);
        dos_err("\x93\xFA\x85\x40\n");
        dos_exit(0);
    });
    EXPECT_EQ(r.err, "\x93\xFA\x85\x40\r\n");
}

TEST(PlatformCharsetStart, WordsAndEnvironmentAreTakenInCp932) {
    ChildResult r = in_child("C.UTF-8", [] {
        setenv("TAVI_CS_DIR", ("C:\\" + kNihongoHost).c_str(), 1);
        int count = 0;
        char** words = nullptr;
        if (start_with({"tavi", kKanaHost + ".TXT", "D:\\" + kNihongoHost}, &count, &words) !=
            StartResult::kOk) {
            _exit(2);
        }
        const char* v = dos_getenv("TAVI_CS_DIR");
        bool ok = count == 3 && std::string(words[1]) == kKanaDos + ".TXT" &&
                  std::string(words[2]) == "D:\\" + kNihongoDos && v != nullptr &&
                  std::string(v) == "C:\\" + kNihongoDos;
        dos_exit(ok ? 0 : 4);
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(PlatformCharsetStart, AWordWithoutACp932FormEndsTheStart) {
    ChildResult r = in_child("C.UTF-8", [] {
        int count = 0;
        char** words = nullptr;
        StartResult s = start_with({"tavi", "A" + kEmojiHost + ".TXT", "D:\\"}, &count, &words);
        dos_err(dos_reason());
        dos_exit(s == StartResult::kUnwritableWord ? 0 : 2);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("code page 932"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"A?.TXT\""), std::string::npos) << r.err;
}

TEST(PlatformCharsetStart, AnEnvironmentValueWithoutACp932FormEndsTheRunWhenUsed) {
    ChildResult r = in_child("C.UTF-8", [] {
        setenv("TAVI_CS_BAD", kEmojiHost.c_str(), 1);
        int count = 0;
        char** words = nullptr;
        if (start_with({"tavi"}, &count, &words) != StartResult::kOk) _exit(2);
        if (dos_getenv("TAVI_CS_UNSET") != nullptr) _exit(4);  // others still work
        dos_getenv("TAVI_CS_BAD");
        _exit(5);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("TAVI_CS_BAD"), std::string::npos) << r.err;
}

// A list variable keeps every element that has a CP932 form, empty ones (the current
// directory) too; a lone empty element stays one that reads as a list.
TEST(PlatformCharsetStart, AListVariableKeepsEveryElementWithACp932Form) {
    ChildResult r = in_child("C.UTF-8", [] {
        struct Row {
            std::string host;
            const char* dos;
        };
        const Row rows[] = {
            {"C:\\" + kEmojiHost + ";C:\\X", "C:\\X"},
            {";C:\\" + kEmojiHost, ";"},
            {kEmojiHost, ""},
            {"A;;" + kEmojiHost + ";B;", "A;;B;"},
            {"A;B", "A;B"},
        };
        int count = 0;
        char** words = nullptr;
        if (start_with({"tavi"}, &count, &words) != StartResult::kOk) _exit(2);
        for (const Row& row : rows) {
            setenv("TAVI_CS_LIST", row.host.c_str(), 1);
            environment_copy();
            const char* v = dos_getenv_list("TAVI_CS_LIST");
            if (v == nullptr || std::string(v) != row.dos) {
                dos_err(row.host.c_str());
                dos_exit(4);
            }
        }
        dos_exit(0);
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(PlatformCharsetStart, TheCLocaleTakesWordsAsTheyStand) {
    ChildResult r = in_child("C", [] {
        setenv("TAVI_CS_BAD", kEmojiHost.c_str(), 1);
        int count = 0;
        char** words = nullptr;
        if (start_with({"tavi", kEmojiHost}, &count, &words) != StartResult::kOk) _exit(2);
        const char* v = dos_getenv("TAVI_CS_BAD");
        bool ok = std::string(words[1]) == kEmojiHost && v != nullptr && v == kEmojiHost;
        dos_exit(ok ? 0 : 4);
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace tavi

// ---- the terminal rule --------------------------------------------------------------

namespace {

struct TerminalRow {
    const char* name;
    std::string in;
    tavi::TerminalForm form;
    std::string out;
};

const TerminalRow kTerminalRows[] = {
    {"PlainTextStays", "C:\\IN\\A.TXT ---> D:\\A.TXT\r\n", tavi::TerminalForm::kUtf8,
     "C:\\IN\\A.TXT ---> D:\\A.TXT\r\n"},
    {"LayoutStays", "\tseem same files.\a\r\n", tavi::TerminalForm::kOther,
     "\tseem same files.\a\r\n"},
    {"EscapeIsShown", "A\x1b[2J.TXT", tavi::TerminalForm::kUtf8, "A?[2J.TXT"},
    {"EveryOtherC0IsShown", std::string("\x00\x01\x08\x0b\x0c\x0e\x1f", 7),
     tavi::TerminalForm::kShiftJis, "???????"},
    {"DeleteIsShown", "A\x7f", tavi::TerminalForm::kOther, "A?"},
    {"Utf8CsiIsOneMark",
     "A\xc2\x9b"
     "2J",
     tavi::TerminalForm::kUtf8, "A?2J"},
    {"Utf8C1RangeEnds", "\xc2\x80\xc2\x9f\xc2\xa0\xc2\x7f", tavi::TerminalForm::kUtf8,
     "??\xc2\xa0\xc2?"},
    {"Utf8JapaneseStays", "\xe6\x97\xa5\xe6\x9c\xac.TXT", tavi::TerminalForm::kUtf8,
     "\xe6\x97\xa5\xe6\x9c\xac.TXT"},
    {"ShiftJisSecondBytesStay", "\x83\x41\x83\x9b\x81\x80", tavi::TerminalForm::kShiftJis,
     "\x83\x41\x83\x9b\x81\x80"},
    {"ShiftJisHasNoC1", "\xc2\x9b", tavi::TerminalForm::kShiftJis, "\xc2\x9b"},
    {"LoneC2AtTheEndStays", "A\xc2", tavi::TerminalForm::kUtf8, "A\xc2"},
};

class TerminalRule : public ::testing::TestWithParam<TerminalRow> {};

TEST_P(TerminalRule, ControlCharactersNeverGoOutRaw) {
    const TerminalRow& row = GetParam();
    std::string out(row.in.size(), '\0');
    out.resize(tavi::terminal_safe(row.in, row.form, out.data()));
    EXPECT_EQ(out, row.out);
}

// Whatever the bytes, no C0 control but the layout, no DEL, and in UTF-8 no C1
// character is left, and nothing grows.
TEST(TerminalRuleSweep, NoControlCharacterIsLeftInAnyPairOfBytes) {
    for (tavi::TerminalForm form :
         {tavi::TerminalForm::kUtf8, tavi::TerminalForm::kShiftJis, tavi::TerminalForm::kOther}) {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                const std::string in{static_cast<char>(a), static_cast<char>(b)};
                std::string out(2, '\0');
                out.resize(tavi::terminal_safe(in, form, out.data()));
                ASSERT_LE(out.size(), in.size());
                for (std::size_t i = 0; i < out.size(); ++i) {
                    const auto c = static_cast<unsigned char>(out[i]);
                    const bool layout = c == '\t' || c == '\n' || c == '\r' || c == '\a';
                    ASSERT_FALSE((c < 0x20 && !layout) || c == 0x7f) << a << " " << b;
                    if (form == tavi::TerminalForm::kUtf8 && c == 0xc2 && i + 1 < out.size()) {
                        const auto next = static_cast<unsigned char>(out[i + 1]);
                        ASSERT_FALSE(next >= 0x80 && next <= 0x9f) << a << " " << b;
                    }
                }
            }
        }
    }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Rows, TerminalRule, ::testing::ValuesIn(kTerminalRows),
                         [](const ::testing::TestParamInfo<TerminalRow>& info) {
                             return std::string(info.param.name);
                         });
