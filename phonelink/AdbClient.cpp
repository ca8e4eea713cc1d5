/*
 * Talks to the adb server on AdbServerPort(). Each request is a text framed by formatAdbRequest
 * and answered by a status that readAdbResponse reads; shell output, backups and restores then
 * stream over the same connection. Requests for a phone first switch that connection to it with
 * setDevice, while the forward calls name the serial in the request. Each operation opens its own
 * connection and lets ChannelPtr close it. Starting and stopping the server run the adb program
 * instead and share the stored path and the started flag.
 */
#include "phonelink/AdbClient.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "phonelink/ChildProcess.h"
#include "phonelink/Deleters.h"
#include "platform/Spawn.h"
#include "phonelink/IDevice.h"
#include "phonelink/ShellOutputReceiver.h"
#include "phonelink/SocketChannel.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

namespace {

constexpr int kStreamBufferSize = 65536;

// Guards g_serverPath only; the flag is atomic and is read and set without the lock.
std::mutex g_serverMutex;
std::string g_serverPath;
std::atomic<bool> g_serverStarted{false};

// Being able to connect is the whole test; no request is sent. It uses the single-attempt open, so
// a missing server costs no retry pauses here.
bool ServerAnswers() {
    SocketChannel* channel = openAdbConnection();
    if (channel == nullptr) return false;
    channel->close();
    return true;
}

// Runs the server program with one verb and waits without a limit. The child
// gets the server port through its environment and /dev/null on its
// standard streams (nobody reads them; a full pipe would block it). Returns
// the exit code, or nullopt when the program could not be started.
std::optional<int> RunServerProgram(const std::string& path, const char* verb) {
    platform::SpawnResult r =
        platform::Spawn({.argv = {path, verb},
                         .stdinMode = platform::StreamMode::Null,
                         .stdoutMode = platform::StreamMode::Null,
                         .stderrMode = platform::StreamMode::Null,
                         .environment = {"ANDROID_ADB_SERVER_PORT=" + std::to_string(AdbServerPort())}});
    if (!r.Ok()) {
        LogPrint(LOG_ERROR, "create process %s %s failed", path.c_str(), verb);
        return std::nullopt;
    }
    return r.process.Wait(-1);
}

// Opens a connection (with retry), switches to the device ignoring the
// outcome, sends the request and reads the reply status.
SocketChannel* OpenServiceRequest(IDevice* device, const std::string& request, AdbResponse* response) {
    // formatAdbRequest returns an empty text for a refused payload, so no connection is opened for
    // it.
    if (request.empty()) return nullptr;
    SocketChannel* channel = openAdbConnectionWithRetry();
    if (channel == nullptr) return nullptr;
    setDevice(channel, device);
    if (!SendAdbRequest(channel, request)) {
        response->okay = false;
        // The channel is returned even after a failed send, and the caller owns it in either case;
        // a null result means that there was no request or no connection.
        return channel;
    }
    *response = readAdbResponse(channel);
    return channel;
}

std::string CommandRequest(const char* command, IDevice* device) {
    // For a phone, getprop becomes 000Dshell:getprop. Without a device the text goes to the server
    // itself as a host request, and setDevice then has nothing to switch.
    return formatAdbRequest("%s:%s", device != nullptr ? "shell" : "host", command);
}

// Runs a framed command request on a fresh connection (closed at the end).
bool RunCommand(SocketChannel* channel, const std::string& request, const char* command, IDevice* device,
                IShellOutputReceiver* receiver, int idleMilliseconds) {
    // Takes ownership before the null test, so every return below closes the channel.
    ChannelPtr closer(channel);
    if (channel == nullptr) return false;
    // The switch applies to this connection only and has to come before the command; a failure
    // stops here, so the command never runs on a different phone.
    if (!setDevice(channel, device)) return false;
    AdbResponse response;
    if (SendAdbRequest(channel, request)) response = readAdbResponse(channel);
    if (!response.okay) {
        LogPrint(LOG_ERROR, "adb rejected shell command (%s): %s", command, response.message.c_str());
        return false;
    }
    std::vector<char> buffer(kStreamBufferSize);
    for (;;) {
        // Looked at only between reads, so a cancellation takes effect once the current read
        // returns. It still counts as success, but the receiver is not flushed.
        if (receiver != nullptr && receiver->isCancelled()) break;
        int n = channel->readWithTimeout(buffer.data(), kStreamBufferSize, idleMilliseconds);
        // Output passed on before the failure stays with the receiver, without a final flush.
        if (n < 0) return false;
        if (n == 0) {
            if (receiver != nullptr) receiver->flush();
            break;
        }
        if (receiver != nullptr) receiver->addOutput(buffer.data(), n);
    }
    return true;
}

}  // namespace

