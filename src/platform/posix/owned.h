// Descriptors and directory streams this host owns, each closed in one place: when its
// owner goes out of scope, is reset or is moved over. A borrowed descriptor is a plain
// FdView, which nothing closes.
#pragma once

#include <dirent.h>

#include "platform/posix/services.h"

namespace tavi {

// A descriptor held by one owner; -1 when it holds none.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what it holds (its result is of no use to a caller who is done with it)
    // and holds fd instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) sys::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A descriptor its owner keeps open while this view is used; never closed here.
struct FdView {
    int fd = -1;
};

// A directory stream held by one owner; closing it closes the descriptor it was
// opened on.
class DirStream {
public:
    DirStream() = default;
    explicit DirStream(DIR* d) : dir_(d) {}
    DirStream(DirStream&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
    DirStream& operator=(DirStream&& other) noexcept {
        if (this != &other) {
            reset(other.dir_);
            other.dir_ = nullptr;
        }
        return *this;
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    ~DirStream() { reset(); }

    DIR* get() const { return dir_; }
    bool valid() const { return dir_ != nullptr; }
    void reset(DIR* d = nullptr) {
        if (dir_) sys::closedir(dir_);
        dir_ = d;
    }

private:
    DIR* dir_ = nullptr;
};

}  // namespace tavi
