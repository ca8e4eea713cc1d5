/*
 * Transfers files over an open sync connection, one at a time, as messages with an 8-byte header:
 * a 4-character id and a little-endian number. A push sends SEND, then DATA frames, then DONE, and
 * waits for the phone's verdict; a pull sends RECV and takes DATA frames until DONE or FAIL. Both
 * sides must agree on where the next header starts, so whatever leaves the stream in the middle of
 * a transfer sets broken_. Problems found before a request goes out leave the channel usable.
 */
#include "phonelink/SyncChannel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Foundation/Log.h"
#include "phonelink/SocketChannel.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

namespace {

// Largest DATA payload, both for frames built here and for those accepted from the phone.
constexpr uint32_t kMaxDataLength = 65536;
constexpr int kHeaderSize = 8;
constexpr int kMaxReasonLog = 1024;

void PutLittleEndian(char* out, uint32_t value) {
    // Lowest byte first on every host: 65536 is 0x00010000 and becomes 00 00 01 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetLittleEndian(const char* in) {
    uint32_t value = 0;
    // The cast to unsigned char matters: a byte such as 0xFF in a signed char would extend its
    // sign and overwrite the higher bytes.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
    return value;
}

bool IdIs(const char* header, const char* id) {
    return memcmp(header, id, 4) == 0;
}

}  // namespace

SyncChannel::~SyncChannel() = default;

void SyncChannel::close() {
    // The connection is owned by this channel and ends with it, so callers must not use it
    // afterwards.
    connection_->close();
    delete this;  // callers hold the channel by pointer; close ends it
}

