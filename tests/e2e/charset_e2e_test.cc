// Japanese host names through the binary. In the C.UTF-8 locale the program sees
// them in code page 932 and the user sees UTF-8; in the C locale it sees the raw
// UTF-8 bytes as Shift_JIS, as it always did.
#include "harness.h"

namespace tavi_e2e {
namespace {

const std::string kNihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // three kanji, ends in 0x9E
const std::string kNihon = "\xE6\x97\xA5\xE6\x9C\xAC";                // two kanji
const std::string kAi = "\xE3\x82\xA2\xE3\x82\xA4";                   // katakana a, i
const std::string kHira = "\xE3\x81\xB2\xE3\x82\x89";                 // hiragana hi, ra
const std::string kData = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";     // "deeta": 0x81 0x5B inside
const std::string kHalfA = "\xEF\xBD\xB1";                            // half-width katakana a
const std::string kHalfI = "\xEF\xBD\xB2";                            // half-width katakana i
const std::string kEmoji = "\xF0\x9F\x98\x80";

class Utf8Locale : public TwoDrives {
protected:
    void SetUp() override {
        TwoDrives::SetUp();
        extra_env.push_back("LC_ALL=C.UTF-8");
    }
};

using CLocale = TwoDrives;  // the harness runs in LANG=C

TEST_F(Utf8Locale, QuestionMarksCountCharactersAndHostNamesAreKept) {
    for (const std::string& name : {kNihongo, kNihon, std::string("ABC"), kEmoji}) {
        ASSERT_TRUE(write_file(c + "/" + name + ".TXT", name));
    }
    RunResult r = run({"-v2", "C:\\???.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\ABC.TXT ---> D:\\ABC.TXT\r\nC:\\" + kNihongo + ".TXT ---> D:\\" +
                         kNihongo + ".TXT\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/" + kNihongo + ".TXT"), kNihongo);
    // Everything that is left, except the name without a CP932 form.
    r = run({"C:\\*.*", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(list_dir(c), std::vector<std::string>{kEmoji + ".TXT"});
    EXPECT_EQ(list_dir(d),
              (std::vector<std::string>{"ABC.TXT", kNihon + ".TXT", kNihongo + ".TXT"}));
}

TEST_F(Utf8Locale, ClassesOfDoubleByteRangesMatch) {
    for (const std::string& name : {kAi, kHira, kNihon, std::string("ABC")}) {
        ASSERT_TRUE(write_file(c + "/" + name + ".TXT", name));
    }
    // Hiragana (0x829F-0x82F1) and katakana (0x8340-0x8396).
    RunResult r = run({"C:\\[\xE3\x81\x81-\xE3\x82\x93\xE3\x82\xA1-\xE3\x83\xB6]*.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(list_dir(d), (std::vector<std::string>{kHira + ".TXT", kAi + ".TXT"}));
    EXPECT_EQ(list_dir(c), (std::vector<std::string>{"ABC.TXT", kNihon + ".TXT"}));
}

TEST_F(Utf8Locale, ADirectoryNameEndingInALeadByteWorksOnBothSides) {
    ASSERT_TRUE(make_dir(c + "/" + kNihongo));
    ASSERT_TRUE(write_file(c + "/" + kNihongo + "/A.TXT", "a"));
    ASSERT_TRUE(write_file(c + "/" + kNihongo + "/B.TXT", "b"));
    RunResult r = run({"-v2", "C:\\" + kNihongo + "\\A.TXT", "D:\\" + kNihongo + "\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\" + kNihongo + "\\A.TXT ---> D:\\" + kNihongo + "\\A.TXT\r\n");
    EXPECT_EQ(read_file(d + "/" + kNihongo + "/A.TXT"), "a");
    // The same directory as the working directory and in a macro.
    RunOptions o = options({"$(TAVI_CS_DIR)\\B.TXT", "D:\\" + kNihongo});
    o.cwd = c + "/" + kNihongo;
    o.env.push_back("TAVI_CS_DIR=C:\\" + kNihongo);
    r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/" + kNihongo + "/B.TXT"), "b");
}

TEST_F(Utf8Locale, AKatakanaLongVowelIsNoBracketInADestinationDirectory) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    RunResult r = run({"C:\\A.TXT", "D:\\" + kData + "\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/" + kData + "/A.TXT"), "a");
}

TEST_F(Utf8Locale, AContentNameCounterInKatakanaIsMadeInUtf8) {
    ASSERT_TRUE(make_dir(d + "/LOG"));
    const std::string counters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (char k : counters) {
        ASSERT_TRUE(write_file(d + "/LOG/ABCDB03" + std::string(1, k) + ".TXT", "taken"));
    }
    ASSERT_TRUE(write_file(c + "/A.TXT", "ABCD\r\n"));
    ASSERT_TRUE(write_file(c + "/B.TXT", "ABCD\r\n"));
    RunOptions o = options({"-v2", "-r1", "C:\\A.TXT", "C:\\B.TXT", "D:\\LOG\\"});
    o.fixed_date = "2026-11-03";
    RunResult r = run_tavi(o);
    EXPECT_EXIT_STATUS(r, 0);
    // The second file sees the first one's UTF-8 name as taken.
    EXPECT_EQ(r.out, "C:\\A.TXT ---> D:\\LOG\\ABCDB03" + kHalfA +
                         ".TXT\r\nC:\\B.TXT ---> D:\\LOG\\ABCDB03" + kHalfI + ".TXT\r\n");
    EXPECT_EQ(read_file(d + "/LOG/ABCDB03" + kHalfA + ".TXT"), "ABCD\r\n");
    EXPECT_EQ(read_file(d + "/LOG/ABCDB03" + kHalfI + ".TXT"), "ABCD\r\n");
}

TEST_F(Utf8Locale, AWordWithoutACp932FormEndsTheRunBeforeAnyMove) {
    ASSERT_TRUE(write_file(c + "/ABC.TXT", "abc"));
    ASSERT_TRUE(write_file(c + "/" + kEmoji + ".TXT", "emoji"));
    RunResult r = run({"C:\\ABC.TXT", "C:\\" + kEmoji + ".TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_NE(r.err.find("code page 932"), std::string::npos) << describe(r);
    EXPECT_NE(r.err.find("C:\\?.TXT"), std::string::npos) << describe(r);
    EXPECT_EQ(list_dir(d), std::vector<std::string>{});
    EXPECT_EQ(read_file(c + "/ABC.TXT"), "abc");
}

TEST_F(Utf8Locale, AnEnvironmentValueWithoutACp932FormEndsTheRunWhenAWordUsesIt) {
    ASSERT_TRUE(write_file(c + "/ABC.TXT", "abc"));
    extra_env.push_back("TAVI_CS_BAD=D:\\" + kEmoji);
    RunResult r = run({"C:\\ABC.TXT", "$(tavi_cs_bad)"});
    EXPECT_EXIT_STATUS(r, 1);
    EXPECT_NE(r.err.find("TAVI_CS_BAD"), std::string::npos) << describe(r);
    EXPECT_EQ(list_dir(d), std::vector<std::string>{});
    EXPECT_EQ(read_file(c + "/ABC.TXT"), "abc");
    // Unused, it is no obstacle.
    r = run({"C:\\ABC.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(d + "/ABC.TXT"), "abc");
}

TEST_F(CLocale, TheSameNamesAreRawBytes) {
    for (const std::string& name : {kNihongo, kHalfA, std::string("ABC"), kEmoji}) {
        ASSERT_TRUE(write_file(c + "/" + name + ".TXT", name));
    }
    // Nine bytes of base are no 8.3 name; three bytes of half-width katakana in UTF-8
    // read as a double-byte character and a single byte; the emoji's four bytes read as
    // two double-byte characters.
    RunResult r = run({"-v2", "C:\\*.TXT", "D:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\ABC.TXT ---> D:\\ABC.TXT\r\nC:\\" + kHalfA + ".TXT ---> D:\\" + kHalfA +
                         ".TXT\r\nC:\\" + kEmoji + ".TXT ---> D:\\" + kEmoji + ".TXT\r\n");
    EXPECT_EQ(list_dir(c), std::vector<std::string>{kNihongo + ".TXT"});
}

TEST_F(CLocale, ADirectoryNameEndingInALeadByteSwallowsTheBackslash) {
    ASSERT_TRUE(make_dir(c + "/" + kNihongo));
    ASSERT_TRUE(write_file(c + "/" + kNihongo + "/A.TXT", "a"));
    RunResult r = run({"C:\\" + kNihongo + "\\A.TXT", "D:\\"});
    EXPECT_EQ(read_file(c + "/" + kNihongo + "/A.TXT"), "a") << describe(r);
    EXPECT_EQ(list_dir(d), std::vector<std::string>{});
}

TEST_F(CLocale, ALongVowelInRawShiftJisIsNoBracketEither) {
    ASSERT_TRUE(write_file(c + "/A.TXT", "a"));
    const std::string data = "\x83\x66\x81\x5B\x83\x5E";  // "deeta" in Shift_JIS
    RunResult r = run({"C:\\A.TXT", "D:\\" + data + "\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/" + data + "/A.TXT"), "a");
}

// A word that names one file directly under a name the view cannot show here (in the
// C locale the UTF-8 bytes of カナ.TXT hold a lead byte before the dot; a long name)
// is told it is passed over; a name that lies nowhere still says nothing.
TEST_F(CLocale, AWordNamingAFileTheViewCannotShowIsToldItIsPassedOver) {
    const std::string kana = "\xe3\x82\xab\xe3\x83\x8a.TXT";
    ASSERT_TRUE(write_file(c + "/" + kana, "k") && write_file(c + "/notes-for-later.txt", "n"));
    RunResult r =
        run({"C:\\" + kana, "C:\\notes-for-later.txt", "C:\\no-such-long-name.txt", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.err,
              crlf("C:\\" + kana +
                   ": not a DOS name here (8.3, in code page 932), so it is passed over.\n"
                   "C:\\notes-for-later.txt: not a DOS name here (8.3, in code page 932), so "
                   "it is passed over.\n"));
    EXPECT_TRUE(exists(c + "/" + kana) && exists(c + "/notes-for-later.txt"));
    EXPECT_FALSE(exists(c + "/OUT"));
}

}  // namespace
}  // namespace tavi_e2e
