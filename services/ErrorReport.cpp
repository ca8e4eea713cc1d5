/*
 * Sends log excerpts and crash files to the feedback side by two separate routes. For a log,
 * UploadErrorLog cuts out the text leading up to the newest error, UploadLogText splits it into
 * parts, SendErrorReport wraps each part in a JSON record and PostErrorReport posts it with a
 * digest. A crash file goes to the separate program NyUpload, started either at once or from a
 * request that PrepareCrashUpload has built earlier. That request is handed to
 * StartPreparedCrashUpload through an atomic pointer, so it must be prepared before it can be
 * started.
 */
#include "services/ErrorReport.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Foundation/CurlEasy.h"
#include "Foundation/Deleters.h"
#include "Foundation/Log.h"
#include "Foundation/MD5.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "Foundation/Version.h"
#include "platform/FdIo.h"
#include "platform/Spawn.h"
#include "platform/UniqueFd.h"
#include "services/Base64.h"
#include "services/JsonText.h"

namespace {

constexpr char kRunStartMarker[] = "===== Quillet started =====";
constexpr char kErrorTag[] = "[ERROR]";
constexpr int64_t kWindowBytes = 4096;
constexpr int64_t kExcerptBytes = 4096;
constexpr int kLogPartBytes = 9000;

// Only stored and returned here; UploadErrorLog does not check it.
std::atomic<bool> g_uploadErrorLog{false};

// Reads [offset, offset + count) of the file; fewer bytes at its end, none
// on an error.
std::string ReadAt(int fd, int64_t offset, int64_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    ssize_t n = platform::ReadFullyAt(fd, out.data(), out.size(), static_cast<off_t>(offset));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// The offset of the last occurrence of `needle` in `text`, or npos.
size_t LastOf(const std::string& text, const char* needle) {
    size_t length = strlen(needle);
    size_t found = std::string::npos;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* at = begin;
    while (at < end) {
        // Searching by length rather than as a C string means a zero byte in the log does not end
        // the search.
        const void* hit = memmem(at, static_cast<size_t>(end - at), needle, length);
        if (hit == nullptr) break;
        found = static_cast<size_t>(static_cast<const char*>(hit) - begin);
        at = static_cast<const char*>(hit) + 1;
    }
    return found;
}

// The offset of the first CR LF at or after `from`; the file's length when
// there is none.
int64_t LineEndFrom(int fd, int64_t from, int64_t length) {
    for (int64_t offset = from; offset < length; offset += kWindowBytes) {
        // One byte more, so a CR LF across the chunk border is seen.
        std::string chunk = ReadAt(fd, offset, kWindowBytes + 1);
        const void* hit = memmem(chunk.data(), chunk.size(), "\r\n", 2);
        if (hit != nullptr) return offset + (static_cast<const char*>(hit) - chunk.data());
    }
    return length;
}

// The crash upload made ready ahead of a crash; never freed, since a crash
// handler may be reading it.
std::atomic<platform::PreparedSpawn*> g_preparedUpload{nullptr};

platform::SpawnRequest CrashUploadRequest(const char* crashFile) {
    std::string version;
    GetLocalVersion(version);
    platform::SpawnRequest request;
    // A null crash file becomes an empty argument, so the log path keeps its position in the list.
    request.argv = {ToolPath("NyUpload"), "Crash:" + version, crashFile != nullptr ? crashFile : "",
                    kLogFilePath};
    request.stdinMode = platform::StreamMode::Null;
    request.stdoutMode = platform::StreamMode::Null;
    request.stderrMode = platform::StreamMode::Null;
    return request;
}

}  // namespace

// Removes spaces and line feeds outside strings, and carriage returns everywhere, whether raw or
// written as the escape \r. The other escapes stay, so { "a": "x\r\n" } becomes {"a":"x\n"}.
void CompactJson(std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') continue;
        if (!inString) {
            if (c == ' ' || c == '\n') continue;
            if (c == '"') inString = true;
            out += c;
            continue;
        }
        if (c == '"') {
            inString = false;
            out += c;
        } else if (c == '\\' && i + 1 < text.size()) {
            // Takes the escape as a pair, so an escaped quote does not end the string, and an
            // escaped backslash followed by a plain r is not mistaken for \r.
            char next = text[++i];
            if (next != 'r') {
                out += c;
                out += next;
            }
        } else {
            out += c;
        }
    }
    text = std::move(out);
}

