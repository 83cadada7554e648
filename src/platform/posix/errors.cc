// Host errors as DOS sees them: the shared name of each errno and the error state a
// failed host call leaves.
#include <errno.h>
#include <string.h>

#include "common/common.h"
#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {

HostError host_error_of(int err) {
    switch (err) {
        case ENOENT:
            return HostError::kMissing;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return HostError::kNoPath;
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
        case ENOTEMPTY:
        case EISDIR:
        case ETXTBSY:
        case EBUSY:
            return HostError::kDenied;
        case EXDEV:
            return HostError::kCrossDevice;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return HostError::kFull;
        default:
            return HostError::kOther;
    }
}

void set_host_error(int err, bool parent_exists) {
    HostError error = host_error_of(err);
    if (err == ENOENT && !parent_exists) error = HostError::kNoPath;
    set_host_failure(error, strerror(err));
}

void set_host_reason(int err, const char* reason) {
    set_host_failure(host_error_of(err), reason);
}

}  // namespace tavi
