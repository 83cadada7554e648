// The directories held for the run: a directory a walk reached, kept open under the
// DOS text that led to it, so that the next path through it starts there: no walk from
// the root, no lstat of every parent, and every name is looked for in the very
// directory first reached (a directory renamed meanwhile by another process is
// followed, as its descriptor follows it). A new drive map starts afresh.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

namespace {

constexpr int kHeldDirs = 8;
std::array<HeldDir, kHeldDirs> g_held{};
std::uint64_t g_held_clock = 0;

}  // namespace

void release_held(HeldDir* h) {
    h->fd.reset();
    h->used = false;
}

void held_directories_forget() {
    for (HeldDir& h : g_held)
        release_held(&h);
}

HeldDir* held_for(std::string_view dos_dir) {
    for (HeldDir& h : g_held) {
        if (!h.used) continue;
        if (h.serial != dos_map_serial()) {
            release_held(&h);
            continue;
        }
        if (std::string_view(h.dos.data(), h.dos_len) == dos_dir) {
            h.age = ++g_held_clock;
            return &h;
        }
    }
    return nullptr;
}

HeldDir* held_for_name(std::string_view dos_path, PathComponent* last, std::string_view* name) {
    if (!final_name_in_view(dos_path, last, name)) return nullptr;
    return held_for(dos_path.substr(0, last->at));
}

void hold_directory(std::string_view dos_dir, const Resolved& r, std::size_t dir_len,
                    const struct stat& dir_st) {
    if (dos_dir.size() >= kPathSize || held_for(dos_dir) != nullptr) return;
    HeldDir* slot = g_held.data();
    for (HeldDir& h : g_held) {
        if (!h.used) {
            slot = &h;
            break;
        }
        if (h.age < slot->age) slot = &h;
    }
    HostPath dir{};
    memcpy(dir.data(), r.host.data(), dir_len);
    dir[dir_len] = '\0';
    Fd fd(sys::open(dir_len == 0 ? "/" : dir.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd.valid()) return;
    struct stat st {};
    if (sys::fstat(fd.get(), &st) != 0 || !same_id(id_of(st), id_of(dir_st))) return;
    release_held(slot);
    slot->used = true;
    slot->serial = dos_map_serial();
    memcpy(slot->dos.data(), dos_dir.data(), dos_dir.size());
    slot->dos_len = dos_dir.size();
    slot->fd = std::move(fd);
    slot->drive = r.drive;
    slot->host = dir;
    slot->len = dir_len;
    slot->depth = r.depth;
    slot->st = st;
    slot->age = ++g_held_clock;
}

bool held_directory_device(std::string_view dos_path, dev_t* dev) {
    PathComponent c;
    std::string_view name;
    if (!final_name_in_view(dos_path, &c, &name)) return false;
    const HeldDir* h = held_for(dos_path.substr(0, c.at));
    if (h == nullptr) return false;
    *dev = h->st.st_dev;
    return true;
}

}  // namespace tavi
