/*
 * Writes a ROM's images to a phone with the fastboot tool, one table entry after another. Flash
 * reads the versions, loads the table and totals the image sizes before it sends the phone
 * anything, then runs EnterBootloader, AwaitBootloader and FlashTable, going on only past kDone.
 * Entries up to the last unpolled index run without a time limit; their measured speed gives
 * tick_, from which the later, polled runs estimate progress. A failed flash run is repeated after
 * EmergencyWait, so the table ends early only for a stop, an image that cannot be opened, or a
 * bootloader lost in the mid-flash reboot.
 */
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

// Paired by index with kPartitionTable, so an entry added, removed or moved here needs the same
// change there. A repeated image is intended: boot.img goes to boot (entry 9) and boot1 (entry
// 11), system.img.ext4 to system (12) and system1 (13). The order matters too, since the first
// system image decides which entries run unpolled and where the mid-flash reboot falls.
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

// The two lines of a failed flash.
void LogFlashFailed() {
    LogPrint(LOG_ERROR, "flash failed");
    LogPrint(LOG_ERROR, "flash rom error");
}

// Whether a phone of the first family still needs the mid-flash bootloader
// reboot: its VEXA version is not newer than kMaxVersionOfMustReboot.
bool NeedsMidFlashReboot(const std::string& vexaVersion) {
    // Both sides carry the same device name, so that the versions are what differs. The phone's
    // text is trimmed because its line end would otherwise be part of the compared version.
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

// Example: 60,000,000 bytes in 30,000 ms with a 500 ms step give 1,000,000 bytes per step. The
// product is formed in double, where it cannot overflow as a 64-bit integer product could.
int64_t EstimateFlashTick(int64_t doneBytes, int64_t unpolledMs, int stepMs) {
    if (unpolledMs <= 0 || doneBytes <= 0 || stepMs <= 0) return 0;
    const double tick = static_cast<double>(doneBytes) * stepMs / static_cast<double>(unpolledMs);
    // The bound is tested before the cast, because converting a double that does not fit the
    // integer type is undefined.
    if (!(tick < static_cast<double>(INT32_MAX))) return INT32_MAX;
    return static_cast<int64_t>(tick);
}

// Example with tick 400, an image of 1000 bytes and 5000 bytes done: the steps report 5400 and
// 5800, then the estimate reaches 1200 and nothing more is reported for this run. The bar thus
// waits below the image's end until the run has really finished.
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
    // Comes before the table and the total: it sets isVersion2, on which SkipsEntry and
    // RecoveryImageReady depend.
    const bool bNeed = ReadVersions(device, android, vexa);

    LoadPartitionTable(rom);
    const int total = GetTotalSize(rom, device == nullptr);
    // An empty table (0) and an image that cannot be opened (-1) both end here, while the phone is
    // still untouched.
    if (total <= 0 || !RecoveryImageReady(rom)) {
        LogPrint(LOG_ERROR, "ROM Images error !");
        return false;
    }

    // The caller gets false for a stop as well as for a failure; the difference shows only in the
    // log.
    if (EnterBootloader(device) != StepResult::kDone) return false;
    if (AwaitBootloader(device, rom) != StepResult::kDone) return false;
    if (FlashTable(device == nullptr, rom, bNeed, total) != StepResult::kDone) return false;

    LogPrint(LOG_DEBUG, "flash ok, reboot now");
    int exitCode = 0;
    // A reboot that reaches its time bound only warns, as every image has been written by now.
    if (RunFastbootAndWait(BuildFastbootCommand(FastbootAction::Reboot), &exitCode) &&
        exitCode == platform::kWaitTimedOut) {
        LogPrint(LOG_WARN, "reboot not confirmed, the images are written");
    }
    return true;
}

bool FastbootFlash::ReadVersions(IDevice* device, const std::string& android, const std::string& vexa) {
    // Without a device there are no versions to judge by, so the mid-flash reboot is taken as
    // needed.
    if (device == nullptr) {
        isVersion2 = false;
        return true;
    }
    // Only the first character counts: "2.3.7" sets it, "4.1.2" and an empty text do not.
    isVersion2 = !android.empty() && android[0] == '2';
    const bool bNeed = GetPhoneType() == PHONE_TYPE_PEMBA && NeedsMidFlashReboot(vexa);
    // The phone's text ends in CR LF.
    LogPrint(LOG_DEBUG, "CurrentVersion is %s, MaxVersionOfMustReboot is %s, bNeed = %s",
             SystemUtility::Trim(vexa).c_str(), kMaxVersionOfMustReboot, bNeed ? "true" : "false");
    return bNeed;
}

