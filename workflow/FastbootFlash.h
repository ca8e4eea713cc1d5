#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "phonelink/IDevice.h"
#include "runstate/SharedValue.h"

struct FastbootCommand;
struct RomStore;
class IFlashListener;
enum class PromptSection;

// The built-in partition table, used for every phone type but the second
// family's: entry i flashes kImageTable[i] to kPartitionTable[i].
extern const std::vector<std::string> kImageTable;
extern const std::vector<std::string> kPartitionTable;

// A way of writing the local ROM store onto a phone.
class IFlash {
public:
    virtual ~IFlash() = default;
    // `device` is null for a phone already in fastboot mode; null version
    // texts count as "".
    virtual bool Flash(IDevice* device, const char* androidVersion, const char* vexaVersion,
                       RomStore* rom) {
        (void)device, (void)androidVersion, (void)vexaVersion, (void)rom;
        return false;
    }
    virtual bool FlashReserved(IDevice* device, const char* androidVersion, const char* vexaVersion,
                               RomStore* rom) = 0;
};

// Nothing creates it; both slots give false.
class RecoveryFlash : public IFlash {
public:
    bool FlashReserved(IDevice*, const char*, const char*, RomStore*) override { return false; }
};

// The bytes a polled flash run is assumed to write per poll step, from the
// unpolled runs: doneBytes * stepMs / unpolledMs, clamped to [0, INT32_MAX];
// 0 when no unpolled time was measured.
int64_t EstimateFlashTick(int64_t doneBytes, int64_t unpolledMs, int stepMs);

// One poll step of a run still going: *estimate grows by tick. True, with
// *reported = done + *estimate, while the estimate is not above the image's
// size.
bool PolledFlashProgress(int64_t* estimate, int64_t tick, int64_t imageSize, int64_t done,
                         int64_t* reported);

// Flashing a phone in its bootloader with the fastboot tool: the partition
// table in use and the waits and runs the flash is made of.
class FastbootFlash : public IFlash {
public:
    FastbootFlash() = default;

    // Brings an adb phone into its bootloader (or takes the phone already
    // there), flashes every entry of the table, asking the user through the
    // listener whenever one fails, and reboots the phone. True when every
    // entry was flashed or skipped by rule and the final reboot was issued.
    bool Flash(IDevice* device, const char* androidVersion, const char* vexaVersion,
               RomStore* rom) override;
    bool FlashReserved(IDevice*, const char*, const char*, RomStore*) override { return false; }

    // Detached (null) by the task layer's stop while a run may use it.
    PublishedPointer<IFlashListener> listener;
    // A device is given and its Android release begins with '2'.
    bool isVersion2 = false;
    // The table in use; empty until one is loaded.
    std::vector<std::string> imageTable;
    std::vector<std::string> partitionTable;

    // Up to `tries` fastboot checks, sleeping `intervalMs` after each miss.
    // True when one found a device; a stop of the task ends it with false.
    bool WaitFastbootDevice(int tries, int intervalMs);

    // 120 checks at the wait interval; when none found a device (and no stop
    // came), the driver installer, and only when it succeeded 120 checks more.
    bool WaitFastbootDeviceOrInstallDriver();

    // Flashes `path` to the recovery partition, boots it, then waits the
    // recovery boot time. False when either run fails or a stop came.
    bool UpdateRecovery(const std::string& path);

    // Reads the table from the ROM's "flash_all_except_data_storage.bat".
    // Returns the number of entries; -1 when the script cannot be opened
    // (the table stays as it is) or is invalid (the table is emptied).
    int ParseFlashAllScript(RomStore* rom);

    // The table for the current phone type: the flash script's for the second
    // family (empty when it cannot be read), the built-in one otherwise.
    void LoadPartitionTable(RomStore* rom);

    // The number of entries before the first empty name.
    int CountEntries() const;

    // The last entry flashed without a time limit: the entry before the
    // first system image among the first CountEntries() - 1 entries (-1 when
    // the first entry is one), else CountEntries() - 1.
    int GetLastUnpolledIndex() const;