std::string formatAdbRequest(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up its argument list, so the measuring pass gets a copy and args
    // stays fresh for the writing pass.
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Also catches a negative length, which vsnprintf returns on a format error. Callers see the
    // refusal as an empty string, which SendAdbRequest turns into false.
    if (length < 0 || length > kMaxAdbPayload) {
        va_end(args);
        LogPrint(LOG_ERROR, "adb request refused: payload of %d bytes is longer than %d", length,
                 kMaxAdbPayload);
        return std::string();
    }
    std::string message(4 + static_cast<size_t>(length), '\0');
    char digits[5];
    // The prefix counts the payload without itself: host:version has 12 bytes and becomes
    // 000Chost:version.
    snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(length));
    memcpy(message.data(), digits, 4);
    // The size includes one byte for the terminating zero, which falls on the string's own
    // terminator; the digits were copied with memcpy so that theirs does not overwrite the
    // payload.
    vsnprintf(message.data() + 4, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    return message;
}

// Reads exactly four digits of either case and needs no terminator: 001f gives 31. The largest
// result is 65535, so the value cannot overflow, and -1 stays free to mark a character that is not
// a hex digit.
int ParseHexLength(const char* digits) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = digits[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

int readHexLength(SocketChannel* channel) {
    char digits[4];
    if (channel->read(digits, 4) != 4) return -1;
    return ParseHexLength(digits);
}

AdbResponse readAdbResponse(SocketChannel* channel) {
    AdbResponse response;
    // The fifth byte stays zero so that the status can be logged as text.
    char status[5] = {};
    if (channel->read(status, 4) != 4) return response;
    if (memcmp(status, "OKAY", 4) == 0) {
        response.okay = true;
        return response;
    }
    // Any status but OKAY is taken as a refusal with a counted message: FAIL0009not found leaves
    // "not found" in message.
    LogPrint(LOG_ERROR, "read response code: %s", status);
    int length = readHexLength(channel);
    if (length < 0) {
        LogPrint(LOG_DEBUG, "AdbResponse_read_readDiag_len(%d)", length);
        // An unreadable length gives a refusal with an empty message instead of an error of its
        // own.
        length = 0;
    }
    response.message.resize(static_cast<size_t>(length));
    if (length > 0) {
        int got = channel->read(response.message.data(), length);
        // Cut to the bytes that arrived, so a broken connection leaves no zero padding in the
        // message.
        response.message.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    return response;
}

bool SendAdbRequest(SocketChannel* channel, const std::string& request) {
    if (request.empty()) return false;
    int size = static_cast<int>(request.size());
    return channel->write(request.data(), size) == size;
}

SocketChannel* openAdbConnection() {
    return SocketChannel::open(AdbServerPort());
}

SocketChannel* openAdbConnectionWithRetry() {
    constexpr int kAttempts = 10;
    for (int n = 1; n <= kAttempts; ++n) {
        SocketChannel* channel = SocketChannel::open(AdbServerPort());
        if (channel != nullptr) return channel;
        // No pause follows the last attempt, so ten attempts wait nine times.
        if (n < kAttempts) {
            LogPrint(LOG_WARN, "openAdbConnectionWithRetry retry %d", n);
            SleepMs(Timing().adbConnectRetryMs);
        }
    }
    LogPrint(LOG_DEBUG, "openAdbConnectionWithRetry end failed");
    return nullptr;
}

bool setDevice(SocketChannel* channel, IDevice* device) {
    // No device means a request for the server itself, so the connection stays as it is.
    if (device == nullptr) return true;
    const char* serial = device->getSerialNumber();
    std::string request = formatAdbRequest("host:transport:%s", serial);
    AdbResponse response;
    // A serial too long to frame gives an empty request, which is not sent and so ends in the
    // failure below.
    if (SendAdbRequest(channel, request)) response = readAdbResponse(channel);
    if (!response.okay) {
        LogPrint(LOG_ERROR, "failed to set device %s, reson: %s", serial, response.message.c_str());
        return false;
    }
    return true;
}

// Tries to connect once, so it fails quickly without a server; the variant below goes through the
// retry loop. Both build the request first and open nothing when it is refused.
bool executeAdbCommand(const char* command, IDevice* device, IShellOutputReceiver* receiver,
                       int idleMilliseconds) {
    std::string request = CommandRequest(command, device);
    if (request.empty()) return false;
    return RunCommand(openAdbConnection(), request, command, device, receiver, idleMilliseconds);
}

bool executeAdbCommandWithRetry(const char* command, IDevice* device, IShellOutputReceiver* receiver,
                                int idleMilliseconds) {
    std::string request = CommandRequest(command, device);
    if (request.empty()) return false;
    return RunCommand(openAdbConnectionWithRetry(), request, command, device, receiver,
                      idleMilliseconds);
}

bool createForward(IDevice* device, int localPort, int phonePort) {
    // The serial is part of the request, so setDevice is not called. Unlike in the shell commands,
    // device must not be null here.
    std::string request = formatAdbRequest("host-serial:%s:forward:tcp:%d;tcp:%d",
                                           device->getSerialNumber(), localPort, phonePort);
    if (request.empty()) return false;
    SocketChannel* channel = openAdbConnectionWithRetry();
    if (channel == nullptr) {
        LogPrint(LOG_ERROR, "createForward openAdbConnection failed!");
        return false;
    }
    ChannelPtr closer(channel);
    AdbResponse response;
    if (SendAdbRequest(channel, request)) response = readAdbResponse(channel);
    if (!response.okay) {
        LogPrint(LOG_ERROR, "failed to create forward request: %s", response.message.c_str());
        return false;
    }
    return true;
}

bool RemoveForward(IDevice* device, int localPort) {
    std::string request =
        formatAdbRequest("host-serial:%s:killforward:tcp:%d", device->getSerialNumber(), localPort);
    if (request.empty()) return false;
    SocketChannel* channel = openAdbConnectionWithRetry();
    if (channel == nullptr) {
        LogPrint(LOG_WARN, "removeForward failed: %s", "no adb server");
        return false;
    }
    ChannelPtr closer(channel);
    AdbResponse response;
    if (SendAdbRequest(channel, request)) {
        response = readAdbResponse(channel);
    } else {
        // No reply was read in this case, so the log line gets a reason of its own.
        response.message = "request not sent";
    }
    if (!response.okay) {
        LogPrint(LOG_WARN, "removeForward failed: %s", response.message.c_str());
        return false;
    }
    return true;
}

bool requestBackup(const char* name, IDevice* device) {
    AdbResponse response;
    // The same name goes into the request and serves as the path of the local output file,
    // relative to the current folder unless it is absolute.
    ChannelPtr closer(OpenServiceRequest(device, formatAdbRequest("backup:-apk:%s", name), &response));
    if (!closer) return false;
    if (!response.okay) {
        LogPrint(LOG_ERROR, "failed to backup %s", name);
        return false;
    }
    // Opened only after the request was accepted, so a refusal leaves an existing file untouched.
    // From here on its old contents are gone, even if the transfer fails.
    platform::UniqueFd file(open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) {
        LogPrint(LOG_ERROR, "failed to backup %s", name);
        return false;
    }
    std::vector<char> buffer(kStreamBufferSize);
    bool ok = true;
    for (;;) {
        int n = closer->read(buffer.data(), kStreamBufferSize);
        if (n < 0 ||
            (n > 0 && !platform::WriteFully(file.get(), buffer.data(), static_cast<size_t>(n)))) {
            ok = false;
            break;
        }
        // A count below the buffer size is taken as the end of the stream, so this loop relies on
        // read filling the buffer while data is still to come.
        if (n < kStreamBufferSize) break;
    }
    if (!file.Close()) ok = false;
    if (!ok) LogPrint(LOG_ERROR, "failed to backup %s", name);
    return ok;
}

bool requestRestore(IDevice* device, const char* localFile) {
    // Opened first, so a missing local file fails before the phone is asked for anything.
    platform::UniqueFd file(open(localFile, O_RDONLY | O_CLOEXEC));
    if (!file) {
        LogPrint(LOG_ERROR, "failed to restore %s", localFile);
        return false;
    }
    AdbResponse response;
    ChannelPtr closer(OpenServiceRequest(device, formatAdbRequest("restore:"), &response));
    bool ok = closer != nullptr && response.okay;
    if (closer != nullptr && !response.okay) LogPrint(LOG_ERROR, "failed to restore %s", localFile);
    std::vector<char> buffer(kStreamBufferSize);
    while (ok) {
        ssize_t n =
            platform::RetryOnEintr([&] { return ::read(file.get(), buffer.data(), buffer.size()); });
        if (n == 0) break;
        // A short write counts as failure. A true result means that all bytes of the file were
        // written to the channel, not that the phone has applied them.
        if (n < 0 || closer->write(buffer.data(), static_cast<int>(n)) != n) ok = false;
    }
    return ok;
}

bool requestReboot(const char* target, IDevice* device) {
    std::string request =
        target != nullptr ? formatAdbRequest("reboot:%s", target) : formatAdbRequest("reboot:");
    if (request.empty()) return false;
    ChannelPtr closer(openAdbConnectionWithRetry());
    if (!closer) return false;
    // A failed switch has to stop here, or the reboot request would go out without the intended
    // phone selected.
    if (!setDevice(closer.get(), device)) return false;
    if (!SendAdbRequest(closer.get(), request)) return false;
    return readAdbResponse(closer.get()).okay;
}

bool requestRemount(IDevice* device) {
    AdbResponse response;
    ChannelPtr closer(OpenServiceRequest(device, formatAdbRequest("remount:"), &response));
    if (!closer || !response.okay) return false;
    char text[1024];
    int n = closer->readWithTimeout(text, sizeof text, Timing().adbReplyIdleMs);
    if (n <= 0) return false;
    // OKAY only says that the request was accepted; the outcome is in this text. It has no
    // terminating zero, so the view takes its length from the read.
    return std::string_view(text, static_cast<size_t>(n)).find("remount succeeded") !=
           std::string_view::npos;
}

bool startAdbServer(const char* serverPath) {
    std::string path;
    {
        // The path is kept for stopAdbServer and copied out, so the lock is not held while the
        // program runs or the retries wait.
        std::lock_guard<std::mutex> lock(g_serverMutex);
        g_serverPath = serverPath;
        path = g_serverPath;
    }
    // A server that was already running is used as it is, and the started flag stays unset.
    if (ServerAnswers()) return true;
    for (int attempt = 0;; ++attempt) {
        std::optional<int> code = RunServerProgram(path, "start-server");
        // A program that could not be started gives nullopt, which is not equal to 0, so it is
        // retried like a failed run.
        if (code == 0) {
            g_serverStarted = true;
            return true;
        }
        // Attempts count from 0, so the program runs at most seven times, with six pauses in
        // between.
        if (attempt > 5) {
            LogPrint(LOG_ERROR, "failed to start adb server: %s", path.c_str());
            return false;
        }
        SleepMs(Timing().adbServerRetryMs);
        // The server may have come up during the pause, in which case no further run is needed.
        if (ServerAnswers()) return true;
    }
}

void stopAdbServer() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_serverMutex);
        path = g_serverPath;
    }
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::optional<int> code = RunServerProgram(path, "kill-server");
        if (!code) break;
        if (*code == 0) {
            g_serverStarted = false;
            return;
        }
        // Exit code 1 and a program that cannot be started end the attempts at once; other codes
        // are retried, up to five runs in all.
        if (*code == 1) break;
        SleepMs(Timing().adbServerRetryMs);
    }
    // Reported only if a start from this process had succeeded; otherwise a failed stop passes
    // silently.
    if (g_serverStarted) LogPrint(LOG_ERROR, "failed to stop adb server: %s", path.c_str());
}
