/*
 * Builds and sends two kinds of usage report about a run: an analytics beacon judged by its HTTP
 * status alone, and a signed tracking request whose JSON answer must say "ok". Both take the run's
 * values from the callback, turn them into a URL and hand it to a sender that blocks until the
 * transfer ends or times out. The visitor id and version are fixed by the constructor and shared
 * by the reports. Two free functions write and compare a two-line marker file, from which a caller
 * can tell that an error was already reported.
 */
#include "services/NyGAReport.h"

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "Foundation/CurlEasy.h"
#include "Foundation/Deleters.h"
#include "Foundation/FileUtils.h"
#include "Foundation/MD5.h"
#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "Foundation/Version.h"
#include "platform/AsciiText.h"
#include "services/Base64.h"
#include "services/JsonText.h"
#include "services/RomStore.h"

namespace {

// The registry's limit: 260 bytes with the terminating zero.
constexpr size_t kMaxOverrideBytes = 259;

// Null for a type without a name, NoError included, so that EventText can put the number into the
// text instead.
const char* TypeName(int type) {
    switch (type) {
    case Abort:
        return "Abort";
    case Success:
        return "Success";
    case ReadyError:
        return "ReadyError";
    case BackupError:
        return "BackupError";
    case FlashError:
        return "FlashError";
    case RestoreError:
        return "RestoreError";
    case NetError:
        return "NetError";
    case CrashError:
        return "CrashError";
    case UnknownError:
        return "UnknownError";
    default:
        return nullptr;
    }
}

std::string ModelName(int phoneType) {
    switch (phoneType) {
    case PHONE_TYPE_PEMBA:
        return "ph-a";
    case PHONE_TYPE_KORVO:
        return "ph-b";
    case PHONE_TYPE_PEMBA_AL:
        return "ph-al";
    default:
        return "unknown";
    }
}

std::string CategoryName(int category) {
    switch (category) {
    case REPORT_CATEGORY_INTERMEDIATE:
        return "intermediate";
    case REPORT_CATEGORY_FINAL:
        return "final";
    default:
        return "unknown";
    }
}

std::string ActionName(int action) {
    switch (action) {
    case TRACK_ACTION_START:
        return "start";
    case TRACK_ACTION_SUCCESS:
        return "success";
    case TRACK_ACTION_ABORT:
        return "abort";
    case TRACK_ACTION_FAIL:
        return "fail";
    default:
        return "unknown";
    }
}

// Percent-encodes the text, so that "1.2 b" becomes "1.2%20b" and an "&" or ")" cannot end the
// parameter or the event text. libcurl allocates the result, hence the copy before curl_free. An
// allocation failure gives an empty string.
std::string Escaped(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) return std::string();
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

// Saving and checking both build the line here, because the check compares it as a whole: phone A1
// with type 5 and code -3 gives "sid=A1;major.type=5;major.error=-3;". The step is left out, so
// the same error at another step counts as the same one.
std::string MarkerLine(const char* deviceId, const RunReport& error) {
    return std::string("sid=") + deviceId + ";major.type=" + std::to_string(error.type) +
           ";major.error=" + std::to_string(error.code) + ";";
}

bool MarkerApplies(const char* deviceId, const RunReport& error) {
    int type = error.type;
    return type != NoError && type != Success && deviceId != nullptr && deviceId[0] != '\0';
}

}  // namespace

NyGAReport::NyGAReport(std::function<RunReport()> run) : run_(std::move(run)) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The seed is the clock's millisecond count, so two objects built within the same millisecond
    // draw the same id.
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(ms.count()));
    visitorId = std::to_string(std::uniform_int_distribution<int>(0, 32767)(generator));
    if (!GetLocalVersion(appVersion)) appVersion = "X.X.X.X";
    std::string override;
    // An override of more than 259 bytes is ignored as a whole, not cut, and the version found
    // above stays.
    if (ReadUserSetting("Debug", "LocalVersion", override) && override.size() <= kMaxOverrideBytes)
        appVersion = override;
}

void NyGAReport::AppendParam(std::string& url, const char* name, const char* value) {
    if (!url.empty() && url.back() != '?') url += "&";
    url += name;
    url += "=";
    url += value;
}

