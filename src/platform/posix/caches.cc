// The POSIX host's part of caches_drop (platform/caches.cc): each cache it keeps,
// dropped as the table of caches.h says. What another process changes reaches the
// watched listings, and what they carry, through the watch's events instead.
#include <sys/stat.h>

#include "platform/posix/host.h"
#include "platform/primitives.h"

namespace tavi {

void caches_drop(Drop why, const struct stat* dir_st) {
    if (dir_st == nullptr) {
        caches_drop(why);
        return;
    }
    const FileId dir = id_of(*dir_st);
    caches_drop(why, &dir);
}

void host_cache_drop(Cache cache, Drop why, const FileId* dir) {
    switch (cache) {
        case Cache::kWatchedListings:
            // A watched listing learns of a change here from its events; only one kept
            // by the directory's time must be read again. Names read in another
            // character set, or proven stale, go whole.
            if (why == Drop::kChangedHere) {
                cache_forget(dir);
            } else {
                cache_clear();
            }
            return;
        case Cache::kHeldDirectories:
            held_directories_forget();
            return;
        case Cache::kAttributeStores:  // a directory may now be reached on another filesystem
            attribute_stores_forget();
            return;
        case Cache::kCaseFolding:
            fold_knowledge_forget();
            return;
        case Cache::kKernelCopyRefusals:  // a device number may now name another filesystem
            kernel_copy_refusals_forget();
            return;
        case Cache::kCloneRefusals:
            clone_refusals_forget();
            return;
        case Cache::kInMemory:
            in_memory_forget();
            return;
        case Cache::kMadeDirectory:  // the shared part's
        case Cache::kExistenceSeries:
        case Cache::kProofOfListings:
        case Cache::kHandleState:
        case Cache::kDateWords:
        case Cache::kHeldListings:  // Win32 only
        case Cache::kFinalPaths:
            return;
    }
}

}  // namespace tavi
