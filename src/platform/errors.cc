// The error state of the last failed service: a DOS code and the host's reason text.
#include "common/common.h"
#include "platform/dos.h"
#include "platform/shared.h"

namespace tavi {

namespace {
int g_error = 0;
std::array<char, 512> g_reason{};
}  // namespace

void set_dos_error(int code, const char* reason) {
    g_error = code;
    copy_text(g_reason, reason);
}

int dos_fail(int code, const char* reason) {
    set_dos_error(code, reason);
    return -1;
}

int dos_error() {
    return g_error;
}

const char* dos_reason() {
    return g_reason.data();
}

}  // namespace tavi
