// The host's listing primitives on POSIX: a directory read into raw entries (each
// wanted name's lstat and attribute word), and the entry one DOS path names; which of
// them find first shows is decided in the shared part (listing.cc). Also the questions
// whether a name is taken or outside the view.
//
//   1. raw entries
//   2. listing a directory
//   3. existence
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

// ---- 1. raw entries ---------------------------------------------------------

// The raw entry of the entry with lstat st at host path; its attribute word read by
// host_name relative to dir_fd when one is given (dir_st its stat, whose watched
// listing keeps the word for the lookups that follow). The name is left to the caller.
void fill_raw(const char* host, const struct stat& st, RawEntry* e, int dir_fd = -1,
              const char* host_name = nullptr, const struct stat* dir_st = nullptr) {
    e->kind = is_special(st)        ? EntryKind::kOther
              : S_ISDIR(st.st_mode) ? EntryKind::kDirectory
                                    : EntryKind::kFile;
    if (e->kind == EntryKind::kOther) return;
    e->attribute = dir_fd >= 0 ? host_attributes_at(dir_fd, *dir_st, host_name, host, st)
                               : host_attributes(host, st);
    dos_words_from_time(st.st_mtim.tv_sec, &e->date, &e->time);
    e->size = static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
}

// ---- 2. listing a directory -------------------------------------------------

// The wanted names read from a directory: their raw entries (host_index where the
// host name lies in g_host_names).
RawEntry* g_raw = nullptr;
std::size_t g_raw_cap = 0;
char* g_host_names = nullptr;
std::size_t g_host_names_cap = 0;

// The wanted names of one reading of a directory.
struct Names {
    const ListChoice* choice = nullptr;
    std::size_t count = 0;
    std::size_t bytes = 0;
};

// Keeps the name if the choice wants it; false when memory runs out.
bool take_name(const char* host, std::string_view name, void* context) {
    auto* n = static_cast<Names*>(context);
    RawEntry e{};
    if (!n->choice->wanted(name, n->choice->context) || !copy_text(e.name, name)) return true;
    std::size_t host_size = strlen(host) + 1;
    if (!reserve_items(&g_raw, &g_raw_cap, n->count + 1, 64) ||
        !reserve_items(&g_host_names, &g_host_names_cap, n->bytes + host_size, 4096)) {
        errno = ENOMEM;
        return false;
    }
    memcpy(g_host_names + n->bytes, host, host_size);
    e.host_index = n->bytes;
    n->bytes += host_size;
    g_raw[n->count++] = e;
    return true;
}

// Reads the names of the directory that the choice wants, without a listing cache
// (none could be had); false when the directory cannot be read whole or memory runs
// out.
bool read_names(const char* dir, Names* n) {
    DirStream d(sys::opendir(dir));
    if (!d.valid()) return false;
    for (;;) {
        errno = 0;
        struct dirent* de = sys::readdir(d.get());
        if (de == nullptr) return errno == 0;  // an error is no end of the directory
        std::string_view host_name(de->d_name);
        journal_note_name(de->d_name);
        std::array<char, kHostNameSize> dos{};
        std::size_t len = 0;
        if (is_dot_entry(host_name) || !name_to_dos(host_name, dos.data(), dos.size(), &len)) {
            continue;
        }
        if (!take_name(de->d_name, std::string_view(dos.data(), len), n)) return false;
    }
}

// The names of the directory, from its watched listing where one can be had: the
// directory is then read once for the listing and every lookup in it after.
bool gather_names(const Resolved& dir, Names* n) {
    if (cache_each_name(dir.host.data(), dir.st, take_name, n)) return true;
    n->count = 0;
    n->bytes = 0;
    if (!read_names(dir.host.data(), n)) return false;
    // A journal left by an earlier run is replayed first, and the directory read anew.
    if (!journal_replay_noted(dir.host.data())) return true;
    n->count = 0;
    n->bytes = 0;
    return read_names(dir.host.data(), n);
}

// The directory host_open_directory found, and the DOS text that named it.
Resolved g_dir;
PathText g_dir_part{};
bool g_dir_part_kept = false;  // the whole text fitted

