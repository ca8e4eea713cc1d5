/*
 * Matches the USB nodes present against the hardware IDs of one INF section and makes each
 * matching device accessible. The INF is read before the USB nodes are listed, so an empty section
 * ends the run early. When an update reports kErrorInWow64, the run stops and the 64-bit program's
 * exit code becomes the result.
 */
#include "driverinstall/Installer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "driverinstall/DriverInstallExitCode.h"
#include "driverinstall/HardwareIds.h"
#include "driverinstall/InfReader.h"
#include "driverinstall/UsbAccess.h"
#include "platform/Paths.h"
#include "platform/Spawn.h"

namespace {

// True when a 32-bit build runs on a 64-bit kernel (or a test says so).
bool RunsEmulated(const InstallerConfig& config) {
    if (!config.mayHandOver) return false;
    const char* forced = getenv("NY_TEST_EMULATED32");
    if (forced != nullptr && strcmp(forced, "1") == 0) return true;
    if (sizeof(void*) != 4) return false;
    utsname name{};
    return uname(&name) == 0 && strcmp(name.machine, "x86_64") == 0;
}

std::string OwnFolder() {
    std::string path = platform::ProgramPath();
    // An empty program path gives an empty folder here, which RunX64Installer reports as an error.
    return path.substr(0, path.rfind('/'));
}

std::wstring Widen(const std::string& text) {
    std::wstring out;
    for (unsigned char c : text) out.push_back(static_cast<wchar_t>(c));
    return out;
}

}  // namespace

int UpdateDriverForDevice(const platform::UsbNode& node, const std::vector<platform::UsbNode>& nodes,
                          const InstallerConfig& config) {
    // Checked before the device is touched, so a hand-over leaves the whole job to the other
    // build.
    if (RunsEmulated(config)) return kErrorInWow64;
    const platform::UsbNode* device =
        node.isInterface ? platform::FindUsbDevice(nodes, node.deviceName) : &node;
    if (device == nullptr) return ENODEV;
    return MakeUsbDeviceUsable(*device, UsbAccessPaths::FromEnvironment());
}

int RunX64Installer() {
    std::string folder = OwnFolder();
    if (folder.empty()) return errno != 0 ? errno : ENOENT;
    platform::SpawnRequest request;
    request.argv = {folder + "/NyDriverInstallX64"};
    platform::SpawnResult child = platform::Spawn(request);
    if (!child.Ok()) return child.error;
    int code = child.process.Wait(-1);
    // An exit status lies in 0 to 255; whatever else Wait returns is no exit code and becomes 43.
    if (code < 0 || code > 255) return DRIVER_INSTALL_X64_WAIT_FAILED;
    return code;
}

int InstallDriverForPresentDevices(const InstallerConfig& config) {
    std::vector<std::wstring> infIds;
    if (ReadInfHardwareIds(config.section, infIds) == 0) return DRIVER_INSTALL_NO_HARDWARE_IDS;

    std::vector<platform::UsbNode> nodes;
    if (int err = platform::ListUsbNodes(platform::DefaultUsbSysfsRoot(), nodes)) return err;

    int result = DRIVER_INSTALL_NO_MATCHING_DEVICE;
    for (const platform::UsbNode& node : nodes) {
        for (const std::string& id : HardwareIdsOf(node, nodes)) {
            std::wstring wide = Widen(id);
            bool listed = false;
            for (const std::wstring& infId : infIds) {
                if (EqualsIgnoreAsciiCase(infId, wide)) {
                    listed = true;
                    break;
                }
            }
            if (!listed) continue;
            // Each match starts from success again, so the last attempt decides: EACCES for one
            // device followed by a success for another returns 0.
            result = DRIVER_INSTALL_OK;
            int err = UpdateDriverForDevice(node, nodes, config);
            // The other build lists the devices and reads its own section itself, so the remaining
            // nodes need no visit here.
            if (err == kErrorInWow64) return RunX64Installer();
            if (err != 0) result = err;
        }
    }
    return result;
}
