// Scratch drives for the platform tests: C: in /tmp, D: in /dev/shm (another host
// filesystem), both removed afterwards, plus small host helpers to set up entries
// behind the layer's back.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "platform/dos.h"

namespace tavi_test {

inline std::string make_scratch(const char* base) {
    std::string pattern = std::string(base) + "/tavi-platform-XXXXXX";
    // mkdtemp writes the unique name over the six X characters in place, so it needs a writable
    // string of its own, and that same string is then returned.
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

inline void remove_tree(const std::string& dir) {
    // An empty name comes from a make_scratch that failed; there is nothing to remove then.
    if (dir.empty()) return;
    // FTW_DEPTH visits a directory after its contents, because remove fails on one that is not
    // empty. FTW_PHYS keeps the walk from following links, so a link's target outside the tree
    // survives.
    nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

inline bool write_host_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // A short write counts as failure, and the file is closed whether or not the write succeeded.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

inline std::string read_host_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

inline bool host_exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

inline bool set_xattr(const std::string& path, const std::string& value) {
    return lsetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
}

inline std::string get_xattr(const std::string& path) {
    char buf[256];
    // A value longer than the buffer makes the call fail, so it too reads as "<absent>".
    ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
    return n < 0 ? "<absent>" : std::string(buf, static_cast<std::size_t>(n));
}

// C: on /tmp, D: on /dev/shm; the working directory stays where it is.
class ScratchDrives : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = make_scratch("/tmp");
        d_ = make_scratch("/dev/shm");
        ASSERT_FALSE(c_.empty());
        ASSERT_FALSE(d_.empty());
        ASSERT_EQ(tavi::dos_map_drives("C=" + c_ + ";D=" + d_), 0) << tavi::dos_reason();
    }
    // GoogleTest runs this even after a failed SetUp, when either name may be empty. The last call
    // takes the drives off the deleted folders.
    void TearDown() override {
        remove_tree(c_);
        remove_tree(d_);
        tavi::dos_map_drives("");
    }
    std::string c_;
    std::string d_;
};

}  // namespace tavi_test
