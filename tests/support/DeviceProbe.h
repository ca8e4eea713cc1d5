#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "phonelink/DeviceMonitor.h"
#include "tests/support/Wait.h"

class IDevice;

namespace testsupport {

// The device monitor run on the test's adb server copy, with a listener that
// records every call ("connected <serial> <state>", "changed ...",
// "disconnected ..."). The Devices it hands out follow the real server.
// Stops the monitor at the end.
class DeviceProbe : public IDeviceChangeListener {
public:
    // Starts the monitor (and with it the server); a test failure when it
    // does not start.
    DeviceProbe();
    ~DeviceProbe();
    DeviceProbe(const DeviceProbe&) = delete;
    DeviceProbe& operator=(const DeviceProbe&) = delete;

    bool Started() const { return monitor_ != nullptr; }
    // The Device of `serial` once the server lists it as online; nullptr
    // when that did not happen within `limit`.
    IDevice* WaitOnline(const std::string& serial,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Stops the monitor now (the destructor does it otherwise); false when
    // its thread did not end in time.
    bool Stop();

    const CallLog& Calls() const { return calls_; }

    void deviceConnected(IDevice* device) override { Record("connected", device); }
    void deviceChanged(IDevice* device) override { Record("changed", device); }
    void deviceDisconnected(IDevice* device) override { Record("disconnected", device); }

private:
    void Record(const char* kind, IDevice* device);
    IDevice* Find(const std::string& serial);

    DeviceMonitor* monitor_ = nullptr;
    CallLog calls_;
    std::mutex mutex_;
    std::vector<IDevice*> devices_;
};

}  // namespace testsupport
