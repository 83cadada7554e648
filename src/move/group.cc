// Copies committed as a group: the syncs of many small copies overlap instead of
// each waiting alone. A copy waits whole under its temporary name, its source whole
// and claimed; the commit then goes in passes (every copy's data, every rename into
// place, each directory once, every source), so that a source still goes only once
// its copy's data and its name are on stable storage.
//
// A run killed or cut off by a power failure while copies wait leaves each source
// whole under its name; a waiting copy is a temporary entry, and one already put in
// place stands beside its source.
#include <array>
#include <cstddef>

#include "move/move.h"

namespace tavi {

namespace {

// At most this many copies, and this many bytes, wait at once: what stays open (two
// handles and a directory for each) and unsynced stays small.
constexpr std::size_t kMostWaiting = 32;
constexpr long long kMostBytes = 32LL << 20;
// A larger copy gains nothing from waiting: its own data are most of its sync.
constexpr long long kMostFileBytes = 4LL << 20;

enum class State { kWaiting, kFailed, kPlaced, kKept, kDone };

struct Waiting {
    PathText source{};
    PathText destination{};
    PathKey source_key{};
    PathKey destination_key{};
    int in = -1;
    int out = -1;
    FileId copied{};
    bool replaces = false;
    FileId replaced{};
    MoveOutcome* outcome = nullptr;
    State state = State::kWaiting;
};

std::array<Waiting, kMostWaiting> g_waiting{};
std::size_t g_count = 0;
long long g_bytes = 0;
bool g_open = false;
bool g_committing = false;
// The file now moved, as group_file set it.
MoveOutcome* g_outcome = nullptr;
bool g_may_wait = false;
void (*g_then)() = nullptr;

// 0 when key names the path of other, 1 when it lies under it, 2 when other lies
// under it, -1 when neither.
int relation(const PathKey& key, const PathKey& other) {
    const std::string_view a(key.data());
    const std::string_view b(other.data());
    if (a == b) return 0;
    if (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '\\') return 1;
    if (b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '\\') return 2;
    return -1;
}

// True when a waiting copy's source or destination stands in the relation wanted to
// path (or path has no one spelling to compare).
bool touches(const char* path, bool listing) {
    if (g_count == 0) return false;
    PathKey key{};
    if (!path_key(path, &key)) return true;
    for (std::size_t i = 0; i < g_count; ++i) {
        for (const PathKey* k : {&g_waiting[i].source_key, &g_waiting[i].destination_key}) {
            const int r = relation(key, *k);
            if (listing ? r == 2 : (r == 0 || r == 1)) return true;
        }
    }
    return false;
}

// Pass 1: every copy's data on stable storage.
void sync_data(Waiting& w) {
    if (dos_sync_data(w.out) == 0) return;
    report_transfer_failure("copy", w.source.data(), w.destination.data());
    discard_copy(w.out, w.destination.data());
    w.state = State::kFailed;
}

// Pass 2: each copy in place, over nothing but the file the rules consented to.
void place(Waiting& w) {
    if (w.state != State::kWaiting) return;
    const int placed =
        dos_place_temporary(w.out, w.destination.data(), w.replaces ? &w.replaced : nullptr);
    if (placed < 0) {
        report_transfer_failure("copy", w.source.data(), w.destination.data());
        discard_copy(w.out, w.destination.data());
        w.state = State::kFailed;
        return;
    }
    w.state = State::kPlaced;
    if (placed == 0) return;
    // In place, but the file it replaced could not go: the source stays as well.
    report_transfer_failure("finish the copy of", w.source.data(), w.destination.data());
    w.state = State::kKept;
}

// Pass 3: each directory once; a copy whose name is not known to be on the disk keeps
// its source.
void finish(Waiting& w) {
    if (w.state != State::kPlaced && w.state != State::kKept) return;
    if (dos_finish_placed(w.out) == 0 || w.state == State::kKept) return;
    report_transfer_failure("finish the copy of", w.source.data(), w.destination.data());
    w.state = State::kKept;
}

// Pass 4: the source, only now and only while it is still the file copied.
void delete_source(Waiting& w) {
    if (w.state == State::kPlaced) {
        w.state = delete_copied_source(w.source.data(), w.destination.data(), w.copied)
                      ? State::kDone
                      : State::kKept;
    }
    dos_close(w.in);
    if (w.state != State::kDone && w.outcome != nullptr) *w.outcome = MoveOutcome::kFailed;
}

}  // namespace

void group_open() {
    g_open = true;
}

void group_file(MoveOutcome* outcome, bool may_wait) {
    g_outcome = outcome;
    g_may_wait = may_wait && outcome != nullptr;
}

void group_make_room(long long bytes) {
    const bool alone = !g_may_wait || bytes > kMostFileBytes;
    if (alone || g_count == kMostWaiting || g_bytes + bytes > kMostBytes) group_commit();
}

bool group_wait(const char* source, const char* destination, int in, int out, const FileId& copied,
                const FileId* replacing, long long bytes) {
    if (!g_open || !g_may_wait || g_committing || bytes > kMostFileBytes ||
        g_count == kMostWaiting) {
        return false;
    }
    Waiting w;
    if (!copy_text(w.source, source) || !copy_text(w.destination, destination) ||
        !path_key(source, &w.source_key) || !path_key(destination, &w.destination_key) ||
        dos_stage_temporary(out) != 0) {
        return false;
    }
    w.in = in;
    w.out = out;
    w.copied = copied;
    w.replaces = replacing != nullptr;
    if (replacing != nullptr) w.replaced = *replacing;
    w.outcome = g_outcome;
    g_waiting[g_count++] = w;
    g_bytes += bytes;
    return true;
}

void group_commit() {
    if (g_count == 0 || g_committing) return;
    g_committing = true;
    for (std::size_t i = 0; i < g_count; ++i)
        sync_data(g_waiting[i]);
    for (std::size_t i = 0; i < g_count; ++i)
        place(g_waiting[i]);
    for (std::size_t i = 0; i < g_count; ++i)
        finish(g_waiting[i]);
    for (std::size_t i = 0; i < g_count; ++i)
        delete_source(g_waiting[i]);
    g_count = 0;
    g_bytes = 0;
    g_committing = false;
    if (g_then != nullptr) g_then();
}

void group_touch(const char* path) {
    if (touches(path, false)) group_commit();
}

void group_touch_listing(const char* directory) {
    if (touches(directory, true)) group_commit();
}

int group_waiting() {
    return static_cast<int>(g_count);
}

void group_when_committed(void (*then)()) {
    g_then = then;
}

}  // namespace tavi
