#pragma once

#include <mutex>
#include <string>
#include <vector>

class IDevice;
class MonitorThread;

// Told of the phones the adb server lists. Called on the monitor thread
// while the monitor's lock is held.
class IDeviceChangeListener {
public:
    // A serial appeared that was never seen before.
    virtual void deviceConnected(IDevice* device) = 0;
    // A known serial reports another state, also when it comes back.
    virtual void deviceChanged(IDevice* device) = 0;
    // A known serial left the list; its state is already 0.
    virtual void deviceDisconnected(IDevice* device) = 0;

protected:
    ~IDeviceChangeListener() = default;
};

class IDeviceMonitor {
public:
    virtual void addDeviceChangeListener(IDeviceChangeListener* listener) = 0;
    virtual void removeDeviceChangeListener(IDeviceChangeListener* listener) = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;

protected:
    ~IDeviceMonitor() = default;
};

// One line of a device list block.
struct DeviceListEntry {
    std::string serial;
    std::string state;
    bool operator==(const DeviceListEntry&) const = default;
};

// Splits a device list block into lines at "\n" and fields at "\t" (runs of
// separators count as one); only lines of exactly two fields are kept.
std::vector<DeviceListEntry> ParseDeviceList(const std::string& text);

// Follows the adb server's list of phones and tells the listeners of every
// change. There is one per process.
class DeviceMonitor : public IDeviceMonitor {
public:
    // Creates the monitor on the first call with the server program's path;
    // later calls return the same monitor and ignore the path.
    static DeviceMonitor* getInstance(const char* adbServerPath);

    virtual ~DeviceMonitor();

    // Listeners may be registered more than once; each entry is called.
    void addDeviceChangeListener(IDeviceChangeListener* listener) override;
    void removeDeviceChangeListener(IDeviceChangeListener* listener) override;
    // Starts the adb server and the monitor thread. False when the server
    // cannot be started.
    bool start() override;
    // Stops the thread (bounded wait) and the adb server, then deletes the
    // monitor. Devices handed to listeners stay valid for the whole process.
    // False, with the monitor kept, when the thread did not stop in time.
    bool stop() override;

    const std::string& ServerPath() const { return path_; }

private:
    friend class MonitorThread;
    explicit DeviceMonitor(const char* adbServerPath);

    std::recursive_mutex lock_;
    MonitorThread* thread_ = nullptr;
    std::vector<IDeviceChangeListener*> listeners_;
    std::string path_;
    bool started_ = false;
};

// Kills the first process of our user whose executable is the monitor's
// adb server program. Returns whether one was killed.
bool terminateAdbServerProcess();