FastbootFlash::StepResult FastbootFlash::EnterBootloader(IDevice* device) {
    if (device == nullptr) {
        LogPrint(LOG_DEBUG, "bRet = %d, pDevice = %p", 1, static_cast<void*>(nullptr));
        return StepResult::kDone;
    }
    const StepResult reboot = RebootIntoBootloader(device);
    if (reboot != StepResult::kFailed) return reboot;
    // A failure may be the result of a stop that came meanwhile; it is then reported as a stop,
    // without the error line.
    if (Stopped()) return StepResult::kStopped;
    LogPrint(LOG_ERROR, "No Fastboot Device checked");
    return StepResult::kFailed;
}

FastbootFlash::StepResult FastbootFlash::AwaitBootloader(IDevice* device, RomStore* rom) {
    const bool found = WaitFastbootDeviceOrInstallDriver();
    // The wait gives false for a stop too, so the stop is ruled out before the result is logged.
    if (Stopped()) return StepResult::kStopped;
    LogPrint(LOG_DEBUG, "flash ready end(%ul), ret is %s", platform::TickCountMs(), Outcome(found));

    if (found && isVersion2) {
        LogPrint(LOG_DEBUG, "IsVersion2 : update recovery and fdisk");
        // Each round repeats both the flash and the boot of the recovery. EmergencyWait returns
        // kDone only once a check has found the bootloader, so the next round has a device to talk
        // to.
        while (!UpdateRecovery(rom->GetRecoveryImagePath())) {
            if (Stopped()) return StepResult::kStopped;
            LogPrint(LOG_DEBUG, "UPdateDisk failed!");
            if (EmergencyWait() == StepResult::kStopped) return StepResult::kStopped;
        }
    }

    if (Stopped()) return StepResult::kStopped;
    // UpdateRecovery boots the phone out of its bootloader, so a phone that is online again has to
    // be sent back before the table can be flashed.
    if (IsOnline(device)) {
        LogPrint(LOG_DEBUG, "try goto fastboot states once more");
        if (!device->reboot("bootloader")) LogPrint(LOG_WARN, "try goto fastboot states failed!");
    }
    if (Stopped()) return StepResult::kStopped;
    return ReRebootUntilFastboot(device, found);
}

FastbootFlash::StepResult FastbootFlash::ReRebootUntilFastboot(IDevice* device, bool expected) {
    // Entered with expected true, this makes at most five waits, each followed by a reboot;
    // entered with false, the first wait is left out.
    for (int reReboots = 0;;) {
        if (expected) {
            if (WaitFastbootDeviceOrInstallDriver()) return StepResult::kDone;
            if (Stopped()) return StepResult::kStopped;
            LogPrint(LOG_ERROR, "No fastboot device. Unknown error");
        }
        LogPrint(LOG_ERROR, "No fastboot device. Are recovery has flashed?");
        if (!IsOnline(device)) {
            LogPrint(LOG_ERROR, "No Device");
            return BootloaderNotReached();
        }
        // The next round waits only if this reboot went through; otherwise there is nothing to
        // wait for.
        expected = device->reboot("bootloader");
        if (!expected) {
            LogPrint(LOG_ERROR, "reboot to bootloader failed!");
            return BootloaderNotReached();
        }
        LogPrint(LOG_DEBUG, "rereboot fastboot ok");
        // The fifth accepted reboot gives kDone without another wait. If the bootloader is still
        // missing, the first flash run fails and FlashEntry turns to the user through
        // EmergencyWait.
        if (++reReboots >= kMaxReReboots) return StepResult::kDone;
    }
}

FastbootFlash::StepResult FastbootFlash::BootloaderNotReached() {
    LogPrint(LOG_ERROR, "flash rom error");
    if (Stopped()) return StepResult::kStopped;
    LogPrint(LOG_DEBUG, "Start flash rom");
    if (Stopped()) return StepResult::kStopped;
    return TableFailed();
}

