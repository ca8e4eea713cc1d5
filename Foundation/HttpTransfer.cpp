/*
 * Fetches a URL's body into a string through libcurl, on the caller's thread or on a thread of its
 * own, and asks a server for a file's length without its body. Both ways of fetching start with
 * Reset and meet in Download, which drives one easy handle through a multi handle in short polls,
 * so that a cancel or a UThread stop is noticed between them. The outcome travels in the atomics
 * state and errorCode, while the body, the listener and the thread handle are guarded by the
 * mutex.
 */
#include "Foundation/HttpTransfer.h"

#include <curl/curl.h>

#include <memory>

#include "Foundation/CurlEasy.h"
#include "Foundation/Deleters.h"
#include "Foundation/Log.h"
#include "Foundation/ProcessUtils.h"
#include "Foundation/Timing.h"
#include "Foundation/UThread.h"

namespace {

// Keeps an easy handle attached to a multi handle for one scope.
class MultiAttachment {
public:
    // Removal in the destructor covers each way out of RunPageTransfer and comes before Download
    // frees the easy handle, the order libcurl asks for.
    MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        curl_multi_add_handle(multi_, easy_);
    }
    ~MultiAttachment() { curl_multi_remove_handle(multi_, easy_); }
    MultiAttachment(const MultiAttachment&) = delete;
    MultiAttachment& operator=(const MultiAttachment&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

// A long because curl_easy_setopt is variadic and reads this option as a long.
constexpr long kLowSpeedLimit = 1000;  // bytes per second

// Rounds up and gives at least 1: 1500 becomes 2499 / 1000 = 2, and 0 becomes 1, since a time of 0
// would switch libcurl's low-speed check off.
long WholeSeconds(int ms) {
    long seconds = (static_cast<long>(ms) + 999) / 1000;
    return seconds < 1 ? 1 : seconds;
}

}  // namespace

int MapCurlError(int curlCode) {
    switch (curlCode) {
    case CURLE_WRITE_ERROR:
        return WIN32_ERROR_OFFSET + 112;
    case CURLE_OUT_OF_MEMORY:
        return WIN32_ERROR_OFFSET + 14;
    default:
        return curlCode;
    }
}

// Codes above the offset are shifted back first: 712 asks for the text of system error 112.
std::string DownloadErrorToText(int code) {
    if (code <= WIN32_ERROR_OFFSET) return curl_easy_strerror(static_cast<CURLcode>(code));
    std::string text;
    GetErrorMessage(static_cast<unsigned>(code - WIN32_ERROR_OFFSET), text);
    return text;
}

HttpWebPage::HttpWebPage(const std::string& pageUrl) : url(pageUrl) {}

// Cancel comes first because a live download thread works through a bare pointer to this page.
HttpWebPage::~HttpWebPage() {
    Cancel();
    MutexLock lock(&mutex);
    thread = nullptr;
}

// Cancel also ends here after its join, so a cancelled page goes back to STATE_IDLE with errorCode
// 0 instead of keeping the failure its thread stored.
void HttpWebPage::Reset() {
    MutexLock lock(&mutex);
    state = STATE_IDLE;
    result.clear();
    listener = nullptr;
    errorCode = 0;
    thread = nullptr;
    cancel = false;
}

bool HttpWebPage::DownloadSync(std::string& out) {
    Reset();
    state = STATE_RUNNING;
    if (!Download()) {
        state = STATE_FAILED;
        return false;
    }
    MutexLock lock(&mutex);
    out = result;
    state = STATE_DONE;
    return true;
}

// Reset locks the mutex again, so Mutex must let its owner lock it twice. The listener and state
// are set after Reset, which would wipe them, and before Start, so that they cannot overwrite what
// the new thread stores.
bool HttpWebPage::DownloadAsync(IHttpWebPageDownloadListener* newListener) {
    MutexLock lock(&mutex);
    Reset();
    listener = newListener;
    state = STATE_RUNNING;
    thread = new HttpStringDownloadThread(this);
    thread->Start();
    return true;
}

void HttpWebPage::Cancel() {
    SystemUtility::Handle<HttpStringDownloadThread> running;
    {
        MutexLock lock(&mutex);
        // RunThread calls the listener with this mutex held, so clearing it here waits for a call
        // in progress on the download thread and prevents a later one.
        listener = nullptr;
        running = thread;
    }
    // The mutex must be free while joining: the thread takes it to report.
    if (running.get() == nullptr || !running->IsAlive()) return;
    // RunPageTransfer reads this flag before each poll, so the transfer loop ends after the slice
    // in progress.
    cancel = true;
    SystemUtility::ThreadControl control = running->GetThreadControl();
    if (control == SystemUtility::ThreadControl()) return;
    control.Join();
    Reset();
}

bool HttpWebPage::GetResult(std::string& out) {
    MutexLock lock(&mutex);
    if (state != STATE_DONE) return false;
    out = result;
    return true;
}

bool HttpWebPage::IsRunning() {
    SystemUtility::Handle<HttpStringDownloadThread> current;
    {
        MutexLock lock(&mutex);
        current = thread;
    }
    return current.get() != nullptr && current->IsAlive();
}

void HttpWebPage::RunThread() {
    bool ok = Download();
    // Stored before the listener runs, because GetResult gives the body only in STATE_DONE.
    state = ok ? STATE_DONE : STATE_FAILED;
    MutexLock lock(&mutex);
    if (listener != nullptr) listener->OnWebPageDownloaded(ok);
}

namespace {

// Sets up a page fetch that collects the body into `body`.
CURLcode ConfigurePageTransfer(CURL* easy, const std::string& url, const TimingTable& timing,
                               std::string* body) {
    CURLcode optionCode = SetCommonOptions(easy, url);
    if (optionCode != CURLE_OK) return optionCode;
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    // This option takes whole seconds, unlike the connect timeout below, hence the rounding.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, WholeSeconds(timing.pageLowSpeedTimeMs));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timing.pageConnectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendToString);
    // libcurl keeps only the pointer, so the string must outlive the transfer; Download holds it
    // as a local.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
    return CURLE_OK;
}

// Older libcurl versions return CURLM_CALL_MULTI_PERFORM to be called again at once; any other
// code ends the loop. `running` receives the number of unfinished transfers.
void PerformUntilSettled(CURLM* multi, int* running) {
    CURLMcode mc;
    do {
        mc = curl_multi_perform(multi, running);
    } while (mc == CURLM_CALL_MULTI_PERFORM);
}

// Drives the transfer until it ends, fails to poll, is cancelled or the
// calling UThread is asked to stop (seen within one poll slice). Returns the
// transfer's curl code and, when it succeeded, its HTTP status.
int RunPageTransfer(CURLM* multi, CURL* easy, const std::atomic<bool>& cancel, int pollMs,
                    long* status) {
    int code = 81;  // no completion message: stopped or cancelled
    MultiAttachment attached(multi, easy);
    int running = 0;
    // Starts the transfer. It may already end here, in which case the loop is skipped and the
    // result is still read below.
    PerformUntilSettled(multi, &running);
    while (running > 0 && !cancel && !UThread::CurrentStopRequested()) {
        // Returns early on socket activity, otherwise after pollMs, which bounds how long a cancel
        // goes unnoticed here.
        CURLMcode mc = curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
        if (mc != CURLM_OK) {
            LogPrint(LOG_ERROR, "socket error:[%d] returned by select func", static_cast<int>(mc));
            break;
        }
        PerformUntilSettled(multi, &running);
    }
    int left = 0;
    // The multi interface reports a transfer's own result only through this message queue; without
    // a message for this handle, code keeps its starting value.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
            code = msg->data.result;
            break;
        }
    }
    if (code == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, status);
    return code;
}

}  // namespace

