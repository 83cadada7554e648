// The switch store: definition, switch words, queries.
#include "front/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavi {
namespace {

// A request starting with "=" defines the store: each letter is followed by its starting number,
// and 0 comes back on success.
constexpr const char* kDefaults = "=a0r0f0v0i0u0";
// The order must match the value fields of SwitchCase and the expected array in SetTheStore, which
// pair with these letters by index.
constexpr const char* kLetters = "arfviu";

// The store outlives a single test, so the fixture resets it on both sides and each test starts
// from the six letters at 0.
class OptionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_options();
        ASSERT_EQ(option_request(kDefaults), 0);
    }
    void TearDown() override { reset_options(); }

    // Builds a query such as "+v" and returns the stored number. An unknown letter gives -1, so a
    // stored -1 could not be told apart from it here.
    static std::int16_t value(char letter) {
        const char query[] = {'+', letter, '\0'};
        return option_request(query);
    }
};

// The words run in order on one store, and the six numbers are what it holds after the last word.
struct SwitchCase {
    std::vector<const char*> words;
    int bad_letters;  // summed over the words
    // Rows fill these by position, so reordering them would silently check the wrong letters.
    std::int16_t a, r, f, v, i, u;
};

// A row prints as its words.
std::ostream& operator<<(std::ostream& os, const SwitchCase& c) {
    for (const char* word : c.words)
        os << word << ' ';
    return os;
}

// WithParamInterface is used because OptionStoreTest already derives from testing::Test, and
// TestWithParam would bring in that base a second time.
class SwitchWords : public OptionStoreTest, public ::testing::WithParamInterface<SwitchCase> {};

// After the words, each row gives the unknown-letter count, then a, r, f, v, i, u. For example,
// "-u+i2" sets u to 1 and i to 2, and "-r70000" leaves 70000 - 65536 = 4464. The literal "\x83"
// "a" is split because a hex escape would otherwise take the "a" as another digit.
const SwitchCase kSwitchCases[] = {
    // the worked words
    {{"-v2"}, 0, 0, 0, 0, 2, 0, 0},
    {{"-V2"}, 0, 0, 0, 0, 2, 0, 0},
    {{"/v2"}, 0, 0, 0, 0, 2, 0, 0},
    {{"-a+"}, 0, 1, 0, 0, 0, 0, 0},
    {{"-a+0"}, 0, 1, 0, 0, 0, 0, 0},
    {{"-a-"}, 0, 0, 0, 0, 0, 0, 0},  // sets 0, does not toggle
    {{"-a", "-a-"}, 0, 0, 0, 0, 0, 0, 0},
    {{"-a-3"}, 0, -3, 0, 0, 0, 0, 0},
    {{"-a"}, 0, 1, 0, 0, 0, 0, 0},
    {{"-a", "-a"}, 0, 0, 0, 0, 0, 0, 0},
    {{"-a5", "-a"}, 0, 0, 0, 0, 0, 0, 0},  // any value other than 0 toggles to 0
    {{"-a-3", "-a"}, 0, 0, 0, 0, 0, 0, 0},
    {{"-aa"}, 0, 0, 0, 0, 0, 0, 0},
    {{"-v2f"}, 0, 0, 0, 1, 2, 0, 0},
    {{"-a-f"}, 0, 0, 0, 1, 0, 0, 0},
    {{"-r12"}, 0, 0, 12, 0, 0, 0, 0},
    {{"-v2", "-v"}, 0, 0, 0, 0, 0, 0, 0},
    {{"-a+5"}, 0, 5, 0, 0, 0, 0, 0},
    {{"-r2v"}, 0, 0, 2, 0, 1, 0, 0},
    {{"-u+i2"}, 0, 0, 0, 0, 0, 2, 1},
    {{"-AV2"}, 0, 1, 0, 0, 2, 0, 0},
    // digits wrap modulo 65536 in 16 bits
    {{"-r65537"}, 0, 0, 1, 0, 0, 0, 0},
    {{"-r70000"}, 0, 0, 4464, 0, 0, 0, 0},
    {{"-r32768"}, 0, 0, -32768, 0, 0, 0, 0},
    {{"-r-32768"}, 0, 0, -32768, 0, 0, 0, 0},
    {{"-r65536"}, 0, 0, 0, 0, 0, 0, 0},
    {{"-r+65536"}, 0, 0, 1, 0, 0, 0, 0},  // a "+" whose number wraps to 0 gives 1
    // words without letters change nothing
    {{"-"}, 0, 0, 0, 0, 0, 0, 0},
    {{"/"}, 0, 0, 0, 0, 0, 0, 0},
    {{"-?"}, 0, 0, 0, 0, 0, 0, 0},
    {{"/?"}, 0, 0, 0, 0, 0, 0, 0},
    {{"-3"}, 0, 0, 0, 0, 0, 0, 0},
    // a double-byte character is read byte by byte: a letter second byte counts
    {{"-\x83"
      "a"},
     0,
     1,
     0,
     0,
     0,
     0,
     0},
    {{"-\x83"
      "h"},
     1,
     0,
     0,
     0,
     0,
     0,
     0},
    // unknown letters are counted; known ones in the same word still take effect
    {{"-h"}, 1, 0, 0, 0, 0, 0, 0},
    {{"-hx"}, 2, 0, 0, 0, 0, 0, 0},
    {{"-Z"}, 1, 0, 0, 0, 0, 0, 0},
    {{"-hav2"}, 1, 1, 0, 0, 2, 0, 0},
    {{"-h2"}, 1, 0, 0, 0, 0, 0, 0},
};

