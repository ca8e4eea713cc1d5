/*
 * Carries out the requests made of one phone over adb. Shell commands, backup, reboot and the like
 * go to AdbClient functions, while pushes and pulls pass through RunTransfer, which reuses one
 * sync channel under syncMutex_ and replaces it once it is broken. An install uses both paths: it
 * pushes the file, then runs pm on it. The channel is opened early when the device is or comes
 * online, but a null channel is a normal state, since the next transfer opens one itself.
 */
#include "phonelink/Device.h"

#include <cstring>

#include "Foundation/Log.h"
#include "Foundation/Timing.h"
#include "phonelink/AdbClient.h"
#include "phonelink/ShellQuote.h"
#include "phonelink/SocketChannel.h"
#include "phonelink/SyncChannel.h"

namespace {

constexpr int kMaxCommandLength = 255;

// The limit is inclusive: 255 characters pass, 256 are refused.
bool CommandFits(const std::string& text) {
    if (static_cast<int>(text.size()) <= kMaxCommandLength) return true;
    LogPrint(LOG_ERROR, "command refused: %d characters is longer than %d",
             static_cast<int>(text.size()), kMaxCommandLength);
    return false;
}

}  // namespace

// "bootloader" is matched before parseDeviceState, which does not know it and would log an ERROR
// and give offline.
Device::Device(const char* serial, const char* stateText)
    : serial_(serial),
      state_(strcmp(stateText, "bootloader") == 0 ? DEVICE_STATE_BOOTLOADER
                                                  : parseDeviceState(stateText)) {
    // Runs in the body because setDevice gets this device, so serial_ must be built by then. A
    // failed attempt just leaves the channel null.
    if (state_ == DEVICE_STATE_ONLINE) syncChannel_ = openSyncChannel();
}

// Taking the lock waits for a transfer still using the channel before closing it.
Device::~Device() {
    std::lock_guard<std::mutex> lock(syncMutex_);
    if (syncChannel_ != nullptr) syncChannel_->close();
}

int Device::parseDeviceState(const char* text) {
    if (strcmp(text, "offline") == 0) return DEVICE_STATE_OFFLINE;
    if (strcmp(text, "device") == 0) return DEVICE_STATE_ONLINE;
    if (strcmp(text, "recovery") == 0) return DEVICE_STATE_RECOVERY;
    LogPrint(LOG_ERROR, "unknown device state:%s", text);
    return DEVICE_STATE_OFFLINE;
}

const char* Device::getSerialNumber() {
    return serial_.c_str();
}

int Device::getState() {
    return state_;
}

// The state is stored before the channel is tried, so it holds even if the opening fails or is
// skipped. The single connection attempt keeps the caller's wait short.
void Device::setState(int state) {
    state_ = state;
    if (state != DEVICE_STATE_ONLINE) return;
    // A transfer holding the lock opens its own channel: never wait for it here.
    std::unique_lock<std::mutex> lock(syncMutex_, std::try_to_lock);
    if (lock.owns_lock() && syncChannel_ == nullptr) syncChannel_ = openSyncChannel();
}

int Device::reserved3(int) {
    return 0;
}

int Device::reserved4(int) {
    return 0;
}

bool Device::isEmulator() {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "emulator-5554" passes, "my-emulator" does not.
    return serial_.rfind("emulator", 0) == 0;
}

bool Device::executeShellCommand(const char* command, IShellOutputReceiver* receiver,
                                 int idleMilliseconds) {
    return executeAdbCommandWithRetry(command, this, receiver, idleMilliseconds);
}

SyncChannel* Device::OpenSync(bool withRetry) {
    SocketChannel* connection = withRetry ? openAdbConnectionWithRetry() : openAdbConnection();
    if (connection == nullptr) return nullptr;
    connection->setTcpNoDelay();
    // The transport has to be switched before "sync:" is sent, because the server passes the
    // service request to the device selected on this same connection.
    setDevice(connection, this);
    std::string request = formatAdbRequest("sync:");
    // If the request is not sent or not answered with okay, the connection is closed here, as no
    // SyncChannel exists yet to hold it.
    if (!SendAdbRequest(connection, request) || !readAdbResponse(connection).okay) {
        connection->close();
        return nullptr;
    }
    return new SyncChannel(connection, this);
}

SyncChannel* Device::openSyncChannel() {
    return OpenSync(false);
}

SyncChannel* Device::openSyncChannelWithRetry() {
    return OpenSync(true);
}

bool Device::reopenSyncChannel() {
    if (state_ != DEVICE_STATE_ONLINE) return false;
    // A channel that is not marked broken is kept, so the caller's second try may run on the same
    // connection.
    if (syncChannel_ != nullptr && !syncChannel_->Broken()) return true;
    if (syncChannel_ != nullptr) {
        syncChannel_->close();
        syncChannel_ = nullptr;
    }
    syncChannel_ = openSyncChannelWithRetry();
    return syncChannel_ != nullptr;
}

