/*
 * Drives a whole phone backup or restore through shell commands and file pushes on an IDevice. A
 * backup estimates the data size, has vexabox on the phone stream /data as a tar through a
 * forwarded port, extracts it in the current folder, and then builds the stores, app files and
 * launcher copies in the backup folder from the result. A restore checks the backup folder, pushes
 * its parts to staging folders on the phone and at the end starts the service there. The steps run
 * strictly in order and the first failing one ends the run, apart from the free-space query, whose
 * failure is only logged. Waiting between tries goes through PauseUnlessStopped, so a stop ends
 * the retry loops early.
 */
#include "backup/BackupRestoreUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/Timing.h"
#include "Foundation/UThread.h"
#include "backup/Contacts2Manager.h"
#include "backup/DealTar.h"
#include "backup/PackageBackup.h"
#include "backup/PackageManager.h"
#include "backup/SyncrootManager.h"
#include "phonelink/AdbClient.h"
#include "phonelink/IDevice.h"
#include "phonelink/ShellOutputReceiver.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include "runstate/Listeners.h"

namespace {

// In KB as df reports it, so 1 MiB: 1023 is refused and 1024 passes.
constexpr int kFreeSpaceMinKB = 1024;
// Applied to the du total before it is handed to receiveTar as the expected size.
constexpr double kSizeFactor = 0.8;
constexpr int kPushTries = 120;
constexpr int kServiceTries = 30;
constexpr char kPushMode[] = "0644";
constexpr char kVexaboxOnPhone[] = "/data/local/tmp/vexabox";
// This and the next three paths are relative: they point into the tree that tarExtract leaves in
// the current folder, not to the phone.
constexpr char kContactsDb[] = "data/data/com.android.providers.contacts/databases/contacts2.db";
constexpr char kSmsDb[] = "data/data/com.android.providers.telephony/databases/mmssms.db";
constexpr char kLauncherDb[] = "data/data/com.android.launcher/databases/launcher.db";
constexpr char kWidgets[] = "data/system/appwidgets.xml";
constexpr char kRestoreCommand[] = "am startservice -a vexa.intent.action.FLASH_RESTORE";

// Both overloads accept a null listener, so callers can report progress without checking for one.
void Report(IBackupProgress* progress, double value) {
    if (progress != nullptr) progress->OnBackupProgress(value);
}

void Report(IRestoreProgress* progress, double value) {
    if (progress != nullptr) progress->OnRestoreProgress(value);
}

// Removes the port forward to vexabox when it goes out of scope: left open,
// any local process could read the phone's /data from 127.0.0.1:8123.
class ForwardGuard {
public:
    explicit ForwardGuard(IDevice* device) : device_(device) {}
    ~ForwardGuard() { release(); }
    ForwardGuard(const ForwardGuard&) = delete;
    ForwardGuard& operator=(const ForwardGuard&) = delete;
    void release() {
        // Clearing device_ afterwards makes a second release do nothing. ReceiveData relies on
        // this: it releases by hand and the destructor runs later.
        if (device_ != nullptr) RemoveForward(device_, TAR_STREAM_PORT);
        device_ = nullptr;
    }

private:
    IDevice* device_;
};

bool StartsWithDot(const std::string& path) {
    std::string name = GetFileName(path);
    return !name.empty() && name[0] == '.';
}

// The regular files of a folder in name order, leaving out names that begin
// with "."; other entries get a WARN.
std::vector<std::string> RegularFilesOf(const std::string& dir) {
    std::vector<std::string> entries, files;
    ListFiles(dir, entries);
    for (const std::string& path : entries) {
        if (StartsWithDot(path)) continue;
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link counts as not regular and is
        // skipped, even if it points to a regular file.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            LogPrint(LOG_WARN, "skip %s: not a regular file", path.c_str());
            continue;
        }
        files.push_back(path);
    }
    return files;
}

// Pushes one file of a backup folder. It is opened without following a link
// and without blocking, and only a regular file is sent, from that same
// descriptor; anything else fails like a missing file.
bool PushBackupFile(IDevice* device, const std::string& local, const std::string& remote) {
    platform::UniqueFd file = platform::OpenRegularFile(local);
    if (!file) {
        LogPrint(LOG_ERROR, "failed to open %s", local.c_str());
        return false;
    }
    // The descriptor stays owned by file, which closes it when this function returns, after the
    // push.
    return device->PushOpenFile(file.get(), local.c_str(), remote.c_str(), kPushMode);
}

