/*
 * Translates between errno values and Windows codes with two switches that have to be kept in
 * step, and guards errno across clean-up.
 */
#include "platform/SystemError.h"

#include <cerrno>

namespace platform {

// Not reversible for each value: EPERM becomes 5 and comes back as EACCES, EDQUOT becomes 112 and
// comes back as ENOSPC.
int ErrnoToWindowsCode(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    case ENOMEM:
        return kErrorNotEnoughMemory;
    case ENOENT:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
        return kErrorAccessDenied;
    case EEXIST:
        return kErrorFileExists;
    case EBUSY:
        return kErrorSharingViolation;
    case ENAMETOOLONG:
        return kErrorFilenameTooLong;
    default:
        return err;
    }
}

int WindowsCodeToErrno(int code) {
    switch (code) {
    case kErrorDiskFull:
        return ENOSPC;
    case kErrorNotEnoughMemory:
        return ENOMEM;
    case kErrorFileNotFound:
        return ENOENT;
    case kErrorAccessDenied:
        return EACCES;
    case kErrorFileExists:
        return EEXIST;
    case kErrorSharingViolation:
        return EBUSY;
    case kErrorFilenameTooLong:
        return ENAMETOOLONG;
    default:
        return code;
    }
}

int LastSystemError() {
    return ErrnoToWindowsCode(errno);
}

// Captures errno at construction, so create it after the failing call and before the clean-up.
ErrnoSaver::ErrnoSaver() : saved_(errno) {}

ErrnoSaver::~ErrnoSaver() {
    errno = saved_;
}

}  // namespace platform
