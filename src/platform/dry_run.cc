// A run that promised to change nothing: the layer then does no work of its own on
// disk either (it leaves an interrupted append's journal for a later run to undo), and
// the host refuses every change asked of it.
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {
bool g_change_nothing = false;
}  // namespace

void dos_change_nothing() {
    g_change_nothing = true;
    host_forbid_changes();
}

bool layer_may_change() {
    return !g_change_nothing;
}

}  // namespace tavi
