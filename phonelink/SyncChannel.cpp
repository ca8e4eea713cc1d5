#include "phonelink/SyncChannel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Foundation/Log.h"
#include "phonelink/SocketChannel.h"

namespace {

constexpr uint32_t kMaxDataLength = 65536;
constexpr int kHeaderSize = 8;
constexpr int kMaxReasonLog = 1024;

void PutLittleEndian(char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetLittleEndian(const char* in) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
    return value;
}

bool IdIs(const char* header, const char* id) {
    return memcmp(header, id, 4) == 0;
}

// Closes a descriptor when the scope ends.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

SyncChannel::~SyncChannel() = default;

void SyncChannel::close() {
    connection_->close();
    delete this;
}

bool SyncChannel::sendRequest(const char* id, const char* payload, int length) {
    if (length > SyncRequest::kMaxPayload) {
        LogPrint(LOG_ERROR, "sync request refused: %d characters is longer than %d", length,
                 SyncRequest::kMaxPayload);
        return false;
    }
    memcpy(request_.id, id, 4);
    request_.length = static_cast<uint32_t>(length);
    memcpy(request_.payload, payload, static_cast<size_t>(length));
    request_.payload[length] = '\0';
    char message[kHeaderSize + SyncRequest::kMaxPayload];
    memcpy(message, request_.id, 4);
    PutLittleEndian(message + 4, request_.length);
    memcpy(message + kHeaderSize, request_.payload, static_cast<size_t>(length));
    if (connection_->write(message, kHeaderSize + length) != kHeaderSize + length) {
        broken_ = true;
        return false;
    }
    return true;
}

bool SyncChannel::receive(char* buffer, int size) {
    if (connection_->read(buffer, size) != size) {
        broken_ = true;
        return false;
    }
    return true;
}

void SyncChannel::readFailReason(uint32_t length, char* reason, int capacity) {
    int n = static_cast<int>(length < static_cast<uint32_t>(capacity - 1) ? length : static_cast<uint32_t>(capacity - 1));
    int got = n > 0 ? connection_->read(reason, n) : 0;
    reason[got > 0 ? got : 0] = '\0';
    // Whatever is left of the reason stays unread: the channel is not reused.
    broken_ = true;
}

SyncResult SyncChannel::pushFile(const char* localPath, const char* remotePath, const char* mode) {
    std::string payload = std::string(remotePath) + "," + mode;
    if (static_cast<int>(payload.size()) > SyncRequest::kMaxPayload) {
        LogPrint(LOG_ERROR, "sync request refused: %d characters is longer than %d",
                 static_cast<int>(payload.size()), SyncRequest::kMaxPayload);
        return SyncResult::kFailed;
    }
    FdCloser file{open(localPath, O_RDONLY | O_CLOEXEC)};
    struct stat st{};
    if (file.fd < 0 || fstat(file.fd, &st) != 0) {
        LogPrint(LOG_ERROR, "failed to open %s", localPath);
        return SyncResult::kFailed;
    }
    posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!sendRequest("SEND", payload.data(), static_cast<int>(payload.size()))) {
        return SyncResult::kConnectionLost;
    }
    // A few frames go out per write; each DATA header sits right before its bytes.
    constexpr int kFramesPerWrite = 4;
    constexpr int kFrameSize = kHeaderSize + static_cast<int>(kMaxDataLength);
    std::vector<char> frames(static_cast<size_t>(kFrameSize) * kFramesPerWrite);
    bool atEnd = false;
    while (!atEnd) {
        int used = 0;
        while (used + kFrameSize <= static_cast<int>(frames.size())) {
            ssize_t n = ::read(file.fd, frames.data() + used + kHeaderSize, kMaxDataLength);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // The phone waits for more DATA: this channel cannot be reused.
                LogPrint(LOG_ERROR, "failed to push %s %s", localPath, remotePath);
                broken_ = true;
                return SyncResult::kFailed;
            }
            if (n == 0) {
                atEnd = true;
                break;
            }
            memcpy(frames.data() + used, "DATA", 4);
            PutLittleEndian(frames.data() + used + 4, static_cast<uint32_t>(n));
            used += kHeaderSize + static_cast<int>(n);
        }
        if (used > 0 && connection_->write(frames.data(), used) != used) {
            broken_ = true;
            return SyncResult::kConnectionLost;
        }
    }
    char done[kHeaderSize];
    memcpy(done, "DONE", 4);
    PutLittleEndian(done + 4, static_cast<uint32_t>(st.st_mtime));
    if (connection_->write(done, kHeaderSize) != kHeaderSize) {
        broken_ = true;
        return SyncResult::kConnectionLost;
    }
    char reply[kHeaderSize];
    if (!receive(reply, kHeaderSize)) return SyncResult::kConnectionLost;
    if (IdIs(reply, "OKAY")) return SyncResult::kDone;
    LogPrint(LOG_ERROR, "failed to push %s %s", localPath, remotePath);
    if (IdIs(reply, "FAIL")) {
        char reason[kMaxReasonLog + 1];
        readFailReason(GetLittleEndian(reply + 4), reason, sizeof reason);
        LogPrint(LOG_ERROR, "phone refused the transfer: %s", reason);
    }
    broken_ = true;
    return SyncResult::kFailed;
}

