#pragma once

#include <cstdint>
#include <string>

// How a run ended; the names are also the analytics labels.
enum ErrorType : int32_t {
    NoError = 0,
    Abort = 1,
    Success = 2,
    ReadyError = 3,
    BackupError = 4,
    FlashError = 5,
    RestoreError = 6,
    NetError = 7,
    CrashError = 8,
    UnknownError = 9,
};
inline constexpr int kErrorTypeCount = 10;

// The kind of a report about a run.
enum ReportCategory : int {
    REPORT_CATEGORY_INTERMEDIATE = 0,
    REPORT_CATEGORY_FINAL = 1,
};

// What a tracking report says happened; 0 takes it from the run record.
enum TrackAction : int {
    TRACK_ACTION_FROM_RECORD = 0,
    TRACK_ACTION_START = 1,
    TRACK_ACTION_SUCCESS = 2,
    TRACK_ACTION_ABORT = 3,
    TRACK_ACTION_FAIL = 4,
};

// The values of a run that the usage reports carry, filled by the caller
// from its run record for each report.
struct RunReport {
    int32_t type = NoError;                 // ErrorType
    int32_t code = 0;                       // detail code of that type
    int32_t step = 0;                       // the step the run reached
    int32_t retries[kErrorTypeCount] = {};  // retries per ErrorType
    int phoneType = 0;                      // PhoneType
    std::string androidVersion;             // "ro.build.version.release"
};
