#include "workflow/FastbootFlash.h"

#include <climits>
#include <cstdint>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/SystemUtility/StringUti.h"
#include "Foundation/Timing.h"
#include "phonelink/ChildProcess.h"
#include "platform/FdIo.h"
#include "platform/TickCount.h"
#include "services/RomInfo.h"
#include "services/RomStore.h"
#include "runstate/Listeners.h"
#include "workflow/FastbootRuns.h"
#include "workflow/FlashScript.h"
#include "workflow/TaskWaits.h"
#include "runstate/RunRecord.h"
#include "runstate/RunState.h"

const std::vector<std::string> kImageTable = {
    "tz.mbn",       "sbl2.mbn",       "rpm.mbn",         "emmc_appsboot.mbn", "sbl3.mbn",
    "sbl1.mbn",     "cache.img.ext4", "misc.img",        "NON-HLOS.bin",      "boot.img",
    "recovery.img", "boot.img",       "system.img.ext4", "system.img.ext4",   "userdata.img.ext4",
};
const std::vector<std::string> kPartitionTable = {
    "tz",    "sbl2", "rpm",      "aboot", "sbl3",   "sbl1",    "cache",    "misc",
    "modem", "boot", "recovery", "boot1", "system", "system1", "userdata",
};

namespace {

constexpr int kFastbootWaitTries = 120;
constexpr int kMaxWaitDevicePrompts = 10;
constexpr int kMaxReReboots = 5;
constexpr char kMaxVersionOfMustReboot[] = "2.3.5j";
constexpr char kFlashScriptName[] = "flash_all_except_data_storage.bat";

const char* Outcome(bool ok) {
    return ok ? "success" : "failed";
}

// Logs the two lines that end a failed flash; false.
bool LogFlashFailed() {
    LogPrint(LOG_ERROR, "flash failed");
    LogPrint(LOG_ERROR, "flash rom error");
    return false;
}

// Whether a phone of the first family still needs the mid-flash bootloader
// reboot: its VEXA version is not newer than kMaxVersionOfMustReboot.
bool NeedsMidFlashReboot(const std::string& vexaVersion) {
    RomInfo reference;
    reference.device = "pemba_plus";
    reference.version = kMaxVersionOfMustReboot;
    reference.baseVersion = kMaxVersionOfMustReboot;
    RomInfo phone;
    phone.device = "pemba_plus";
    phone.version = SystemUtility::Trim(vexaVersion);
    return CompareRomInfo(reference, phone) >= 0;
}

}  // namespace

int64_t EstimateFlashTick(int64_t doneBytes, int64_t unpolledMs, int stepMs) {
    if (unpolledMs <= 0 || doneBytes <= 0 || stepMs <= 0) return 0;
    const double tick = static_cast<double>(doneBytes) * stepMs / static_cast<double>(unpolledMs);
    if (!(tick < static_cast<double>(INT32_MAX))) return INT32_MAX;
    return static_cast<int64_t>(tick);
}

bool PolledFlashProgress(int64_t* estimate, int64_t tick, int64_t imageSize, int64_t done,
                         int64_t* reported) {
    // Bounded by the number of steps: far from overflow in 64 bits.
    *estimate += tick;
    if (*estimate > imageSize) return false;
    *reported = done + *estimate;
    return true;
}

bool FastbootFlash::Flash(IDevice* device, const char* androidVersion, const char* vexaVersion,
                          RomStore* rom) {
    const std::string android = androidVersion != nullptr ? androidVersion : "";
    const std::string vexa = vexaVersion != nullptr ? vexaVersion : "";
    LogPrint(LOG_DEBUG, "flash ready start(%ul)", platform::TickCountMs());
    const bool bNeed = ReadVersions(device, android, vexa);

    LoadPartitionTable(rom);
    const int total = GetTotalSize(rom, device == nullptr);
    if (total <= 0 || !RecoveryImageReady(rom)) {
        LogPrint(LOG_ERROR, "ROM Images error !");
        return false;
    }

    if (!EnterBootloader(device)) return false;
    bool result = AwaitBootloader(device, rom);
    if (Stopped()) return false;
    result = ReRebootUntilFastboot(device, result);
    if (Stopped()) return false;
    result = FlashTable(device == nullptr, rom, bNeed, total, result);
    if (Stopped()) return false;
    if (!result) return LogFlashFailed();

    LogPrint(LOG_DEBUG, "flash ok, reboot now");
    int exitCode = 0;
    if (RunFastbootAndWait(BuildFastbootCommand(FastbootAction::Reboot), &exitCode) &&
        exitCode == platform::kWaitTimedOut) {
        LogPrint(LOG_WARN, "reboot not confirmed, the images are written");
    }
    return true;
}

