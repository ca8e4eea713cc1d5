#pragma once

namespace platform {

// Windows error codes that callers compare against or add offsets to.
enum WindowsErrorCode : int {
    kErrorFileNotFound = 2,
    kErrorAccessDenied = 5,
    kErrorNotEnoughMemory = 14,
    kErrorSharingViolation = 32,
    kErrorFileExists = 80,
    kErrorDiskFull = 112,
    kErrorFilenameTooLong = 206,
};

// What a wait (on a process or an event) gives when its time ran out; no exit
// code (0..255) can be this value.
constexpr int kWaitTimedOut = 258;

// Maps an errno value to the Windows code callers rely on; other values pass through.
int ErrnoToWindowsCode(int err);

// Maps a Windows code back to an errno value; other values pass through.
int WindowsCodeToErrno(int code);

// The current errno as a Windows code.
int LastSystemError();

// Restores errno when it leaves scope, so clean-up calls keep the failing call's code.
class ErrnoSaver {
public:
    ErrnoSaver();
    ~ErrnoSaver();
    ErrnoSaver(const ErrnoSaver&) = delete;
    ErrnoSaver& operator=(const ErrnoSaver&) = delete;

private:
    int saved_;
};

}  // namespace platform