std::string NyGAReport::GetPageViewUrl() const {
    // Trailing slashes are cut because the path brings its own: "host/a//" and "host/a" both give
    // "host/a/__utm.gif?".
    std::string base = GetSettings().analyticsUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string url = base + "/__utm.gif?";
    // Written already percent-encoded, %3D for "=" and %3B for ";", since AppendParam copies it
    // unchanged. Only the visitor id varies.
    std::string cookie = "__utma%3D96992031." + visitorId +
                         ".1344833434.1344833434.1344845311.1%3B%2B__utmz%3D96992031.1344833434.1.1."
                         "utmcsr%3D(direct)%7Cutmccn%3D(direct)%7Cutmcmd%3D(none)%3B";
    AppendParam(url, "utmwv", "5.3.4");
    AppendParam(url, "utmp", "QuilletAnalytics");
    AppendParam(url, "utmac", GetSettings().analyticsPropertyId.c_str());
    AppendParam(url, "utmcc", cookie.c_str());
    return url;
}

bool NyGAReport::SendBeacon(const char* url) {
    if (url == nullptr || url[0] == '\0') return false;
    CurlEasyPtr easy(curl_easy_init());
    if (!easy) return false;
    CURL* h = easy.get();
    long status = 0;
    // From here on rc carries the first failure: later options are skipped and the transfer never
    // runs with only part of them set.
    CURLcode rc = SetCommonOptions(h, url);
    // A redirect is not followed, so its 3xx status is the final one and the beacon counts as
    // failed.
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADER, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // The headers reach the write function; libcurl's default one would
    // print them on standard output.
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(Timing().reportRequestTimeoutMs));
    if (rc == CURLE_OK) rc = curl_easy_perform(h);
    if (rc == CURLE_OK) rc = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return rc == CURLE_OK && status == 200;
}

std::string NyGAReport::EventText(int category) const {
    // One snapshot serves the whole text, so type, step, code and retry counts belong to the same
    // moment.
    const RunReport run = Run();
    const int type = run.type;
    std::string categoryName = category == REPORT_CATEGORY_INTERMEDIATE ? "Intermediate"
                               : category == REPORT_CATEGORY_FINAL      ? "Final"
                                                                        : "Unknown";
    const char* name = TypeName(type);
    std::string typeName = name != nullptr ? name : "UnknownError%20" + std::to_string(type);
    std::string label;
    // Aborts and crashes are told by the step reached, the next three types by their error code.
    // FlashError and RestoreError get neither and rely on the counters or the fallback below.
    if (type == Abort || type == CrashError) {
        label = "Step%20" + std::to_string(run.step);
    } else if (type == ReadyError || type == BackupError || type == NetError) {
        label = "ErrorCode%20" + std::to_string(run.code);
    }
    // Only the final report carries the counters. A NetError with code 7 and two net retries gives
    // "ErrorCode%207%20ReadyRetry-0%20NetRetry-2%20BackupRetry-0%20FlashRetry-0%20RestoreRetry-0%20".
    if (category == REPORT_CATEGORY_FINAL && type >= Success && type <= NetError) {
        label += "%20";
        const struct {
            const char* name;
            int type;
        } counters[] = {{"ReadyRetry", ReadyError},
                        {"NetRetry", NetError},
                        {"BackupRetry", BackupError},
                        {"FlashRetry", FlashError},
                        {"RestoreRetry", RestoreError}};
        // The retries are indexed by the type's value, so each name in the table must stay beside
        // its own type.
        for (const auto& counter : counters) {
            label += std::string(counter.name) + "-" + std::to_string(run.retries[counter.type]) + "%20";
        }
    }
    // Reached, for example, by a FlashError in an intermediate report.
    if (label.empty()) label = "no%20info";
    // The version may come from the user's file: it is escaped inside the
    // parameter; a normal version is unchanged.
    return "5(Quillet_" + Escaped(appVersion) + "*" + categoryName + "-" + typeName + "*" + label +
           ")(1)";
}

