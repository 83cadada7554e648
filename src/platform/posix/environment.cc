// The host's environment for the program's copy (environment.cc above): the entries
// of environ, each piece converted to code page 932 as the locale's character set
// says.
#include <string.h>

#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

namespace {
char** g_read = nullptr;  // environ as host_environment_read found it
}  // namespace

bool host_environment_read(std::size_t* count, std::size_t* bytes) {
    g_read = sys::environ();
    *count = 0;
    *bytes = 0;
    for (char** e = g_read; e != nullptr && *e != nullptr; ++e) {
        ++*count;
        *bytes += 2 * strlen(*e) + 1;  // no CP932 form is longer than twice its host text
    }
    return true;
}

int host_environment_piece(std::size_t index, char cut, std::size_t* at, char* out,
                           std::size_t size, std::size_t* len) {
    if (*at == kEndOfEntry) return -1;
    std::string_view rest = std::string_view(g_read[index]).substr(*at);
    std::size_t end = rest.find(cut);
    *at = end == std::string_view::npos ? kEndOfEntry : *at + end + 1;
    return text_to_dos(rest.substr(0, end), out, size, len) ? 1 : 0;
}

}  // namespace tavi
