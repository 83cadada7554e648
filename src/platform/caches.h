// The caches of the platform layer, of either host and of the shared part, each listed
// once with the reasons that drop it, and the one way to drop them. A cache keeps what
// the host held when last asked, so that the next question costs no host call; every
// one of them is named here, so that a change that could make one stale is seen to
// drop it. ARCHITECTURE.md ("Caches, and how they are dropped") gives the same table
// with what each holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos.h"

namespace tavi {

// Why caches are dropped: kChangedHere, the program changed an entry of a directory
// (*dir, when the caller knows which); kStale, a listing was proven stale (a journal
// replayed there); kDrivesMapped, the drive map or the character set changed;
// kUserWaited, the run waited for a key, long enough for anyone to change anything.
enum class Drop : std::uint8_t { kChangedHere, kStale, kDrivesMapped, kUserWaited };

// A set of reasons, one bit per Drop.
using DropSet = std::uint8_t;
constexpr DropSet drop_bit(Drop why) {
    return static_cast<DropSet>(1U << static_cast<unsigned>(why));
}
constexpr DropSet kNoDrop = 0;

// Every cache of the layer. Those of one host only are listed for both: the other
// host keeps nothing under the name.
enum class Cache : std::uint8_t {
    // the shared part
    kMadeDirectory,  // the directory make_directory handled last
    // POSIX
    kWatchedListings,     // directories' names, what lookups learnt of their entries
    kHeldDirectories,     // directories' descriptors, held for the run
    kAttributeStores,     // which store keeps the word on each filesystem
    kCaseFolding,         // whether a directory's filesystem folds case or has aliases
    kKernelCopyRefusals,  // pairs of filesystems whose kernel copy failed with EXDEV
    kCloneRefusals,       // filesystems that refused a clone
    kInMemory,            // filesystems kept in memory alone, which write nothing back
    kExistenceSeries,     // one read of the change queue for a series of names
    kProofOfListings,     // the change queue read once for the lookups of a step
    kHandleState,         // a handle's device, identity, size (and stat, if only read)
    kDateWords,           // the DOS words of the last time converted
    // Win32
    kHeldListings,  // directories read whole, watched by change notifications
    kFinalPaths,    // where held directories lead (the last: rows_follow_the_caches)
};

// One row of the table: the cache, the file that keeps it, and what drops it through
// caches_drop (kNoDrop: it ends its own life where it is kept, as the comment there
// says).
struct CacheRow {
    Cache cache;
    std::string_view kept_in;
    DropSet dropped_by;
};

constexpr DropSet kChangedHereBit = drop_bit(Drop::kChangedHere);
constexpr DropSet kStaleBit = drop_bit(Drop::kStale);
constexpr DropSet kDrivesMappedBit = drop_bit(Drop::kDrivesMapped);
constexpr DropSet kUserWaitedBit = drop_bit(Drop::kUserWaited);
constexpr DropSet kEveryDrop = kChangedHereBit | kStaleBit | kDrivesMappedBit | kUserWaitedBit;

constexpr std::array<CacheRow, 14> kCaches{{
    {Cache::kMadeDirectory, "caches.cc", kStaleBit | kDrivesMappedBit | kUserWaitedBit},
    {Cache::kWatchedListings, "posix/cache.cc", kChangedHereBit | kStaleBit | kDrivesMappedBit},
    {Cache::kHeldDirectories, "posix/held_dirs.cc", kDrivesMappedBit},
    {Cache::kAttributeStores, "posix/attributes.cc", kDrivesMappedBit},
    {Cache::kCaseFolding, "posix/resolve.cc", kDrivesMappedBit},
    {Cache::kKernelCopyRefusals, "posix/files.cc", kDrivesMappedBit},
    {Cache::kCloneRefusals, "posix/files.cc", kDrivesMappedBit},
    {Cache::kInMemory, "posix/files.cc", kDrivesMappedBit},
    {Cache::kExistenceSeries, "posix/series.cc", kNoDrop},
    {Cache::kProofOfListings, "posix/cache.cc", kNoDrop},
    {Cache::kHandleState, "posix/files.cc", kNoDrop},
    {Cache::kDateWords, "posix/attributes.cc", kNoDrop},
    {Cache::kHeldListings, "win32/held.cc", kEveryDrop},
    {Cache::kFinalPaths, "win32/paths.cc", kEveryDrop},
}};

// Each cache has its row, in the order of Cache, so that none is left out.
constexpr bool rows_follow_the_caches() {
    for (std::size_t i = 0; i < kCaches.size(); ++i) {
        if (static_cast<std::size_t>(kCaches[i].cache) != i) return false;
    }
    return kCaches.back().cache == Cache::kFinalPaths;
}
static_assert(rows_follow_the_caches(), "a cache without its row in kCaches");

// Drops every cache whose row holds why (dir: the directory changed, for kChangedHere;
// nullptr when not known, which drops as if every directory had changed).
void caches_drop(Drop why, const FileId* dir = nullptr);

}  // namespace tavi