bool PostErrorReport(const std::string& json) {
    LogPrint(LOG_DEBUG, "Begin to execute post error report.");
    const std::string form = "error=" + json;
    // The application key goes into the digest's input only; the body carries the form and the
    // digest, not the key.
    std::string encoded = Base64Encode(form + "&" + GetSettings().applicationKey);
    if (encoded.empty()) {
        LogPrint(LOG_ERROR, "Error: Failed to encode base64 string!");
        return false;
    }
    MD5Digest digest;
    MD5Digest::DigestString(encoded, digest);
    const std::string body = form + "&s=" + digest.ToString();

    CurlEasyPtr easy(curl_easy_init());
    if (!easy) return false;
    CURL* h = easy.get();
    CurlSlistPtr headers(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded;charset=utf-8"));
    if (headers) {
        // An empty "Expect:" stops libcurl from asking for a 100-continue reply before it sends
        // the body. Appending to a non-empty list returns the same head, so `headers` still owns
        // it; on failure the old list remains and is freed by the reset, which then shows up as
        // CURLE_OUT_OF_MEMORY below.
        curl_slist* extended = curl_slist_append(headers.get(), "Expect:");
        if (extended == nullptr) headers.reset();
    }
    std::string base = GetSettings().feedbackUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string reply;
    CURLcode rc = headers ? SetCommonOptions(h, base + "/v2/vexa/feedback") : CURLE_OUT_OF_MEMORY;
    // Each option is set only while the earlier ones succeeded, so the first error reaches the
    // single check after the chain.
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the text, so `body` must stay alive and unchanged
    // until the transfer ends.
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(Timing().errorReportTimeoutMs));
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendToString);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    if (rc != CURLE_OK) {
        LogPrint(LOG_ERROR, "Failed to execute curl, error code:%d", static_cast<int>(rc));
        return false;
    }
    // One attempt.
    reply.clear();
    rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        LogPrint(LOG_ERROR, "Failed to execute curl, error code:%d", static_cast<int>(rc));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Status 200 is not enough: the server must also answer with exactly the expected text.
    if (status == 200 && reply == kErrorReportOkReply) {
        LogPrint(LOG_DEBUG, "Post report successfully.");
        return true;
    }
    if (status == 200) {
        LogPrint(LOG_ERROR, "Error: Failed to post report");
    } else {
        LogPrint(LOG_ERROR, "Error: Failed to post error report!");
    }
    LogPrint(LOG_ERROR, "Error: Reach the max retry times, abort!");
    return false;
}

bool SendErrorReport(const std::string& appVersion, const std::string& text) {
    Json::Value record(Json::objectValue);
    record["network"] = "None";
    record["device"] = "pc";
    record["imei"] = "0";
    record["platform"] = "desktop";
    record["build_version"] = appVersion;
    record["package_name"] = "com.orvane.quillet";
    record["app_version"] = appVersion;
    record["error_type"] = "fc";
    record["exception_class"] = "quillet.exception_class";
    record["exception_source_method"] = "quillet.exception_method";
    record["stack_track"] = text;
    std::string json = StyledJson(record);
    // Runs on the finished JSON, so the carriage returns of the log text inside "stack_track" go
    // too, not just the layout.
    CompactJson(json);
    return PostErrorReport(json);
}

// Sends the parts in order and stops at the first failure; parts already sent are not taken back.
// Empty text still sends one part that holds only the marker.
bool UploadLogText(const std::string& text, int partSize) {
    if (partSize <= 0) return false;
    std::string version;
    if (!GetLocalVersion(version)) version = "Unknown";
    const size_t size = static_cast<size_t>(partSize);
    // Rounds up: 20000 bytes in parts of 9000 give 3, the last with 2000 bytes.
    const size_t count = text.size() / size + (text.size() % size != 0 ? 1 : 0);
    size_t offset = 0;
    for (size_t n = 1;; ++n) {
        char marker[64];
        snprintf(marker, sizeof marker, "==== part %zu/%zu ====", n, count);
        // The marker comes on top of the part size, so a full part is longer than `partSize`.
        std::string part = text.substr(offset, size) + marker;
        if (!SendErrorReport(version, part)) return false;
        offset += size;
        if (offset >= text.size()) return true;
    }
}

