#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Foundation/Mutex.h"
#include "Foundation/SystemUtility/Handle.h"
#include "Foundation/SystemUtility/NonCopyable.h"
#include "Foundation/SystemUtility/Thread.h"

// The result of every download: 0 success, 1-99 a libcurl code, 100-599 an
// HTTP status that was not accepted, above 600 a Windows error code plus
// WIN32_ERROR_OFFSET.
using DownloadErrorCode = int;

constexpr int WIN32_ERROR_OFFSET = 600;

// libcurl 23 (write error) → 712 (disk full), 27 (out of memory) → 614;
// every other code unchanged.
int MapCurlError(int curlCode);

// libcurl's text for codes up to 600, the system's text of the Windows error
// for codes above.
std::string DownloadErrorToText(int code);

class IHttpWebPageDownloadListener {
public:
    // Called on the page's own thread with the page's mutex held; success
    // means HttpWebPage::GetResult gives the body.
    virtual void OnWebPageDownloaded(bool success) = 0;

protected:
    ~IHttpWebPageDownloadListener() = default;
};

class HttpStringDownloadThread;

// One URL fetched into a text, on the caller's thread or on a thread of its
// own. Reusable for many downloads of its URL, one at a time.
class HttpWebPage : private SystemUtility::NonCopyable {
public:
    enum State { STATE_IDLE = 0, STATE_RUNNING = 1, STATE_FAILED = 2, STATE_DONE = 3 };

    explicit HttpWebPage(const std::string& url);
    ~HttpWebPage();

    // Runs the transfer here; true with `out` = the body on success. On a
    // UThread its stop ends the transfer, which fails as a cancelled one.
    bool DownloadSync(std::string& out);
    // Starts the transfer on a new thread that reports to `listener`; true.
    bool DownloadAsync(IHttpWebPageDownloadListener* listener);
    // Stops a running asynchronous download and waits for its thread (on
    // that thread itself it only asks it to stop). The listener is not
    // called afterwards.
    void Cancel();
    // Only in STATE_DONE: `out` = the body, true; otherwise `out` is left as is.
    bool GetResult(std::string& out);
    // Whether an asynchronous download thread exists and is alive.
    bool IsRunning();

    // The download thread's body.
    void RunThread();

    const std::string& Url() const { return url; }

    std::atomic<State> state{STATE_IDLE};
    std::atomic<DownloadErrorCode> errorCode{0};

private:
    void Reset();
    bool Download();

    const std::string url;
    std::string result;
    IHttpWebPageDownloadListener* listener = nullptr;
    SystemUtility::Handle<HttpStringDownloadThread> thread;
    std::atomic<bool> cancel{false};
    Mutex mutex;  // guards result, listener and thread; held while the listener runs
};

class HttpStringDownloadThread : public SystemUtility::Thread {
public:
    explicit HttpStringDownloadThread(HttpWebPage* page) : page_(page) {}
    void Run() override { page_->RunThread(); }

private:
    HttpWebPage* page_;
};

namespace HttpWebFileClient {

// Asks the server for the length of the file at `url` with a HEAD request.
// True on status 200, with *size the length or -1 when the reply gives none.
// False otherwise, with *code the HTTP status or the (unmapped) libcurl code.
bool QueryFileSize(const std::string& url, int64_t* size, int* code);

}  // namespace HttpWebFileClient
