// What the fuzz targets share: the input cut into NUL-separated texts, a check that
// stops the run with a message (libFuzzer then keeps the input as a crash), and a
// scratch directory that is removed when the fuzzer ends normally.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavi_fuzz {

// Stops the run: a broken promise of the code under test counts as a crash.
#define FUZZ_CHECK(cond)                                                             \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

// The input cut at its NUL bytes into at most max_parts texts; the last one takes
// the rest, NULs and all.
inline std::vector<std::string> split_at_nuls(const std::uint8_t* data, std::size_t size,
                                              std::size_t max_parts) {
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() + 1 < max_parts) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current.push_back(static_cast<char>(data[i]));
    }
    parts.push_back(current);
    return parts;
}

// Up to the first NUL: what a C text of these bytes holds.
inline std::string as_c_text(const std::string& bytes) {
    return std::string(bytes.c_str());
}

inline std::string& scratch_root() {
    static std::string root;
    return root;
}

inline void remove_scratch() {
    if (scratch_root().empty()) return;
    nftw(
        scratch_root().c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    scratch_root().clear();
}

// Makes /tmp/tavi-fuzz-<what>-XXXXXX once, removed at a normal end of the fuzzer.
inline const std::string& make_scratch(const char* what) {
    std::string pattern = std::string("/tmp/tavi-fuzz-") + what + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    scratch_root() = pattern;
    atexit(remove_scratch);
    return scratch_root();
}

inline bool write_host_file(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

}  // namespace tavi_fuzz
