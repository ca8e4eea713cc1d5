/*
 * Turns bare USB change events into counts of the maker's nodes. The events carry no device
 * details, so each handler scans the whole tree again, compares the result with the count from the
 * previous event and tells the listener the difference. The listener has to be set before Start,
 * because events arrive on the watcher's thread.
 */
#include "phonelink/UsbDeviceManager.h"

#include <vector>

#include "Foundation/Settings.h"
#include "phonelink/UsbNotifyWindow.h"
#include "platform/AsciiText.h"
#include "platform/UsbSysfs.h"

namespace {

constexpr const char* kMakerWord = "orvane";

// The name a node shows: product, else manufacturer, for a device; the
// interface text for an interface.
std::string NodeName(const platform::UsbNode& node) {
    if (node.isInterface) return node.interface.value_or("Unknown Device");
    if (node.product) return *node.product;
    return node.manufacturer.value_or("Unknown Device");
}

bool IsMakersVendor(const platform::UsbNode& node, const std::string& vendorSetting) {
    std::string wanted = platform::AsciiLower(vendorSetting);
    // The setting may be written with or without the prefix and in either case: "0x12AB" becomes
    // "12ab". An empty setting matches no device.
    if (wanted.rfind("0x", 0) == 0) wanted.erase(0, 2);
    return !wanted.empty() && platform::AsciiLower(node.idVendorText) == wanted;
}

}  // namespace

UsbDeviceManager::UsbDeviceManager(const std::string& sysfsRoot, bool ueventSource)
    : window_(new UsbNotifyWindow(this, ueventSource)),
      sysfsRoot_(sysfsRoot.empty() ? platform::DefaultUsbSysfsRoot() : sysfsRoot) {}

UsbDeviceManager::~UsbDeviceManager() = default;

void UsbDeviceManager::Start() {
    if (started_) return;
    started_ = true;
    window_->Start();
}

int UsbDeviceManager::ScanDevices() {
    std::vector<platform::UsbNode> nodes;
    if (platform::ListUsbNodes(sysfsRoot_, nodes) != 0) return 0;
    std::string vendor = GetSettings().adbVendorId;
    int count = 0;
    for (const platform::UsbNode& node : nodes) {
        // A negative class leaves the node out of the count before its name is looked at.
        bool hasClass = node.isInterface ? node.interfaceClass >= 0 : node.deviceClass >= 0;
        if (!hasClass) continue;
        // Interfaces count by name only, devices by name or vendor id, so one phone can add more
        // than 1.
        if (platform::AsciiLower(NodeName(node)).find(kMakerWord) != std::string::npos ||
            (!node.isInterface && IsMakersVendor(node, vendor))) {
            ++count;
        }
    }
    return count;
}

void UsbDeviceManager::OnUsbArrival() {
    scanCount_ = ScanDevices();
    // Going from 1 to 3 reports 2; an equal count reports nothing.
    if (scanCount_ > lastCount_ && listener_ != nullptr) {
        listener_->OnUsbAddPhone(scanCount_ - lastCount_);
    }
    lastCount_ = scanCount_;
}

void UsbDeviceManager::OnUsbRemoval() {
    scanCount_ = ScanDevices();
    if (scanCount_ < lastCount_ && listener_ != nullptr) {
        listener_->OnUsbRemovePhone(lastCount_ - scanCount_);
    }
    lastCount_ = scanCount_;
}
