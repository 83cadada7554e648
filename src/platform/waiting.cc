// Temporary copies committed with others, in passes, so that their syncs overlap: each
// whole copy is set aside with its writeback started while the next ones are made;
// then the caller syncs the data of every one, puts each in place, and has each one's
// directory synced, once for every copy put in place there before. A copy still goes
// in place only once its data are on stable storage, and counts as durable only once
// its directory is.
#include "common/common.h"
#include "platform/primitives.h"
#include "platform/shared.h"

namespace tavi {

namespace {

constexpr std::size_t kMostWaiting = 32;
constexpr std::size_t kDirectorySize = 2 * kPathSize;
using DirectoryText = std::array<char, kDirectorySize>;

struct Waiting {
    int handle = -1;
    bool placed = false;
    std::uint64_t placed_at = 0;
    DirectoryText directory{};  // where it was put in place, as the caller spelt it
};
std::array<Waiting, kMostWaiting> g_waiting{};

// A directory's last sync: what it covers (every placement before at) and how it went.
struct DirectorySync {
    DirectoryText directory{};
    std::uint64_t at = 0;
    int code = 0;
    std::array<char, 256> reason{};
};
std::array<DirectorySync, kMostWaiting> g_synced{};
std::uint64_t g_clock = 0;

Waiting* free_place() {
    for (Waiting& w : g_waiting) {
        if (w.handle < 0) return &w;
    }
    return nullptr;
}

Waiting* find(int handle, bool placed) {
    for (Waiting& w : g_waiting) {
        if (w.handle >= 0 && w.handle == handle && w.placed == placed) return &w;
    }
    return nullptr;
}

// The directory part of a DOS path, "" when it does not fit (then it is never taken for
// another's).
DirectoryText directory_of(const char* path) {
    DirectoryText text{};
    std::size_t cut = 0;
    for (std::size_t i = 0; path[i] != '\0'; i += char_width(path, i)) {
        if (is_separator(path[i]) || path[i] == ':') cut = i + 1;
    }
    if (!copy_text(text, std::string_view(path, cut))) text[0] = '\0';
    return text;
}

// The sync that covers w: the last one of its directory made after w was placed, or a
// new one (in the place of the oldest record).
int sync_directory_of(const Waiting& w) {
    DirectorySync* last = nullptr;
    for (DirectorySync& d : g_synced) {
        if (d.at != 0 && w.directory[0] != '\0' &&
            equal_ignoring_case(d.directory.data(), w.directory.data())) {
            last = &d;
        }
    }
    if (last != nullptr && last->at > w.placed_at) {
        return last->code == 0 ? 0 : dos_fail(last->code, last->reason.data());
    }
    if (last == nullptr) {
        last = g_synced.data();
        for (DirectorySync& d : g_synced) {
            if (d.at < last->at) last = &d;
        }
    }
    const int synced = host_sync_directory(w.handle);
    last->directory = w.directory;
    last->at = ++g_clock;
    last->code = synced == 0 ? 0 : dos_error();
    copy_text(last->reason, synced == 0 ? "" : dos_reason());
    return synced;
}

}  // namespace

bool resume_waiting(int handle) {
    Waiting* w = find(handle, false);
    if (w == nullptr || host_resume_temporary(handle) != 0) return false;
    temporary_set_live(handle);
    *w = Waiting{};
    return true;
}

int dos_stage_temporary(int handle) {
    if (!temporary_is_live(handle)) return dos_fail(kDosAccessDenied, kNotTemporary);
    Waiting* free = free_place();
    if (free == nullptr) return dos_fail(kDosGeneralFailure, "Every place to wait is taken");
    if (host_stage_temporary(handle) != 0) return -1;
    host_start_writeback(handle);
    temporary_set_live(-1);
    free->handle = handle;
    return 0;
}

int dos_place_temporary(int handle, const char* path, const FileId* replacing) {
    Waiting* w = find(handle, false);
    if (w == nullptr) return dos_fail(kDosAccessDenied, "Not a waiting copy");
    if (host_resume_temporary(handle) != 0) return -1;
    const Placement placed = host_place_temporary(handle, path, replacing);
    if (placed == Placement::kNotPlaced) {
        // The copy under way again, for dos_discard_temporary.
        temporary_set_live(handle);
        *w = Waiting{};
        return -1;
    }
    // Set aside again, in place, until its directory is synced.
    const int left_code = dos_error();
    std::array<char, 512> left{};
    copy_text(left, dos_reason());
    host_stage_temporary(handle);
    w->placed = true;
    w->placed_at = ++g_clock;
    w->directory = directory_of(path);
    if (placed == Placement::kPlaced) return 0;
    set_dos_error(left_code, left.data());
    return 1;
}

int dos_finish_placed(int handle) {
    Waiting* w = find(handle, true);
    if (w == nullptr) return dos_fail(kDosAccessDenied, "Not a placed copy");
    host_resume_temporary(handle);
    const int synced = sync_directory_of(*w);
    const int code = dos_error();
    std::array<char, 512> reason{};
    copy_text(reason, dos_reason());
    host_close_placed(handle);
    *w = Waiting{};
    if (synced == 0) return 0;
    set_dos_error(code, reason.data());
    return -1;
}

}  // namespace tavi
