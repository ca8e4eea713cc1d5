#pragma once

#include <string>
#include <vector>

struct RomStore;

// The built-in partition table, used for every phone type but the second
// family's: entry i flashes kImageTable[i] to kPartitionTable[i].
extern const std::vector<std::string> kImageTable;
extern const std::vector<std::string> kPartitionTable;

// Flashing a phone in its bootloader with the fastboot tool: the partition
// table in use and the waits and runs the flash is made of.
class FastbootFlash {
public:
    FastbootFlash() = default;

    // A device is given and its Android release begins with '2'.
    bool isVersion2 = false;
    // The table in use; empty until one is loaded.
    std::vector<std::string> imageTable;
    std::vector<std::string> partitionTable;

    // Up to `tries` fastboot checks, sleeping `intervalMs` after each miss.
    // True when one found a device.
    bool WaitFastbootDevice(int tries, int intervalMs);

    // 120 checks at the wait interval; when none found a device, the driver
    // installer, and only when it succeeded 120 checks more.
    bool WaitFastbootDeviceOrInstallDriver();

    // Flashes `path` to the recovery partition, boots it, then waits the
    // recovery boot time. False when either run fails.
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

    // The total bytes of the table's images; "userdata.img.ext4" is left out
    // for a device whose release is not 2. 0 for an empty table; -1 when an
    // image cannot be opened or the total exceeds INT_MAX.
    int GetTotalSize(RomStore* rom, bool noDevice) const;
};