bool PushLogged(IDevice* device, const std::string& local, const std::string& remote) {
    bool ok = PushBackupFile(device, local, remote);
    LogPrint(LOG_INFO, "Push %s %s", local.c_str(), ok ? "success" : "fail");
    return ok;
}

// An app of the user (below /data) whose name makes a file inside app/.
bool IsUserApp(const Package& package) {
    const std::string& name = package.name;
    // The second character of the code path tells the two places apart: "/data/app/x.apk" has 'd'
    // and is kept, "/system/app/x.apk" has 's' and is left out. The size test comes first so that
    // index 1 exists.
    if (package.codePath.size() < 2 || package.codePath[1] != 'd') return false;
    // The name becomes a file name under app/, so an empty name, the two dot entries and names
    // with a separator are ruled out: they would point at a folder or outside app/.
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\") == std::string::npos;
}

// Writes one app's full-backup file; false after an ERROR line.
bool WriteAppFile(Package* package, const std::string& path) {
    // An existing file is cut to zero length first, so no bytes of an earlier, longer backup stay
    // behind the new ones.
    platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
        LogPrint(LOG_ERROR, "Failed to BackupRestoreUtils::Backup open file: %s", path.c_str());
        return false;
    }
    const int status = PackageBackup(package, fd.get()).Backup();
    // Closed now, not on leaving: a failed close is a failed write.
    const bool closed = fd.Close();
    if (status != 0 || !closed) {
        LogPrint(LOG_ERROR, "Failed to BackupRestoreUtils::Backup write file: %s", path.c_str());
        return false;
    }
    return true;
}

bool WriteStores(const std::string& backupDir) {
    // Must be set before the address book is written, because Contacts2Manager::loadPhotoData puts
    // the photo files there. It appends the file name directly, so the trailing slash is part of
    // the value. Backup_v2 has tried to create the folder by then.
    g_photodir = backupDir + "/csp/display_photo/";
    LogPrint(LOG_INFO, "g_photodir = %s", g_photodir.c_str());
    SyncrootManager sm;
    struct Store {
        bool (SyncrootManager::*serialize)(const std::string&, const std::string&);
        const char* db;
        const char* file;
        const char* failure;
    } stores[] = {
        {&SyncrootManager::serializeCalllog, kContactsDb, "csp/calllog.store",
         "failed to BackupRestoreUtils::Backup sm.serializeCalllog()"},
        {&SyncrootManager::serializeAddressBook, kContactsDb, "csp/addressbook.store",
         "failed to BackupRestoreUtils::Backup sm.serializeAddressBook()"},
        {&SyncrootManager::serializeSms, kSmsDb, "csp/sms.store",
         "failed to BackupRestoreUtils::Backup sm.serializeSms()"},
    };
    // Each entry pairs a member function with its source database and target file; the call log
    // and the address book share one database. The existence check after the call catches a
    // serializer that reports success without leaving a file, which Restore_v2 would later fail to
    // push.
    for (const Store& s : stores) {
        std::string path = JoinPathToBuffer(backupDir.c_str(), s.file);
        if (!(sm.*s.serialize)(s.db, path)) {
            LogPrint(LOG_ERROR, "%s", s.failure);
            return false;
        }
        if (!FileExists(path)) {
            LogPrint(LOG_ERROR, "Error: %s does not exist!", s.file);
            return false;
        }
    }
    LogPrint(LOG_INFO, "Backup csp finished");
    return true;
}

bool WriteApps(const std::string& backupDir, IBackupProgress* progress) {
    PackageManager pm;
    if (pm.Unreadable()) return false;  // a backup without the apps the phone has is no backup
    std::vector<Package*> packages = pm.GetPackages();
    double value = 0.9;
    // The step divides by all packages, but skipped ones do not advance the value. With four
    // packages of which three are user apps, the reports are 0.925, 0.95 and 0.975, and Backup_v2
    // closes the gap with 1.0. The empty case avoids a division by zero.
    double step = packages.empty() ? 0.0 : 0.1 / static_cast<double>(packages.size());
    std::string appDir = JoinPathToBuffer(backupDir.c_str(), "app");
    for (Package* package : packages) {
        if (!IsUserApp(*package)) continue;
        // One app that cannot be written fails the whole backup, so a finished backup holds each
        // app that IsUserApp accepts.
        if (!WriteAppFile(package, JoinPathToBuffer(appDir.c_str(), package->name.c_str())))
            return false;
        value += step;
        Report(progress, value);
    }
    LogPrint(LOG_INFO, "Backup App finished");
    return true;
}

