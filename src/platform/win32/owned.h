// Handles this host owns, each closed in one place: when its owner goes out of scope,
// is reset or is moved over. Each kind is closed by its own call, so each is its own
// type; a borrowed handle stays a plain HANDLE, which nothing closes.
#pragma once

#include "platform/win32/win32.h"

namespace tavi {

// The three ways the Win32 host closes a handle.
struct CloseFile {
    static bool empty(HANDLE h) { return h == INVALID_HANDLE_VALUE || h == nullptr; }
    static void close(HANDLE h) { sys::CloseHandle(h); }
};
struct CloseFind {
    static bool empty(HANDLE h) { return h == INVALID_HANDLE_VALUE || h == nullptr; }
    static void close(HANDLE h) { sys::FindClose(h); }
};
struct CloseChange {
    static bool empty(HANDLE h) { return h == INVALID_HANDLE_VALUE || h == nullptr; }
    static void close(HANDLE h) { sys::FindCloseChangeNotification(h); }
};

// A handle held by one owner; INVALID_HANDLE_VALUE when it holds none.
template <typename Closer>
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    OwnedHandle(OwnedHandle&& other) noexcept : h_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    HANDLE get() const { return h_; }
    bool valid() const { return !Closer::empty(h_); }
    // Gives the handle up without closing it.
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (!Closer::empty(h_)) Closer::close(h_);
        h_ = h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

using FileHandle = OwnedHandle<CloseFile>;
using FindHandle = OwnedHandle<CloseFind>;
using ChangeHandle = OwnedHandle<CloseChange>;

}  // namespace tavi