// The directory the entries are examined in: held for the run under the text that
// names it, so that the moves that follow look their names up there, or opened for
// this listing alone.
FdView examined_in(const Resolved& dir, Fd* own) {
    std::string_view dir_part(g_dir_part.data());
    if (g_dir_part_kept) hold_directory(dir_part, dir, dir.len, dir.st);
    const HeldDir* h = g_dir_part_kept ? held_for(dir_part) : nullptr;
    if (h != nullptr && same_id(id_of(h->st), id_of(dir.st))) {
        return FdView{h->fd.get()};
    }
    own->reset(sys::open(dir.host.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    return FdView{own->get()};
}

// Reads the wanted names of dir and takes the lstat and word of each one chosen, the
// chosen first in g_raw; false (errno set) when the directory cannot be read whole or
// an entry cannot be examined. What is learnt of each entry stays with the directory's
// watched listing for the lookups that follow.
bool read_directory(const Resolved& dir, const ListChoice& choice, std::size_t* chosen) {
    Names n;
    n.choice = &choice;
    if (!gather_names(dir, &n)) return false;
    std::size_t count = n.count;
    *chosen = choice.choose(g_raw, count, choice.context);
    Fd own;
    const int fd = examined_in(dir, &own).fd;
    if (fd < 0) return false;
    HostPath path{};
    for (std::size_t i = 0; i < *chosen; ++i) {
        const char* host_name = g_host_names + g_raw[i].host_index;
        copy_text(path, std::string_view(dir.host.data(), dir.len));
        struct stat st {};
        if (!append_text(path, "/") || !append_text(path, host_name)) {
            g_raw[i].kind = EntryKind::kOther;  // no host path: it cannot be moved
            continue;
        }
        if (sys::fstatat(fd, host_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return false;
            g_raw[i].kind = EntryKind::kOther;  // gone since the directory was read
            continue;
        }
        cache_note_stat(dir.st, host_name, st);
        fill_raw(path.data(), st, &g_raw[i], fd, host_name, &dir.st);
    }
    return true;
}

}  // namespace

int host_open_directory(std::string_view dir_part, bool* below_root) {
    g_dir_part_kept = false;
    if (resolve_directory(dir_part, &g_dir) != 0) return -1;
    g_dir_part_kept = copy_text(g_dir_part, dir_part);
    *below_root = g_dir.depth > 0;
    return 0;
}

void host_directory_entry(RawEntry* self) {
    fill_raw(g_dir.host.data(), g_dir.st, self);
}

int host_list_directory(const ListChoice& choice, RawListing* out) {
    *out = RawListing{};
    std::size_t count = 0;
    if (!read_directory(g_dir, choice, &count)) {
        int err = errno;
        if (err == 0) err = ENOMEM;
        return host_fail(err == ENOENT || err == ENOTDIR ? HostError::kNoPath : host_error_of(err),
                         strerror(err));
    }
    out->entries = g_raw;
    out->count = count;
    return 0;
}

int host_look_up_entry(const char* path, RawEntry* entry) {
    Resolved r;
    if (resolve_path(path, &r) != 0) return -1;
    std::array<char, kHostNameSize> dos{};
    std::size_t len = 0;
    if (!r.found || r.whole_dir || !name_to_dos(final_name(r), dos.data(), dos.size(), &len) ||
        !copy_text(entry->name, std::string_view(dos.data(), len))) {
        return 0;
    }
    fill_raw(r.host.data(), r.st, entry);
    return 1;
}

// ---- 3. existence -----------------------------------------------------------

NameHolder host_name_holder(const char* path) {
    int listed = cache_series_exists(path);
    if (listed >= 0) return listed == 1 ? NameHolder::kEntry : NameHolder::kNothing;
    Resolved r;
    if (resolve_path(path, &r) != 0) return NameHolder::kUnknown;
    if (resolved_reaches_unlisted(&r)) return NameHolder::kUnlisted;
    std::array<char, kHostNameSize> dos{};
    std::size_t len = 0;
    bool held = r.found && !r.whole_dir && name_to_dos(final_name(r), dos.data(), dos.size(), &len);
    return held ? NameHolder::kEntry : NameHolder::kNothing;
}

}  // namespace tavi