bool CopyLauncher(const std::string& backupDir) {
    if (!CopyRegularFile(kLauncherDb, JoinPathToBuffer(backupDir.c_str(), "system/launcher.db"))) {
        LogPrint(LOG_ERROR, "Copy launchr.db failed!");
        return false;
    }
    if (!CopyRegularFile(kWidgets, JoinPathToBuffer(backupDir.c_str(), "system/appwidgets.xml"))) {
        LogPrint(LOG_ERROR, "Copy appwidgets.xml failed!");
        return false;
    }
    return true;
}

// Steps from the push of vexabox to the extracted tree.
bool ReceiveData(IDevice* device, const char* helperDir, int dataSizeKB, IBackupProgress* progress) {
    // The order matters: the helper must be on the phone before it is made executable, and both
    // the forward and the running helper must be in place before receiveTar connects.
    if (!PushFileAndCheck(device, JoinPathToBuffer(helperDir, "vexabox").c_str(), kVexaboxOnPhone)) {
        LogPrint(LOG_ERROR, "failed to BackupRestoreUtils/device->pushFile: vexabox");
        return false;
    }
    if (!device->executeShellCommand("chmod 755 /data/local/tmp/vexabox", nullptr,
                                     Timing().backupShortShellMs)) {
        LogPrint(LOG_ERROR, "failed to BackupRestoreUtils/device->executeShellCommand chmod vexabox");
        return false;
    }
    if (!device->createForward(TAR_STREAM_PORT, TAR_STREAM_PORT)) {
        LogPrint(LOG_ERROR, "createForward failed!");
        return false;
    }
    // Created only once the forward exists, so an earlier failure removes nothing, while each
    // return from here on takes the forward down.
    ForwardGuard forward(device);
    if (!device->executeShellCommand(kVexaboxOnPhone, nullptr, Timing().backupLongShellMs)) {
        LogPrint(LOG_ERROR, "failed to BackupRestoreUtils/device->executeShellCommand run vexabox");
        return false;
    }
    Report(progress, 0.1);
    LogPrint(LOG_INFO, "Backup push vexabox to device and run vexabox");
    DealTar dt;
    bool received = dt.receiveTar(progress, dataSizeKB);
    // Released before the result is looked at, so the port is closed on failure too and does not
    // stay open during the extraction.
    forward.release();
    if (!received) {
        LogPrint(LOG_ERROR, "failed to BackupRestoreUtils::Backup dt.receiveTar()");
        return false;
    }
    if (!dt.tarExtract()) {
        LogPrint(LOG_ERROR, "failed to BackupRestoreUtils::Backup dt.tarExtract()");
        return false;
    }
    LogPrint(LOG_INFO, "Extract data.tar finished");
    return true;
}

}  // namespace

bool BackupRestoreUtils::Backup(IDevice* device, const char* helperDir, const char* backupDir,
                                IBackupProgress* progress) {
    bool ok = Backup_v2(device, helperDir, backupDir, progress);
    // Failure removes everything in backupDir, including files that were there before the call,
    // and this also applies when the device is null. The caller must therefore pass a folder meant
    // for this backup alone.
    if (!ok && !RemoveDirectoryTree(backupDir))
        LogPrint(LOG_ERROR, "Failed to delete directory :%s", backupDir);
    return ok;
}

