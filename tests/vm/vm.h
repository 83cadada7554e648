// Cases that run inside the test machine (tests/vm/run): the filesystems a suite
// needs are mounted there under /mnt, one per disk image of the suite.
//
//   1. where the cases run: inside the machine, the mount points
//   2. FAT attribute bits of a file or directory, through the FAT ioctls
//   3. a fixture: drive C on a scratch directory of one mount, D on /dev/shm
#pragma once

#include <string>

#include "harness.h"

namespace tavi_vm {

// ---- 1. where the cases run -------------------------------------------------

// True inside the test machine (its init sets TAVI_VM=1).
bool in_test_machine();
// "/mnt/NAME", the mount point of the suite's disk NAME.
std::string mount_point(const std::string& name);
// Runs a shell command line inside the machine; its exit status, -1 when not run.
int shell(const std::string& command);

// ---- 2. FAT attribute bits ----------------------------------------------------

// FAT's attribute byte of path (ATTR_RO 1, HIDDEN 2, SYS 4, DIR 0x10, ARCH 0x20);
// -1 when the ioctl fails.
int fat_attributes(const std::string& path);
// Sets bits the way a user does: fatattr +h / +s / +r / +a (for example "+hs").
bool fatattr(const std::string& path, const std::string& change);

// ---- 3. the fixture ---------------------------------------------------------

// Drive C on a fresh directory of the mount named by the case (or on the mount's
// root itself, emptied afterwards), drive D on a fresh directory of the suite's ext4
// disk (/mnt/ext4), or on /dev/shm where it has none; the working directory is the
// root of C. Outside the machine every case skips (and fails where
// TAVI_REQUIRE_REAL=1), naming the runner.
class MountedDrive : public tavi_e2e::E2eTest {
protected:
    explicit MountedDrive(std::string mount, bool root = false)
        : mount_(std::move(mount)), root_(root) {}
    void SetUp() override;
    void TearDown() override;

    std::string c;  // host directory of drive C, on the mount
    std::string d;  // host directory of drive D, on another filesystem

private:
    std::string mount_;
    bool root_;
    bool d_on_disk_ = false;
};

}  // namespace tavi_vm
