// The DOS attribute word set and read behind the layer's back, in the store this host's
// filesystems keep it in (the user.DOSATTRIB extended attribute), for the tests about
// that store.
#pragma once

#include <sys/xattr.h>

#include <string>

namespace tavi_test {

inline bool set_xattr(const std::string& path, const std::string& value) {
    return lsetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
}

// The stored value, or "<absent>".
inline std::string get_xattr(const std::string& path) {
    char buf[256];
    ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
    return n < 0 ? "<absent>" : std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace tavi_test
