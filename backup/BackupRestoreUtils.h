#pragma once

#include <string>

class IBackupProgress;
class IDevice;
class IRestoreProgress;

// The backup engine the upgrade task runs on its task thread: a backup copies
// the phone's user data into a dated folder on the PC, a restore stages such
// a folder on the phone and starts the phone's restore service. The working
// files "data.tar", "data/" and "_manifest" lie in the current folder.
class BackupRestoreUtils {
public:
    // Backup_v2; when it fails, the whole backupDir is deleted. helperDir
    // holds vexabox.
    bool Backup(IDevice* device, const char* helperDir, const char* backupDir,
                IBackupProgress* progress);
    bool Backup_v2(IDevice* device, const char* helperDir, const char* backupDir,
                   IBackupProgress* progress);

    // Restore_v2; a failed restore deletes nothing.
    bool Restore(IDevice* device, const char* backupDir, IRestoreProgress* progress);
    bool Restore_v2(IDevice* device, const char* backupDir, IRestoreProgress* progress);
};

// Error codes given to SetErrorCode.
inline constexpr int BACKUP_ERROR_NO_SPACE = 2;
inline constexpr int RESTORE_ERROR_INCOMPLETE_FOLDER = 1;

// Reads the phone's /data size from "busybox df -k /data": true with the
// total and available KB when the last output line starts with the three
// numbers and used + available equals the total.
bool CheckSpace(IDevice* device, int* totalKB, int* availableKB);

// The sum of every run of decimal digits that is followed by another
// character (a run that ends the text does not count); saturates at INT_MAX.
int SumDigitRuns(const char* text);

// The next word of *cursor separated by spaces (not tabs): the blank after it
// is overwritten with NUL and *cursor moves past it. Null at the end.
char* NextToken(char** cursor);

// Pushes a local file (mode "0644") and checks with "ls" that it arrived, up
// to 120 times, Timing().pushCheckRetryMs apart. False at once when the
// local file is missing or the phone is not online. On a UThread its stop
// ends the pause between tries and the call, with false.
bool PushFileAndCheck(IDevice* device, const char* localPath, const char* remotePath);

// True when "ls remotePath" prints something without "No such file".
bool CheckFileExistsInDevice(IDevice* device, const char* remotePath);
// CheckFileExistsInDevice up to `tries` times, Timing().pushCheckRetryMs apart;
// a stop ends it as it ends PushFileAndCheck.
bool CheckFileExistsInDeviceWithRetry(IDevice* device, const char* remotePath, int tries);

// Runs an "am startservice" command up to 30 times until its output begins
// with "starting service:" (any case) and holds neither "error" nor
// "exception"; Timing().restoreServiceRetryMs after each failed attempt.
// False at once when the phone is not online before an attempt; a stop ends
// it as it ends PushFileAndCheck.
bool StartIntentService(IDevice* device, const char* command);

// Creates every missing folder of the path (cut at "/" and "\"), each 0700;
// stops at the first that cannot be made.
void MakeDirs(const char* path);

// dir + "/" + name.
std::string JoinPathToBuffer(const char* dir, const char* name);
