#pragma once

#include <functional>
#include <string>

#include "services/RunReport.h"

// The report marker: the last error reported, so that it is not reported
// again; relative to the current folder.
inline constexpr char kReportMarkerPath[] = "Log/QuilletReportLog.txt";

// Usage reports: the web-analytics beacon (page view and outcome event) and
// the signed event-tracking report, both about the run its source describes.
class NyGAReport {
public:
    // Reads the program's version and the per-user override "LocalVersion"
    // of [Debug] once; draws the visitor id. `run` gives the run's values at
    // each report; without it every value is 0.
    explicit NyGAReport(std::function<RunReport()> run);
    virtual ~NyGAReport() = default;
    NyGAReport(const NyGAReport&) = delete;
    NyGAReport& operator=(const NyGAReport&) = delete;

    // Appends "name=value" to `url`, after "&" unless it is empty or ends in
    // "?". Nothing is escaped.
    static void AppendParam(std::string& url, const char* name, const char* value);
    // The page-view beacon address.
    std::string GetPageViewUrl() const;
    // One HEAD request of `url`, at most 2 s, no redirects; true for status 200.
    static bool SendBeacon(const char* url);
    // The outcome event of the run record; `category` is a ReportCategory.
    // True, sending nothing, for a record of type 0.
    bool ReportEvent(int category);
    // The tracking report; true when the service answered "ok". The Android
    // version is sent without its trailing line ends.
    bool ReportTrack(int category, int action, const char* deviceId);

    // The event text ReportEvent sends for the current record.
    std::string EventText(int category) const;
    // The tracking request's address for the current record.
    std::string TrackUrl(int category, int action, const char* deviceId);

    const std::string& VisitorId() const { return visitorId; }
    const std::string& AppVersion() const { return appVersion; }

private:
    std::string visitorId;
    std::string appVersion;
    RunReport Run() const { return run_ ? run_() : RunReport(); }

    std::function<RunReport()> run_;
};

// One GET request of `url`, at most 2 s, redirects followed; true when the
// body is a JSON object whose "status" is the string "ok".
bool SendTrackRequest(const char* url);

// Writes the marker for `error` of phone `deviceId`; false for type 0 or 2,
// an empty serial, or a file that cannot be written.
bool SaveReportedError(const std::string& path, const char* deviceId, const RunReport& error);
// Whether the marker names this version, phone, type and code; false for
// type 0 or 2 and an empty serial.
bool IsErrorReported(const std::string& path, const char* deviceId, const RunReport& error);
