// Scratch drives for the move engine's tests: C: in /tmp and D: in /dev/shm (another
// host filesystem), mapped before each test and removed after it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos.h"

namespace tavi {

class ScratchDrives : public ::testing::Test {
protected:
    void SetUp() override {
        char c_template[] = "/tmp/tavi_move_XXXXXX";
        char d_template[] = "/dev/shm/tavi_move_XXXXXX";
        ASSERT_NE(mkdtemp(c_template), nullptr);
        ASSERT_NE(mkdtemp(d_template), nullptr);
        c_ = c_template;
        d_ = d_template;
        std::string drives = "C=" + c_ + ";D=" + d_ + extra_drives();
        ASSERT_EQ(dos_map_drives(drives), 0) << dos_reason();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(c_, ignored);
        std::filesystem::remove_all(d_, ignored);
    }

    // More entries for the drive map, such as ";E=" + c_.
    virtual std::string extra_drives() const { return ""; }

    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool exists(const std::string& path) {
        return std::filesystem::exists(std::filesystem::symlink_status(path));
    }

    std::string c_;
    std::string d_;
};

}  // namespace tavi
