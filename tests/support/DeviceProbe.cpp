/*
 * Listens to the device monitor for a test, logging each callback and keeping the devices it
 * named, so that the test can wait for one to come online. The constructor registers the listener
 * before it starts the monitor, so early callbacks are not missed. Record fills the list that Find
 * searches, both under mutex_.
 */
#include "tests/support/DeviceProbe.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "phonelink/IDevice.h"
#include "tests/support/AdbPeer.h"

namespace testsupport {

DeviceProbe::DeviceProbe() {
    DeviceMonitor* monitor = DeviceMonitor::getInstance(AdbServerCopy().c_str());
    monitor->addDeviceChangeListener(this);
    if (!monitor->start()) {
        ADD_FAILURE() << "the device monitor did not start on " << AdbServerCopy();
        // Undone here because monitor_ stays null, and Stop does nothing then.
        monitor->removeDeviceChangeListener(this);
        monitor->stop();
        return;
    }
    monitor_ = monitor;
}

DeviceProbe::~DeviceProbe() {
    Stop();
}

bool DeviceProbe::Stop() {
    if (monitor_ == nullptr) return true;
    monitor_->removeDeviceChangeListener(this);
    if (!monitor_->stop()) {
        ADD_FAILURE() << "the device monitor did not stop";
        // monitor_ is kept, so the destructor's call to Stop tries again.
        return false;
    }
    monitor_ = nullptr;
    return true;
}

void DeviceProbe::Record(const char* kind, IDevice* device) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One entry per pointer, however many callbacks name it; a disconnected device stays in
        // the list.
        if (std::find(devices_.begin(), devices_.end(), device) == devices_.end())
            devices_.push_back(device);
    }
    calls_.Add(std::string(kind) + " " + device->getSerialNumber() + " " +
               std::to_string(device->getState()));
}

IDevice* DeviceProbe::Find(const std::string& serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (IDevice* device : devices_) {
        if (serial == device->getSerialNumber()) return device;
    }
    return nullptr;
}

IDevice* DeviceProbe::WaitOnline(const std::string& serial, std::chrono::milliseconds limit) {
    IDevice* found = nullptr;
    WaitUntil(
        [&] {
            found = Find(serial);
            return found != nullptr && found->getState() == DEVICE_STATE_ONLINE;
        },
        limit);
    // The state is read again after the wait, as the device may have gone offline since the last
    // poll.
    return found != nullptr && found->getState() == DEVICE_STATE_ONLINE ? found : nullptr;
}

}  // namespace testsupport
