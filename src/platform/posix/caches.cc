// Every cache of the POSIX host is dropped here, and only here, for one of three
// reasons: the program changed an entry of a directory; a listing was proven stale;
// the drive map or the character set changed. What each cache holds and where it
// lives is listed in ARCHITECTURE.md ("Caches, and how they are dropped"); what
// another process changes reaches the watched listings, and what they carry, through
// the watch's events instead.
#include <sys/stat.h>

#include "platform/posix/host.h"

namespace tavi {

void caches_drop(Drop why, const struct stat* dir_st) {
    switch (why) {
        case Drop::kChangedHere:
            // A watched listing learns of the change from its events; only one kept by
            // the directory's time must be read again.
            if (dir_st != nullptr) cache_forget(*dir_st);
            return;
        case Drop::kStale:
            cache_clear();
            return;
        case Drop::kDrivesMapped:
            cache_clear();              // names cached in another character set
            attribute_stores_forget();  // a directory may now be reached on another filesystem
            held_directories_forget();
            fold_knowledge_forget();
            return;
    }
}

}  // namespace tavi
