// The name pattern matcher. Names are given as the matcher receives them: source
// expansion appends "." to a name without one, so FOO arrives as "FOO.".
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "rows.h"
#include "select/select.h"

namespace tavi {
namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool expected;
};

std::ostream& operator<<(std::ostream& os, const MatchCase& c) {
    return os << shown(c.pattern) << "_" << shown(c.name);
}

// Shift_JIS bytes are written as separate literals ("\x83\x41" "B") so that a hex
// escape never swallows the letter after it.
constexpr MatchCase kMatchCases[] = {
    // "*.*", "*" and "*."
    {"*.*", "FOO.TXT", true},
    {"*.*", "FOO.", true},
    {"*", "FOO.", true},
    {"*", "FOO.TXT", false},
    {"*.", "FOO.", true},
    {"*.", "FOO.TXT", false},
    // plain names, case
    {"foo", "FOO.", true},
    {"foo", "FOO.TXT", false},
    {"foo.", "FOO.", true},
    {"Foo.Txt", "FOO.TXT", true},
    {"README", "readme.", true},
    {"foo.txt", "FOO.TX", false},
    {"foo.tx", "FOO.TXT", false},
    // "?"
    {"fo?", "FOO.", true},
    {"fo?", "FO.", false},
    {"a?b", "A.B", false},
    {"?", "A.", true},
    {"?", "AB.", false},
    {"??????", "FOO.", false},
    // "*" never crosses "." and backtracks
    {"a*t", "A.TXT", false},
    {"*.t*", "A.TXT", true},
    {"*.t*", "B.T", true},
    {"*.t*", "TAB.", false},
    {"*x", "ABX.", true},
    {"*x", "AB.", false},
    {"*a*", "BAC.", true},
    {"a*.*b", "A.XB", true},
    {"*b*.*", "ABBA.DOC", true},
    {"**.*", "FOO.TXT", true},
    // classes
    {"[a-c]*.*", "ABC.TXT", true},
    {"[a-c]*.*", "CAT.DOC", true},
    {"[a-c]*.*", "DOG.TXT", false},
    {"[A-C]*.*", "cat.doc", true},
    {"[a-c]*.*", "cat.doc", true},
    {"[!a]x.*", "!X.TXT", true},
    {"[!a]x.*", "AX.TXT", true},
    {"[!a]x.*", "BX.TXT", false},
    {"[^a].", "^.", true},
    {"[^a].", "B.", false},
    {"[-a]*.*", "-X.TXT", true},
    {"[-a]*.*", "AX.TXT", true},
    {"[-a]*.*", "BX.TXT", false},
    {"[a-]*.*", "-X.TXT", true},
    {"[a-]*.*", "AX.TXT", true},
    {"[a-]*.*", "BX.TXT", false},
    {"[a-c-e]", "D.", false},  // "-" after a range's high end is a member
    {"[a-c-e]", "-.", true},
    {"[a-c-e]", "E.", true},
    {"[a-c-e]", "B.", true},
    {"[?]", "A.", false},
    {"[*]", "A.", false},
    {"x[ab", "XA.", true},
    {"x[ab", "XB.", true},
    {"x[ab", "XC.", false},
    {"x[a-", "XA.", true},
    {"x[a-", "X-.", true},
    {"[]*.*", "A.TXT", false},
    {"x[]", "X.", false},
    {"[z-a]*.*", "A.TXT", false},
    {"[z-a]*.*", "Z.TXT", false},
    {"[a-a]x", "AX.", true},
    {"[ab][cd]", "BD.", true},
    {"[ab][cd]", "BE.", false},
    {"a[.]x", "A.X", true},  // a class may hold the "."
    {"a[.]", "A.", true},
    // empty pattern
    {"", "FOO.", false},
    {"", "A.B", false},
    // bytes from 0x80 up (not lead bytes) are not folded
    {"\xb1", "\xb1.", true},
    {"\xb1", "\xb2.", false},
    // double-byte characters: equal codes only, no folding of the second byte
    {"\x83\x41", "\x83\x41.", true},
    {"\x83\x61", "\x83\x41.", false},
    {"\x83\x41", "\x83\x61.", false},
    {"?", "\x83\x41.", true},
    {"??", "\x83\x41.", false},
    {"?x",
     "\x83\x41"
     "X.",
     true},
    {"*.*", "\x83\x41\x83\x42.TXT", true},
    // second byte 0x5C
    {"\x95\x5c*.*",
     "\x95\x5c"
     "ABC.TXT",
     true},
    {"*", "\x95\x5c.", true},
    {"\x95\x5c", "\x95.", false},
    // second bytes that look like "*", "?", "[", "]", "-" and "."
    {"\x81\x2a", "\x81\x2a.", true},
    {"\x81\x2a",
     "\x81"
     "AB.",
     false},
    {"\x81\x3f", "\x81\x40.", false},
    {"\x81\x3f", "\x81\x3f.", true},
    {"\x81\x5b"
     "a]",
     "\x81\x5b"
     "A].",
     true},
    {"\x81\x5b"
     "a]",
     "\x81"
     "A.",
     false},
    {"[\x81\x5d]", "\x81\x5d.", true},
    {"[\x81\x5d]x",
     "\x81\x5d"
     "X.",
     true},
    {"[\x81\x2d\x81\x40]", "\x81\x40.", true},
    {"[\x81\x2d\x81\x40]", "\x81\x30.", false},
    {"*.txt",
     "\x81\x2e"
     "AB.TXT",
     true},
    {"?.*", "\x81\x2e.", true},
    {"a*.", "A\x81\x2e.", true},
    // ranges between double-byte characters, both ends included
    {"[\x83\x40-\x83\x96]", "\x83\x40.", true},
    {"[\x83\x40-\x83\x96]", "\x83\x41.", true},
    {"[\x83\x40-\x83\x96]", "\x83\x96.", true},
    {"[\x83\x40-\x83\x96]", "\x83\x97.", false},
    {"[\x83\x40-\x83\x96]", "\x82\xa0.", false},
    {"[\x83\x40-\x83\x96]", "A.", false},
    {"[\x81\x2d-\x81\x40]", "\x81\x35.", true},
    {"[a-\x83\x40]", "\x82\xa0.", true},  // a double-byte code lies above every ASCII one
    // a lead byte right before the end is a single-byte character
    {"a\x81", "A\x81", true},
    {"a\x81", "A\x81\x41.", false},
};

class MatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTable, MatchesAsExpected) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(match_name(c.pattern, c.name), c.expected)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
}

INSTANTIATE_TEST_SUITE_P(Patterns, MatchTable, ::testing::ValuesIn(kMatchCases));

// A long run of stars (found by fuzzing) once tried every split of the name among
// them, which for 90 stars and an 8-character base name never finished.
TEST(MatchName, RunOfStarsMatchesAsOneStarAndEnds) {
    const std::string stars(90, '*');
    EXPECT_FALSE(match_name((stars + "x").c_str(), "AAAAAAAA.TXT"));
    EXPECT_TRUE(match_name((stars + ".TXT").c_str(), "AAAAAAAA.TXT"));
    EXPECT_TRUE(match_name(("a" + stars + "b.*" + stars).c_str(), "AXYB.C"));
    EXPECT_FALSE(match_name(("a" + stars + "b.*" + stars).c_str(), "AXYC.C"));
    EXPECT_TRUE(match_name("**.**", "FOO."));
}

TEST(ReadChar, FoldsAsciiCapitalsOnly) {
    const char* text = "Az\xb1";
    const char* cursor = text;
    EXPECT_EQ(read_char(&cursor), 'a');
    EXPECT_EQ(read_char(&cursor), 'z');
    EXPECT_EQ(read_char(&cursor), 0xb1);
    EXPECT_EQ(cursor, text + 3);
}

TEST(ReadChar, TakesDoubleByteCharacterWhole) {
    const char* text =
        "\x83\x41"
        "B";
    const char* cursor = text;
    EXPECT_EQ(read_char(&cursor), 0x8341);
    EXPECT_EQ(cursor, text + 2);
}

TEST(ReadChar, StaysAtTheEnd) {
    const char* text = "\x81";  // a lead byte as the last byte
    const char* cursor = text;
    EXPECT_EQ(read_char(&cursor), 0x81);
    EXPECT_EQ(cursor, text + 1);
    EXPECT_EQ(read_char(&cursor), 0);
    EXPECT_EQ(cursor, text + 1);
}

TEST(MatchElement, EndsAfterTheElement) {
    const char* cls = "[ab]x";
    EXPECT_EQ(match_element(cls, 'b'), cls + 4);
    EXPECT_EQ(match_element(cls, 'c'), nullptr);
    const char* open = "[ab";
    EXPECT_EQ(match_element(open, 'a'), open + 3);
    const char* dbcs = "\x83\x41x";
    EXPECT_EQ(match_element(dbcs, 0x8341), dbcs + 2);
    EXPECT_EQ(match_element("?", 0), nullptr);
    EXPECT_EQ(match_element("?", '.'), nullptr);
    EXPECT_EQ(match_element("", 0), nullptr);
}

TEST(BaseLength, CountsDoubleByteCharactersOnce) {
    EXPECT_EQ(base_length("ABC.TXT"), 3);
    EXPECT_EQ(base_length("ABC"), 3);
    EXPECT_EQ(base_length(".TXT"), 0);
    EXPECT_EQ(base_length("\x83\x41"
                          "B.TXT"),
              2);
    EXPECT_EQ(base_length("\x81\x2e"
                          "A.TXT"),
              2);  // a second byte "." is no dot
    EXPECT_EQ(base_length("A\x81"), 2);
}

TEST(SkipChars, StepsCharactersAndStopsAtTheEnd) {
    const char* name =
        "\x83\x41"
        "BC";
    EXPECT_EQ(skip_chars(name, 1), name + 2);
    EXPECT_EQ(skip_chars(name, 2), name + 3);
    EXPECT_EQ(skip_chars(name, 9), name + 4);
    const char* tail = "A\x81";
    EXPECT_EQ(skip_chars(tail, 5), tail + 2);
}

}  // namespace
}  // namespace tavi