bool BackupRestoreUtils::Backup_v2(IDevice* device, const char* helperDir, const char* backupDir,
                                   IBackupProgress* progress) {
    if (device == nullptr) return false;
    MakeDirs(backupDir);
    // The parent "csp" comes before "csp/display_photo/" because mkdir creates only one level.
    // Results are not looked at: a folder that already exists is fine, and one that is missing
    // shows up when a file in it cannot be written.
    for (const char* sub : {"csp", "csp/display_photo/", "app", "system"})
        mkdir(JoinPathToBuffer(backupDir, sub).c_str(), 0700);
    LogPrint(LOG_INFO, "Backup init");
    Report(progress, 0.01);

    int totalKB = 0;
    int availableKB = 0;
    // Only a successful answer below the minimum stops the backup. When the phone's reply cannot
    // be read, the run goes on without this check.
    if (CheckSpace(device, &totalKB, &availableKB)) {
        LogPrint(LOG_ERROR, "Space Statistic : FileSystem=%dKB, Available=%dKB", totalKB, availableKB);
        if (availableKB < kFreeSpaceMinKB) {
            if (progress != nullptr) progress->SetErrorCode(BACKUP_ERROR_NO_SPACE);
            LogPrint(LOG_ERROR, "Backup : No Space On Device");
            return false;
        }
    } else {
        LogPrint(LOG_ERROR, "Can't Get Device's Space Information!!!");
    }

    CollectOutputReceiver du;
    if (!device->executeShellCommand("busybox du -s /data/data /data/app /data/system", &du,
                                     Timing().backupDuShellMs)) {
        LogPrint(LOG_ERROR, "failed BackupRestoreUtils::Backup_v2/ get data.tar size");
        return false;
    }
    const char* duText = du.getOutput();
    // du prints one size per folder. Sizes of 1000, 200 and 50 KB add up to 1250, and the factor
    // makes that 1000. The paths in the command hold no digits, so they add nothing to the sum.
    int dataSizeKB = static_cast<int>(SumDigitRuns(duText != nullptr ? duText : "") * kSizeFactor);
    LogPrint(LOG_INFO, "data size = %d", dataSizeKB);
    // Also catches output without any number. A du total of 1 KB ends here as well, since 0.8 is
    // cut to 0.
    if (dataSizeKB <= 0) {
        LogPrint(LOG_ERROR, "failed to dataSizeKB < 0");
        return false;
    }

    if (!ReceiveData(device, helperDir, dataSizeKB, progress)) return false;
    if (!WriteStores(backupDir)) return false;
    if (!WriteApps(backupDir, progress)) return false;
    if (!CopyLauncher(backupDir)) return false;

    // The launcher files and the store databases are read from "data/", so the working files go
    // only after every step that needs them has succeeded.
    RemoveFile("data.tar");
    RemoveDirectoryTree("data");
    LogPrint(LOG_INFO, "Backup system data");
    Report(progress, 1.0);
    return true;
}

bool BackupRestoreUtils::Restore(IDevice* device, const char* backupDir, IRestoreProgress* progress) {
    return Restore_v2(device, backupDir, progress);
}

bool BackupRestoreUtils::Restore_v2(IDevice* device, const char* backupDir, IRestoreProgress* progress) {
    if (device == nullptr) return false;
    LogPrint(LOG_INFO, "Restore init");
    // Checked before the first push, so an incomplete folder is refused with nothing changed on
    // the phone.
    for (const char* sub : {"csp", "app", "system"}) {
        if (!DirectoryExists(JoinPathToBuffer(backupDir, sub))) {
            if (progress != nullptr) progress->SetErrorCode(RESTORE_ERROR_INCOMPLETE_FOLDER);
            return false;
        }
    }

    // Photos and apps are listed from the folder and may be any number of files, whereas the
    // stores and launcher files below have fixed names and must all be present.
    for (const std::string& photo : RegularFilesOf(JoinPathToBuffer(backupDir, "csp/display_photo"))) {
        if (!PushLogged(device, photo, "/data/local/tmp/flash/" + GetFileName(photo))) {
            LogPrint(LOG_ERROR, "pushFile failed!");
            return false;
        }
    }
    Report(progress, 0.1);

    for (const char* store : {"calllog.store", "addressbook.store", "sms.store"}) {
        std::string local = JoinPathToBuffer(backupDir, (std::string("csp/") + store).c_str());
        if (!PushBackupFile(device, local, std::string("/data/local/tmp/flash/") + store)) {
            LogPrint(LOG_ERROR, "pushFile %s failed!", store);
            return false;
        }
    }
    LogPrint(LOG_INFO, "Push csp data");
    Report(progress, 0.1);

    std::vector<std::string> apps = RegularFilesOf(JoinPathToBuffer(backupDir, "app"));
    for (size_t k = 0; k < apps.size(); ++k) {
        if (!PushLogged(device, apps[k], "/data/local/tmp/app/" + GetFileName(apps[k]))) {
            LogPrint(LOG_ERROR, "pushFile failed!");
            return false;
        }
        // Apps fill the range from 0.1 to 1.0: with three of them the reports are 0.4, 0.7 and
        // 1.0. With no apps the loop body does not run, so there is no division by zero.
        Report(progress, 0.1 + static_cast<double>(k + 1) * 0.9 / static_cast<double>(apps.size()));
    }
    LogPrint(LOG_INFO, "Push app data");

    for (const char* file : {"launcher.db", "appwidgets.xml"}) {
        std::string local = JoinPathToBuffer(backupDir, (std::string("system/") + file).c_str());
        if (!PushBackupFile(device, local, std::string("/data/local/tmp/launcher/") + file)) {
            LogPrint(LOG_ERROR, "pushFile %s failed!", file);
            return false;
        }
    }
    LogPrint(LOG_INFO, "Push system data");
    Report(progress, 1.0);
    // The service is started last, when all the files it is meant to find have been pushed. Its
    // result is the result of the restore, so progress can already stand at 1.0 when this returns
    // false.
    return StartIntentService(device, kRestoreCommand);
}

