// The Win32 host's part of caches_drop (platform/caches.cc): each cache it keeps,
// dropped as the table of caches.h says.
#include "platform/primitives.h"
#include "platform/win32/win32.h"

namespace tavi {

void host_cache_drop(Cache cache, Drop why, const FileId* dir) {
    (void)why;
    (void)dir;  // every held listing goes: a change may reach a directory held under
                // another path (a drive that overlaps another)
    switch (cache) {
        case Cache::kHeldListings:
            held_listings_forget();
            return;
        case Cache::kFinalPaths:
            forget_final_paths();
            return;
        case Cache::kMadeDirectory:    // the shared part's
        case Cache::kWatchedListings:  // POSIX only
        case Cache::kHeldDirectories:
        case Cache::kAttributeStores:
        case Cache::kCaseFolding:
        case Cache::kKernelCopyRefusals:
        case Cache::kCloneRefusals:
        case Cache::kInMemory:
        case Cache::kExistenceSeries:
        case Cache::kProofOfListings:
        case Cache::kHandleState:
        case Cache::kDateWords:
            return;
    }
}

}  // namespace tavi
