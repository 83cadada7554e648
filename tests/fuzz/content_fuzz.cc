// Fuzz target: make_content_name, the name made from a file's first two lines.
//
// Input: one selector byte, then the source file's bytes (its first and second lines
// and whatever follows). The selector picks the source name (with and without an
// extension) and whether the destination path ends in a separator or still holds a
// name. The file is written on the scratch drive C: (C:\SRC), the destination
// directory C:\DST holds a few names of the date form so that the counter steps. With
// TAVI_TEST_HOOKS the date is fixed at 2026-11-03; without, it is today's.
//
// Checked: the name and the path end inside their buffers (allocated at exactly 15
// and 100 bytes), and the new name stays inside C:\DST.
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "common/common.h"
#include "fuzz_support.h"
#include "move/move.h"
#include "platform/dos.h"

namespace {

constexpr std::array<const char*, 4> kSources = {"MSG.TXT", "MSG", "A.B", "NOTE.TX"};
constexpr std::string_view kDestination = "C:\\DST\\";

std::string g_src_host;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& root = tavi_fuzz::make_scratch("content");
    const std::string c = root + "/c";
    mkdir(c.c_str(), 0755);
    mkdir((c + "/SRC").c_str(), 0755);
    mkdir((c + "/DST").c_str(), 0755);
    for (const char* taken : {"____B030.TXT", "____B031.TXT", "ABCDB030.TXT", "X___B030"})
        tavi_fuzz::write_host_file(c + "/DST/" + taken, "taken");
    g_src_host = c + "/SRC/";
    setenv("TAVI_TEST_DATE", "2026-11-03", 1);
    if (tavi::dos_map_drives("C=" + c) != 0) {
        fprintf(stderr, "dos_map_drives: %s\n", tavi::dos_reason());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned selector = data[0];
    const char* source_name = kSources[selector % kSources.size()];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string host = g_src_host + source_name;
    FUZZ_CHECK(tavi_fuzz::write_host_file(host, bytes));
    const std::string source = std::string("C:\\SRC\\") + source_name;

    char* path = new char[tavi::kPathSize];
    char* name = new char[tavi::kNameSize];
    std::memset(name, (selector & 8) ? '_' : 0x55, tavi::kNameSize - 1);
    name[tavi::kNameSize - 1] = '\0';
    const std::string start = std::string(kDestination) + ((selector & 4) ? "OLD.TXT" : "");
    FUZZ_CHECK(tavi::copy_text(path, tavi::kPathSize, start));

    int rc = tavi::make_content_name(path, tavi::kPathSize, name, tavi::kNameSize, source.c_str());
    FUZZ_CHECK(rc == 0 || rc == -1);
    FUZZ_CHECK(strnlen(path, tavi::kPathSize) < tavi::kPathSize);
    if (rc == 0) {
        FUZZ_CHECK(strnlen(name, tavi::kNameSize) < tavi::kNameSize);
        FUZZ_CHECK(std::strncmp(path, kDestination.data(), kDestination.size()) == 0);
        FUZZ_CHECK(tavi::file_name_part(path) == kDestination.size());
        FUZZ_CHECK(std::strcmp(path + kDestination.size(), name) == 0);
        FUZZ_CHECK(std::strlen(name) <= 12);
    }
    delete[] name;
    delete[] path;
    unlink(host.c_str());
    return 0;
}
