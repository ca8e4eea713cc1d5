#pragma once

#include <string>

class IDevice;
class IShellOutputReceiver;
class SocketChannel;

// Client side of the adb host protocol. Every request opens its own
// connection to the adb server on AdbServerPort(), so any thread may call any
// function here at any time.

// A request message is at most 4095 bytes: 4 hex digits and the payload.
constexpr int kMaxAdbPayload = 4091;

// Status of one reply: okay when the four status bytes were "OKAY",
// otherwise the failure reason sent by the server (may be empty).
struct AdbResponse {
    bool okay = false;
    std::string message;
};

// Frames the printf-formatted payload as "%04X%s". Returns "" (and logs an
// ERROR) when the payload is longer than kMaxAdbPayload.
std::string formatAdbRequest(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Value of four hexadecimal digits (either case); -1 for any other character.
int ParseHexLength(const char* digits);

AdbResponse readAdbResponse(SocketChannel* channel);
// Reads 4 hex digits. Returns their value, or -1 on a short read or a bad digit.
int readHexLength(SocketChannel* channel);
// Sends a request framed by formatAdbRequest. False when it was refused as
// too long (nothing sent) or the write failed.
bool SendAdbRequest(SocketChannel* channel, const std::string& request);

// One connection attempt to the adb server; null when it does not answer.
SocketChannel* openAdbConnection();
// Up to 10 attempts, a pause apart; null after the tenth failure.
SocketChannel* openAdbConnectionWithRetry();

// Switches the connection's transport to the device (a null device is
// success without a request). False when the server refuses.
bool setDevice(SocketChannel* channel, IDevice* device);

// Runs "shell:<command>" on the device, or "host:<command>" without one, and
// streams the output to the receiver until the server closes the stream or
// nothing arrives for longer than idleMilliseconds (both a success).
// executeAdbCommand makes one connection attempt, the retry form up to 10.
bool executeAdbCommand(const char* command, IDevice* device, IShellOutputReceiver* receiver,
                       int idleMilliseconds);
bool executeAdbCommandWithRetry(const char* command, IDevice* device, IShellOutputReceiver* receiver,
                                int idleMilliseconds);

bool createForward(IDevice* device, int localPort, int phonePort);
// Removes the device's forward of the local TCP port. False (WARN
// "removeForward failed: %s") when the server refuses or cannot be reached.
bool RemoveForward(IDevice* device, int localPort);
// Writes the device's backup stream of the named packages to the local file
// of the same name. False when refused or when the file cannot be written.
bool requestBackup(const char* name, IDevice* device);
// Sends the local file to the device's restore service. False when the file
// cannot be opened or read, the service refuses or the sending fails; logs
// ERROR "failed to restore %s" when the file cannot be opened or the service
// refuses.
bool requestRestore(IDevice* device, const char* localFile);
// Reboots the device ("reboot:" for a null target).
bool requestReboot(const char* target, IDevice* device);
// True when the device answers that the remount succeeded.
bool requestRemount(IDevice* device);

// Starts the adb server program at serverPath unless the port answers
// already. True once the server runs.
bool startAdbServer(const char* serverPath);
// Runs "kill-server" with the program recorded by startAdbServer.
void stopAdbServer();
