#pragma once

#include <cstdint>
#include <string>

#include "Foundation/Version.h"
#include "phonelink/IDevice.h"
#include "workflow/SharedValue.h"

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

// The step a run reached (1 is not used).
enum TaskStep : int32_t {
    TASK_STEP_NONE = 0,
    TASK_STEP_STARTED = 2,
    TASK_STEP_PREPARE = 3,
    TASK_STEP_BACKUP = 4,
    TASK_STEP_FLASH = 5,
    TASK_STEP_RESTORE = 6,
};

// The attached phone's family.
enum PhoneType : int {
    PHONE_TYPE_UNKNOWN = 0,
    PHONE_TYPE_PEMBA = 1,
    PHONE_TYPE_PEMBA_AL = 11,
    PHONE_TYPE_KORVO = 2,
};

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

// How a run ended and where: thirteen 32-bit integers. Worker threads write
// whole fields while the UI thread reads them.
struct ErrorInfo {
    RelaxedValue<int32_t> type;                      // ErrorType
    RelaxedValue<int32_t> code;                      // detail code of that type
    RelaxedValue<int32_t> step;                      // TaskStep
    RelaxedValue<int32_t> retries[kErrorTypeCount];  // retries per ErrorType

    // All thirteen fields 0.
    void Clear();
    // The result title of `type`; "" for types without one.
    std::string GetTitleText() const;
    // The result detail of `type` and `code`; "" where there is none.
    std::string GetDetailText() const;
    // "<title>[<code>]"
    std::string Format() const;
};
static_assert(sizeof(ErrorInfo) == 13 * sizeof(int32_t));

// What the main screen chose for a run, kept for a retry.
struct TaskParams {
    IDevice* device = nullptr;   // null for a phone found only in fastboot mode
    std::string androidVersion;  // "ro.build.version.release"
    std::string vexaVersion;     // "ro.build.version.incremental"
    std::string productDevice;   // "ro.product.device"
    bool bBackup = true;
    bool bFlash = true;
    bool bRestore = true;
    bool bPrepare = true;
    bool bReportPageView = true;
    std::string restoreDir;  // "backup/" and the folder's name
};

// What the task layer runs.
struct TaskOptions {
    IDevice* device = nullptr;
    std::string androidVersion;
    std::string vexaVersion;
    bool bBackup = false;
    bool bFlash = false;
    bool bRestore = false;
    bool bPrepare = false;
};

// The ROM device code of a phone type: "pemba_plus" for 1 and 11, "korvo"
// for 2, "unkown" for every other value.
const char* GetDeviceCode(int phoneType);
