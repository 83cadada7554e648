// Content-derived names: the code of the first line, the reply and date forms, the
// counter that steps past taken names, and the file read as DOS text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "move/move.h"
#include "platform/dos.h"
#include "scratch.h"

namespace tavi {
namespace {

// Drive C: of the scratch drives holds C:\DOWN, the sources, and C:\LOG.
class ContentName : public tavi_test::ScratchDrives {
protected:
    void SetUp() override {
        ScratchDrives::SetUp();
        if (HasFatalFailure()) return;
        root = c_;
        std::filesystem::create_directory(root + "/DOWN");
        std::filesystem::create_directory(root + "/LOG");
#ifndef TAVI_TEST_HOOKS
        GTEST_SKIP() << "the names hold the date: these cases need the date hook "
                        "(TAVI_TEST_HOOKS, on in the tests preset)";
#endif
        set_date("2026-11-03");
    }
    void TearDown() override {
        unsetenv("TAVI_TEST_DATE");
        ScratchDrives::TearDown();
    }

    // The date hook reads TAVI_TEST_DATE through dos_getenv, which looks at the live
    // environment as long as the program's copy has not been taken (no dos_start).
    void set_date(const std::string& date) {
        setenv("TAVI_TEST_DATE", date.c_str(), 1);
        DosDate now = dos_get_date();
        ASSERT_EQ(now.month, std::stoi(date.substr(5, 2)));
        ASSERT_EQ(now.day, std::stoi(date.substr(8, 2)));
    }

    const char* host(const std::string& rel) {
        host_path = root + "/" + rel;
        return host_path.c_str();
    }
    void write_host(const std::string& rel, const std::string& bytes) const {
        std::ofstream(root + "/" + rel, std::ios::binary) << bytes;
    }

    // Writes the source C:\DOWN\<source>, runs make_content_name with dest as the
    // destination path; the new destination path, or "<failed>".
    std::string derive(const std::string& bytes, const std::string& source = "MSG.TXT",
                       const std::string& dest = "C:\\LOG\\") {
        write_host("DOWN/" + source, bytes);
        copy_text(path, dest);
        name.fill('Q');  // what a previous file left there must not show
        name.back() = '\0';
        std::string src = "C:\\DOWN\\" + source;
        if (make_content_name(path.data(), path.size(), name.data(), name.size(), src.c_str()) !=
            0) {
            return "<failed>";
        }
        EXPECT_STREQ(path.data() + file_name_part(path.data()), name.data());
        return path.data();
    }

