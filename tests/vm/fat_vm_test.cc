// tavi on Linux's FAT drivers (vfat, msdos), exFAT and a case-folding ext4
// directory, inside the test machine (tests/vm/run fat).
#include <gtest/gtest.h>

#include "harness.h"
#include "vm.h"

namespace tavi_vm {
namespace {

using tavi_e2e::crlf;
using tavi_e2e::exists;
using tavi_e2e::read_file;
using tavi_e2e::write_file;

class FatDrive : public MountedDrive {
protected:
    FatDrive() : MountedDrive("fat") {}
};

TEST_F(FatDrive, AFileMovesOntoTheVolume) {
    ASSERT_TRUE(write_file(d + "/A.TXT", "a\n"));
    auto r = run({"D:\\A.TXT", "C:\\"});
    EXPECT_EXIT_STATUS(r, 0);
    EXPECT_EQ(read_file(c + "/A.TXT"), "a\n");
    EXPECT_FALSE(exists(d + "/A.TXT"));
}

}  // namespace
}  // namespace tavi_vm