bool FastbootFlash::ReadVersions(IDevice* device, const std::string& android, const std::string& vexa) {
    if (device == nullptr) {
        isVersion2 = false;
        return true;
    }
    isVersion2 = !android.empty() && android[0] == '2';
    const bool bNeed = GetPhoneType() == PHONE_TYPE_PEMBA && NeedsMidFlashReboot(vexa);
    // The phone's text ends in CR LF.
    LogPrint(LOG_DEBUG, "CurrentVersion is %s, MaxVersionOfMustReboot is %s, bNeed = %s",
             SystemUtility::Trim(vexa).c_str(), kMaxVersionOfMustReboot, bNeed ? "true" : "false");
    return bNeed;
}

bool FastbootFlash::EnterBootloader(IDevice* device) {
    if (device == nullptr) {
        LogPrint(LOG_DEBUG, "bRet = %d, pDevice = %p", 1, static_cast<void*>(nullptr));
        return true;
    }
    if (RebootIntoBootloader(device)) return true;
    if (Stopped()) return false;
    LogPrint(LOG_ERROR, "No Fastboot Device checked");
    return false;
}

bool FastbootFlash::AwaitBootloader(IDevice* device, RomStore* rom) {
    const bool result = WaitFastbootDeviceOrInstallDriver();
    if (Stopped()) return false;
    LogPrint(LOG_DEBUG, "flash ready end(%ul), ret is %s", platform::TickCountMs(), Outcome(result));

    if (result && isVersion2) {
        LogPrint(LOG_DEBUG, "IsVersion2 : update recovery and fdisk");
        while (!UpdateRecovery(rom->GetRecoveryImagePath())) {
            if (Stopped()) return false;
            LogPrint(LOG_DEBUG, "UPdateDisk failed!");
            if (!EmergencyWait()) return false;
        }
    }

    if (Stopped()) return false;
    if (IsOnline(device)) {
        LogPrint(LOG_DEBUG, "try goto fastboot states once more");
        if (!device->reboot("bootloader")) LogPrint(LOG_WARN, "try goto fastboot states failed!");
    }
    return result;
}

bool FastbootFlash::ReRebootUntilFastboot(IDevice* device, bool result) {
    for (int reReboots = 0;;) {
        if (result) {
            if (WaitFastbootDeviceOrInstallDriver()) return true;
            if (Stopped()) return false;
            LogPrint(LOG_ERROR, "No fastboot device. Unknown error");
        }
        LogPrint(LOG_ERROR, "No fastboot device. Are recovery has flashed?");
        if (!IsOnline(device)) {
            LogPrint(LOG_ERROR, "No Device");
            LogPrint(LOG_ERROR, "flash rom error");
            return false;
        }
        result = device->reboot("bootloader");
        if (!result) {
            LogPrint(LOG_ERROR, "reboot to bootloader failed!");
            LogPrint(LOG_ERROR, "flash rom error");
            return false;
        }
        LogPrint(LOG_DEBUG, "rereboot fastboot ok");
        if (++reReboots >= kMaxReReboots) return true;
    }
}

bool FastbootFlash::FlashTable(bool noDevice, RomStore* rom, bool bNeed, int total, bool result) {
    LogPrint(LOG_DEBUG, "Start flash rom");
    const int last = GetLastUnpolledIndex();
    const int count = CountEntries();
    done_ = 0;
    unpolledMs_ = 0;
    tick_ = 0;
    shown_ = 0;
    for (int i = 0; i < count; ++i) {
        if (Stopped()) return false;
        if (!result) return LogFlashFailed();
        if (SkipsEntry(i, noDevice)) continue;
        const EntryResult entry = FlashEntry(i, last, bNeed, rom, total);
        if (entry == EntryResult::kStopped) return false;
        if (entry == EntryResult::kNoImage) return LogFlashFailed();
        result = entry == EntryResult::kFlashed;
    }
    return result;
}

bool FastbootFlash::RebootIntoBootloader(IDevice* device) {
    const int waitMs = Timing().flashAdbRebootWaitMs;
    int prompts = 0;
    for (;;) {
        // The prompt below lets the user give up: a close accepted there
        // stops the task before the next reboot.
        if (Stopped()) return false;
        if (device->reboot("bootloader")) return TaskPause(waitMs);
        LogPrint(LOG_WARN, "reboot to bootloader failed1!");
        if (!TaskPause(waitMs)) return false;
        if (WaitFastbootDevice(1, 0)) return TaskPause(waitMs);
        if (Stopped()) return false;
        if (IsOnline(device)) return false;
        while (!IsOnline(device)) {
            if (prompts >= kMaxWaitDevicePrompts) return false;
            if (!PromptUser(listener, PROMPT_WAIT_DEVICE, PromptSection::kLeft)) return false;
            ++prompts;
        }
        if (prompts >= kMaxWaitDevicePrompts) return false;
    }
}

