// The temporary copy as every host commits it: one at a time; its data on stable
// storage before it takes the destination's name; in place under the file rules; its
// directory on stable storage before the copy counts as durable, which alone lets the
// caller delete the source. A host makes, places, syncs and removes the entry.
#include "common/common.h"
#include "platform/shared.h"

namespace tavi {

namespace {
// The handle of the temporary copy under way, or -1.
int g_live = -1;

bool is_live(int handle) {
    return handle >= 0 && handle == g_live;
}
}  // namespace

bool temporary_is_live(int handle) {
    return is_live(handle);
}

void temporary_set_live(int handle) {
    g_live = handle;
}

int dos_create_temporary(const char* path) {
    // A second copy would leave the first one's handle to a caller who still writes
    // through it: refused, and the first stays as it is.
    if (g_live >= 0) return dos_fail(kDosGeneralFailure, "A temporary copy is already open");
    const int handle = host_create_temporary(path);
    if (handle >= 0) g_live = handle;
    return handle;
}

int dos_sync_data(int handle) {
    return host_sync_data(handle);
}

Commit dos_commit_temporary(int handle, const char* path, const FileId* replacing) {
    if (!is_live(handle)) {
        dos_fail(kDosAccessDenied, kNotTemporary);
        return Commit::kNotInPlace;
    }
    if (host_sync_data(handle) != 0) return Commit::kNotInPlace;
    const Placement placed = host_place_temporary(handle, path, replacing);
    if (placed == Placement::kNotPlaced) return Commit::kNotInPlace;
    g_live = -1;
    // What stays under the temporary name is the failure to tell, whatever the sync.
    const int left_code = dos_error();
    std::array<char, 512> left{};
    copy_text(left, dos_reason());
    const bool synced = host_sync_directory(handle) == 0;
    host_close_placed(handle);
    if (placed == Placement::kPlacedLeaving) {
        set_dos_error(left_code, left.data());
        return Commit::kInPlace;
    }
    return synced ? Commit::kDurable : Commit::kInPlace;
}

int dos_discard_temporary(int handle) {
    if (!is_live(handle) && !resume_waiting(handle))
        return dos_fail(kDosAccessDenied, kNotTemporary);
    g_live = -1;
    return host_discard_temporary(handle);
}

}  // namespace tavi