bool SyncChannel::SendRequest(const char* id, const char* payload, int length) {
    if (length > SyncRequest::kMaxPayload) {
        LogPrint(LOG_ERROR, "sync request refused: %d characters is longer than %d", length,
                 SyncRequest::kMaxPayload);
        return false;
    }
    memcpy(request_.id, id, 4);
    request_.length = static_cast<uint32_t>(length);
    memcpy(request_.payload, payload, static_cast<size_t>(length));
    request_.payload[length] = '\0';
    // Header and payload are joined in one buffer so that they leave in a single write. The NUL
    // kept in request_ is not sent; the length alone marks the end.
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

bool SyncChannel::Receive(char* buffer, int size) {
    // A short count means the peer closed in the middle of a message, which is as fatal as a
    // socket error.
    if (connection_->read(buffer, size) != size) {
        broken_ = true;
        return false;
    }
    return true;
}

std::string SyncChannel::ReadFailReason(uint32_t length) {
    char reason[kMaxReasonLog + 1];
    int n = static_cast<int>(
        length < static_cast<uint32_t>(kMaxReasonLog) ? length : static_cast<uint32_t>(kMaxReasonLog));
    // A length of 0 skips the read, and a failed read gives an empty reason, so the caller can log
    // the result either way.
    int got = n > 0 ? connection_->read(reason, n) : 0;
    // Whatever is left of the reason stays unread: the channel is not reused.
    broken_ = true;
    return std::string(reason, static_cast<size_t>(got > 0 ? got : 0));
}

SyncResult SyncChannel::pushFile(const char* localPath, const char* remotePath, const char* mode) {
    // Checked before the file is opened or anything is sent, so a refusal costs nothing and the
    // channel stays usable.
    if (!PayloadFits(remotePath, mode)) return SyncResult::kFailed;
    platform::UniqueFd file(open(localPath, O_RDONLY | O_CLOEXEC));
    if (!file) {
        LogPrint(LOG_ERROR, "failed to open %s", localPath);
        return SyncResult::kFailed;
    }
    return PushDescriptor(file.get(), localPath, remotePath, mode);
}

SyncResult SyncChannel::PushOpenFile(int fd, const char* localPath, const char* remotePath,
                                     const char* mode) {
    if (!PayloadFits(remotePath, mode)) return SyncResult::kFailed;
    // The caller may already have read from the descriptor; without the rewind only the rest of
    // the file would be sent.
    if (!platform::SeekToStart(fd)) {
        LogPrint(LOG_ERROR, "failed to push %s %s", localPath, remotePath);
        return SyncResult::kFailed;
    }
    return PushDescriptor(fd, localPath, remotePath, mode);
}

bool SyncChannel::PayloadFits(const char* remotePath, const char* mode) {
    // The 1 is the comma that PushDescriptor puts between path and mode; a path of 498 characters
    // with a 4-character mode gives exactly 503 and passes.
    const size_t length = strlen(remotePath) + 1 + strlen(mode);
    if (length <= static_cast<size_t>(SyncRequest::kMaxPayload)) return true;
    LogPrint(LOG_ERROR, "sync request refused: %d characters is longer than %d",
             static_cast<int>(length), SyncRequest::kMaxPayload);
    return false;
}

SyncResult SyncChannel::PushDescriptor(int fd, const char* localPath, const char* remotePath,
                                       const char* mode) {
    struct stat st {};
    // Done before SEND, so a failure leaves the stream untouched. The modification time read here
    // travels in DONE after the data.
    if (fstat(fd, &st) != 0) {
        LogPrint(LOG_ERROR, "failed to open %s", localPath);
        return SyncResult::kFailed;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::string payload = std::string(remotePath) + "," + mode;
    if (!SendRequest("SEND", payload.data(), static_cast<int>(payload.size()))) {
        return SyncResult::kConnectionLost;
    }
    SyncResult sent = SendFileData(fd, localPath, remotePath);
    if (sent != SyncResult::kDone) return sent;
    return FinishPush(static_cast<uint32_t>(st.st_mtime), localPath, remotePath);
}

SyncResult SyncChannel::SendFileData(int fd, const char* localPath, const char* remotePath) {
    // A few frames go out per write; each DATA header sits right before its bytes.
    constexpr int kFramesPerWrite = 4;
    constexpr int kFrameSize = kHeaderSize + static_cast<int>(kMaxDataLength);
    std::vector<char> frames(static_cast<size_t>(kFrameSize) * kFramesPerWrite);
    bool atEnd = false;
    while (!atEnd) {
        int used = 0;
        // Another frame is started only if a full one would fit. A 150000-byte file is read as
        // 65536, 65536 and 18928 bytes, then 0; the three frames lie back to back and go out as
        // one write of 150024 bytes.
        while (used + kFrameSize <= static_cast<int>(frames.size())) {
            char* frame = frames.data() + used;
            ssize_t n =
                platform::RetryOnEintr([&] { return ::read(fd, frame + kHeaderSize, kMaxDataLength); });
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
            memcpy(frame, "DATA", 4);
            PutLittleEndian(frame + 4, static_cast<uint32_t>(n));
            used += kHeaderSize + static_cast<int>(n);
        }
        // An empty file, or one whose end falls right after a full batch, leaves used at 0 and
        // nothing to send.
        if (used > 0 && connection_->write(frames.data(), used) != used) {
            broken_ = true;
            return SyncResult::kConnectionLost;
        }
    }
    return SyncResult::kDone;
}

SyncResult SyncChannel::FinishPush(uint32_t mtime, const char* localPath, const char* remotePath) {
    char done[kHeaderSize];
    memcpy(done, "DONE", 4);
    // In DONE the number field carries the file time in seconds, not a length, and no payload
    // follows.
    PutLittleEndian(done + 4, mtime);
    if (connection_->write(done, kHeaderSize) != kHeaderSize) {
        broken_ = true;
        return SyncResult::kConnectionLost;
    }
    char reply[kHeaderSize];
    if (!Receive(reply, kHeaderSize)) return SyncResult::kConnectionLost;
    if (IdIs(reply, "OKAY")) return SyncResult::kDone;
    LogPrint(LOG_ERROR, "failed to push %s %s", localPath, remotePath);
    if (IdIs(reply, "FAIL")) {
        std::string reason = ReadFailReason(GetLittleEndian(reply + 4));
        LogPrint(LOG_ERROR, "phone refused the transfer: %s", reason.c_str());
    }
    // Any reply but OKAY ends the channel, including an unknown id, after which the position in
    // the stream is uncertain.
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
    // The part file lies beside the target, so rename stays within one directory and replaces the
    // old file in one step.
    std::string partPath = std::string(localPath) + ".part";
    platform::UniqueFd file(open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) {
        LogPrint(LOG_ERROR, "failed to open %s", localPath);
        return SyncResult::kFailed;
    }
    std::optional<std::string> refusal;
    SyncResult result = SendRequest("RECV", remotePath, length) ? ReceiveFileData(file.get(), &refusal)
                                                                : SyncResult::kConnectionLost;
    // Closed before the rename because some file systems report a failed write only at close; the
    // target is replaced only when both succeed.
    if (result == SyncResult::kDone && (!file.Close() || rename(partPath.c_str(), localPath) != 0)) {
        result = SyncResult::kFailed;
    }
    if (result == SyncResult::kFailed)
        LogPrint(LOG_ERROR, "failed to pull %s %s", remotePath, localPath);
    if (refusal) LogPrint(LOG_ERROR, "phone refused the transfer: %s", refusal->c_str());
    // Covers every failure after the part file was opened, including a failed close or rename.
    if (result != SyncResult::kDone) unlink(partPath.c_str());
    return result;
}

SyncResult SyncChannel::ReceiveFileData(int fd, std::optional<std::string>* refusal) {
    std::vector<char> chunk(kMaxDataLength);
    char header[kHeaderSize];
    for (;;) {
        if (!Receive(header, kHeaderSize)) return SyncResult::kConnectionLost;
        // Tested before the number is used, since it is no payload length here.
        if (IdIs(header, "DONE")) return SyncResult::kDone;
        uint32_t n = GetLittleEndian(header + 4);
        if (IdIs(header, "FAIL")) {
            *refusal = ReadFailReason(n);
            return SyncResult::kFailed;
        }
        // The limit protects chunk, which holds exactly kMaxDataLength bytes; a larger n would
        // write past its end.
        if (!IdIs(header, "DATA") || n > kMaxDataLength) {
            broken_ = true;
            return SyncResult::kFailed;
        }
        if (!Receive(chunk.data(), static_cast<int>(n))) return SyncResult::kConnectionLost;
        if (!platform::WriteFully(fd, chunk.data(), n)) {
            // The rest of the file is still on its way: do not reuse the channel.
            broken_ = true;
            return SyncResult::kFailed;
        }
    }
}
