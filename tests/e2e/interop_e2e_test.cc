// tavi.exe and the Linux tavi on one tree (the Wine mode only): the attributes that
// Windows gives a file read the same to the Linux program, and those the Linux layer
// keeps read the same to tavi.exe. Hidden and system are the user.DOSATTRIB text,
// read-only the missing write bits, on both sides.
#include <sys/stat.h>

#include <cstdlib>

#include "harness.h"
#include "wine.h"

namespace tavi_e2e {
namespace {

class Interop : public TwoDrives {
protected:
    void SetUp() override {
        if (!wine_mode()) GTEST_SKIP() << "runs in the Wine mode only";
        TwoDrives::SetUp();
    }
    // Sets attributes the way any Windows program does (SetFileAttributesW), with
    // Wine's own attrib.exe.
    void windows_attrib(const std::string& flag, const std::string& path) {
        std::string cmd = "WINEDEBUG=-all wine attrib.exe " + flag + " '" + wine_path(path) +
                          "' </dev/null >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // Moves *.* from C: to D: with the Linux tavi or tavi.exe, answering No to the
    // read-only question.
    RunResult move_all(bool native) {
        RunOptions o = options({"C:\\*.*", "D:\\"});
        o.native = native;
        o.input = "n";
        return run_tavi(o);
    }
    void expect_only_plain_moved(const RunResult& r) {
        EXPECT_EXIT_STATUS(r, 0);
        EXPECT_EQ(r.err, "C:\\R.TXT is Read Only. move? (Yes/No) N\r\n");
        EXPECT_TRUE(exists(d + "/PLAIN.TXT")) << describe(r);
        for (const char* kept : {"H.TXT", "S.TXT", "R.TXT"}) {
            EXPECT_TRUE(exists(c + "/" + kept)) << kept;
            EXPECT_FALSE(exists(d + "/" + kept)) << kept;
        }
    }
    void make_files() {
        for (const char* n : {"PLAIN.TXT", "H.TXT", "S.TXT", "R.TXT"})
            ASSERT_TRUE(write_file(c + "/" + n, n));
    }
};

TEST_F(Interop, WhatWindowsMarksReadsTheSameToTheLinuxProgram) {
    make_files();
    windows_attrib("+h", c + "/H.TXT");
    windows_attrib("+s", c + "/S.TXT");
    windows_attrib("+r", c + "/R.TXT");
    EXPECT_EQ(get_dosattrib(c + "/H.TXT").value_or("").substr(0, 3), "0x2");
    EXPECT_EQ(get_dosattrib(c + "/S.TXT").value_or("").substr(0, 3), "0x4");
    EXPECT_EQ(file_info(c + "/R.TXT").mode & 0222, 0u);
    expect_only_plain_moved(move_all(true));
}

TEST_F(Interop, WhatTheLinuxLayerKeepsReadsTheSameToTaviExe) {
    make_files();
    ASSERT_TRUE(set_dosattrib(c + "/H.TXT", "0x22"));
    ASSERT_TRUE(set_dosattrib(c + "/S.TXT", "0x24"));
    ASSERT_TRUE(set_mode(c + "/R.TXT", 0444));
    expect_only_plain_moved(move_all(false));
}

}  // namespace
}  // namespace tavi_e2e
