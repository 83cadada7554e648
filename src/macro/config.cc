// Special macro names: $(KrDir), the directory on PATH that holds KORVA.EXE, and the
// directory settings that the terminal program keeps in its configuration file, each
// a length byte and that many bytes at a fixed offset.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/common.h"
#include "macro/macro.h"
#include "macro/macro_state.h"
#include "platform/dos.h"

namespace tavi {

namespace {

struct ConfigKey {
    std::string_view name;
    std::uint32_t offset;
};

// In the order in which names are compared.
constexpr std::array<ConfigKey, 7> ConfigKeyTable = {{
    {"TxtUpD", 0x04E3},
    {"LogD", 0x013B},
    {"UpLoadD", 0x01A1},
    {"DownD", 0x016E},
    {"DataD", 0x01D4},
    {"MacroD", 0x052B},
    {"TelFile", 0x047E},
}};

constexpr std::string_view kDefaultConfigName = "korva5a.dat";
constexpr std::string_view kProgramName = "KORVA.EXE";

// The text of the latest special lookup: at most 63 bytes and a NUL.
std::array<char, 64> macro_value;

// The configuration file's path, fixed by the first configuration macro.
PathText config_path;
bool config_path_set = false;

// With --explain or -v2, a line after the fixed message names the file tried and
// the reason: the fixed text names no path.
bool config_explained = false;

void explain_config_open() {
    std::array<char, 256> reason_text{};
    copy_text(reason_text, dos_reason());  // dos_getenv below may replace it
    const char* reason = reason_text.data();
    dos_err("tavi: the configuration file tried was ");
    dos_err(config_path[0] != '\0' ? config_path.data() : "(a path too long for DOS)");
    dos_err(dos_getenv("KORVA") != nullptr ? " (from KORVA)" : " (KORVA is not set)");
    const char* path = config_path.data();
    const char letter = path[0] != '\0' && path[1] == ':' ? path[0] : dos_current_drive();
    std::array<char, 256> root{};
    if (letter != '\0' && dos_drive_root_shown(letter, root.data(), root.size())) {
        const char drive[] = {' ', 'o', 'n', ' ', ascii_upper(letter), ':', ' ', '=', ' ', '\0'};
        dos_err(drive);
        dos_err(root.data());
    }
    if (reason != nullptr && reason[0] != '\0') {
        dos_err(": ");
        dos_err(reason);
    }
    dos_err("\n");
}

[[noreturn]] void abort_config(std::string_view first, std::string_view second,
                               std::string_view third) {
    dos_err(first);
    dos_err(second);
    dos_err(third);
    dos_err("... abort\n\a");
    dos_exit(1);
}

// A field whose text does not fit macro_value, or that the file ends inside, ends the
// run: a cut text could name another directory than the one configured.
[[noreturn]] void abort_bad_field(const ConfigKey& key, std::string_view why) {
    dos_err("Bad $(");
    dos_err(key.name);
    dos_err(") field in '");
    abort_config(config_path.data(), "': ", why);
}

// Reads the key's field into macro_value: a length byte (0 at the end of the file),
// then exactly that many bytes.
void read_field(int handle, const ConfigKey& key) {
    if (dos_seek(handle, key.offset) != 0) abort_bad_field(key, "can't reach its offset");
    unsigned char length = 0;
    long got = dos_read(handle, &length, 1);
    if (got < 0) abort_bad_field(key, "can't read it");
    if (got == 0) length = 0;
    if (length >= macro_value.size()) abort_bad_field(key, "longer than 63 bytes");
    if (length > 0 && dos_read(handle, macro_value.data(), length) != length) {
        abort_bad_field(key, "the file ends inside it");
    }
    macro_value[length] = '\0';
    if (std::strlen(macro_value.data()) != length) abort_bad_field(key, "it holds a NUL byte");
}

// Opens the configuration file anew for every key and reads its field.
const char* config_value(const ConfigKey& key) {
    if (!config_path_set) {
        copy_text(config_path, config_file_path());  // too long for a DOS path: fails to open
        config_path_set = true;
    }
    int handle = dos_open(config_path.data(), kOpenRead);
    if (handle < 0) {
        dos_err("Can't open 'KORVA5A.DAT'... abort\n\a");
        if (config_explained) explain_config_open();
        dos_exit(1);
    }
    read_field(handle, key);
    dos_close(handle);
    return macro_value.data();
}

// Probes directory element dir for file_name through result; on a find, result holds
// the element with the separator that was added to it, if any.
bool probe_element(std::string_view dir, const char* file_name, char* result, std::size_t size) {
    if (!copy_text(result, size, dir)) return false;
    if (!add_separator(result, size)) return false;
    std::size_t with_separator = std::strlen(result);
    if (!append_text(result, size, file_name)) return false;
    int handle = dos_open(result, kOpenRead);
    if (handle < 0) return false;
    dos_close(handle);
    result[with_separator] = '\0';
    return true;
}

}  // namespace

void explain_config(bool on) {
    config_explained = on;
}

void reset_config_path() {
    config_path = PathText{};
    config_path_set = false;
}

const char* config_file_path() {
    const char* named = dos_getenv("KORVA");
    return named != nullptr ? named : kDefaultConfigName.data();
}

// An element too long for result, or one that code page 932 cannot write (it can
// never hold the file in DOS form), is passed over and the search goes on.
char* search_path_for(const char* file_name, const char* list_name, char* result,
                      std::size_t size) {
    const char* list = dos_getenv_list(list_name);
    if (list == nullptr || *list == '\0') return nullptr;
    std::string_view rest = list;
    while (!rest.empty()) {
        std::size_t end = rest.find(';');
        std::string_view dir = rest.substr(0, end);
        if (probe_element(dir, file_name, result, size)) return result;
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return nullptr;
}

const char* lookup_special_macro(const char* name) {
    if (equal_ignoring_case(name, "KRDIR")) {
        return search_path_for(kProgramName.data(), "PATH", macro_value.data(), macro_value.size());
    }
    for (const ConfigKey& key : ConfigKeyTable) {
        if (equal_ignoring_case(name, key.name)) return config_value(key);
    }
    return nullptr;
}

}  // namespace tavi