FastbootFlash::StepResult FastbootFlash::FlashTable(bool noDevice, RomStore* rom, bool bNeed,
                                                    int total) {
    if (Stopped()) return StepResult::kStopped;
    LogPrint(LOG_DEBUG, "Start flash rom");
    const int last = GetLastUnpolledIndex();
    const int count = CountEntries();
    // The counters belong to the object, so they are cleared for each table; a leftover shown_
    // would hold back the progress of a second flash.
    done_ = 0;
    unpolledMs_ = 0;
    tick_ = 0;
    shown_ = 0;
    // A bootloader that did not come back fails the table at its next entry.
    bool bootloaderBack = true;
    for (int i = 0; i < count; ++i) {
        if (Stopped()) return StepResult::kStopped;
        if (!bootloaderBack) return TableFailed();
        // Must follow the same rule as GetTotalSize, or done_ would not arrive at total.
        if (SkipsEntry(i, noDevice)) continue;
        const StepResult entry = FlashEntry(i, last, rom, total);
        if (entry == StepResult::kFailed) return TableFailed();
        if (entry == StepResult::kStopped) return entry;
        StepResult back = StepResult::kDone;
        // By now done_ and unpolledMs_ cover all the unpolled entries, so the rate can be fixed
        // for the polled ones. When last is -1 this is never reached: tick_ stays 0 and polled
        // runs report no growth until they end.
        if (i == last) {
            tick_ = EstimateFlashTick(done_, unpolledMs_, Timing().flashPollStepMs);
            if (bNeed) back = RebootBootloaderMidFlash();
        }
        // Reported before a stop is acted on, since this entry's bytes are already on the phone.
        Progress(done_, total);
        if (back == StepResult::kStopped) return back;
        bootloaderBack = back == StepResult::kDone;
    }
    if (Stopped()) return StepResult::kStopped;
    // Reached with false only when the mid-flash reboot followed the table's last entry, so that
    // no next entry was left to fail.
    if (bootloaderBack) return StepResult::kDone;
    LogFlashFailed();
    return StepResult::kFailed;
}

FastbootFlash::StepResult FastbootFlash::TableFailed() {
    LogFlashFailed();
    if (Stopped()) return StepResult::kStopped;
    LogFlashFailed();
    return StepResult::kFailed;
}

FastbootFlash::StepResult FastbootFlash::RebootIntoBootloader(IDevice* device) {
    const int waitMs = Timing().flashAdbRebootWaitMs;
    // Counted over all rounds of the outer loop, so the limit of ten prompts holds for the whole
    // call.
    int prompts = 0;
    for (;;) {
        // The prompt below lets the user give up: a close accepted there
        // stops the task before the next reboot.
        if (Stopped()) return StepResult::kStopped;
        if (device->reboot("bootloader")) return Pause(waitMs);
        LogPrint(LOG_WARN, "reboot to bootloader failed1!");
        if (Pause(waitMs) == StepResult::kStopped) return StepResult::kStopped;
        // A reboot reported as failed may still have worked, so one check without an interval
        // looks for the bootloader before the phone is given up.
        if (WaitFastbootDevice(1, 0)) return Pause(waitMs);
        if (Stopped()) return StepResult::kStopped;
        // A phone that is online but refuses the reboot would not be helped by the prompt, which
        // asks for a missing device.
        if (IsOnline(device)) return StepResult::kFailed;
        while (!IsOnline(device)) {
            if (prompts >= kMaxWaitDevicePrompts) return StepResult::kFailed;
            if (Ask(PROMPT_WAIT_DEVICE, PromptSection::kLeft) == StepResult::kStopped) {
                return StepResult::kStopped;
            }
            ++prompts;
        }
        if (prompts >= kMaxWaitDevicePrompts) return StepResult::kFailed;
    }
}

