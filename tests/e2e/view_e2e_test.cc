// The DOS view's edges through the binary: host entries the listing does not show
// are never written, appended to, replaced or moved into; of names equal ignoring
// case only the first in byte order is seen; a special entry holds its name.
#include "harness.h"
#include "rows.h"

namespace tavi_e2e {
namespace {

using ViewTest = TwoDrives;

constexpr std::string_view kPrecious = "precious\n";

// One destination per case, each naming a host entry outside the view, in another
// case than the host's where that matters.
TAVI_PRINT_ROWS_BY(label)

struct OutsideCase {
    const char* label;
    std::vector<std::string> args;
    const char* hidden;  // the host entry that must stay as it was ("c/..." or "d/...")
    const char* source;  // the source that must stay
};

class OutsideTheView : public ViewTest, public ::testing::WithParamInterface<OutsideCase> {
protected:
    std::string host(const std::string& rel) const {
        return rel.rfind("c/", 0) == 0 ? c + rel.substr(1) : d + rel.substr(1);
    }
};

TEST_P(OutsideTheView, IsNeverWrittenAndThePassOverSaysWhy) {
    const OutsideCase& k = GetParam();
    ASSERT_TRUE(write_file(c + "/A.TXT", "source\n"));
    ASSERT_TRUE(make_dir(c + "/LONGDIRNAME"));
    ASSERT_TRUE(write_file(host(k.hidden), kPrecious));
    RunResult r = run(k.args);
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(host(k.hidden)), kPrecious) << describe(r);
    EXPECT_EQ(read_file(host(k.source)), "source\n");
    EXPECT_NE(r.err.find("not a DOS name.  skip...\r\n"), std::string::npos) << describe(r);
    EXPECT_EQ(list_dir(c + "/LONGDIRNAME").size(),
              k.hidden == std::string("c/LONGDIRNAME/X") ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, OutsideTheView,
    ::testing::Values(
        OutsideCase{"LongName",
                    {"C:\\A.TXT", "C:\\NOTES-FOR-LATER.TXT"},
                    "c/notes-for-later.txt",
                    "c/A.TXT"},
        OutsideCase{"AppendAcrossDrives",
                    {"-a", "C:\\A.TXT", "D:\\MAIL-ARCHIVE.TXT"},
                    "d/mail-archive.txt",
                    "c/A.TXT"},
        OutsideCase{"TrailingDot", {"C:\\A.TXT", "D:\\C.TXT.."}, "d/C.TXT.", "c/A.TXT"},
        OutsideCase{"LongExtension", {"C:\\A.TXT", "C:\\X.ABCDEF"}, "c/X.ABCDEF", "c/A.TXT"},
        OutsideCase{"BareDot", {"C:\\A.TXT", "C:\\B.."}, "c/B.", "c/A.TXT"},
        OutsideCase{
            "IntoLongDirectory", {"C:\\A.TXT", "C:\\LONGDIRNAME\\"}, "c/LONGDIRNAME/X", "c/A.TXT"},
        OutsideCase{"TemplateIntoLongDirectory",
                    {"C:\\A.TXT", "C:\\longdirname\\*.BAK"},
                    "c/LONGDIRNAME/X",
                    "c/A.TXT"}),
    [](const ::testing::TestParamInfo<OutsideCase>& info) { return info.param.label; });

// With readme.txt, README.TXT and ReadMe.Txt side by side, only README.TXT is seen:
// one file moves, whatever case the pattern is typed in, and none is lost.
TEST_F(ViewTest, CaseVariantsAreOneFileAndNoneOverwritesAnother) {
    ASSERT_TRUE(make_dir(c + "/S"));
    ASSERT_TRUE(make_dir(c + "/O"));
    ASSERT_TRUE(write_file(c + "/S/readme.txt", "lower"));
    ASSERT_TRUE(write_file(c + "/S/README.TXT", "upper"));
    ASSERT_TRUE(write_file(c + "/S/ReadMe.Txt", "mixed"));
    RunResult r = run({"-v2", "C:\\S\\readme.txt", "C:\\O\\NEW.TXT"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\S\\README.TXT ---> C:\\O\\NEW.TXT\r\n") << describe(r);
    EXPECT_EQ(read_file(c + "/O/NEW.TXT"), "upper");
    EXPECT_EQ(list_dir(c + "/S"), (std::vector<std::string>{"ReadMe.Txt", "readme.txt"}));
    EXPECT_EQ(read_file(c + "/S/ReadMe.Txt"), "mixed");
    EXPECT_EQ(read_file(c + "/S/readme.txt"), "lower");
}

// A destination typed in another case reaches the entry the listing shows, never a
// variant behind it.
TEST_F(ViewTest, ADestinationInAnotherCaseReachesTheListedEntry) {
    ASSERT_TRUE(make_dir(c + "/O"));
    ASSERT_TRUE(write_file(c + "/A.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/O/Old.Txt", "listed"));
    ASSERT_TRUE(write_file(c + "/O/old.txt", "unseen"));
    RunResult r = run({"-a", "C:\\A.TXT", "C:\\O\\old.txt"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/O/Old.Txt"), "listednew") << describe(r);
    EXPECT_EQ(read_file(c + "/O/old.txt"), "unseen");
}

// A FIFO holds its name: the numbered series passes over it.
TEST_F(ViewTest, ASpecialEntryTakesANumberedName) {
    ASSERT_TRUE(make_dir(c + "/OUT"));
    ASSERT_TRUE(write_file(c + "/R.TXT", "new"));
    ASSERT_TRUE(write_file(c + "/OUT/R.TXT", "old"));
    ASSERT_TRUE(make_fifo(c + "/OUT/R0.TXT"));
    RunResult r = run({"-v2", "-r2", "C:\\R.TXT", "C:\\OUT\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(r.out, "C:\\R.TXT ---> C:\\OUT\\R1.TXT\r\n") << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(c + "/OUT/R1.TXT"), "new");
    EXPECT_EQ(read_file(c + "/OUT/R.TXT"), "old");
    EXPECT_FALSE(exists(c + "/R.TXT"));
}

}  // namespace
}  // namespace tavi_e2e