// Lends the shared channel to one transfer and holds the lock throughout, so transfers to this
// device run one after another. The callable may run twice and must be repeatable: if the first
// run returns kConnectionLost and reopenSyncChannel succeeds, it runs again, and a second loss is
// final.
template <typename Transfer>
bool Device::RunTransfer(Transfer transfer) {
    if (state_ != DEVICE_STATE_ONLINE) return false;
    std::lock_guard<std::mutex> lock(syncMutex_);
    // A break left by an earlier transfer is cleared first, so it does not use up this transfer's
    // one repeat.
    if (syncChannel_ != nullptr && syncChannel_->Broken()) {
        syncChannel_->close();
        syncChannel_ = nullptr;
    }
    if (syncChannel_ == nullptr) syncChannel_ = openSyncChannelWithRetry();
    if (syncChannel_ == nullptr) return false;
    SyncResult result = transfer(syncChannel_);
    if (result == SyncResult::kDone) return true;
    // Only a broken connection is worth a second try; a refusal stands.
    if (result == SyncResult::kConnectionLost && reopenSyncChannel()) {
        return transfer(syncChannel_) == SyncResult::kDone;
    }
    return false;
}

bool Device::pushFile(const char* localPath, const char* remotePath, const char* mode) {
    return RunTransfer(
        [&](SyncChannel* channel) { return channel->pushFile(localPath, remotePath, mode); });
}

bool Device::PushOpenFile(int fd, const char* localPath, const char* remotePath, const char* mode) {
    return RunTransfer(
        [&](SyncChannel* channel) { return channel->PushOpenFile(fd, localPath, remotePath, mode); });
}

bool Device::pullFile(const char* remotePath, const char* localPath) {
    return RunTransfer([&](SyncChannel* channel) { return channel->pullFile(remotePath, localPath); });
}

// The remote name is what follows the last slash or backslash: "C:\apps\a.apk" becomes
// "/data/local/tmp/a.apk". Both length checks come before the push, so a refused command leaves no
// file on the phone. pm's output has no receiver, so the result reports the running of the
// command, not pm's verdict.
bool Device::installPackage(const char* localApkPath, bool reinstall) {
    const char* name = localApkPath;
    for (const char* p = localApkPath; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    std::string remote = std::string("/data/local/tmp/") + name;
    if (!CommandFits(remote)) return false;
    std::string command =
        std::string("pm install ") + (reinstall ? "-r" : "") + " " + ShellQuote(remote);
    if (!CommandFits(command)) return false;
    if (!pushFile(localApkPath, remote.c_str(), "0644")) return false;
    return executeShellCommand(command.c_str(), nullptr, Timing().packageCommandIdleMs);
}

bool Device::uninstallPackage(const char* packageName) {
    std::string command = "pm uninstall " + ShellQuote(packageName);
    if (!CommandFits(command)) return false;
    return executeShellCommand(command.c_str(), nullptr, Timing().packageCommandIdleMs);
}

bool Device::backup(const char* name) {
    return requestBackup(name, this);
}

bool Device::restore(const char* localFile) {
    return requestRestore(this, localFile);
}

bool Device::reboot(const char* target) {
    return requestReboot(target, this);
}

bool Device::remount() {
    return requestRemount(this);
}

bool Device::createForward(int localPort, int phonePort) {
    // The leading :: is needed: inside the class the member's own name hides the three-argument
    // function.
    return ::createForward(this, localPort, phonePort);
}

// Makes up to three attempts, pausing after each failed one. An okay reply ends the loop whatever
// its text says, so a production build is not asked again.
int Device::root() {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SocketChannel* channel = openAdbConnectionWithRetry();
        if (channel == nullptr) {
            LogPrint(LOG_ERROR, "openAdbConnection failed!");
        } else {
            setDevice(channel, this);
            AdbResponse response;
            if (SendAdbRequest(channel, formatAdbRequest("root:"))) response = readAdbResponse(channel);
            if (response.okay) {
                char text[100];
                int n = channel->readWithTimeout(text, sizeof text - 1, Timing().adbReplyIdleMs);
                // One byte was held back from the read for this terminator. A timeout or error
                // gives n <= 0 and so an empty text, which counts as restarted below.
                text[n > 0 ? n : 0] = '\0';
                channel->close();
                LogPrint(LOG_DEBUG, "root : %s", text);
                if (strstr(text, "adbd cannot run as root in production builds") != nullptr) {
                    LogPrint(LOG_ERROR, "adbd cannot run as root in production builds");
                    return ROOT_RESULT_PRODUCTION_BUILD;
                }
                if (strstr(text, "already running as root") != nullptr) return ROOT_RESULT_ALREADY_ROOT;
                return ROOT_RESULT_RESTARTED;
            }
            LogPrint(LOG_ERROR, "failed to root, reason: %s", response.message.c_str());
            channel->close();
            // The server can also report this as a failure. The phone is then already in the
            // wanted state, so no further attempt is made.
            if (response.message.find("already running as root") != std::string::npos) {
                LogPrint(LOG_WARN, "bad response, but I think it's success");
                return ROOT_RESULT_ALREADY_ROOT;
            }
        }
        SleepMs(Timing().adbRootRetryMs);
    }
    return ROOT_RESULT_FAILED;
}
