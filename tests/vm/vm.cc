#include "vm.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "real_system.h"

namespace tavi_vm {

bool in_test_machine() {
    const char* value = std::getenv("TAVI_VM");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string mount_point(const std::string& name) {
    return "/mnt/" + name;
}

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int fat_attributes(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    __u32 attributes = 0;
    int rc = ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes);
    close(fd);
    return rc == 0 ? static_cast<int>(attributes) : -1;
}

bool fatattr(const std::string& path, const std::string& change) {
    return shell("fatattr " + change + " '" + path + "' >/dev/null") == 0;
}

namespace {
// A fresh directory whose name is a valid 8.3 name in capitals, so that it is
// its own DOS entry even on msdos, which holds nothing else.
std::string scratch_on(const std::string& base) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[16];
        std::snprintf(name, sizeof name, "T%07X",
                      (static_cast<unsigned>(getpid()) * 131u + serial++) & 0xFFFFFFFu);
        std::string path = base + "/" + name;
        if (mkdir(path.c_str(), 0755) == 0) return path;
        if (errno != EEXIST) return "";
    }
    return "";
}
}  // namespace

void MountedDrive::SetUp() {
    E2eTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (!in_test_machine())
        TAVI_SKIP_REAL()
            << "runs inside the test machine: tests/vm/run fat (needs qemu-system-x86, "
               "linux-image-amd64, busybox-static)";
    c = root_ ? mount_point(mount_) : scratch_on(mount_point(mount_));
    ASSERT_FALSE(c.empty()) << "no scratch directory on " << mount_point(mount_);
    // The machine's tmpfs (Linux 6.1) keeps no user extended attributes: where the
    // suite has a plain ext4 disk, D lies there, so that its files have a store.
    if (tavi_e2e::exists(mount_point("ext4") + "/lost+found")) {
        d = scratch_on(mount_point("ext4"));
        d_on_disk_ = true;
    } else {
        d = s("d");
    }
    ASSERT_FALSE(d.empty());
    ASSERT_TRUE(tavi_e2e::make_dir(d));
    drives = "C=" + c + ";D=" + d;
    cwd = c;
}

void MountedDrive::TearDown() {
    if (d_on_disk_) tavi_e2e::remove_tree(d);
    if (root_) {
        for (const std::string& name : tavi_e2e::list_dir(c))
            tavi_e2e::remove_tree(c + "/" + name);
    } else if (!c.empty()) {
        tavi_e2e::remove_tree(c);
    }
    E2eTest::TearDown();
}

}  // namespace tavi_vm
