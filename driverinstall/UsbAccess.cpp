/*
 * Gives the user read and write access to a USB device node by way of a udev rule.
 * MakeUsbDeviceUsable drives the steps: it tests the node, has AddUaccessRule put a line into the
 * rules file, has TriggerUdev apply it, and tests the node again. The rule has to be on disk
 * before udev reloads, and the reload has to come before the trigger, or the device event would be
 * handled with the old rules.
 */
#include "driverinstall/UsbAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/FdIo.h"
#include "platform/Spawn.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

namespace {

constexpr int kUdevadmLimitMs = 30000;

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = getenv(name);
    // A variable that is set but empty counts as unset.
    return (value != nullptr && *value != '\0') ? value : fallback;
}

using platform::AsciiLower;

// A rules file far beyond any written by hand or by us is refused.
constexpr size_t kMaxRulesFile = 16u << 20;

// Reads a whole file; ENOENT leaves `out` empty and succeeds.
int ReadExisting(const std::string& path, std::string& out) {
    if (platform::ReadWholeFile(path, &out, kMaxRulesFile)) return 0;
    // Saved at once, since later calls may change errno.
    int err = errno;
    out.clear();
    return err == ENOENT ? 0 : err;
}

bool HasLine(const std::string& text, const std::string& line) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        size_t end = lf == std::string::npos ? text.size() : lf;
        // The whole line has to match; a longer line that merely begins with the rule does not
        // count.
        if (text.compare(pos, end - pos, line) == 0 && end - pos == line.size()) return true;
        if (lf == std::string::npos) break;
        pos = lf + 1;
    }
    return false;
}

// Runs one udevadm command with a time limit. Its exit code; -1 when it
// cannot start, kWaitTimedOut when it was killed for running too long.
int RunUdevadm(const std::vector<std::string>& argv) {
    platform::SpawnRequest request;
    request.argv = argv;
    request.stdinMode = platform::StreamMode::Null;
    request.stdoutMode = platform::StreamMode::Null;
    request.stderrMode = platform::StreamMode::Null;
    platform::SpawnResult child = platform::Spawn(request);
    if (!child.Ok()) return -1;
    const int code = child.process.Wait(kUdevadmLimitMs);
    if (code == platform::kWaitTimedOut) {
        child.process.Terminate();
        // Collects the killed process so that it does not stay behind as a zombie; the caller
        // still gets the timeout code.
        child.process.Wait(-1);
    }
    return code;
}

}  // namespace

UsbAccessPaths UsbAccessPaths::FromEnvironment() {
    UsbAccessPaths paths;
    paths.devRoot = EnvOr("NY_TEST_DEV_ROOT", paths.devRoot);
    paths.rulesDir = EnvOr("NY_TEST_UDEV_RULES", paths.rulesDir);
    paths.udevadm = EnvOr("NY_TEST_UDEVADM", paths.udevadm);
    return paths;
}

std::string UsbDeviceNodePath(const std::string& devRoot, const platform::UsbNode& device) {
    // The path has three digits for each number, so larger ones are refused. Bus 1, device 12
    // gives /dev/bus/usb/001/012.
    if (device.busnum < 0 || device.devnum < 0 || device.busnum > 999 || device.devnum > 999) {
        return "";
    }
    char tail[32];
    snprintf(tail, sizeof tail, "/bus/usb/%03d/%03d", device.busnum, device.devnum);
    return devRoot + tail;
}

std::string UaccessRuleLine(const std::string& vendor, const std::string& product) {
    // sysfs shows these IDs in lower case and udev compares them case-sensitively, so upper-case
    // digits would never match.
    return "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"" + AsciiLower(vendor) + "\", ATTR{idProduct}==\"" +
           AsciiLower(product) + "\", MODE=\"0660\", TAG+=\"uaccess\"";
}

int AddUaccessRule(const std::string& rulesDir, const std::string& vendor, const std::string& product) {
    // Besides rejecting wrong IDs, this keeps quotes and line ends out of the rule text.
    if (!platform::ParseFixedHex(vendor, 4) || !platform::ParseFixedHex(product, 4)) return EINVAL;
    std::string path = rulesDir + "/" + kUaccessRulesFile;
    std::string text;
    if (int err = ReadExisting(path, text)) return err;
    std::string line = UaccessRuleLine(vendor, product);
    if (HasLine(text, line)) return 0;
    // Without this the new rule would be joined to an unfinished last line and spoil both.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line + "\n";

    // The temporary file lies in the same folder because rename cannot cross file systems; readers
    // see either the old rules or the complete new ones.
    std::string temp = path + ".XXXXXX";
    platform::UniqueFd file(mkostemp(temp.data(), O_CLOEXEC));
    if (!file) return errno;
    int err = 0;
    // mkostemp creates the file with mode 0600, hence the fchmod. The fsync puts the contents on
    // disk before the rename makes them visible.
    if (fchmod(file.get(), 0644) != 0 || !platform::WriteFully(file.get(), text.data(), text.size()) ||
        fsync(file.get()) != 0) {
        err = errno;
    }
    // An earlier error is kept; a failing close counts only when all went well before it.
    if (!file.Close() && err == 0) err = errno;
    if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) unlink(temp.c_str());
    return err;
}

bool TriggerUdev(const std::string& udevadm, const std::string& vendor, const std::string& product) {
    bool ok = RunUdevadm({udevadm, "control", "--reload-rules"}) != -1;
    // The old result is tested after the call, so the trigger runs even when the reload failed.
    ok = RunUdevadm({udevadm, "trigger", "--subsystem-match=usb",
                     "--attr-match=idVendor=" + AsciiLower(vendor),
                     "--attr-match=idProduct=" + AsciiLower(product)}) == 0 &&
         ok;
    ok = RunUdevadm({udevadm, "settle", "--timeout=10"}) != -1 && ok;
    return ok;
}

int MakeUsbDeviceUsable(const platform::UsbNode& device, const UsbAccessPaths& paths) {
    std::string node = UsbDeviceNodePath(paths.devRoot, device);
    if (node.empty()) return ENODEV;
    // A node that is already accessible ends here, with neither the rules file nor udev touched.
    if (access(node.c_str(), R_OK | W_OK) == 0) return 0;
    if (int err = AddUaccessRule(paths.rulesDir, device.idVendorText, device.idProductText)) {
        return err;
    }
    // The result is not needed, because the access test below decides, even when one of the
    // udevadm runs failed.
    TriggerUdev(paths.udevadm, device.idVendorText, device.idProductText);
    return access(node.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}
