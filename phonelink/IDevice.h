#pragma once

class IShellOutputReceiver;

// The state of a phone as the adb server lists it.
enum DeviceState {
    DEVICE_STATE_DISCONNECTED = 0,  // left the server's list
    DEVICE_STATE_BOOTLOADER = 1,
    DEVICE_STATE_OFFLINE = 2,  // "offline" and every unknown state text
    DEVICE_STATE_ONLINE = 3,   // "device"
    DEVICE_STATE_RECOVERY = 4,
};

// Result of IDevice::root.
enum RootResult {
    ROOT_RESULT_RESTARTED = 1,
    ROOT_RESULT_ALREADY_ROOT = 0,
    ROOT_RESULT_FAILED = -1,
    ROOT_RESULT_PRODUCTION_BUILD = -2,
};

// One phone seen by the adb server. No virtual destructor: whoever destroys
// a Device destroys it as a Device.
class IDevice {
public:
    virtual const char* getSerialNumber() = 0;
    virtual int getState() = 0;
    virtual void setState(int state) = 0;
    virtual int reserved3(int) = 0;
    virtual int reserved4(int) = 0;
    virtual bool isEmulator() = 0;
    // Runs a shell command; the idle time-out restarts with every chunk and a
    // command that stays silent longer ends as a success.
    virtual bool executeShellCommand(const char* command, IShellOutputReceiver* receiver,
                                     int idleMilliseconds) = 0;
    virtual bool pushFile(const char* localPath, const char* remotePath, const char* mode) = 0;
    virtual bool pullFile(const char* remotePath, const char* localPath) = 0;
    virtual bool installPackage(const char* localApkPath, bool reinstall) = 0;
    virtual bool uninstallPackage(const char* packageName) = 0;
    virtual bool backup(const char* name) = 0;
    virtual bool restore(const char* localFile) = 0;
    virtual bool reboot(const char* target) = 0;
    // Returns a RootResult.
    virtual int root() = 0;
    virtual bool remount() = 0;
    virtual bool createForward(int localPort, int phonePort) = 0;
    // As pushFile, from a seekable descriptor open for reading, sent from its
    // start; the local path only names the file in log lines.
    virtual bool PushOpenFile(int fd, const char* localPath, const char* remotePath,
                              const char* mode) = 0;

protected:
    ~IDevice() = default;
};

// A device is given and the server lists it as online.
inline bool IsOnline(IDevice* device) {
    return device != nullptr && device->getState() == DEVICE_STATE_ONLINE;
}
