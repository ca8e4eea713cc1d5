#pragma once

#include <cstdint>
#include <string>

#include "phonelink/IDevice.h"
#include "services/RomStore.h"
#include "services/RunReport.h"
#include "runstate/SharedValue.h"

// The step a run reached (1 is not used).
enum TaskStep : int32_t {
    TASK_STEP_NONE = 0,
    TASK_STEP_STARTED = 2,
    TASK_STEP_PREPARE = 3,
    TASK_STEP_BACKUP = 4,
    TASK_STEP_FLASH = 5,
    TASK_STEP_RESTORE = 6,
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

    // The phone, the two versions and the four step flags of `params`.
    static TaskOptions From(const TaskParams& params);
};