FastbootFlash::EntryResult FastbootFlash::FlashEntry(int i, int last, bool bNeed, RomStore* rom,
                                                     int total) {
    for (;;) {
        const std::string path = rom->FindImage(imageTable[i]);
        const int64_t size = path.empty() ? -1 : GetFileLength(path);
        if (size < 0) return EntryResult::kNoImage;
        LogPrint(LOG_DEBUG, "flashing(%d): %s", i + 1, path.c_str());
        const FastbootCommand command =
            BuildFastbootCommand(FastbootAction::Flash, partitionTable[i], path);

        const bool flashed = i <= last ? RunUnpolled(command) : RunPolled(command, size, total);
        if (!flashed) {
            if (!EmergencyWait()) return EntryResult::kStopped;
            continue;
        }
        done_ += size;
        bool bootloaderBack = true;
        if (i == last) {
            tick_ = EstimateFlashTick(done_, unpolledMs_, Timing().flashPollStepMs);
            if (bNeed) bootloaderBack = RebootBootloaderMidFlash();
        }
        Progress(done_, total);
        return bootloaderBack ? EntryResult::kFlashed : EntryResult::kBootloaderLost;
    }
}

bool FastbootFlash::RunUnpolled(const FastbootCommand& command) {
    const uint32_t start = platform::TickCountMs();
    int exitCode = 0;
    if (!RunFastbootAndWait(command, &exitCode) || exitCode != 0) return false;
    unpolledMs_ += static_cast<uint32_t>(platform::TickCountMs() - start);
    return true;
}

bool FastbootFlash::RunPolled(const FastbootCommand& command, int64_t size, int total) {
    auto process = startChildProcess(command.argv, command.text);
    if (!process) return false;
    const uint32_t start = platform::TickCountMs();
    LogPrint(LOG_DEBUG, "Try to flash ...");
    int64_t estimate = 0;
    int exitCode = platform::kWaitTimedOut;
    while ((exitCode = process->waitForExit(Timing().flashPollStepMs)) == platform::kWaitTimedOut) {
        int64_t reported = 0;
        if (PolledFlashProgress(&estimate, tick_, size, done_, &reported)) Progress(reported, total);
        if (static_cast<uint32_t>(platform::TickCountMs() - start) >=
            static_cast<uint32_t>(Timing().flashPollLimitMs.load())) {
            LogPrint(LOG_WARN, "Flash failed! Into Emergency Fix Mode ...");
            process->terminate();
            return false;
        }
    }
    process.reset();
    LogPrint(LOG_DEBUG, "End flash ...");
    return exitCode == 0;
}

bool FastbootFlash::RebootBootloaderMidFlash() {
    LogPrint(LOG_DEBUG, "reboot-bootloader");
    const FastbootCommand command = BuildFastbootCommand(FastbootAction::RebootBootloader);
    int exitCode = 0;
    // Its exit code is not judged; a run that reached its bound is sent
    // again once the bootloader answers.
    for (;;) {
        if (!RunFastbootAndWait(command, &exitCode)) return true;
        if (exitCode != platform::kWaitTimedOut) break;
        if (!EmergencyWait()) return false;
    }
    if (!TaskPause(Timing().flashRebootBootloaderWaitMs)) return false;
    const bool back = WaitFastbootDeviceOrInstallDriver();
    LogPrint(LOG_DEBUG, "reboot-bootloader OK, ret is %s", Outcome(back));
    return TaskPause(Timing().flashRebootBootloaderSettleMs) && back;
}

bool FastbootFlash::EmergencyWait() {
    do {
        // The phone is half written: the prompt keeps the close refused.
        if (!PromptUser(listener, PROMPT_EMERGENCY_FIX, PromptSection::kKept)) return false;
    } while (!CheckFastbootDeviceOnce());
    return true;
}

bool FastbootFlash::Stopped() {
    if (!TaskStopRequested()) return false;
    if (!stopLogged_) LogPrint(LOG_WARN, "flash stopped: nothing more is sent to the phone");
    stopLogged_ = true;
    return true;
}

void FastbootFlash::Progress(int64_t done, int total) {
    // An image flashed again after a failure starts its estimate anew: the
    // bar holds where it was until the run passes that point.
    if (done < shown_) return;
    shown_ = done;
    if (IFlashListener* l = listener) l->OnFlashProgress(static_cast<int>(done), total);
}

