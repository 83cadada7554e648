// tavi.exe commits each temporary copy on its own: none is set aside to wait for a
// commit with others, so a move by copy pays its flush and its rename before the next
// file begins.
#include "platform/primitives.h"
#include "platform/shared.h"

namespace tavi {

namespace {
constexpr const char* kNoneWaits = "Copies are committed one at a time here";
}  // namespace

int host_stage_temporary(int) {
    return host_fail(HostError::kOther, kNoneWaits);
}

void host_start_writeback(int) {}

int host_resume_temporary(int) {
    return host_fail(HostError::kOther, kNoneWaits);
}

}  // namespace tavi
