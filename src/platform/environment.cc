// The program's copy of the environment in code page 932, and the variables looked up
// in it. The host gives its entries piece by piece (host_environment_piece); the copy
// and its rules are the same on every host.
#include <string.h>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {
// One copy: "NAME=value" texts in CP932 in one block, a pointer per entry and a null
// after the last. An entry whose value holds an element (the value cut at each ';')
// without a CP932 form keeps only the elements that have one and is flagged, so that
// only a run that uses it as a whole ends.
struct EnvironmentCopy {
    char** entries = nullptr;
    bool* unwritable = nullptr;
    char* block = nullptr;
};

EnvironmentCopy g_copy;  // taken at start-up
bool g_copied = false;
// Before start-up (as in unit tests) each lookup reads the host's environment as it
// stands; the copy of the lookup before stays, as a value handed out may still be in use.
std::array<EnvironmentCopy, 2> g_live{};
std::size_t g_live_next = 0;

void release(EnvironmentCopy* c) {
    dos_free(c->entries);
    dos_free(c->unwritable);
    dos_free(c->block);
    *c = EnvironmentCopy{};
}

// The value of entry index after its name and '=', into out (room bytes, at least
// twice the host text and a byte more); *n the bytes written before the NUL.
void copy_value(std::size_t index, std::size_t* at, char* out, std::size_t room, std::size_t* n,
                bool* unwritable) {
    const std::size_t value_at = *n;
    std::size_t kept = 0;
    for (;;) {
        std::size_t separator = kept > 0 ? 1 : 0;
        if (*n + separator + 1 > room) break;
        std::size_t len = 0;
        int got = host_environment_piece(index, ';', at, out + *n + separator,
                                         room - *n - separator, &len);
        if (got < 0) break;
        if (got == 0) {
            *unwritable = true;
            continue;
        }
        if (separator > 0) out[*n] = ';';
        *n += separator + len;
        ++kept;
    }
    // An empty element is the current directory; kept alone it would read as an empty
    // value, which names no directory at all, so it is written as ";" (two of them).
    if (*unwritable && kept == 1 && *n == value_at && *n + 2 <= room) out[(*n)++] = ';';
    out[*n] = '\0';
}

// Entry index of the host's environment into out (room bytes); false when its name
// has no CP932 form, as no lookup can then name it.
bool copy_entry(std::size_t index, char* out, std::size_t room, std::size_t* n, bool* unwritable) {
    std::size_t at = 0;
    *unwritable = false;
    if (host_environment_piece(index, '=', &at, out, room, n) != 1) return false;
    // An entry without '=' holds a name alone, as the host gave it: no lookup finds it.
    if (at == kEndOfEntry || *n + 2 > room) return true;
    out[(*n)++] = '=';
    copy_value(index, &at, out, room, n, unwritable);
    return true;
}

bool take_copy(EnvironmentCopy* c) {
    std::size_t bytes = 0;
    std::size_t count = 0;
    if (!host_environment_read(&count, &bytes)) return false;
    c->entries = static_cast<char**>(dos_alloc((count + 1) * sizeof(char*)));
    c->unwritable = static_cast<bool*>(dos_alloc((count + 1) * sizeof(bool)));
    c->block = static_cast<char*>(dos_alloc(bytes + 1));
    if (c->entries == nullptr || c->unwritable == nullptr || c->block == nullptr) {
        release(c);
        return false;
    }
    std::size_t used = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t n = 0;
        bool unwritable = false;
        if (!copy_entry(i, c->block + used, bytes + 1 - used, &n, &unwritable)) continue;
        c->entries[kept] = c->block + used;
        c->unwritable[kept] = unwritable;
        ++kept;
        used += n + 1;
    }
    c->entries[kept] = nullptr;
    return true;
}

// The copy lookups use: the one taken at start-up, or before it the host's
// environment as it stands; nullptr when memory runs out.
const EnvironmentCopy* environment() {
    if (g_copied) return &g_copy;
    EnvironmentCopy& live = g_live[g_live_next];
    g_live_next = 1 - g_live_next;
    release(&live);
    return take_copy(&live) ? &live : nullptr;
}

// The entry "NAME=..." of exactly this name, the first that begins so: its position,
// or -1.
long find_variable(const EnvironmentCopy& c, std::string_view name) {
    for (long i = 0; c.entries[i] != nullptr; ++i) {
        std::string_view entry(c.entries[i]);
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return i;
        }
    }
    return -1;
}

[[noreturn]] void unwritable_variable(std::string_view name) {
    std::array<char, 256> shown{};
    if (!copy_text(shown, name)) copy_text(shown, name.substr(0, shown.size() - 1));
    dos_err("The environment variable ");
    dos_err(shown.data());
    dos_err(" holds a character that code page 932 cannot write, so its value cannot be used.\n");
    dos_exit(1);
}
}  // namespace

void environment_copy() {
    release(&g_copy);
    g_copied = take_copy(&g_copy);
}

const char* dos_getenv(std::string_view name) {
    const EnvironmentCopy* c = environment();
    long i = c == nullptr ? -1 : find_variable(*c, name);
    if (i < 0) return nullptr;
    if (c->unwritable[i]) unwritable_variable(name);
    return c->entries[i] + name.size() + 1;
}

const char* dos_getenv_list(std::string_view name) {
    const EnvironmentCopy* c = environment();
    long i = c == nullptr ? -1 : find_variable(*c, name);
    return i < 0 ? nullptr : c->entries[i] + name.size() + 1;
}

}  // namespace tavi