bool CheckSpace(IDevice* device, int* totalKB, int* availableKB) {
    if (!IsOnline(device)) {
        LogPrint(LOG_ERROR, "CheckSpace device is invalid");
        return false;
    }
    CollectOutputReceiver receiver;
    if (!device->executeShellCommand("busybox df -k /data", &receiver, Timing().backupLongShellMs)) {
        LogPrint(LOG_ERROR, "CheckSpace execute command failed");
        return false;
    }
    const char* output = receiver.getOutput();
    if (output == nullptr || *output == '\0') {
        LogPrint(LOG_ERROR, "CheckSpace no output");
        return false;
    }
    LogPrint(LOG_DEBUG, "DiskResponse : %s", output);
    std::string text(output);
    // Output that does not end in a line feed is taken as cut off, because its last number might
    // be incomplete.
    if (text.back() != '\n') {
        LogPrint(LOG_ERROR, "CheckSpace invalid output : endien");
        return false;
    }
    // The final line feed is dropped so that rfind finds the one before the last line. At least
    // two lines are therefore needed, a heading and the numbers.
    text.pop_back();
    size_t lineFeed = text.rfind('\n');
    if (lineFeed == std::string::npos) {
        LogPrint(LOG_ERROR, "CheckSpace invalid output : no enough line");
        return false;
    }
    // A separate buffer with its own NUL, because NextToken writes into the text it splits.
    std::vector<char> line(text.begin() + static_cast<std::ptrdiff_t>(lineFeed) + 1, text.end());
    line.push_back('\0');
    char* cursor = line.data();
    int values[3];
    for (int& value : values) {
        const char* word = NextToken(&cursor);
        if (word == nullptr) {
            LogPrint(LOG_ERROR, "CheckSpace invalid output");
            return false;
        }
        // A word that does not start with a digit counts as 0. A last line "1000 400 600 40%
        // /data" gives 1000, 400 and 600. If the file system's name stands first on that line, the
        // values are 0, 1000 and 400, and the sum check below rejects them.
        value = isdigit(static_cast<unsigned char>(*word)) ? ParseDecimal(word) : 0;
    }
    // Added in 64 bits, so that two large values cannot overflow. The outputs are set only after
    // this check and stay untouched on each failure.
    if (static_cast<int64_t>(values[1]) + values[2] != values[0]) {
        LogPrint(LOG_ERROR, "CheckSpace bad response : %d, %d, %d", values[0], values[1], values[2]);
        return false;
    }
    *totalKB = values[0];
    *availableKB = values[2];
    return true;
}

int SumDigitRuns(const char* text) {
    int64_t sum = 0;
    int64_t number = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            // Clamped after each digit, so number stays at most INT_MAX and the next
            // multiplication by 10 fits in 64 bits however long the run is.
            number = std::min<int64_t>(number * 10 + (*p - '0'), INT_MAX);
        } else {
            // A run is added when the character after it arrives: "12 a7 9" gives 19, since the 9
            // ends the text. Further non-digits add 0.
            sum = std::min<int64_t>(sum + number, INT_MAX);
            number = 0;
        }
    }
    return static_cast<int>(sum);
}

char* NextToken(char** cursor) {
    char* p = *cursor;
    while (*p == ' ') ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char* word = p;
    while (*p != '\0' && *p != ' ') ++p;
    // Steps past the blank only if there was one. For "12 34" the first call returns "12" and
    // leaves the cursor at "34"; the second stops on the closing NUL, so the third returns null.
    if (*p == ' ') *p++ = '\0';
    *cursor = p;
    return word;
}

