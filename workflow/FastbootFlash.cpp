#include "workflow/FastbootFlash.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <strings.h>
#include <thread>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/Timing.h"
#include "platform/FdIo.h"
#include "services/RomStore.h"
#include "workflow/FastbootRuns.h"
#include "workflow/FlashScript.h"
#include "workflow/RunRecord.h"
#include "workflow/RunState.h"

const std::vector<std::string> kImageTable = {
    "tz.mbn",         "sbl2.mbn",       "rpm.mbn",         "emmc_appsboot.mbn", "sbl3.mbn",
    "sbl1.mbn",       "cache.img.ext4", "misc.img",        "NON-HLOS.bin",      "boot.img",
    "recovery.img",   "boot.img",       "system.img.ext4", "system.img.ext4",   "userdata.img.ext4",
};
const std::vector<std::string> kPartitionTable = {
    "tz",    "sbl2",  "rpm",      "aboot", "sbl3",   "sbl1",    "cache",    "misc",
    "modem", "boot",  "recovery", "boot1", "system", "system1", "userdata",
};

namespace {

constexpr int kFastbootWaitTries = 120;
constexpr char kFlashScriptName[] = "flash_all_except_data_storage.bat";

void SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool FastbootFlash::WaitFastbootDevice(int tries, int intervalMs) {
    LogPrint(LOG_DEBUG, "Enter CheckFastbootDeviceOnce");
    bool found = false;
    for (int i = 0; i < tries && !found; ++i) {
        found = CheckFastbootDeviceOnce();
        if (!found) SleepMs(intervalMs);
    }
    LogPrint(LOG_DEBUG, "Leave CheckFastbootDeviceOnce");
    return found;
}

bool FastbootFlash::WaitFastbootDeviceOrInstallDriver() {
    if (WaitFastbootDevice(kFastbootWaitTries, Timing().fastbootWaitIntervalMs)) return true;
    if (!TryInstallDriver()) return false;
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
    SleepMs(waitMs);
    return true;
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

int FastbootFlash::GetTotalSize(RomStore* rom, bool noDevice) const {
    int64_t total = 0;
    const int count = CountEntries();
    for (int i = 0; i < count; ++i) {
        const std::string& name = imageTable[i];
        if (!noDevice && !isVersion2 && strcasecmp(name.c_str(), "userdata.img.ext4") == 0) continue;
        const std::string path = rom->FindImage(name);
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
