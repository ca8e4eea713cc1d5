#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Foundation/MD5.h"
#include "platform/UniqueFd.h"

// The MD5 of a package while the download engine fills it in. A thread of its
// own hashes the target front to back, but only as far as the download's
// resume record no longer lists bytes as missing (the engine rewrites the
// record after each chunk it placed), so that once the download has ended
// only its last chunks are left to hash. Start, Poke, Finish and Stop are
// called from one thread at a time.
class RomDownloaderDigest {
public:
    RomDownloaderDigest() = default;
    RomDownloaderDigest(const RomDownloaderDigest&) = delete;
    RomDownloaderDigest& operator=(const RomDownloaderDigest&) = delete;
    ~RomDownloaderDigest();

    // Starts hashing the download whose target is `path`; an earlier run is
    // stopped first. Call it once the download's resume record belongs to the
    // running download.
    void Start(const std::string& path);
    // The resume record may have changed: hash what it no longer lists.
    void Poke();
    // The download has ended with every byte in place: hashes the rest of the
    // target up to its end and gives the MD5 of all of it. False, with the run
    // stopped, when no run was started, a read failed, or the target at
    // `path` is no longer the file that was hashed.
    bool Finish(MD5Digest& out);
    // Ends a run without a result; nothing when none runs.
    void Stop();
    bool Running() const;
    // The bytes hashed so far.
    uint64_t Hashed() const { return hashed_; }

    // The first byte the resume record of the target `path` still lists as
    // missing into *prefix: [0, *prefix) is in place. False when the record
    // does not load.
    static bool FinalPrefix(const std::string& path, uint64_t* prefix);

private:
    void Run();
    // Hashes [Hashed(), limit) or up to the end of the file, whichever comes
    // first (*atEnd then true); false on a read error or a stop.
    bool HashUpTo(uint64_t limit, bool* atEnd);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    bool poked_ = false;      // guarded by mutex_
    bool finishing_ = false;  // guarded by mutex_
    bool done_ = false;       // guarded by mutex_; the run thread has ended
    bool ok_ = false;         // guarded by mutex_; with done_: the digest is whole
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> hashed_{0};

    // Owned by the run thread while it runs.
    std::string path_;
    platform::UniqueFd fd_;
    MD5Context context_{};
    std::unique_ptr<uint8_t[]> block_;
    std::thread thread_;
};