    std::string root;
    std::string host_path;
    PathText path{};
    NameText name{};
};

struct Case {
    std::string bytes;
    const char* date;
    std::string expected;  // the name part
};

TEST_F(ContentName, NamesFromLinesAndDate) {
    const std::vector<Case> cases = {
        // the worked examples
        {"fgalxyz/12/34 title\nhello\n", "2026-11-03", "FXYCB030.TXT"},
        {"fgalxyz/12/34 title\n/re:0456 subject\n", "2026-11-03", "FXYC#045.TXT"},
        {"Hello, world\nsecond\n", "2026-01-31", "HELL1310.TXT"},
        {"FROM 40 x\n", "2026-11-03", "FRO_B030.TXT"},
        // the code
        {"", "2026-11-03", "____B030.TXT"},
        {"\n\n", "2026-11-03", "____B030.TXT"},
        {" #/\t\n", "2026-11-03", "____B030.TXT"},
        {"F/7\n", "2026-11-03", "F__7B030.TXT"},
        {"ABC\n", "2026-11-03", "ABC_B030.TXT"},
        {"abcdefg\n", "2026-11-03", "ABCDB030.TXT"},
        {"  #/ abcd\n", "2026-11-03", "ABCDB030.TXT"},
        {"FGALXYZW\n", "2026-11-03", "FXYZB030.TXT"},
        {"FGAL\n", "2026-11-03", "F___B030.TXT"},
        {"FGALX\n", "2026-11-03", "FX__B030.TXT"},
        {"FGAL 12\n", "2026-11-03", "F__CB030.TXT"},
        {"FGALXYZ 0 ABC 3A\n", "2026-11-03", "FXY3B030.TXT"},
        {"F 35\n", "2026-11-03", "F__ZB030.TXT"},
        {"F 36\n", "2026-11-03", "F___B030.TXT"},
        {"F 80\n", "2026-11-03", "F___B030.TXT"},
        {"F -3\n", "2026-11-03", "F___B030.TXT"},
        {"F 81\n", "2026-11-03", "F___B030.TXT"},
        {"F 200 5\n", "2026-11-03", "F___B030.TXT"},
        {"F +9\n", "2026-11-03", "F__9B030.TXT"},
        {"F 65537\n", "2026-11-03", "F__1B030.TXT"},  // 16-bit wrap
        {"FA 0 0\n", "2026-11-03", "FA__B030.TXT"},
        {"FAB\n", "2026-11-03", "FAB_B030.TXT"},
        {"ABCD 12\n", "2026-11-03", "ABCDB030.TXT"},  // no number rule without 'F'
        {"\xb1\xb2"
         "AB\n",
         "2026-11-03", "__ABB030.TXT"},
        {"A.B-\n", "2026-11-03", "A_B_B030.TXT"},
        // the date form: month letters and day digits
        {"ABCD\n", "2026-01-01", "ABCD1010.TXT"},
        {"ABCD\n", "2026-09-30", "ABCD9300.TXT"},
        {"ABCD\n", "2026-10-31", "ABCDA310.TXT"},
        {"ABCD\n", "2026-12-01", "ABCDC010.TXT"},
        // the reply form
        {"X\n/RE:12\n", "2026-11-03", "X___#12_.TXT"},  // a short line fills with '_'
        {"X\n/RE:", "2026-11-03", "X___#___.TXT"},
        {"X\n/RE:a", "2026-11-03", "X___#a__.TXT"},
        {"X\n/RE:ab", "2026-11-03", "X___#ab_.TXT"},
        {"X\n/Re:abc\n", "2026-11-03", "X___#abc.TXT"},
        {"X\n/re:abcdef\n", "2026-11-03", "X___#abc.TXT"},
        // bytes that would name another directory or drive are no part of a name
        {"X\n/RE:..\\\n", "2026-11-03", "X___#.._.TXT"},
        {"X\n/RE:a/b\n", "2026-11-03", "X___#a_b.TXT"},
        {"X\n/RE:D:x\n", "2026-11-03", "X___#D_x.TXT"},
        {"X\n/RE:a\tb\n", "2026-11-03", "X___#a_b.TXT"},
        // character by character: a second byte 0x5C is part of its character
        {"X\n/re:\x81\x5c"
         "A\n",
         "2026-11-03",
         "X___#\x81\x5c"
         "A.TXT"},
        {"X\n/re:A\x81\x5c\n", "2026-11-03", "X___#A\x81\x5c.TXT"},
        {"X\n/RE:ab\x81\n", "2026-11-03", "X___#ab_.TXT"},  // no room for its second byte
        {"X\n /RE:abc\n", "2026-11-03", "X___B030.TXT"},
        {"X\n/R:abc\n", "2026-11-03", "X___B030.TXT"},
        // read as text: CR dropped, ^Z ends the file
        {"fgalxyz/12/34 title\r\n/re:0456 subject\r\n", "2026-11-03", "FXYC#045.TXT"},
        {"X\r\n/RE:12\r\n", "2026-11-03", "X___#12_.TXT"},
        {"AB\rCD\r\n", "2026-11-03", "ABCDB030.TXT"},
        {"ABCD\x1a\n/RE:123\n", "2026-11-03", "ABCDB030.TXT"},
        {"ABCD\n\x1a/RE:123\n", "2026-11-03", "ABCDB030.TXT"},
        {"AB\x1a"
         "CD\n",
         "2026-11-03", "AB__B030.TXT"},
        // a first line of more than 99 bytes: the second read goes on with it
        {std::string(99, 'A') + "/RE:xyz\nnext\n", "2026-11-03", "AAAA#xyz.TXT"},
        {std::string(98, 'A') + "\n/RE:xyz\n", "2026-11-03", "AAAA#xyz.TXT"},
        {std::string(99, 'A') + "\n/RE:xyz\n", "2026-11-03", "AAAAB030.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + " on " + c.date);
        set_date(c.date);
        EXPECT_EQ(derive(c.bytes), "C:\\LOG\\" + c.expected);
    }
}

TEST_F(ContentName, SourceExtensionCarriesOver) {
    EXPECT_EQ(derive("ABCD\n", "README"), "C:\\LOG\\ABCDB030");
    EXPECT_EQ(derive("ABCD\n", "A.C"), "C:\\LOG\\ABCDB030.C");
    EXPECT_EQ(derive("X\n/RE:abc\n", "README"), "C:\\LOG\\X___#abc");
}

TEST_F(ContentName, ReplacesTheNamePartOfAFullPath) {
    EXPECT_EQ(derive("ABCD\n", "MSG.TXT", "C:\\LOG\\OLD.TXT"), "C:\\LOG\\ABCDB030.TXT");
}

TEST_F(ContentName, CounterStepsPastTakenEntries) {
    const std::string base = std::string("ABCDB03");
    write_host("LOG/" + base + "0.TXT", "");
    std::filesystem::create_directory(root + "/LOG/" + base + "1.TXT");
    std::string lower = base + "2.txt";
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    write_host("LOG/" + lower, "");
    write_host("LOG/" + base + "3.TXT", "");
    write_host("LOG/" + base + "4.TXT", "");
    ASSERT_EQ(setxattr(host("LOG/" + base + "3.TXT"), "user.DOSATTRIB", "0x2", 3, 0), 0);
    ASSERT_EQ(setxattr(host("LOG/" + base + "4.TXT"), "user.DOSATTRIB", "0x4", 3, 0), 0);
    EXPECT_EQ(derive("ABCD\n"), "C:\\LOG\\" + base + "5.TXT");
}

TEST_F(ContentName, ReplyFormIsTakenWithoutATest) {
    write_host("LOG/X___#ABC.TXT", "");
    EXPECT_EQ(derive("X\n/RE:ABC\n"), "C:\\LOG\\X___#ABC.TXT");
}

// The 81 counter characters in order: '0'-'9', 'A'-'Z', katakana 0xB1-0xDD.
std::string counter_character(int k) {
    if (k < 10) return std::string(1, static_cast<char>('0' + k));
    if (k < 36) return std::string(1, static_cast<char>('A' + k - 10));
    return std::string(1, static_cast<char>(0xB1 + k - 36));
}

TEST_F(ContentName, KatakanaCountersThenTheLastOneWhateverItsState) {
    const std::string base = std::string("ABCDB03");
    for (int k = 0; k < 36; ++k)
        write_host("LOG/" + base + counter_character(k) + ".TXT", "");
    EXPECT_EQ(derive("ABCD\n"), "C:\\LOG\\" + base + "\xb1.TXT");
    for (int k = 36; k < 80; ++k)
        write_host("LOG/" + base + counter_character(k) + ".TXT", "");
    EXPECT_EQ(derive("ABCD\n"), "C:\\LOG\\" + base + "\xdd.TXT");
    write_host("LOG/" + base + "\xdd.TXT", "");
    EXPECT_EQ(derive("ABCD\n"), "C:\\LOG\\" + base + "\xdd.TXT");
}

TEST_F(ContentName, UnreadableSourceIsReportedAndRefused) {
    copy_text(path, "C:\\LOG\\");
    ::testing::internal::CaptureStderr();
    int result =
        make_content_name(path.data(), path.size(), name.data(), name.size(), "C:\\DOWN\\NONE.TXT");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find("C:\\DOWN\\NONE.TXT"), std::string::npos) << err;
}

TEST_F(ContentName, NameThatDoesNotFitThePathIsRefusedWithinTheBuffer) {
    write_host("DOWN/MSG.TXT", "ABCD\n");
    std::array<char, 64> buffer;
    buffer.fill('#');
    const std::string dir = "C:\\LOG\\SUB\\";
    std::size_t size = dir.size() + 8;  // room for eight of the twelve bytes
    copy_text(buffer.data(), size, dir);
    ::testing::internal::CaptureStderr();
    int result =
        make_content_name(buffer.data(), size, name.data(), name.size(), "C:\\DOWN\\MSG.TXT");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(err.empty());
    for (std::size_t i = size; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], '#') << i;
}

}  // namespace
}  // namespace tavi