bool FastbootFlash::WaitFastbootDevice(int tries, int intervalMs) {
    LogPrint(LOG_DEBUG, "Enter CheckFastbootDeviceOnce");
    bool found = false;
    for (int i = 0; i < tries && !found && !TaskStopRequested(); ++i) {
        found = CheckFastbootDeviceOnce();
        if (!found && !TaskPause(intervalMs)) break;
    }
    LogPrint(LOG_DEBUG, "Leave CheckFastbootDeviceOnce");
    return found;
}

bool FastbootFlash::WaitFastbootDeviceOrInstallDriver() {
    if (WaitFastbootDevice(kFastbootWaitTries, Timing().fastbootWaitIntervalMs)) return true;
    if (TaskStopRequested() || !TryInstallDriver()) return false;
    return WaitFastbootDevice(kFastbootWaitTries, Timing().fastbootWaitIntervalMs);
}

bool FastbootFlash::UpdateRecovery(const std::string& path) {
    int exitCode = 0;
    if (!RunFastbootAndWait(BuildFastbootCommand(FastbootAction::Flash, "recovery", path), &exitCode) ||
        exitCode != 0) {
        LogPrint(LOG_DEBUG, "fastboot flash recovery120 error");
        return false;
    }
    if (!RunFastbootAndWait(BuildFastbootCommand(FastbootAction::Boot, {}, path), &exitCode) ||
        exitCode != 0) {
        LogPrint(LOG_DEBUG, "fastboot boot recovery120 error");
        return false;
    }
    const int waitMs = Timing().recoveryBootWaitMs;
    LogPrint(LOG_DEBUG, "wait for update recovery(%dms)", waitMs);
    return TaskPause(waitMs);
}

int FastbootFlash::ParseFlashAllScript(RomStore* rom) {
    const std::string path = rom->FindImage(kFlashScriptName);
    // A flash script is a few KiB; the bound only stops a stranger file.
    constexpr size_t kMaxFlashScript = 16u << 20;
    std::string text;
    if (path.empty() || !platform::ReadWholeFile(path, &text, kMaxFlashScript)) {
        LogPrint(LOG_ERROR, "Can't open: %s", path.c_str());
        return -1;
    }
    FlashScriptTable table;
    std::string badLine;
    const int count = ParseFlashScript(text, table, badLine);
    imageTable = std::move(table.images);
    partitionTable = std::move(table.partitions);
    if (count < 0) {
        LogPrint(LOG_ERROR, "Invalid line in %s: %s", path.c_str(), badLine.c_str());
        return -1;
    }
    return count;
}

void FastbootFlash::LoadPartitionTable(RomStore* rom) {
    if (GetPhoneType() == PHONE_TYPE_KORVO) {
        imageTable.clear();
        partitionTable.clear();
        ParseFlashAllScript(rom);
    } else {
        imageTable = kImageTable;
        partitionTable = kPartitionTable;
    }
}

bool FastbootFlash::SkipsEntry(int i, bool noDevice) const {
    return !noDevice && !isVersion2 && partitionTable[i] == "userdata";
}

int FastbootFlash::CountEntries() const {
    int n = 0;
    while (n < static_cast<int>(imageTable.size()) && !imageTable[n].empty()) ++n;
    return n;
}

int FastbootFlash::GetLastUnpolledIndex() const {
    const int n = CountEntries() - 1;
    if (n <= 0) return n;
    for (int i = 0; i < n; ++i) {
        if (imageTable[i] == "system.img" || imageTable[i] == "system.img.ext4") return i - 1;
    }
    return n;
}

bool FastbootFlash::RecoveryImageReady(RomStore* rom) const {
    if (!isVersion2) return true;
    const std::string path = rom->GetRecoveryImagePath();
    if (GetFileLength(path) >= 0) return true;
    LogPrint(LOG_ERROR, "Cannot open %s", path.c_str());
    return false;
}

int FastbootFlash::GetTotalSize(RomStore* rom, bool noDevice) const {
    int64_t total = 0;
    const int count = CountEntries();
    for (int i = 0; i < count; ++i) {
        if (SkipsEntry(i, noDevice)) continue;
        const std::string path = rom->FindImage(imageTable[i]);
        const int64_t size = path.empty() ? -1 : GetFileLength(path);
        if (size < 0) {
            LogPrint(LOG_ERROR, "Cannot open %s", path.c_str());
            return -1;
        }
        total += size;
        if (total > INT_MAX) {
            LogPrint(LOG_ERROR, "ROM images too large: %lld", static_cast<long long>(total));
            return -1;
        }
    }
    return static_cast<int>(total);
}
