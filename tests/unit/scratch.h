// The one scratch-drive fixture of the unit tests: C: in a fresh folder under the
// system's temporary directory and D: in another under /dev/shm where there is one (a
// second host filesystem), mapped before each test and removed after it, with the
// small file helpers a test uses to set up entries behind the layer's back. Nothing
// here depends on the host beyond std::filesystem and utimensat.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/dos.h"
#include "real_system.h"

namespace tavi_test {

namespace fs = std::filesystem;

// Why a case about attribute words cannot run on this scratch filesystem.
constexpr const char* kNoAttributeStore =
    "the scratch filesystem keeps no DOS attribute word: put the temporary directory on one "
    "with user extended attributes (ext4, xfs, btrfs, tmpfs)";

// A fresh empty folder under base ("" when none could be made).
inline std::string make_scratch(const fs::path& base) {
    std::random_device random;
    std::error_code ec;
    for (int tries = 0; tries < 100; ++tries) {
        fs::path dir = base / ("tavi-test-" + std::to_string(random()));
        if (fs::create_directory(dir, ec)) return dir.string();
    }
    return "";
}

// Removes dir and everything below it (links are removed, never followed).
inline void remove_tree(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

inline bool write_host_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return !out.fail();
}

// The file's bytes, or "<missing>".
inline std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets the modification time of path a minute back, with a fraction of a second, as
// if its last change had long passed: a listing read after it is trusted by the time
// alone, with no wait for the clock to leave the racy window behind.
inline bool set_time_long_ago(const std::string& path) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 500000000}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// True when an entry of that name exists (a dangling link counts).
inline bool host_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// C: and D: on two scratch folders, on two host filesystems where the host has them;
// the working directory stays where it is.
class ScratchDrives : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = make_scratch(fs::temp_directory_path());
        std::error_code ec;
        d_ = make_scratch(fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                           : fs::temp_directory_path());
        ASSERT_FALSE(c_.empty());
        ASSERT_FALSE(d_.empty());
        std::string drives = "C=" + c_ + ";D=" + d_ + extra_drives();
        ASSERT_EQ(tavi::dos_map_drives(drives), 0) << tavi::dos_reason();
    }
    void TearDown() override {
        remove_tree(c_);
        remove_tree(d_);
        tavi::dos_map_drives("");
    }

    // More entries for the drive map, such as ";E=" + c_.
    virtual std::string extra_drives() const { return ""; }

    static void write(const std::string& path, const std::string& bytes) {
        write_host_file(path, bytes);
    }
    static std::string read(const std::string& path) {
        std::string bytes = read_host_file(path);
        return bytes == "<missing>" ? "" : bytes;
    }
    static bool exists(const std::string& path) { return host_exists(path); }

    std::string c_;
    std::string d_;
};

}  // namespace tavi_test