bool NyGAReport::ReportEvent(int category) {
    if (Run().type == NoError) return true;
    std::string url = GetPageViewUrl();
    AppendParam(url, "utmt", "event");
    AppendParam(url, "utme", EventText(category).c_str());
    return SendBeacon(url.c_str());
}

std::string NyGAReport::TrackUrl(int category, int action, const char* deviceId) {
    const RunReport run = Run();
    std::string androidVersion = run.androidVersion;
    while (!androidVersion.empty() && (androidVersion.back() == '\r' || androidVersion.back() == '\n'))
        androidVersion.pop_back();

    Json::Value device(Json::objectValue);
    device["model"] = ModelName(run.phoneType);
    device["id"] = deviceId != nullptr ? deviceId : "";
    Json::Value method(Json::objectValue);
    method["reportcat"] = CategoryName(category);
    method["actionid"] = ActionName(action);
    // Type 7, step 3 and code -2 give "7-3--2".
    method["actioninfo"] =
        std::to_string(run.type) + "-" + std::to_string(run.step) + "-" + std::to_string(run.code);
    Json::Value record(Json::objectValue);
    record["datetime"] =
        static_cast<Json::Int>(static_cast<int32_t>(static_cast<uint32_t>(time(nullptr))));
    record["logtype"] = "pc_client";
    record["ip"] = "127.0.0.1";
    record["ny-id"] = "none";
    record["device"] = device;
    record["rom"] = "VEXA";
    record["rom_ver"] = androidVersion;
    record["rom_chanelid"] = "000000";
    record["app"] = "quillet";
    record["app_ver"] = appVersion;
    record["app_chanelid"] = "000000";
    record["nettype"] = "";
    record["methodkey"] = method;

    // The payload is signed and sent as the same string. Altering it after the digest is taken,
    // even just its escaping, would make the signature no longer match.
    std::string payload = "t=vexa_quillet&value=" + Base64Encode(StyledJson(record));
    MD5Digest digest;
    // The application key enters only the digest and is not part of the URL. The digest covers the
    // Base64 text of "payload&key", and its hex form is sent in capitals.
    MD5Digest::DigestString(Base64Encode(payload + "&" + GetSettings().applicationKey), digest);
    std::string base = GetSettings().trackingUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/tracks?s=" + platform::AsciiUpper(digest.ToString()) + "&" + payload;
}

bool NyGAReport::ReportTrack(int category, int action, const char* deviceId) {
    std::string url = TrackUrl(category, action, deviceId);
    return SendTrackRequest(url.c_str());
}

bool SendTrackRequest(const char* url) {
    if (url == nullptr || url[0] == '\0') return false;
    CurlEasyPtr easy(curl_easy_init());
    if (!easy) return false;
    CURL* h = easy.get();
    std::string body;
    CURLcode rc = SetCommonOptions(h, url);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendToString);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(Timing().reportRequestTimeoutMs));
    if (rc == CURLE_OK) rc = curl_easy_perform(h);
    if (rc != CURLE_OK) return false;
    Json::Value root;
    // The object test must come first, because JsonCpp throws when a member is looked up by name
    // in an array or a string. A missing "status" reads as null and fails the string test below.
    if (!ParseJson(body, root) || !root.isObject()) return false;
    const Json::Value& status = root["status"];
    return status.isString() && status.asString() == "ok";
}

bool SaveReportedError(const std::string& path, const char* deviceId, const RunReport& error) {
    if (!MarkerApplies(deviceId, error)) return false;
    std::string version;
    // This is the program's own version, not the user's override. It makes the marker stale after
    // an upgrade, so the same error is reported once more.
    GetLocalVersion(version);
    return WriteLines(path, {version, MarkerLine(deviceId, error)}, false) != -1;
}

bool IsErrorReported(const std::string& path, const char* deviceId, const RunReport& error) {
    if (!MarkerApplies(deviceId, error)) return false;
    std::vector<std::string> lines;
    // Both lines must be there before they are indexed; a shorter marker counts as not reported.
    if (ReadLines(path, lines) < 2) return false;
    std::string version;
    GetLocalVersion(version);
    return lines[0] == version && lines[1] == MarkerLine(deviceId, error);
}
