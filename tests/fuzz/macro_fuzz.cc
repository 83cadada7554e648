// Fuzz target: next_expanded_char with a fuzzed environment and configuration file.
//
// Input: texts separated by NUL bytes:
//   word NUL NAME=VALUE NUL NAME=VALUE NUL NAME=VALUE NUL configuration-file-bytes
// The word is expanded twice (a finished word starts afresh) and must give the same
// bytes both times, bounded by what its macros can add. Up to three environment
// variables are set for the run and put back afterwards; names that steer the
// platform, the sanitizers or the configuration path (TAVI_*, KORVA, LANG, LC_*,
// LD_*, *SAN_*, *SYMBOLIZER*) are not set. The platform reads the live environment
// until dos_start copies it, and this target never calls dos_start.
//
// The target runs in C.UTF-8 whatever locale it was started in, so that the
// conversion to code page 932 is always on the path. A value that code page 932
// cannot write ends the run through dos_exit when a macro names it, as the program
// means to; such values are not set (the unit tests cover that message).
//
// The configuration file is written as KORVA5A.DAT on the scratch drive C:, which is
// the only drive mapped (KORVA=C:\KORVA5A.DAT). A field longer than 63 bytes, one
// that the file ends inside, or one holding a NUL ends the run through dos_exit, and
// libFuzzer takes an exit during a run for a crash. So the target first repairs every
// field of the fuzzed file: the length is cut to what fits, NULs inside become 'x'.
// Inputs whose repair does not settle (fields overlapping back and forth) are passed
// over. The fatal branches themselves are covered by the unit tests.
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "fuzz_support.h"
#include "macro/macro.h"
#include "platform/dos.h"
#include "platform/posix/host.h"

extern char** environ;

namespace {

constexpr std::array<std::size_t, 7> kFieldOffsets = {0x013B, 0x016E, 0x01A1, 0x01D4,
                                                      0x047E, 0x04E3, 0x052B};
constexpr std::size_t kLongestField = 63;
constexpr std::size_t kLongestExpansion = 1 << 20;

std::string g_config_host;

// One repair pass over every field; true when it changed nothing.
bool repair_pass(std::string& file) {
    bool unchanged = true;
    for (std::size_t at : kFieldOffsets) {
        if (at >= file.size()) continue;
        std::size_t room = std::min(kLongestField, file.size() - at - 1);
        if (static_cast<unsigned char>(file[at]) > room) {
            file[at] = static_cast<char>(room);
            unchanged = false;
        }
        std::size_t length = static_cast<unsigned char>(file[at]);
        for (std::size_t i = at + 1; i <= at + length; ++i) {
            if (file[i] == '\0') {
                file[i] = 'x';
                unchanged = false;
            }
        }
    }
    return unchanged;
}

bool repair_config(std::string& file) {
    for (int pass = 0; pass < 8; ++pass) {
        if (repair_pass(file)) return true;
    }
    return false;
}

bool is_name_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool may_set(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (char c : name) {
        if (!is_name_byte(c)) return false;
    }
    for (const char* prefix : {"TAVI_", "LC_", "LD_"}) {
        if (name.compare(0, std::strlen(prefix), prefix) == 0) return false;
    }
    return name != "KORVA" && name != "LANG" && name.find("SAN_") == std::string::npos &&
           name.find("SYMBOLIZER") == std::string::npos;
}

bool writable(const std::string& value) {
    std::array<char, 4096> dos{};
    std::size_t len = 0;
    return value.size() < dos.size() / 2 && tavi::text_to_dos(value, dos.data(), dos.size(), &len);
}

// An environment variable set for one run: the entry put into the environment (owned
// here, since glibc's setenv keeps every value it was ever given) and the entry it
// replaced, if any.
struct SetVariable {
    std::string name;
    char* entry = nullptr;
    char* before = nullptr;
};

std::vector<SetVariable> set_environment(const std::vector<std::string>& entries) {
    std::vector<SetVariable> set;
    for (const std::string& text : entries) {
        std::size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        SetVariable v;
        v.name = text.substr(0, eq);
        if (!may_set(v.name) || !writable(text.substr(eq + 1))) continue;
        bool twice = false;
        for (const SetVariable& other : set)
            twice = twice || other.name == v.name;
        if (twice) continue;
        const char* old = getenv(v.name.c_str());
        v.before = old != nullptr ? const_cast<char*>(old) - eq - 1 : nullptr;
        v.entry = strdup(text.c_str());
        if (v.entry == nullptr || putenv(v.entry) != 0) {
            free(v.entry);
            continue;
        }
        set.push_back(v);
    }
    return set;
}

void restore_environment(const std::vector<SetVariable>& set) {
    for (const SetVariable& v : set) {
        if (v.before != nullptr) {
            putenv(v.before);
        } else {
            unsetenv(v.name.c_str());
        }
        free(v.entry);
    }
}

std::string expand(const char* word) {
    std::string out;
    for (;;) {
        std::int16_t c = tavi::next_expanded_char(word);
        FUZZ_CHECK(c >= 0 && c <= 255);
        if (c == 0) return out;
        out.push_back(static_cast<char>(c));
        FUZZ_CHECK(out.size() < kLongestExpansion);
    }
}

std::size_t count_macros(const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = word.find("$("); at != std::string::npos; at = word.find("$(", at + 2))
        ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& root = tavi_fuzz::make_scratch("macro");
    const std::string c = root + "/c";
    mkdir(c.c_str(), 0755);
    mkdir((c + "/BIN").c_str(), 0755);
    mkdir((c + "/Tools").c_str(), 0755);
    tavi_fuzz::write_host_file(c + "/BIN/KORVA.EXE", "MZ");
    tavi_fuzz::write_host_file(c + "/Tools/korva.exe", "MZ");
    g_config_host = c + "/korva5a.dat";
    tavi_fuzz::write_host_file(g_config_host, "");
    setenv("KORVA", "C:\\KORVA5A.DAT", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    if (tavi::dos_map_drives("C=" + c) != 0) {
        fprintf(stderr, "dos_map_drives: %s\n", tavi::dos_reason());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts = tavi_fuzz::split_at_nuls(data, size, 5);
    std::string config = parts.size() == 5 ? parts[4] : std::string();
    if (!repair_config(config)) return 0;
    FUZZ_CHECK(tavi_fuzz::write_host_file(g_config_host, config));
    std::vector<std::string> entries;
    for (std::size_t i = 1; i < parts.size() && i < 4; ++i)
        entries.push_back(parts[i]);
    std::vector<SetVariable> set = set_environment(entries);

    tavi::reset_macro_state();
    // An exact-size copy: a read past the word's NUL is an AddressSanitizer report.
    const std::string& word = parts[0];
    std::vector<char> text(word.begin(), word.end());
    text.push_back('\0');
    std::string first = expand(text.data());
    std::string second = expand(text.data());
    FUZZ_CHECK(first == second);

    std::size_t longest_value = 63;
    for (char** e = environ; *e != nullptr; ++e)
        longest_value = std::max(longest_value, std::strlen(*e));
    FUZZ_CHECK(first.size() <= word.size() + count_macros(word) * longest_value);
    if (count_macros(word) == 0) FUZZ_CHECK(first == word);

    restore_environment(set);
    return 0;
}