    // Whether entry i is left out, of the flash and of its total: the
    // partition "userdata" of a device whose release is not 2.
    bool SkipsEntry(int i, bool noDevice) const;

    // The total bytes of the images of the entries not skipped. 0 for an
    // empty table; -1 when an image cannot be opened or the total exceeds
    // INT_MAX.
    int GetTotalSize(RomStore* rom, bool noDevice) const;
    // Whether the recovery image that a release-2 phone gets first can be
    // opened; true when no recovery update is needed.
    bool RecoveryImageReady(RomStore* rom) const;

private:
    // How a step of the flash ended; the flash goes on only past kDone. A
    // step that sees the task's stop returns kStopped, the stop logged once
    // per run (SeenStop).
    enum class StepResult {
        kDone,
        kFailed,   // the flash cannot go on
        kStopped,  // the task was stopped: nothing more is sent to the phone
    };

    // The task's stop was seen (a close was accepted at a prompt, or the
    // program ends): logged the first time only. kStopped.
    StepResult SeenStop();
    // Whether the task was asked to stop; SeenStop() when it was.
    bool Stopped();
    // TaskPause and PromptUser (through the listener) as steps: kDone, or
    // kStopped when the task was stopped.
    StepResult Pause(int ms);
    StepResult Ask(int promptCode, PromptSection section);
    // Asks the user to bring the phone into fastboot mode until a check
    // finds it: kDone, or kStopped.
    StepResult EmergencyWait();
    void Progress(int64_t done, int total);
    // Whether the mid-flash reboot is needed (always for no device); sets
    // isVersion2.
    bool ReadVersions(IDevice* device, const std::string& android, const std::string& vexa);
    // An adb phone into its bootloader; nothing for no device. kFailed,
    // logged, when it cannot be done.
    StepResult EnterBootloader(IDevice* device);
    // An adb phone into its bootloader. kFailed when it cannot be done.
    StepResult RebootIntoBootloader(IDevice* device);
    // The first wait for the bootloader, the new recovery of a release-2
    // phone, one more reboot of a phone still online, then the re-reboots,
    // whose result it gives.
    StepResult AwaitBootloader(IDevice* device, RomStore* rom);
    // Waits for the bootloader while `expected` holds (the first wait found
    // it, or a reboot into it went through), rebooting an online phone into
    // it again, up to kMaxReReboots times. kFailed, logged, when the phone
    // is gone or its reboot fails.
    StepResult ReRebootUntilFastboot(IDevice* device, bool expected);
    // The bootloader was not reached: "flash rom error", then the log of a
    // table that starts and fails at its first entry.
    StepResult BootloaderNotReached();
    // Flashes every entry of the table not skipped, with the mid-flash
    // reboot after the last unpolled one. kDone when all were flashed;
    // kFailed, logged, when an image cannot be opened or the bootloader did
    // not come back.
    StepResult FlashTable(bool noDevice, RomStore* rom, bool bNeed, int total);
    // The table cannot go on: "flash failed" and "flash rom error" for the
    // table, and once more for the flash unless the task was stopped between.
    StepResult TableFailed();
    // One entry of the table, repeated until it is flashed; its bytes join
    // done_. kFailed when its image cannot be opened. `last` is the last
    // unpolled index.
    StepResult FlashEntry(int i, int last, RomStore* rom, int total);
    // A run without a time limit; its time counts to unpolledMs_. True when
    // it ended with exit code 0.
    bool RunUnpolled(const FastbootCommand& command);
    // A run polled every flashPollStepMs with estimated progress, ended when
    // it passes flashPollLimitMs. True when it ended with exit code 0.
    bool RunPolled(const FastbootCommand& command, int64_t size, int total);
    // The "reboot-bootloader" after the last unpolled entry and the wait for
    // the bootloader's return. kFailed when that wait found no device.
    StepResult RebootBootloaderMidFlash();

    int64_t done_ = 0;        // bytes flashed
    int64_t unpolledMs_ = 0;  // time spent in unpolled runs
    int64_t tick_ = 0;        // estimated bytes per poll step
    int64_t shown_ = 0;       // the highest progress reported
    bool stopLogged_ = false;
};
