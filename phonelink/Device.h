#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "phonelink/IDevice.h"

class SyncChannel;

// The phone behind one adb serial. Shell commands open their own
// connections; file transfers share one sync connection, kept open between
// transfers and guarded by a per-device lock for a whole transfer.
class Device final : public IDevice {
public:
    // The state is 1 for "bootloader", else parseDeviceState of the text; an
    // online device opens its sync channel at once (one attempt).
    Device(const char* serial, const char* stateText);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // "offline" 2, "device" 3, "recovery" 4; any other text logs an ERROR
    // and gives 2.
    static int parseDeviceState(const char* text);

    const char* getSerialNumber() override;
    int getState() override;
    // Stores the state; for 3 opens a sync channel when none exists and no
    // transfer holds the channel.
    void setState(int state) override;
    int reserved3(int) override;
    int reserved4(int) override;
    bool isEmulator() override;
    bool executeShellCommand(const char* command, IShellOutputReceiver* receiver,
                             int idleMilliseconds) override;
    bool pushFile(const char* localPath, const char* remotePath, const char* mode) override;
    bool pullFile(const char* remotePath, const char* localPath) override;
    bool installPackage(const char* localApkPath, bool reinstall) override;
    bool uninstallPackage(const char* packageName) override;
    bool backup(const char* name) override;
    bool restore(const char* localFile) override;
    bool reboot(const char* target) override;
    int root() override;
    bool remount() override;
    bool createForward(int localPort, int phonePort) override;
    bool PushOpenFile(int fd, const char* localPath, const char* remotePath, const char* mode) override;

    // Open a "sync:" connection to this device with one connection attempt,
    // or with retry. Null when the server or the device refuses.
    SyncChannel* openSyncChannel();
    SyncChannel* openSyncChannelWithRetry();
    // True when an unbroken channel is open afterwards; a broken one is
    // replaced. False unless the device is online. Call with syncMutex_ held.
    bool reopenSyncChannel();

private:
    template <typename Transfer>
    bool RunTransfer(Transfer transfer);
    SyncChannel* OpenSync(bool withRetry);

    const std::string serial_;
    SyncChannel* syncChannel_ = nullptr;  // guarded by syncMutex_
    std::atomic<int> state_;
    std::mutex syncMutex_;
};
