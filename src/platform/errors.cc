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

int dos_code_of(HostError error) {
    // In the order of HostError.
    constexpr int kCodes[] = {kDosFileNotFound, kDosPathNotFound,  kDosAccessDenied,
                              kDosInvalidDrive, kDosNotSameDevice, kDosSharingViolation,
                              kDosDiskFull,     kDosGeneralFailure};
    static_assert(sizeof kCodes / sizeof kCodes[0] == static_cast<int>(HostError::kOther) + 1,
                  "a DOS code for every host error");
    return kCodes[static_cast<int>(error)];
}

void set_host_failure(HostError error, const char* reason) {
    set_dos_error(dos_code_of(error), reason);
}

int host_fail(HostError error, const char* reason) {
    set_host_failure(error, reason);
    return -1;
}

int dos_error() {
    return g_error;
}

const char* dos_reason() {
    return g_reason.data();
}

}  // namespace tavi
