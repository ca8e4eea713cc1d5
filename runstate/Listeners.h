#pragma once

#include "phonelink/IDevice.h"

// The workflow reports through these interfaces, so the controller, the task
// thread and the flashing code never know the screens. Operations are in
// slot order. Implementations on screens only store values and post to the
// UI thread; most calls arrive while the controller's lock is held, so they
// must not call anything that takes it. Nothing deletes through them.

// Argument of IFlashListener::OnPrompt.
enum FlashPromptCode {
    PROMPT_EMERGENCY_FIX = 1,  // flashing went wrong: bring the phone into fastboot mode
    PROMPT_WAIT_DEVICE = 2,    // the phone is not online over adb: reconnect it
};

class IFlashListener {
public:
    virtual void OnTaskBegin() = 0;
    virtual void OnFlashBegin() = 0;
    // Bytes of images flashed so far (estimated inside a long partition) and
    // the total of all images to flash.
    virtual void OnFlashProgress(int done, int total) = 0;
    virtual void OnFlashEnd(bool ok) = 0;
    // Called right before the task thread waits on the continue event; the
    // answer is a SetContinueEvent. `code` is a FlashPromptCode.
    virtual void OnPrompt(int code) = 0;
    virtual void OnTaskEnd(bool ok) = 0;

protected:
    ~IFlashListener() = default;
};

class IDeviceListener {
public:
    virtual void OnInstallDriverBegin() = 0;
    virtual void OnInstallDriverEnd(bool ok) = 0;
    virtual void OnDeviceConnecting() = 0;
    // The texts are the phone's "ro.product.device", "ro.build.version.release"
    // and "ro.build.version.incremental"; copy them to keep them.
    virtual void OnDeviceConnected(IDevice* device, const char* productDevice,
                                   const char* androidVersion, const char* vexaVersion) = 0;
    virtual void OnDeviceDisconnected(IDevice* device) = 0;

protected:
    ~IDeviceListener() = default;
};

class IBackupProgress {
public:
    virtual void OnBackupBegin() = 0;
    // The engine's code before it fails: 2 = not enough space on the phone.
    virtual void SetErrorCode(int code) = 0;
    virtual void OnBackupEnd(bool ok) = 0;
    virtual void OnBackupProgress(double fraction) = 0;  // 0.0 to 1.0

protected:
    ~IBackupProgress() = default;
};

class IRestoreProgress {
public:
    virtual void OnRestoreBegin() = 0;
    // The engine's code before it fails: 1 = the folder is not a complete backup.
    virtual void SetErrorCode(int code) = 0;
    virtual void OnRestoreEnd(bool ok) = 0;
    virtual void OnRestoreProgress(double fraction) = 0;  // 0.0 to 1.0

protected:
    ~IRestoreProgress() = default;
};

class IPrepareListener {
public:
    // Download progress: fraction 0.0 to 1.0 and the recent speed.
    virtual void OnPrepareProgress(double fraction, double bytesPerSecond) = 0;
    virtual void OnPrepareEnd(bool ok) = 0;
    virtual void OnPrepareBegin() = 0;

protected:
    ~IPrepareListener() = default;
};

// What the ROM preparation reports to the running task, which forwards it
// to the IPrepareListener.
class IPrepareProgress {
public:
    virtual void OnPrepareProgress(double fraction, double bytesPerSecond) = 0;
    virtual void OnPrepareEnd(bool ok) = 0;
    virtual void OnPrepareBegin() = 0;

protected:
    ~IPrepareProgress() = default;
};

class IServerListener {
public:
    virtual void OnServerStarted() = 0;
    virtual void OnServerReserved() = 0;  // never called

protected:
    ~IServerListener() = default;
};

class IFastbootDeviceListener {
public:
    // After every polling pass: a device answered in fastboot mode and its
    // machine type gave a known phone type.
    virtual void OnFastbootDeviceChecked(bool found) = 0;

protected:
    ~IFastbootDeviceListener() = default;
};

class ITaskListener {
public:
    virtual void OnTaskBegin() = 0;
    virtual void OnFlashBegin() = 0;
    virtual void OnFlashEnd(bool ok) = 0;
    virtual void OnTaskEnd(bool ok) = 0;

protected:
    ~ITaskListener() = default;
};