FastbootFlash::StepResult FastbootFlash::FlashEntry(int i, int last, RomStore* rom, int total) {
    for (;;) {
        // Looked up again on each attempt, so a retry uses the image and the size found at that
        // time.
        const std::string path = rom->FindImage(imageTable[i]);
        const int64_t size = path.empty() ? -1 : GetFileLength(path);
        if (size < 0) return StepResult::kFailed;
        LogPrint(LOG_DEBUG, "flashing(%d): %s", i + 1, path.c_str());
        const FastbootCommand command =
            BuildFastbootCommand(FastbootAction::Flash, partitionTable[i], path);

        // With the built-in table last is 11: entries 0 to 11 run unpolled, the system images and
        // userdata polled.
        const bool flashed = i <= last ? RunUnpolled(command) : RunPolled(command, size, total);
        if (flashed) {
            // Added only after success, so an image that needs several attempts counts once.
            done_ += size;
            return StepResult::kDone;
        }
        if (EmergencyWait() == StepResult::kStopped) return StepResult::kStopped;
    }
}

bool FastbootFlash::RunUnpolled(const FastbootCommand& command) {
    const uint32_t start = platform::TickCountMs();
    int exitCode = 0;
    // A failed run leaves unpolledMs_ alone, as its bytes do not join done_ either; time and bytes
    // must cover the same runs for the rate to hold.
    if (!RunFastbootAndWait(command, &exitCode) || exitCode != 0) return false;
    // Unsigned 32-bit subtraction gives the right time even when the tick counter wraps: from
    // 0xFFFFFF00 to 0x00000100 is 512 ms.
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
    // The wait doubles as the poll interval: kWaitTimedOut means the tool is still running, and
    // any other value is its exit code and ends the loop.
    while ((exitCode = process->waitForExit(Timing().flashPollStepMs)) == platform::kWaitTimedOut) {
        int64_t reported = 0;
        if (PolledFlashProgress(&estimate, tick_, size, done_, &reported)) Progress(reported, total);
        if (static_cast<uint32_t>(platform::TickCountMs() - start) >=
            static_cast<uint32_t>(Timing().flashPollLimitMs.load())) {
            LogPrint(LOG_WARN, "Flash failed! Into Emergency Fix Mode ...");
            // The tool is ended before false is returned, because FlashEntry may start the same
            // flash again and two runs must not write to one phone.
            process->terminate();
            return false;
        }
    }
    process.reset();
    LogPrint(LOG_DEBUG, "End flash ...");
    return exitCode == 0;
}

FastbootFlash::StepResult FastbootFlash::RebootBootloaderMidFlash() {
    LogPrint(LOG_DEBUG, "reboot-bootloader");
    const FastbootCommand command = BuildFastbootCommand(FastbootAction::RebootBootloader);
    int exitCode = 0;
    // Its exit code is not judged; a run that reached its bound is sent
    // again once the bootloader answers.
    for (;;) {
        if (!RunFastbootAndWait(command, &exitCode)) return StepResult::kDone;
        if (exitCode != platform::kWaitTimedOut) break;
        if (EmergencyWait() == StepResult::kStopped) return StepResult::kStopped;
    }
    // Waiting first matters: a check made at once could still find the bootloader that is about to
    // go down and take it for the restarted one.
    if (Pause(Timing().flashRebootBootloaderWaitMs) == StepResult::kStopped) return StepResult::kStopped;
    const bool back = WaitFastbootDeviceOrInstallDriver();
    LogPrint(LOG_DEBUG, "reboot-bootloader OK, ret is %s", Outcome(back));
    if (Pause(Timing().flashRebootBootloaderSettleMs) == StepResult::kStopped) {
        return StepResult::kStopped;
    }
    return back ? StepResult::kDone : StepResult::kFailed;
}

FastbootFlash::StepResult FastbootFlash::EmergencyWait() {
    // Asks at least once, then makes a single check per answer, so an answer given too early only
    // brings the prompt back.
    do {
        // The phone is half written: the prompt keeps the close refused.
        if (Ask(PROMPT_EMERGENCY_FIX, PromptSection::kKept) == StepResult::kStopped) {
            return StepResult::kStopped;
        }
    } while (!CheckFastbootDeviceOnce());
    return StepResult::kDone;
}

FastbootFlash::StepResult FastbootFlash::SeenStop() {
    if (!stopLogged_) LogPrint(LOG_WARN, "flash stopped: nothing more is sent to the phone");
    stopLogged_ = true;
    return StepResult::kStopped;
}

