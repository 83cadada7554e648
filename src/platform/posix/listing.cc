// Find first on the host: the directory read, DOS wildcard matching of the last
// component, the attribute mask and the 8.3 filter; the entries go to a search state
// of the pool (search.cc), which find next walks. Names are
// matched, judged and reported in their CP932 form; a host name without one is not
// listed.
//
//   1. entries
//   2. find first
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

namespace {

// ---- 1. entries -------------------------------------------------------------

bool admitted(unsigned attribute, unsigned mask) {
    unsigned guarded = kAttrHidden | kAttrSystem | kAttrDirectory;
    return (attribute & guarded & ~mask) == 0;
}

// Fills e from the host entry; false when the listing does not show it. With a
// directory descriptor, the attribute is read by host_name relative to it.
bool make_entry(const char* host, std::string_view name, const struct stat& st, unsigned mask,
                SearchEntry* e, int dir_fd = -1, const char* host_name = nullptr) {
    if (is_special(st)) return false;
    if (!is_dot_entry(name) && !is_dos_name(name)) return false;
    unsigned attribute =
        dir_fd >= 0 ? host_attributes_at(dir_fd, host_name, host, st) : host_attributes(host, st);
    if (!admitted(attribute, mask)) return false;
    e->attribute = static_cast<std::uint8_t>(attribute);
    dos_words_from_time(st.st_mtim.tv_sec, &e->date, &e->time);
    bool dir = S_ISDIR(st.st_mode);
    e->size = dir ? 0 : static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
    return copy_text(e->name, name);
}

// "." and ".." below a drive root, as DOS lists them first.
void add_dot_entries(Search* s, const Resolved& dir, const FcbName& pattern, unsigned mask) {
    if (dir.depth == 0 || !(mask & kAttrDirectory)) return;
    for (std::string_view dots : {std::string_view("."), std::string_view("..")}) {
        SearchEntry e{};
        if (fcb_match(pattern, dots) && make_entry(dir.host.data(), dots, dir.st, mask, &e)) {
            search_add(s, e);
        }
    }
}

// A matching DOS name read from the directory, before its group is known: fcb is
// its form ignoring case, host_at where its host name lies in g_host_names.
struct Candidate {
    FcbName fcb;
    EntryNameText dos;
    std::size_t host_at;
};

Candidate* g_candidates = nullptr;
std::size_t g_candidates_cap = 0;
char* g_host_names = nullptr;
std::size_t g_host_names_cap = 0;

// Reads the names of dir that match pattern and have the 8.3 form; count set, false
// when the directory cannot be read whole or memory runs out.
bool read_candidates(DIR* d, const FcbName& pattern, std::size_t* count) {
    std::size_t bytes = 0;
    *count = 0;
    for (;;) {
        errno = 0;
        struct dirent* de = sys::readdir(d);
        if (de == nullptr) return errno == 0;  // an error is no end of the directory
        std::string_view host_name(de->d_name);
        journal_note_name(de->d_name);
        std::array<char, kHostNameSize> dos{};
        std::size_t len = 0;
        if (host_name == "." || host_name == ".." ||
            !name_to_dos(host_name, dos.data(), dos.size(), &len)) {
            continue;
        }
        std::string_view name(dos.data(), len);
        Candidate c{};
        if (!is_dos_name(name) || !to_fcb(name, &c.fcb) || !fcb_match(pattern, name)) continue;
        if (!reserve_items(&g_candidates, &g_candidates_cap, *count + 1, 64) ||
            !reserve_items(&g_host_names, &g_host_names_cap, bytes + host_name.size() + 1, 4096)) {
            errno = ENOMEM;
            return false;
        }
        copy_text(c.dos, name);
        c.host_at = bytes;
        memcpy(g_host_names + bytes, host_name.data(), host_name.size() + 1);
        bytes += host_name.size() + 1;
        g_candidates[(*count)++] = c;
    }
}

// Reads the directory and keeps the matching DOS entries, sorted by name: of names
// equal ignoring case only the first in byte order, whatever the mask then admits.
bool list_directory(Search* s, const Resolved& dir, const FcbName& pattern, unsigned mask) {
    DIR* d = sys::opendir(dir.host.data());
    if (d == nullptr) return false;
    std::size_t count = 0;
    bool ok = read_candidates(d, pattern, &count);
    // A journal left by an earlier run is replayed first, and the directory read anew.
    if (ok && journal_replay_noted(dir.host.data())) {
        sys::closedir(d);
        d = sys::opendir(dir.host.data());
        if (d == nullptr) return false;
        ok = read_candidates(d, pattern, &count);
    }
    add_dot_entries(s, dir, pattern, mask);
    std::size_t first = s->count;
    std::sort(g_candidates, g_candidates + count, [](const Candidate& a, const Candidate& b) {
        int c = memcmp(a.fcb.data(), b.fcb.data(), a.fcb.size());
        return c != 0 ? c < 0 : strcmp(a.dos.data(), b.dos.data()) < 0;
    });
    int fd = dirfd(d);
    HostPath path{};
    for (std::size_t i = 0; ok && i < count; ++i) {
        const Candidate& c = g_candidates[i];
        if (i > 0 && c.fcb == g_candidates[i - 1].fcb) continue;  // hidden by the one before
        const char* host_name = g_host_names + c.host_at;
        struct stat st {};
        SearchEntry e{};
        copy_text(path, std::string_view(dir.host.data(), dir.len));
        if (!append_text(path, "/") || !append_text(path, host_name)) continue;
        if (sys::fstatat(fd, host_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone since the directory was read
            ok = false;
            break;
        }
        if (make_entry(path.data(), c.dos.data(), st, mask, &e, fd, host_name) &&
            !search_add(s, e)) {
            ok = false;
        }
    }
    int err = errno;
    sys::closedir(d);
    errno = err;
    search_sort_from(s, first);
    return ok;
}

// ---- 2. find first ----------------------------------------------------------

}  // namespace

int host_find_one(const char* pattern, unsigned mask, FindRecord* record) {
    Resolved r;
    if (resolve_path(pattern, &r) != 0) return -1;
    SearchEntry e{};
    std::array<char, kHostNameSize> dos{};
    std::size_t len = 0;
    if (!r.found || r.whole_dir || !name_to_dos(final_name(r), dos.data(), dos.size(), &len) ||
        !make_entry(r.host.data(), std::string_view(dos.data(), len), r.st, mask, &e)) {
        return dos_fail(kDosFileNotFound, strerror(ENOENT));
    }
    fill_record(e, record);
    return 0;
}

namespace {
// "." or ".." as the last component: the entry of that name below a drive root.
int find_dots(std::string_view dir_part, std::string_view dots, unsigned mask, FindRecord* record) {
    Resolved dir;
    if (resolve_directory(dir_part, &dir) != 0) return -1;
    SearchEntry e{};
    if (dir.depth == 0 || !(mask & kAttrDirectory) ||
        !make_entry(dir.host.data(), dots, dir.st, mask, &e)) {
        return dos_fail(kDosFileNotFound, strerror(ENOENT));
    }
    fill_record(e, record);
    return 0;
}
}  // namespace

int host_find_listed(const FindPattern& p, unsigned mask, FindRecord* record) {
    if (p.dots) return find_dots(p.dir_part, p.last, mask, record);
    Resolved dir;
    if (resolve_directory(p.dir_part, &dir) != 0) return -1;
    int slot = -1;
    Search* s = search_take(&slot);
    // A listing cut short would pass files over in silence: it fails as a whole.
    if (!list_directory(s, dir, p.fcb, mask)) {
        int err = errno;
        search_release(s);
        if (err == 0) err = ENOMEM;
        return dos_fail(
            err == ENOENT || err == ENOTDIR ? kDosPathNotFound : dos_code_from_errno(err),
            strerror(err));
    }
    return search_finish(s, slot, record, strerror(ENOENT));
}

int dos_outside_view(const char* path) {
    std::string_view text(path);
    std::size_t cut = file_name_part(path);
    std::string_view name = text.substr(cut);
    if (name.empty() || has_wildcard(name) || dos_is_view_path(path) != 0) return 0;
    Resolved dir;
    PathText directory{};
    if (!copy_text(directory, text.substr(0, cut))) return 0;
    if (cut == 0 && !copy_text(directory, ".")) return 0;
    if (resolve_directory(directory.data(), &dir) != 0) return 0;
    // The typed bytes as they stand: the very name the view cannot show.
    std::array<char, kHostNameSize> host{};
    std::size_t len = 0;
    if (!text_to_host(name, host.data(), host.size(), &len)) copy_text(host, name);
    HostPath full{};
    copy_text(full, std::string_view(dir.host.data(), dir.len));
    if (!append_text(full, "/") || !append_text(full, host.data())) return 0;
    struct stat st {};
    return sys::lstat(full.data(), &st) == 0 ? 1 : 0;
}

int dos_exists(const char* path) {
    int searched = exists_by_search(path);
    if (searched >= 0) return searched;
    std::string_view text(path);
    int listed = cache_series_exists(text);
    if (listed >= 0) return listed;
    Resolved r;
    if (resolve_path(path, &r) != 0) return 0;
    // A name the host reaches outside the listing is not free.
    if (resolved_reaches_unlisted(&r)) return 1;
    std::array<char, kHostNameSize> dos{};
    std::size_t len = 0;
    // A special entry is not listed, but it holds its name all the same.
    bool held = r.found && !r.whole_dir && name_to_dos(final_name(r), dos.data(), dos.size(), &len);
    return held ? 1 : 0;
}

int dos_is_unlisted(const char* path) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return r.unlisted ? 1 : 0;
    if (!resolved_reaches_unlisted(&r)) return 0;
    // A file another process made a moment ago is reached before the listing has read
    // of it: read again, the listing decides.
    if (resolve_path(path, &r) != 0) return r.unlisted ? 1 : 0;
    return r.found || !resolved_reaches_unlisted(&r) ? 0 : 1;
}

}  // namespace tavi
