// Host errors as DOS sees them: the DOS code for each errno and the error state a
// failed host call leaves.
#include <errno.h>
#include <string.h>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

int dos_code_from_errno(int err) {
    switch (err) {
        case ENOENT:
            return kDosFileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return kDosPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
        case ENOTEMPTY:
        case EISDIR:
        case ETXTBSY:
        case EBUSY:
            return kDosAccessDenied;
        case EXDEV:
            return kDosNotSameDevice;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kDosDiskFull;
        default:
            return kDosGeneralFailure;
    }
}

void set_host_error(int err, bool parent_exists) {
    int code = dos_code_from_errno(err);
    if (err == ENOENT && !parent_exists) code = kDosPathNotFound;
    set_dos_error(code, strerror(err));
}

void set_host_reason(int err, const char* reason) {
    set_dos_error(dos_code_from_errno(err), reason);
}

}  // namespace tavi
