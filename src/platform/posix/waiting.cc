// Temporary copies set aside to wait for a commit with others: each keeps its
// descriptors and what the layer knows of it, and the signal handler's record, so that
// a run ended by a signal removes it as it removes the copy under way.
#include <errno.h>
#include <fcntl.h>

#include <optional>
#include <utility>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"
#include "platform/primitives.h"

namespace tavi {

namespace {

// Empty places hold nothing, so the table takes no room in the program file. It is
// never destroyed: the run commits or removes every waiting copy before it ends, and
// a destructor at the exit would read every place, a page fault for each of the pages
// it spans in every run, a question or a rename alone too.
union WaitingTable {
    std::array<std::optional<Temporary>, kWaitingMost> places;
    constexpr WaitingTable() : places{} {}
    ~WaitingTable() {}
};
WaitingTable g_table;
std::array<std::optional<Temporary>, kWaitingMost>& g_waiting = g_table.places;

void record_for_signals(std::size_t i, const Temporary& t) {
    WaitingRecord& r = g_incomplete.waiting[i];
    r.live = 0;
    r.dir_fd = t.dir_fd.get();
    r.name = t.name;
    r.dev = t.dev;
    r.ino = t.ino;
    r.live = 1;
}

}  // namespace

int host_stage_temporary(int handle) {
    if (!g_incomplete.temp_live || handle < 0 || handle != g_temp.fd.get()) {
        return host_fail(HostError::kDenied, "Not a temporary copy");
    }
    for (std::size_t i = 0; i < g_waiting.size(); ++i) {
        if (g_waiting[i].has_value()) continue;
        record_for_signals(i, g_temp);
        g_incomplete.temp_live = 0;
        g_waiting[i] = std::move(g_temp);
        g_temp = Temporary{};
        return 0;
    }
    return host_fail(HostError::kOther, "Every place to wait is taken");
}

void host_start_writeback(int handle) {
    // Only a start: a failure here shows again in the data sync that must follow. A
    // filesystem in memory alone has nothing to write back.
    if (host_writes_back(handle)) (void)sys::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int host_resume_temporary(int handle) {
    if (g_incomplete.temp_live) return host_fail(HostError::kOther, "A copy is under way");
    for (std::size_t i = 0; i < g_waiting.size(); ++i) {
        if (!g_waiting[i].has_value() || g_waiting[i]->fd.get() != handle) continue;
        g_temp = std::move(*g_waiting[i]);
        // The copy under way, as the signal handler knows it, before it stops waiting.
        g_incomplete.temp_dir_fd = g_temp.dir_fd.get();
        g_incomplete.temp_name = g_temp.name;
        g_incomplete.temp_dev = g_temp.dev;
        g_incomplete.temp_ino = g_temp.ino;
        g_incomplete.temp_live = 1;
        g_incomplete.waiting[i].live = 0;
        g_waiting[i].reset();
        return 0;
    }
    return host_fail(HostError::kDenied, "Not a waiting copy");
}

}  // namespace tavi
