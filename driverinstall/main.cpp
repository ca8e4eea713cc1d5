#include "driverinstall/Installer.h"

// NyDriverInstall reads the 32-bit section and may hand over to the 64-bit
// build; NyDriverInstallX64 reads its own section and never hands over.
int main() {
    InstallerConfig config;
#ifdef NY_DRIVER_INSTALL_X64
    config.section = L"[Google.NTamd64]";
    config.mayHandOver = false;
#else
    config.section = L"[Google.NTx86]";
    config.mayHandOver = true;
#endif
    return InstallDriverForPresentDevices(config);
}
