/*
 * Fetches a ROM record over HTTP, parses it and holds the last good one behind a mutex. The
 * blocking path (Query) and the page thread's callback both pass the reply through UpdateCache,
 * and readers take copies through GetRomInfo. IsFresh weighs the cache, the page's running state
 * and the tick of the last good parse.
 */
#include "services/RemoteRomStore.h"

#include <strings.h>

#include "Foundation/Log.h"
#include "platform/TickCount.h"

RemoteRomStore::RemoteRomStore(const char* url, TickSource tick)
    : url_(url != nullptr ? url : ""),
      tick_(tick ? std::move(tick) : TickSource(platform::TickCountMs)),
      page_(url_) {}

RemoteRomStore::~RemoteRomStore() {
    // The page thread may still write the cache until it is joined.
    page_.Cancel();
}

bool RemoteRomStore::BeginQuery(IRemoteRomInfoRecvListener* listener) {
    LogPrint(LOG_DEBUG, "begin query latest rom information from %s.", url_.c_str());
    // Set before the page starts, since its thread may report before DownloadAsync returns.
    listener_ = listener;
    return page_.DownloadAsync(this);
}

void RemoteRomStore::CancelQuery() {
    page_.Cancel();
}

bool RemoteRomStore::UpdateCache(const std::string& json) {
    RomInfo info;
    const bool parsed = ParseRomInfo(json, info);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (!parsed) {
        cache_.reset();
        return false;
    }
    // Stored under the same lock as the record, so once IsFresh has seen that record it reads a
    // tick at least as new.
    lastTick_ = tick_();
    cache_ = std::move(info);
    return true;
}

bool RemoteRomStore::Query(RomInfo& out, int* error) {
    LogPrint(LOG_DEBUG, "Query latest rom information from %s.", url_.c_str());
    std::string body;
    // A failed download stops at the first test and leaves the old cache alone; a reply that does
    // not parse has cleared it.
    if (page_.DownloadSync(body) && UpdateCache(body) && GetRomInfo(out)) return true;
    int code = page_.errorCode;
    if (error != nullptr) *error = code;
    LogPrint(LOG_WARN, "Failed to download string from:%s [error:%d]", url_.c_str(), code);
    return false;
}

bool RemoteRomStore::IsFresh(const char* url) {
    if (strcasecmp(url != nullptr ? url : "", url_.c_str()) != 0) return false;
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (!cache_) return false;
    }
    if (page_.IsRunning()) return true;
    uint32_t now = tick_();
    uint32_t last = lastTick_;
    // With last = 1000, now = 300999 is fresh and 301000 is not. Once the tick has wrapped, now is
    // below last and the cache counts as stale.
    return now >= last && now - last < kRemoteRomInfoFreshMs;
}

bool RemoteRomStore::GetRomInfo(RomInfo& out) {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (!cache_) return false;
    out = *cache_;
    return true;
}

void RemoteRomStore::OnWebPageDownloaded(bool ok) {
    if (ok) {
        LogPrint(LOG_DEBUG, "rom information fetched.");
        std::string body;
        page_.GetResult(body);
        if (!UpdateCache(body)) {
            LogPrint(LOG_ERROR, "Invalid rom json %s", body.c_str());
            ok = false;
        }
    } else {
        LogPrint(LOG_ERROR, "failed to get rom information [error code:%d].", page_.errorCode.load());
    }
    if (listener_ == nullptr) return;
    RomInfo copy;
    const bool cached = GetRomInfo(copy);
    // After a transfer error the earlier cache survives, so ok can be false while info is not
    // null.
    listener_->OnRemoteRomInfoRecv(ok, cached ? &copy : nullptr, page_.errorCode);
}
