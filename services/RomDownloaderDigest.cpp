/*
 * Computes a file's MD5 on a thread of its own while the file is still being downloaded. Each Poke
 * makes Run reread the resume record and hash as far as the bytes are final; Finish lets it go on
 * to the end of the file and collects the digest, while Stop abandons it. The flags are exchanged
 * under mutex_, but the descriptor, context and hashed_ belong to the thread until it is joined.
 */
#include "services/RomDownloaderDigest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "Foundation/DownloadCfg.h"
#include "platform/FdIo.h"

namespace {

constexpr size_t kHashBlock = 1 << 20;

}  // namespace

RomDownloaderDigest::~RomDownloaderDigest() {
    Stop();
}

bool RomDownloaderDigest::FinalPrefix(const std::string& path, uint64_t* prefix) {
    DownloadCfg cfg(path);
    if (!cfg.Load() || cfg.ranges.empty()) return false;
    *prefix = cfg.ranges.front().from;
    return true;
}

void RomDownloaderDigest::Start(const std::string& path) {
    // The fields below are the thread's while it runs, and assigning to a joinable std::thread
    // would terminate the program.
    Stop();
    path_ = path;
    fd_.reset();
    context_.Init();
    hashed_ = 0;
    stop_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Starts true, so the first pass reads the record without waiting for a Poke.
        poked_ = true;
        finishing_ = false;
        done_ = false;
        ok_ = false;
    }
    if (!block_) block_.reset(new uint8_t[kHashBlock]);
    try {
        thread_ = std::thread(&RomDownloaderDigest::Run, this);
    } catch (const std::system_error&) {
        // No run: Finish gives false and the caller hashes the whole file.
    }
}

void RomDownloaderDigest::Poke() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        poked_ = true;
    }
    wake_.notify_one();
}

bool RomDownloaderDigest::Running() const {
    return thread_.joinable();
}

void RomDownloaderDigest::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    fd_.reset();
}

bool RomDownloaderDigest::Finish(MD5Digest& out) {
    if (!thread_.joinable()) return false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finishing_ = true;
        wake_.notify_one();
        // If the run broke off earlier, done_ is already set and this returns at once, with ok_
        // false.
        finished_.wait(lock, [this] { return done_; });
    }
    thread_.join();
    bool ok = ok_;
    if (ok) {
        // The name may have been given to another file since it was opened.
        struct stat opened, named;
        ok = fstat(fd_.get(), &opened) == 0 && stat(path_.c_str(), &named) == 0 &&
             opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
             static_cast<uint64_t>(named.st_size) == hashed_;
    }
    fd_.reset();
    if (!ok) return false;
    context_.Final();
    char hex[33];
    // Each call writes two digits and a terminator that the next overwrites; the last one fills
    // hex[30] to hex[32].
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", context_.digest[i]);
    out = MD5Digest(std::string(hex, 32));
    return true;
}

bool RomDownloaderDigest::HashUpTo(uint64_t limit, bool* atEnd) {
    *atEnd = false;
    if (!fd_) {
        fd_.reset(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_) return false;
    }
    while (hashed_ < limit) {
        if (stop_) return false;
        const uint64_t at = hashed_;
        // From hashed_ = 0 to a limit of 2500000, full reads take 1048576, 1048576 and 402848
        // bytes. A short read only advances hashed_ by what arrived.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(limit - at, kHashBlock));
        ssize_t n = platform::RetryOnEintr(
            [&] { return pread(fd_.get(), block_.get(), want, static_cast<off_t>(at)); });
        if (n < 0) return false;
        if (n == 0) {
            *atEnd = true;
            return true;
        }
        context_.Update(block_.get(), static_cast<size_t>(n));
        hashed_ = at + static_cast<uint64_t>(n);
    }
    return true;
}

void RomDownloaderDigest::Run() {
    bool ok = false;
    for (;;) {
        bool finishing = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return poked_ || finishing_ || stop_; });
            if (stop_) break;
            finishing = finishing_;
            // Cleared before the record is read, so a Poke that comes during hashing causes
            // another pass.
            poked_ = false;
        }
        uint64_t prefix = 0;
        const bool listed = FinalPrefix(path_, &prefix);
        // Bytes hashed already listed as missing: the record is another
        // download's.
        if (listed && prefix < hashed_) break;
        // Without a usable record, wait for the next Poke; when finishing, the record is no longer
        // needed as a limit.
        if (!finishing && !listed) continue;
        bool atEnd = false;
        if (!HashUpTo(finishing ? UINT64_MAX : prefix, &atEnd)) break;
        if (finishing) {
            ok = atEnd;
            break;
        }
    }
    {
        // Every exit from the loop comes through here, with the lock released by then; otherwise
        // Finish would wait forever.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        ok_ = ok;
    }
    finished_.notify_all();
}