SyncResult SyncChannel::pullFile(const char* remotePath, const char* localPath) {
    int length = static_cast<int>(strlen(remotePath));
    if (length > SyncRequest::kMaxPayload) {
        LogPrint(LOG_ERROR, "sync request refused: %d characters is longer than %d", length,
                 SyncRequest::kMaxPayload);
        return SyncResult::kFailed;
    }
    std::string partPath = std::string(localPath) + ".part";
    FdCloser file{open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) {
        LogPrint(LOG_ERROR, "failed to open %s", localPath);
        return SyncResult::kFailed;
    }
    SyncResult result = SyncResult::kFailed;
    auto fail = [&](SyncResult r) {
        if (r == SyncResult::kFailed) LogPrint(LOG_ERROR, "failed to pull %s %s", remotePath, localPath);
        result = r;
    };
    std::vector<char> chunk(kMaxDataLength);
    char header[kHeaderSize];
    if (!sendRequest("RECV", remotePath, length) || !receive(header, kHeaderSize)) {
        fail(SyncResult::kConnectionLost);
    } else {
        for (;;) {
            if (IdIs(header, "DONE")) {
                int fd = file.fd;
                file.fd = -1;
                if (::close(fd) != 0 || rename(partPath.c_str(), localPath) != 0) {
                    fail(SyncResult::kFailed);
                } else {
                    result = SyncResult::kDone;
                }
                break;
            }
            uint32_t n = GetLittleEndian(header + 4);
            if (IdIs(header, "FAIL")) {
                char reason[kMaxReasonLog + 1];
                readFailReason(n, reason, sizeof reason);
                fail(SyncResult::kFailed);
                LogPrint(LOG_ERROR, "phone refused the transfer: %s", reason);
                break;
            }
            if (!IdIs(header, "DATA") || n > kMaxDataLength) {
                broken_ = true;
                fail(SyncResult::kFailed);
                break;
            }
            if (!receive(chunk.data(), static_cast<int>(n))) {
                fail(SyncResult::kConnectionLost);
                break;
            }
            if (!WriteAll(file.fd, chunk.data(), n)) {
                // The rest of the file is still on its way: do not reuse the channel.
                broken_ = true;
                fail(SyncResult::kFailed);
                break;
            }
            if (!receive(header, kHeaderSize)) {
                fail(SyncResult::kConnectionLost);
                break;
            }
        }
    }
    if (result != SyncResult::kDone) unlink(partPath.c_str());
    return result;
}