bool HttpWebPage::Download() {
    CurlMultiPtr multi(curl_multi_init());
    if (!multi) {
        LogPrint(LOG_ERROR, "curl_multi_init init failed.");
        return false;
    }
    CurlEasyPtr easy(curl_easy_init());
    if (!easy) {
        LogPrint(LOG_ERROR, "curl_easy_init init failed.");
        return false;
    }
    TimingTable& timing = Timing();
    std::string body;
    CURLcode optionCode = ConfigurePageTransfer(easy.get(), url, timing, &body);
    if (optionCode != CURLE_OK) {
        errorCode = MapCurlError(optionCode);
        return false;
    }

    long status = 0;
    int code = RunPageTransfer(multi.get(), easy.get(), cancel, timing.pagePollMs, &status);
    if (code != CURLE_OK) {
        errorCode = MapCurlError(code);
    } else if (status == 200 || status == 206) {
        MutexLock lock(&mutex);
        // The body is published only for an accepted status. A 404 takes the branch below instead:
        // errorCode becomes 404 and the page text is dropped.
        result = std::move(body);
        errorCode = 0;
    } else {
        errorCode = static_cast<int>(status);
    }
    return errorCode == 0;
}

namespace HttpWebFileClient {

// The steps are chained through rc: the first one to fail skips the rest, and its libcurl code
// ends up in *code.
bool QueryFileSize(const std::string& url, int64_t* size, int* code) {
    int scratch = 0;
    // Lets the rest write *code without testing for null each time.
    if (code == nullptr) code = &scratch;
    if (size != nullptr) *size = 0;
    CurlEasyPtr easy(curl_easy_init());
    if (!easy) {
        LogPrint(LOG_ERROR, "curl_easy_init init failed.");
        *code = CURLE_FAILED_INIT;
        return false;
    }
    TimingTable& timing = Timing();
    long status = 0;
    CURLcode rc = SetCommonOptions(easy.get(), url);
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy.get(), CURLOPT_HEADER, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    // Headers arrive through the write function; without one libcurl would
    // print them on our standard output.
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, Discard);
    if (rc == CURLE_OK) {
        rc = curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS,
                              static_cast<long>(timing.sizeQueryConnectTimeoutMs));
    }
    if (rc == CURLE_OK) {
        // Bounds the whole request, connecting included.
        rc = curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS,
                              static_cast<long>(timing.sizeQueryTimeoutMs));
    }
    if (rc == CURLE_OK) rc = curl_easy_perform(easy.get());
    if (rc == CURLE_OK) rc = curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
        *code = rc;
        LogPrint(LOG_DEBUG, "%s", curl_easy_strerror(rc));
        return false;
    }
    *code = static_cast<int>(status);
    if (status != 200) {
        LogPrint(LOG_WARN, "HttpCode:%d for %s", static_cast<int>(status), url.c_str());
        return false;
    }
    // A reply without a length leaves -1 here, which is passed on as a success.
    curl_off_t length = -1;
    rc = curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (rc != CURLE_OK) {
        *code = rc;
        LogPrint(LOG_DEBUG, "%s", curl_easy_strerror(rc));
        return false;
    }
    if (size != nullptr) *size = length;
    return true;
}

}  // namespace HttpWebFileClient
