// Shared path operations: the file-name part (Shift_JIS aware), separator
// normalising and the trailing separator (both byte by byte).
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

#include "common/common.h"
#include "rows.h"

namespace tavi {
namespace {

TAVI_PRINT_ROWS_BY(path)

struct NamePartCase {
    const char* path;
    std::size_t expected;
};

constexpr NamePartCase kNamePartCases[] = {
    {"", 0},
    {"A", 0},
    {"FOO.TXT", 0},
    {"A:", 2},
    {"A:B", 2},
    {"A:\\", 3},
    {"C:\\X\\Y.TXT", 5},
    {"X/Y", 2},
    {"X\\/Y", 3},
    {"..\\A", 3},
    {"\\", 1},
    // the second byte 0x5C of a double-byte character is no separator
    {"\x95\x5c", 0},
    {"\x95\x5c"
     "X",
     0},
    {"A\\\x95\x5c", 2},
    {"A\\\x95\x5c"
     "X",
     2},
    {"\x95\x5c\\B", 3},
    {"\x81\x3a"
     "X",
     0},            // nor is a second byte ":"
    {"\x81/X", 0},  // nor "/"
    // a lead byte right before the end ends the scan
    {"X\\\x81", 2},
    {"A\x81", 0},
};

class FileNamePart : public ::testing::TestWithParam<NamePartCase> {};

TEST_P(FileNamePart, FindsTheNameAfterTheLastSeparator) {
    const NamePartCase& c = GetParam();
    EXPECT_EQ(file_name_part(c.path), c.expected) << "\"" << c.path << "\"";
}

INSTANTIATE_TEST_SUITE_P(Paths, FileNamePart, ::testing::ValuesIn(kNamePartCases));

struct RewriteCase {
    const char* path;
    const char* expected;
};

constexpr RewriteCase kNormalizeCases[] = {
    {"", ""},
    {"A:\\B", "A:\\B"},
    {"a/b", "a\\b"},
    {"a//b", "a\\b"},
    {"a\\/\\b", "a\\b"},
    {"\\\\\\", "\\"},
    {"C://x//", "C:\\x\\"},
    {"/", "\\"},
    {"A:B", "A:B"},
    // A second byte 0x5C stays a byte of its character and does not join a run.
    {"D:\\\x95\x5c\\", "D:\\\x95\x5c\\"},
    {"D:\\\x95\x5c\\\\X", "D:\\\x95\x5c\\X"},
};

class NormalizeSeparators : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(NormalizeSeparators, MakesOneBackslashOfEveryRun) {
    const RewriteCase& c = GetParam();
    PathText text{};
    ASSERT_TRUE(copy_text(text, c.path));
    EXPECT_EQ(normalize_separators(text.data()), text.data());
    EXPECT_STREQ(text.data(), c.expected) << "\"" << c.path << "\"";
}

INSTANTIATE_TEST_SUITE_P(Paths, NormalizeSeparators, ::testing::ValuesIn(kNormalizeCases));

constexpr RewriteCase kAddSeparatorCases[] = {
    {"", ""},
    {"A", "A\\"},
    {"A:", "A:"},
    {"A:\\", "A:\\"},
    {"A/", "A/"},
    {"C:\\X", "C:\\X\\"},
    {"\x83\x41", "\x83\x41\\"},
    // "C:\表" ends in the second byte 0x5C, which is no separator.
    {"C:\\\x95\x5c", "C:\\\x95\x5c\\"},
};

class AddSeparator : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(AddSeparator, EndsTheTextInOneSeparator) {
    const RewriteCase& c = GetParam();
    PathText text{};
    ASSERT_TRUE(copy_text(text, c.path));
    EXPECT_TRUE(add_separator(text));
    EXPECT_STREQ(text.data(), c.expected) << "\"" << c.path << "\"";
}

INSTANTIATE_TEST_SUITE_P(Paths, AddSeparator, ::testing::ValuesIn(kAddSeparatorCases));

TEST(AddSeparatorBound, FullTextIsLeftAlone) {
    std::array<char, 4> text{};
    ASSERT_TRUE(copy_text(text, "ABC"));
    EXPECT_FALSE(add_separator(text));
    EXPECT_STREQ(text.data(), "ABC");
}

}  // namespace
}  // namespace tavi
