// Fuzz target: the platform's DOS path resolution over a small scratch tree.
//
// Input: one attribute-mask byte, then up to four DOS paths separated by NUL bytes.
// Each path goes through the read-only services only: dos_get_attributes,
// dos_find_first / dos_find_next, and dos_open for reading (a few bytes read, the
// handle closed). Only the scratch tree is mapped (C: and D:), so nothing outside it
// can be reached; nothing is made, renamed or deleted.
//
// The tree, made once: mixed-case names, a name that is not 8.3, a directory and a
// file reached through symbolic links, a dangling link, a link loop and a FIFO (which
// must never block an open). The current directory of C: is C:\SUB, so that relative
// paths resolve too; the process itself stays where libFuzzer started it.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cstring>

#include "fuzz_support.h"
#include "platform/dos.h"

namespace {

constexpr std::size_t kMaxPaths = 4;
constexpr int kMaxEntries = 64;
constexpr unsigned kMaskedBits = 0x02 | 0x04 | 0x10;

void make_tree(const std::string& root) {
    const std::string c = root + "/c";
    const std::string d = root + "/d";
    for (const std::string& dir :
         {c, d, c + "/SUB", c + "/SUB/Deep", c + "/lower", c + "/Mixed.Dir"})
        mkdir(dir.c_str(), 0755);
    tavi_fuzz::write_host_file(c + "/README.TXT", "read me\n");
    tavi_fuzz::write_host_file(c + "/Mixed.Txt", "mixed\r\n\x1a");
    tavi_fuzz::write_host_file(c + "/mixed.TXT", "another case\n");
    tavi_fuzz::write_host_file(c + "/longfilename.text", "not 8.3\n");
    tavi_fuzz::write_host_file(c + "/SUB/a.b", "a\n");
    tavi_fuzz::write_host_file(c + "/SUB/Deep/FILE.DAT", "deep\n");
    tavi_fuzz::write_host_file(c + "/lower/x", "");
    tavi_fuzz::write_host_file(c + "/HIDDEN.SYS", "h\n");
    const char hidden[] = "0x26";
    lsetxattr((c + "/HIDDEN.SYS").c_str(), "user.DOSATTRIB", hidden, sizeof hidden - 1, 0);
    symlink("SUB", (c + "/LINKDIR").c_str());
    symlink("README.TXT", (c + "/LINK.TXT").c_str());
    symlink("nowhere", (c + "/DANGLE").c_str());
    symlink("LOOP", (c + "/LOOP").c_str());
    mkfifo((c + "/FIFO").c_str(), 0644);
    tavi_fuzz::write_host_file(d + "/ONE.TXT", "one\n");
}

void open_and_read(const char* path) {
    int handle = tavi::dos_open(path, tavi::kOpenRead);
    if (handle < 0) return;
    std::array<char, 32> buffer{};
    long got = tavi::dos_read(handle, buffer.data(), buffer.size());
    FUZZ_CHECK(got >= 0 && got <= static_cast<long>(buffer.size()));
    FUZZ_CHECK(tavi::dos_file_size(handle) >= got);
    FUZZ_CHECK(tavi::dos_close(handle) == 0);
}

void list(const char* path, unsigned mask) {
    tavi::FindRecord record;
    if (tavi::dos_find_first(path, mask, &record) != 0) return;
    for (int i = 0; i < kMaxEntries; ++i) {
        std::size_t length = strnlen(record.name.data(), record.name.size());
        FUZZ_CHECK(length > 0 && length <= 12);
        FUZZ_CHECK((record.attribute & kMaskedBits & ~mask) == 0);
        if (tavi::dos_find_next(&record) != 0) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& root = tavi_fuzz::make_scratch("paths");
    make_tree(root);
    // The current directory of C: is taken when the drives are mapped.
    std::array<char, 4096> here{};
    if (getcwd(here.data(), here.size()) == nullptr || chdir((root + "/c/SUB").c_str()) != 0) {
        perror("chdir");
        abort();
    }
    int mapped = tavi::dos_map_drives("C=" + root + "/c;D=" + root + "/d");
    if (chdir(here.data()) != 0 || mapped != 0) {
        fprintf(stderr, "dos_map_drives: %s\n", tavi::dos_reason());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mask = data[0];
    std::vector<std::string> paths = tavi_fuzz::split_at_nuls(data + 1, size - 1, kMaxPaths);
    for (const std::string& bytes : paths) {
        // An exact-size copy: a read past the NUL is an AddressSanitizer report.
        std::string text = tavi_fuzz::as_c_text(bytes);
        std::vector<char> path(text.begin(), text.end());
        path.push_back('\0');
        unsigned attribute = 0;
        if (tavi::dos_get_attributes(path.data(), &attribute) == 0) FUZZ_CHECK(attribute <= 0xFF);
        list(path.data(), mask);
        open_and_read(path.data());
    }
    return 0;
}