bool FastbootFlash::Stopped() {
    if (!TaskStopRequested()) return false;
    SeenStop();
    return true;
}

FastbootFlash::StepResult FastbootFlash::Pause(int ms) {
    return TaskPause(ms) ? StepResult::kDone : SeenStop();
}

FastbootFlash::StepResult FastbootFlash::Ask(int promptCode, PromptSection section) {
    return PromptUser(listener, promptCode, section) ? StepResult::kDone : SeenStop();
}

void FastbootFlash::Progress(int64_t done, int total) {
    // An image flashed again after a failure starts its estimate anew: the
    // bar holds where it was until the run passes that point.
    if (done < shown_) return;
    shown_ = done;
    // The pointer is read once into l, because a stop may detach the listener between a test and a
    // second read. The count can be narrowed to int because GetTotalSize refuses totals above
    // INT_MAX.
    if (IFlashListener* l = listener) l->OnFlashProgress(static_cast<int>(done), total);
}

bool FastbootFlash::WaitFastbootDevice(int tries, int intervalMs) {
    LogPrint(LOG_DEBUG, "Enter CheckFastbootDeviceOnce");
    bool found = false;
    // Uses TaskStopRequested rather than Stopped, which leaves logging the stop to the calling
    // step.
    for (int i = 0; i < tries && !found && !TaskStopRequested(); ++i) {
        found = CheckFastbootDeviceOnce();
        if (!found && !TaskPause(intervalMs)) break;
    }
    LogPrint(LOG_DEBUG, "Leave CheckFastbootDeviceOnce");
    return found;
}

bool FastbootFlash::WaitFastbootDeviceOrInstallDriver() {
    if (WaitFastbootDevice(kFastbootWaitTries, Timing().fastbootWaitIntervalMs)) return true;
    // A false from the first wait can also mean a stop, which must not start the driver installer.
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
    // The pause gives the booted recovery time to work. A stop during it yields false, which is
    // why AwaitBootloader checks for a stop before it treats false as a failed update.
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
    // Taken over even when the script is invalid, so a table from an earlier load does not survive
    // it.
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
        // Cleared first, because ParseFlashAllScript leaves the table alone when the script cannot
        // be read. Its result can be ignored here: an empty table totals 0, and Flash refuses
        // that.
        imageTable.clear();
        partitionTable.clear();
        ParseFlashAllScript(rom);
    } else {
        imageTable = kImageTable;
        partitionTable = kPartitionTable;
    }
}

bool FastbootFlash::SkipsEntry(int i, bool noDevice) const {
    // Keeps the user's data on a phone whose release is known not to be 2; with no device the
    // release is unknown and userdata is flashed.
    return !noDevice && !isVersion2 && partitionTable[i] == "userdata";
}

int FastbootFlash::CountEntries() const {
    // Only the image list is measured, so partitionTable must be at least as long for the indexing
    // elsewhere to hold.
    int n = 0;
    while (n < static_cast<int>(imageTable.size()) && !imageTable[n].empty()) ++n;
    return n;
}

int FastbootFlash::GetLastUnpolledIndex() const {
    const int n = CountEntries() - 1;
    // An empty table gives -1 and a single entry gives 0, so a lone image runs unpolled whatever
    // its name.
    if (n <= 0) return n;
    for (int i = 0; i < n; ++i) {
        // In the built-in table the first system image is entry 12, so the result is 11, the boot1
        // entry. The loop leaves out the last entry: a system image found only there makes the
        // whole table unpolled.
        if (imageTable[i] == "system.img" || imageTable[i] == "system.img.ext4") return i - 1;
    }
    return n;
}

bool FastbootFlash::RecoveryImageReady(RomStore* rom) const {
    // Checked before the phone is rebooted, so a missing recovery image cannot leave a release-2
    // phone waiting in its bootloader.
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
        // An image listed for two partitions counts twice, as it is also written twice: 300 MB for
        // system and system1 add 600 MB.
        total += size;
        // Tested after each addition in 64 bits, so the narrowing at the end cannot lose anything.
        if (total > INT_MAX) {
            LogPrint(LOG_ERROR, "ROM images too large: %lld", static_cast<long long>(total));
            return -1;
        }
    }
    return static_cast<int>(total);
}