bool PushFileAndCheck(IDevice* device, const char* localPath, const char* remotePath) {
    if (!FileExists(localPath)) {
        LogPrint(LOG_ERROR, "no file 4 %s!!!!", localPath);
        return false;
    }
    if (!IsOnline(device)) {
        LogPrint(LOG_ERROR, "Not Device On PushFileAndCheck : %s", localPath);
        return false;
    }
    LogPrint(LOG_DEBUG, "pushFile and check %s", localPath);
    for (int attempt = 0; attempt < kPushTries; ++attempt) {
        if (attempt > 0 && !PauseUnlessStopped(Timing().pushCheckRetryMs)) break;
        // Each try pushes the file again, also when the push went through and only the check
        // failed. The pause sits before tries two and later, so a first success costs no waiting.
        if (device->pushFile(localPath, remotePath, kPushMode) &&
            CheckFileExistsInDevice(device, remotePath)) {
            LogPrint(LOG_DEBUG, "pushFile and check %s success", localPath);
            return true;
        }
    }
    LogPrint(LOG_ERROR, "pushFile and check %s failed", localPath);
    return false;
}

bool CheckFileExistsInDevice(IDevice* device, const char* remotePath) {
    CollectOutputReceiver receiver;
    std::string command = std::string("ls ") + remotePath;
    if (!device->executeShellCommand(command.c_str(), &receiver, Timing().backupShortShellMs)) {
        LogPrint(LOG_WARN, "executeShellCommand ls failed!");
        return false;
    }
    const char* output = receiver.getOutput();
    if (output == nullptr) {
        LogPrint(LOG_WARN, "ls : no output");
        return false;
    }
    LogPrint(LOG_DEBUG, "ls ret : %s", output);
    // Decided by the text that ls prints, since no exit code of ls is looked at here.
    return strstr(output, "No such file") == nullptr;
}

bool CheckFileExistsInDeviceWithRetry(IDevice* device, const char* remotePath, int tries) {
    LogPrint(LOG_DEBUG, "CheckFileExistsInDeviceWithRetry '%s' Begin", remotePath);
    bool found = false;
    // With tries of 0 or less the phone is not asked and the result is false.
    for (int i = 0; i < tries && !found; ++i) {
        if (i > 0 && !PauseUnlessStopped(Timing().pushCheckRetryMs)) break;
        found = CheckFileExistsInDevice(device, remotePath);
    }
    LogPrint(LOG_DEBUG, "CheckFileExistsInDeviceWithRetry '%s' End", remotePath);
    return found;
}

bool StartIntentService(IDevice* device, const char* command) {
    LogPrint(LOG_INFO, "StartIntentService %s", command);
    for (int attempt = 0; attempt < kServiceTries; ++attempt) {
        // Asked before each attempt, so a phone that is unplugged during the retries ends the loop
        // instead of using up the remaining attempts.
        if (!IsOnline(device)) {
            LogPrint(LOG_ERROR, "Not Device On StartIntentService : %s", command);
            LogPrint(LOG_ERROR, "StartIntentService %s failed!", command);
            return false;
        }
        // A new receiver for each attempt keeps the output of an earlier failure out of the text
        // that is judged.
        CollectOutputReceiver receiver;
        if (!device->executeShellCommand(command, &receiver, Timing().backupShortShellMs)) {
            LogPrint(LOG_WARN, "executeShellCommand startservice failed");
        } else if (receiver.getOutput() == nullptr) {
            LogPrint(LOG_WARN, "executeShellCommand startservice NO OUTPUT");
        } else {
            LogPrint(LOG_DEBUG, "start service Retry [%d] : %s", attempt, receiver.getOutput());
            std::string text(receiver.getOutput());
            for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            // rfind with position 0 matches only at the start of the text. "Starting service:
            // Intent { ... }" passes, but the same line followed by "Error: Not found" is refused,
            // because am can announce the start and then report a problem.
            if (text.rfind("starting service:", 0) == 0 && text.find("error") == std::string::npos &&
                text.find("exception") == std::string::npos) {
                return true;
            }
            LogPrint(LOG_WARN, "executeShellCommand startservice invalid result string");
        }
        if (!PauseUnlessStopped(Timing().restoreServiceRetryMs)) break;
    }
    LogPrint(LOG_ERROR, "StartIntentService %s failed!", command);
    return false;
}

void MakeDirs(const char* path) {
    std::string copy(path);
    for (size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] != '/' && copy[i] != '\\') continue;
        std::string prefix = copy.substr(0, i);
        struct stat st;
        // An absolute path gives an empty first prefix, which is skipped. For "/a/b/c" the loop
        // handles "/a" and "/a/b", and the mkdir after it creates the last part.
        if (prefix.empty() || stat(prefix.c_str(), &st) == 0) continue;
        if (mkdir(prefix.c_str(), 0700) != 0) return;
    }
    mkdir(copy.c_str(), 0700);
}

std::string JoinPathToBuffer(const char* dir, const char* name) {
    return std::string(dir) + "/" + name;
}
