#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/HttpTransfer.h"
#include "Foundation/SystemUtility/NonCopyable.h"
#include "services/RomInfo.h"

// How long a fetched ROM information counts as fresh.
constexpr uint32_t kRemoteRomInfoFreshMs = 300000;

class IRemoteRomInfoRecvListener {
public:
    // ok: the reply arrived and parsed. info: a copy of the store's cache,
    // valid through the call, null when no cache is held.
    // errorCode: the page's code (0 when the page arrived, parsed or not).
    virtual void OnRemoteRomInfoRecv(bool ok, RomInfo* info, int errorCode) = 0;

protected:
    ~IRemoteRomInfoRecvListener() = default;
};

// Asks the ROM-information service at one query address for the newest ROM
// of a phone family and keeps the last good answer.
class RemoteRomStore : private SystemUtility::NonCopyable, public IHttpWebPageDownloadListener {
public:
    // Milliseconds that wrap at 32 bits; tests supply their own clock.
    using TickSource = std::function<uint32_t()>;

    explicit RemoteRomStore(const char* url, TickSource tick = {});
    ~RemoteRomStore();

    // Starts the asynchronous query; the result goes to `listener` on the
    // page's thread. Its result is the page's.
    bool BeginQuery(IRemoteRomInfoRecvListener* listener);
    // Stops the asynchronous query; the listener is not called afterwards.
    void CancelQuery();
    // Queries on the caller's thread; true with `out` = the new record.
    // Otherwise *error (when given) = the page's code, 0 for a reply that did
    // not parse. On a UThread its stop ends the query, which fails then.
    bool Query(RomInfo& out, int* error);
    // Whether a new query for `url` (compared case-blind) can be spared: a
    // cache exists and either the query still runs or the cache is younger
    // than kRemoteRomInfoFreshMs.
    bool IsFresh(const char* url);
    // Copy of the cache; false without one.
    bool GetRomInfo(RomInfo& out);
    // Replaces the cache by the parse of `json`; on failure no cache is left.
    bool UpdateCache(const std::string& json);

    void OnWebPageDownloaded(bool ok) override;

private:
    const std::string url_;
    TickSource tick_;
    IRemoteRomInfoRecvListener* listener_ = nullptr;
    // Read by any thread, written by the page's thread and Query.
    mutable std::mutex cacheMutex_;
    std::optional<RomInfo> cache_;
    std::atomic<uint32_t> lastTick_{0};
    HttpWebPage page_;
};