// Scans the file backwards for the last error of the newest run and copies the text that ends with
// that error's line. `out` is written only on success.
bool ExtractErrorLog(const char* path, std::string& out) {
    if (path == nullptr) return false;
    platform::UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!file || fstat(file.get(), &st) != 0) {
        LogPrint(LOG_ERROR, "Failed to open file %s", path);
        return false;
    }
    const int64_t length = st.st_size;
    if (length <= 0) return false;

    // Newest window first; neighbours overlap so that a marker cut by a
    // border is still whole in one of them.
    const int64_t overlap =
        static_cast<int64_t>(std::max(strlen(kRunStartMarker), strlen(kErrorTag))) - 1;
    int64_t runStart = -1;
    int64_t lastError = -1;
    for (int64_t windowEnd = length;;) {
        // With 10000 bytes and an overlap of 26 the windows are 5904 to 10000, 1834 to 5930 and 0
        // to 1860.
        const int64_t windowStart = std::max<int64_t>(windowEnd - kWindowBytes, 0);
        std::string window = ReadAt(file.get(), windowStart, windowEnd - windowStart);
        // Windows run from new to old, so the first hit is the last error in the file and older
        // windows must not replace it.
        if (lastError < 0) {
            size_t at = LastOf(window, kErrorTag);
            if (at != std::string::npos) lastError = windowStart + static_cast<int64_t>(at);
        }
        // Searched after the error tag, so that an error in this same window is noted before the
        // loop ends. Anything older belongs to an earlier run and need not be read.
        size_t at = LastOf(window, kRunStartMarker);
        if (at != std::string::npos) {
            runStart = windowStart + static_cast<int64_t>(at);
            break;
        }
        if (windowStart == 0) break;
        windowEnd = windowStart + overlap;
    }
    // An error before the newest start marker is from an earlier run and does not count. Without
    // any marker `runStart` is -1, and an error anywhere in the file is accepted.
    if (lastError < 0 || lastError < runStart) {
        LogPrint(LOG_WARN, "No found ERROR log");
        return false;
    }
    const int64_t errorEnd = LineEndFrom(file.get(), lastError, length);
    // At most 4096 bytes before the line end, and nothing from before the run's start: with an
    // error end at 9000, a start at 1000 gives 4904 and a start at 7000 gives 7000. The 0 covers a
    // short file without a marker.
    const int64_t begin = std::max<int64_t>({runStart, errorEnd - kExcerptBytes, 0});
    out = ReadAt(file.get(), begin, errorEnd - begin);
    LogPrint(LOG_DEBUG, "extract log length :%d", static_cast<int>(out.size()));
    return true;
}

bool UploadErrorLog() {
    std::string excerpt;
    if (!ExtractErrorLog(kLogFilePath, excerpt)) return false;
    // An excerpt has at most 4096 bytes, so with this part size it goes out as one part.
    return UploadLogText(excerpt, kLogPartBytes);
}

void SetUploadErrorLog(bool upload) {
    g_uploadErrorLog = upload;
}

bool GetUploadErrorLog() {
    return g_uploadErrorLog;
}

// True does not tell that the upload worked, or even that the program started; nothing here waits
// for it.
bool UploadCrashFile(const char* crashFile) {
    LogPrint(LOG_DEBUG, "Uploading the CrashFile");
    platform::SpawnResult started = platform::Spawn(CrashUploadRequest(crashFile));
    if (started.Ok()) started.process.Release();
    return true;
}

// Builds the request while the process is still healthy, since looking up the version and
// allocating strings is not something a crash handler can rely on. The release store pairs with
// the acquire load in StartPreparedCrashUpload, which therefore sees a fully built object.
void PrepareCrashUpload(const char* crashFile) {
    auto* prepared = new platform::PreparedSpawn(platform::PrepareSpawn(CrashUploadRequest(crashFile)));
    g_preparedUpload.store(prepared, std::memory_order_release);
}

// Gives false when nothing was prepared; otherwise only a positive result from the start counts as
// success.
bool StartPreparedCrashUpload() {
    const platform::PreparedSpawn* prepared = g_preparedUpload.load(std::memory_order_acquire);
    return prepared != nullptr && platform::StartPrepared(*prepared) > 0;
}