TEST_P(SwitchWords, SetTheStore) {
    const SwitchCase& c = GetParam();
    int bad = 0;
    std::string shown;
    for (const char* word : c.words) {
        // A switch word returns its number of unknown letters, so "-hx" adds 2.
        bad += option_request(word);
        shown += std::string(word) + " ";
    }
    EXPECT_EQ(bad, c.bad_letters) << shown;
    const std::int16_t expected[] = {c.a, c.r, c.f, c.v, c.i, c.u};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(value(kLetters[k]), expected[k]) << shown << "letter " << kLetters[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SwitchWords, ::testing::ValuesIn(kSwitchCases));

TEST_F(OptionStoreTest, DefaultsAreZero) {
    for (const char* p = kLetters; *p != '\0'; ++p)
        EXPECT_EQ(value(*p), 0) << *p;
}

TEST_F(OptionStoreTest, QueryOfUnknownLetterReportsIt) {
    ::testing::internal::CaptureStderr();
    // The request must run between the start and end of the capture, because the message goes to
    // stderr while only -1 is returned.
    const std::int16_t result = option_request("+z");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find("Option read error:z"), std::string::npos) << err;
}

// Switch words accept either case, but "+V" misses the stored v. The last check shows that the
// failed query left its value at 2.
TEST_F(OptionStoreTest, QueryDoesNotFoldCase) {
    ASSERT_EQ(option_request("-v2"), 0);
    ::testing::internal::CaptureStderr();
    const std::int16_t result = option_request("+V");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find("Option read error:V"), std::string::npos) << err;
    EXPECT_EQ(value('v'), 2);
}

// Runs without the fixture, so it resets the store itself around its own definition.
TEST(OptionDefinition, ReadsLettersAndNumbers) {
    reset_options();
    ASSERT_EQ(option_request("=x5Y-2z+q"), 0);
    EXPECT_EQ(option_request("+x"), 5);
    EXPECT_EQ(option_request("+y"), -2);  // letters are stored in lower case
    EXPECT_EQ(option_request("+z"), 0);   // no special rule for "+" here
    EXPECT_EQ(option_request("+q"), 0);
    // Without a number the switch toggles x from 5 to 0; the 0 returned here means no unknown
    // letters, not the new value.
    EXPECT_EQ(option_request("-x"), 0);
    EXPECT_EQ(option_request("+x"), 0);
    EXPECT_EQ(option_request("-a"), 1);  // not in this store
    reset_options();
}

// The switch must change the same entry that queries read: "+a" gives 1 from "=a1a2", then 7 after
// "-a7".
TEST(OptionDefinition, FirstEntryOfALetterWins) {
    reset_options();
    ASSERT_EQ(option_request("=a1a2"), 0);
    EXPECT_EQ(option_request("+a"), 1);
    EXPECT_EQ(option_request("-a7"), 0);
    EXPECT_EQ(option_request("+a"), 7);
    reset_options();
}

}  // namespace
}  // namespace tavi
