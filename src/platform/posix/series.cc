// A series of existence questions (dos_begin_series .. dos_end_series): a run of names
// asked in one held directory, answered from its watched listing as it stood at the
// first of them, the queue of changes read once. The program changes nothing within a
// series, so nothing it asks can make that listing stale.
#include <fcntl.h>
#include <sys/stat.h>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

namespace {

bool g_series = false;
bool g_series_read = false;  // the change queue has been read in this series

// The CP932 form the listing keeps for the DOS name: that of its host bytes, since
// several CP932 spellings may lead to one host name. False when it has none.
bool listing_form(std::string_view name, std::array<char, kHostNameSize>* held) {
    std::array<char, kHostNameSize> host{};
    std::size_t host_len = 0;
    std::size_t held_len = 0;
    return name_to_host(name, host.data(), host.size(), &host_len) &&
           name_to_dos(std::string_view(host.data(), host_len), held->data(), held->size(),
                       &held_len);
}

}  // namespace

void dos_begin_series() {
    g_series = true;
    g_series_read = false;
}

void dos_end_series() {
    g_series = false;
}

int cache_series_exists(std::string_view dos_path) {
    if (!g_series) return -1;
    PathComponent c;
    std::string_view name;
    HeldDir* h = held_for_name(dos_path, &c, &name);
    std::array<char, kHostNameSize> held{};
    if (h == nullptr || !listing_form(name, &held)) return -1;
    int shown = cache_held_shows(h->fd.get(), h->st, h->len == 0 ? "/" : h->host.data(),
                                 held.data(), !g_series_read);
    if (shown == -2) return -1;
    g_series_read = true;
    if (shown != 0) return shown;
    // A name the listing does not hold may still reach another entry (a short alias):
    // taken all the same. Only a name that looks free costs this one call.
    std::array<char, kHostNameSize> host{};
    std::size_t host_len = 0;
    struct stat st {};
    if (!name_to_host(name, host.data(), host.size(), &host_len)) return -1;
    return sys::fstatat(h->fd.get(), host.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

}  // namespace tavi
