// The program's copy of the environment, taken at start-up in code page 932, and the
// variables looked up in it.
#include <string.h>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

namespace {
// The copy taken at start-up: one block of "NAME=value" texts in CP932, a pointer per
// entry. An entry without a CP932 form is kept as the host gave it and flagged, so
// that only a run that uses it ends.
char** g_env = nullptr;
bool* g_env_unwritable = nullptr;

bool copy_environment() {
    char** host_env = sys::environ();
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (char** e = host_env; e != nullptr && *e != nullptr; ++e) {
        ++count;
        bytes += 2 * strlen(*e) + 1;  // no CP932 form is longer than twice its host text
    }
    char** table = static_cast<char**>(sys::malloc((count + 1) * sizeof(char*)));
    bool* flags = static_cast<bool*>(sys::malloc((count + 1) * sizeof(bool)));
    char* block = static_cast<char*>(sys::malloc(bytes + 1));
    if (table == nullptr || flags == nullptr || block == nullptr) {
        sys::free(table);
        sys::free(flags);
        sys::free(block);
        return false;
    }
    char* at = block;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view entry(host_env[i]);
        std::size_t room = static_cast<std::size_t>(block + bytes + 1 - at);
        std::size_t n = 0;
        flags[i] = !text_to_dos(entry, at, room, &n);
        if (flags[i]) n = copy_text(at, room, entry) ? entry.size() : 0;
        table[i] = at;
        at += n + 1;
    }
    table[count] = nullptr;
    g_env = table;
    g_env_unwritable = flags;
    return true;
}

[[noreturn]] void unwritable_variable(std::string_view name) {
    std::array<char, 256> shown{};
    text_to_dos_shown(name, shown.data(), shown.size());
    dos_err("The environment variable ");
    dos_err(shown.data());
    dos_err(" holds a character that code page 932 cannot write, so its value cannot be used.\n");
    dos_exit(1);
}
}  // namespace

namespace {
// The entry "NAME=..." of exactly this name in the copy of the environment (before
// start-up, as in unit tests, the live environment stands in for it): its position in
// *env, or -1.
long find_variable(std::string_view name, char*** env) {
    *env = g_env != nullptr ? g_env : sys::environ();
    for (char** e = *env; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return e - *env;
        }
    }
    return -1;
}

bool is_unwritable(long index) {
    return g_env != nullptr && g_env_unwritable[index];
}
}  // namespace

void environment_copy() {
    if (!copy_environment()) g_env = nullptr;
}

const char* dos_getenv(std::string_view name) {
    char** env = nullptr;
    long i = find_variable(name, &env);
    if (i < 0) return nullptr;
    if (is_unwritable(i)) unwritable_variable(name);
    return env[i] + name.size() + 1;
}

namespace {
char* g_list_value = nullptr;  // the latest dos_getenv_list text rebuilt from its elements

// The elements of a host value that have a CP932 form, joined by ';' into g_list_value.
const char* writable_elements(std::string_view host) {
    sys::free(g_list_value);
    g_list_value = static_cast<char*>(sys::malloc(2 * host.size() + 1));
    if (g_list_value == nullptr) return nullptr;
    std::size_t used = 0;
    bool first = true;
    for (;;) {
        std::size_t end = host.find(';');
        std::string_view element = host.substr(0, end);
        std::size_t n = 0;
        char* at = g_list_value + used + (first ? 0 : 1);
        if (text_to_dos(element, at, 2 * host.size() + 1 - (at - g_list_value), &n)) {
            if (!first) g_list_value[used] = ';';
            used = static_cast<std::size_t>(at - g_list_value) + n;
            first = false;
        }
        if (end == std::string_view::npos) break;
        host.remove_prefix(end + 1);
    }
    g_list_value[used] = '\0';
    return g_list_value;
}
}  // namespace

const char* dos_getenv_list(std::string_view name) {
    char** env = nullptr;
    long i = find_variable(name, &env);
    if (i < 0) return nullptr;
    const char* value = env[i] + name.size() + 1;
    return is_unwritable(i) ? writable_elements(value) : value;
}

}  // namespace tavi
