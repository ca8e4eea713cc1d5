/*
 * Fetches the phone's tar over a socket and unpacks it with 7za. receiveTar opens channel_, sends
 * the request, and lets ReceiveInto copy the stream into data.tar; tarExtract later works from
 * that file alone. Both use paths relative to the current folder, so it must not change between
 * the two calls.
 */
#include "backup/DealTar.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "Foundation/Log.h"
#include "Foundation/SevenZip.h"
#include "Foundation/Timing.h"
#include "phonelink/SocketChannel.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include "runstate/Listeners.h"

namespace {

constexpr int kRequestSize = 256;
constexpr int kBlockSize = 65536;

void Report(IBackupProgress* progress, double value) {
    if (progress != nullptr) progress->OnBackupProgress(value);
}

}  // namespace

bool DealTar::receiveTar(IBackupProgress* progress, int dataSizeKB) {
    channel_ = SocketChannel::open(TAR_STREAM_PORT);
    if (channel_ == nullptr) {
        LogPrint(LOG_ERROR, "failed to DealTar::receiveTar SocketChannel::open");
        return false;
    }
    // The request has a fixed length: the zeros from the initializer pad the eight-byte word to
    // kRequestSize.
    char request[kRequestSize] = {};
    memcpy(request, "tar-data", 8);
    bool ok = false;
    if (channel_->write(request, kRequestSize) != kRequestSize) {
        LogPrint(LOG_ERROR, "failed to DearTar::receiveTar write()");
    } else {
        Report(progress, 0.1);
        platform::UniqueFd fd(open("data.tar", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd) {
            LogPrint(LOG_ERROR, "failed to fopen file data.tar");
        } else {
            ok = ReceiveInto(fd.get(), progress, dataSizeKB);
            // Closed by hand on success because close can still report a write error that the
            // destructor would have no way to return.
            if (ok && !fd.Close()) {
                LogPrint(LOG_ERROR, "failed to write data.tar: %s", strerror(errno));
                ok = false;
            }
        }
    }
    channel_->close();
    channel_ = nullptr;
    return ok;
}

// Copies block by block until a read gives 0 or less than a full block; an immediate 0 counts as
// success and leaves data.tar empty.
bool DealTar::ReceiveInto(int fd, IBackupProgress* progress, int dataSizeKB) {
    int blocks = dataSizeKB / 64;
    // One block is 64 KB, so 6400 KB gives 100 blocks and a step of 0.008. Below 64 KB the
    // infinite step avoids dividing by zero, and the first report is already the capped 0.9.
    double step = blocks > 0 ? 0.8 / blocks : std::numeric_limits<double>::infinity();
    double value = 0.1;
    std::vector<char> buffer(kBlockSize);
    for (;;) {
        int n = channel_->ReadWithIdleLimit(buffer.data(), kBlockSize, Timing().tarStreamIdleMs);
        if (n < 0) {
            LogPrint(LOG_ERROR, "failed to DearTar::receiveTar read()");
            return false;
        }
        if (n == 0) return true;
        if (!platform::WriteFully(fd, buffer.data(), static_cast<size_t>(n))) {
            LogPrint(LOG_ERROR, "failed to write data.tar: %s", strerror(errno));
            return false;
        }
        value += step;
        Report(progress, std::min(value, 0.9));
        if (n < kBlockSize) return true;  // the peer closed after a short block
    }
}

bool DealTar::tarExtract() {
    LogPrint(LOG_DEBUG, "tarExtract Begin");
    int code = 0;
    bool ok = false;
    switch (ExtractDataStream("data.tar", ".", &code)) {
    case DataStreamResult::StartFailed:
        LogPrint(LOG_ERROR, "tarExtract Call 7za failed : %s", kDataStreamLogText);
        break;
    case DataStreamResult::Failed:
        // A failure with code 0 gets no line of its own; the closing log line still says failed.
        if (code != 0) LogPrint(LOG_ERROR, "extract erro : %d", code);
        break;
    case DataStreamResult::Extracted:
        ok = true;
        break;
    }
    LogPrint(LOG_DEBUG, "tarExtract End : %s", ok ? "success" : "failed");
    return ok;
}
