// Numbered renaming against a real scratch drive: which candidate is the first free
// one, which entries take a candidate, where each series ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "front/options.h"
#include "move/move.h"
#include "platform/dos.h"
#include "scratch.h"

namespace tavi {
namespace {

// Drive C: of the scratch drives holds the names taken.
class NumberedName : public tavi_test::ScratchDrives {
protected:
    void SetUp() override {
        ScratchDrives::SetUp();
        root = c_;
        reset_options();
        option_request("=a0r0f0v0i0u0");
    }
    void TearDown() override {
        reset_options();
        ScratchDrives::TearDown();
    }

    void set_mode(const char* word) { option_request(word); }
    static int mode() { return option_request("+r"); }

    // Each case starts on an empty drive C: (the drive's directory itself stays, as it
    // would through a run).
    void empty_drive() const {
        for (const auto& e : std::filesystem::directory_iterator(root))
            std::filesystem::remove_all(e.path());
    }

    std::string host(const std::string& name) const { return root + "/" + name; }
    void take(const std::string& name) const { std::ofstream(host(name)) << "x"; }
    void take_all(const std::vector<std::string>& names) const {
        for (const std::string& n : names)
            take(n);
    }

    // Runs make_numbered_name on C:\name; the resulting name part, or "<null>".
    std::string rename(const std::string& name) {
        PathText path{};
        copy_text(path, "C:\\" + name);
        char* result = make_numbered_name(path.data(), path.size(), mode());
        if (result == nullptr) return "<null>";
        EXPECT_EQ(result, path.data());
        return std::string(path.data() + 3);
    }

    std::string root;
};

struct Case {
    const char* mode;
    const char* name;
    std::vector<std::string> taken;  // besides name itself
    const char* expected;
};

TEST_F(NumberedName, FirstFreeCandidate) {
    const std::vector<Case> cases = {
        {"-r3", "REPORT.TXT", {}, "REPORT.1"},
        {"-r3", "REPORT.TXT", {"REPORT.1", "REPORT.2"}, "REPORT.3"},
        {"-r3", "README", {}, "README.1"},
        {"-r3", "README", {"README.1"}, "README.2"},
        {"-r2", "REPORT.TXT", {}, "REPORT0.TXT"},
        {"-r2", "REPORT.TXT", {"REPORT0.TXT"}, "REPORT1.TXT"},
        {"-r2", "NOTES.TXT", {}, "NOTES0.TXT"},
        {"-r2", "DATA.TXT", {}, "DATA0.TXT"},
        {"-r2", "A.TXT", {}, "A0.TXT"},
        {"-r2", "MEMO", {}, "MEMO0"},
        {"-r2", "MEMO", {"MEMO0"}, "MEMO1"},
        {"-r2", "ABCDEFG.TXT", {}, "ABCDEFG0.TXT"},
        {"-r2", "ABCDEFGH.TXT", {}, "ABCDEFG0.TXT"},
        {"-r2", "ABCDEFGH.TXT", {"ABCDEFG0.TXT"}, "ABCDEFG1.TXT"},
        // a name part in another case on the host still takes the candidate
        {"-r2", "REPORT.TXT", {"report0.txt"}, "REPORT1.TXT"},
        // a name beginning with a dot: the digits go in front of it
        {"-r2", ".PRO", {}, "0.PRO"},
        {"-r2", ".PRO", {"0.PRO"}, "1.PRO"},
        // a typed extension longer than three characters is kept whole
        {"-r2", "REPORT.TEXT", {}, "REPORT0.TEXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.name);
        empty_drive();
        take(c.name);
        take_all(c.taken);
        set_mode(c.mode);
        EXPECT_EQ(rename(c.name), c.expected);
    }
}

TEST_F(NumberedName, NumbersHaveNoLeadingZeros) {
    set_mode("-r2");
    take("REPORT.TXT");
    for (int n = 0; n <= 9; ++n)
        take("REPORT" + std::to_string(n) + ".TXT");
    EXPECT_EQ(rename("REPORT.TXT"), "REPORT10.TXT");
}

// The candidates of one series, in the order they are tried.
struct Series {
    const char* mode;
    const char* name;
    std::string prefix;
    int first;
    int last;
    std::string suffix;
};

TEST_F(NumberedName, LastNumberOfEachRangeIsUsedThenNull) {
    const std::vector<Series> series = {
        {"-r3", "REPORT.TXT", "REPORT.", 1, 999, ""},
        {"-r2", "ABC.TXT", "ABC", 0, 999, ".TXT"},
        {"-r2", "DATA.TXT", "DATA", 0, 9999, ".TXT"},
        {"-r2", "NOTES.TXT", "NOTES", 0, 999, ".TXT"},
        {"-r2", "REPORT.TXT", "REPORT", 0, 99, ".TXT"},
        {"-r2", "ABCDEFG.TXT", "ABCDEFG", 0, 9, ".TXT"},
        {"-r2", "ABCDEFGH.TXT", "ABCDEFG", 0, 9, ".TXT"},
    };
    for (const Series& s : series) {
        SCOPED_TRACE(std::string(s.mode) + " " + s.name);
        empty_drive();
        set_mode(s.mode);
        take(s.name);
        for (int n = s.first; n < s.last; ++n)
            take(s.prefix + std::to_string(n) + s.suffix);
        std::string last = s.prefix + std::to_string(s.last) + s.suffix;
        EXPECT_EQ(rename(s.name), last);
        take(last);
        EXPECT_EQ(rename(s.name), "<null>");
    }
}

TEST_F(NumberedName, DirectoryHiddenAndSystemEntriesTakeACandidate) {
    set_mode("-r2");
    take("REPORT.TXT");
    ASSERT_EQ(mkdir(host("REPORT0.TXT").c_str(), 0755), 0);
    take("REPORT1.TXT");
    ASSERT_EQ(setxattr(host("REPORT1.TXT").c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
    take("REPORT2.TXT");
    ASSERT_EQ(setxattr(host("REPORT2.TXT").c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
    EXPECT_EQ(rename("REPORT.TXT"), "REPORT3.TXT");
}

TEST_F(NumberedName, DoubleByteBaseIsCutByBytes) {
    set_mode("-r2");
    // four double-byte characters: the digit replaces the second byte of the fourth
    const std::string base = "\x82\xa0\x82\xa2\x82\xa4\x82\xa6";
    EXPECT_EQ(rename(base + ".TXT"), base.substr(0, 7) + "0.TXT");
}

TEST_F(NumberedName, OtherModesLeaveTheNameUnchanged) {
    take("REPORT.TXT");
    for (const char* mode : {"-r0", "-r1", "-r4", "-r12", "-r-1"}) {
        SCOPED_TRACE(mode);
        set_mode(mode);
        EXPECT_EQ(rename("REPORT.TXT"), "REPORT.TXT");
    }
}

TEST_F(NumberedName, CandidateThatDoesNotFitIsRefusedWithinTheBuffer) {
    set_mode("-r2");
    // the buffer holds exactly the name: "ABC0.TXT" does not fit
    std::array<char, 32> buffer;
    buffer.fill('#');
    const std::string path = "C:\\ABC.TXT";
    std::size_t size = path.size() + 1;
    copy_text(buffer.data(), size, path);
    EXPECT_EQ(make_numbered_name(buffer.data(), size, mode()), nullptr);
    for (std::size_t i = size; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], '#') << i;
}

}  // namespace
}  // namespace tavi
