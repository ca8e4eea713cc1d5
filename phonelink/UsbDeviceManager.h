#pragma once

#include <memory>
#include <string>

class UsbNotifyWindow;

// Device changes seen by the watcher's thread.
class IUsbListener {
public:
    virtual void OnUsbArrival() = 0;
    virtual void OnUsbRemoval() = 0;

protected:
    ~IUsbListener() = default;
};

// Changes of the number of the maker's USB devices; called on the watcher's thread.
class IUsbDeviceListener {
public:
    virtual void OnUsbAddPhone(int count) = 0;
    virtual void OnUsbRemovePhone(int count) = 0;

protected:
    ~IUsbDeviceListener() = default;
};

// Counts the maker's devices in the USB tree on every device change and
// reports changes of the count to its listener.
class UsbDeviceManager : public IUsbListener {
public:
    // sysfsRoot "" means NY_TEST_USB_SYSFS or /sys/bus/usb/devices. Without
    // the uevent source only posted messages cause scans.
    explicit UsbDeviceManager(const std::string& sysfsRoot = "", bool ueventSource = true);
    // Stops the watcher's thread after a listener call in progress.
    virtual ~UsbDeviceManager();
    UsbDeviceManager(const UsbDeviceManager&) = delete;
    UsbDeviceManager& operator=(const UsbDeviceManager&) = delete;

    // Set by the owner before Start.
    void SetListener(IUsbDeviceListener* listener) { listener_ = listener; }

    // Starts the watcher once; the first scan reports devices already present.
    void Start();
    // Does nothing: the thread ends with the manager.
    void Stop() {}

    void OnUsbArrival() override;
    void OnUsbRemoval() override;

    // The watcher's message queue (for tests and the owner).
    UsbNotifyWindow* Window() const { return window_.get(); }

    // The number of the maker's device and interface nodes in the tree.
    int ScanDevices();

private:
    IUsbDeviceListener* listener_ = nullptr;
    std::unique_ptr<UsbNotifyWindow> window_;
    int lastCount_ = 0;
    int scanCount_ = 0;
    bool started_ = false;
    std::string sysfsRoot_;
};
