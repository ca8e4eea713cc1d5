#pragma once

// Exit codes of the driver installer. Any other value is the errno of the
// failing step or the 64-bit build's own exit code.
enum DriverInstallExitCode {
    DRIVER_INSTALL_OK = 0,              // the last driver update attempted succeeded
    DRIVER_INSTALL_UPDATE_FAILED = 40,  // the last driver update failed without an error code
    DRIVER_INSTALL_NO_MATCHING_DEVICE = 41,
    DRIVER_INSTALL_NO_HARDWARE_IDS = 42,  // no INF, no section, or no ID in it
    DRIVER_INSTALL_X64_WAIT_FAILED = 43,
};
