// The one place the caches of the layer are dropped, by the table of caches.h: each
// row names a cache and the reasons that drop it; the host drops its own, this file
// the shared part's.
#include "platform/caches.h"

#include <cstring>

#include "common/common.h"
#include "platform/primitives.h"

namespace tavi {

namespace {

// The directory make_directory handled last; empty when none stands.
PathText g_noted_directory{};

void drop_shared(Cache cache) {
    if (cache == Cache::kMadeDirectory) g_noted_directory[0] = '\0';
}

bool shared(Cache cache) {
    return cache == Cache::kMadeDirectory;
}

}  // namespace

void caches_drop(Drop why, const FileId* dir) {
    for (const CacheRow& row : kCaches) {
        if ((row.dropped_by & drop_bit(why)) == 0) continue;
        if (shared(row.cache)) {
            drop_shared(row.cache);
        } else {
            host_cache_drop(row.cache, why, dir);
        }
    }
}

bool dos_directory_noted(const char* path) {
    return g_noted_directory[0] != '\0' && std::strcmp(path, g_noted_directory.data()) == 0;
}

void dos_note_directory(const char* path) {
    if (!copy_text(g_noted_directory, std::string_view(path))) g_noted_directory[0] = '\0';
}

}  // namespace tavi
