#pragma once

#include <cstdint>
#include <optional>
#include <string>

class Device;
class SocketChannel;

// One request of the sync protocol: a 4-character id, a little-endian
// length and the payload (a path, or path and mode).
struct SyncRequest {
    static constexpr int kMaxPayload = 503;
    char id[4];
    uint32_t length;
    char payload[kMaxPayload + 1];
};

// The outcome of one transfer.
enum class SyncResult {
    kDone,
    kFailed,          // refused or impossible; retrying does not help
    kConnectionLost,  // the connection broke during the transfer
};

// The open "sync:" connection of one Device. A transfer that ends in a
// connection error, a FAIL from the phone or a malformed reply marks the
// channel broken: it must be closed and a new one opened before the next.
class SyncChannel {
public:
    SyncChannel(SocketChannel* connection, Device* device) : connection_(connection), device_(device) {}
    SyncChannel(const SyncChannel&) = delete;
    SyncChannel& operator=(const SyncChannel&) = delete;

    SyncResult pushFile(const char* localPath, const char* remotePath, const char* mode);
    // As pushFile, reading `fd` from its start (it must be seekable); the
    // local path only names the file in log lines.
    SyncResult PushOpenFile(int fd, const char* localPath, const char* remotePath, const char* mode);
    // Writes "<localPath>.part" and renames it on DONE; a failed pull
    // leaves an existing local file untouched.
    SyncResult pullFile(const char* remotePath, const char* localPath);

    bool Broken() const { return broken_; }
    Device* GetDevice() const { return device_; }

    // Closes the connection and deletes the channel.
    void close();

private:
    ~SyncChannel();
    // Builds request_ and sends it. False (nothing sent) when the payload is too long.
    bool SendRequest(const char* id, const char* payload, int length);
    bool Receive(char* buffer, int size);
    // Reads up to 1024 bytes of a FAIL reason of the given length; marks the channel broken.
    std::string ReadFailReason(uint32_t length);
    // False, with an ERROR line, when "remote,mode" is too long for a request.
    static bool PayloadFits(const char* remotePath, const char* mode);
    // SEND, the file's bytes from the current position, then DONE.
    SyncResult PushDescriptor(int fd, const char* localPath, const char* remotePath, const char* mode);
    // Reads `fd` to its end and sends it as DATA frames.
    SyncResult SendFileData(int fd, const char* localPath, const char* remotePath);
    // Sends DONE with the file time and judges the phone's reply.
    SyncResult FinishPush(uint32_t mtime, const char* localPath, const char* remotePath);
    // Writes the DATA frames to `fd` until DONE; a FAIL's reason goes to *refusal.
    SyncResult ReceiveFileData(int fd, std::optional<std::string>* refusal);

    SocketChannel* connection_;
    Device* device_;
    SyncRequest request_{};
    bool broken_ = false;
};
