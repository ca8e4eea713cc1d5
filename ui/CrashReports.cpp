/*
 * Hands the crash handler two steps: one marks the crash in the controller's error record before
 * reporting it, the other starts the prepared upload.
 */
#include "ui/CrashReports.h"

#include "Foundation/Log.h"
#include "platform/CrashHandler.h"
#include "services/ErrorReport.h"
#include "workflow/QuilletHelper.h"

namespace {

void SendCrashReports() {
    if (QuilletHelper* helper = QuilletHelper::GetInstance()) {
        ErrorInfo& error = helper->GetErrorInfo();
        error.type = CrashError;
        error.code = 0;
        helper->ReportEvent(1);
        // A crash before the start was tracked sends the start first, so the closing report has
        // its counterpart.
        if (!helper->IsStartReported()) helper->ReportTrack(1, 1);
        helper->ReportTrack(1, 0);
    }
    LogPrint(LOG_DEBUG, "trying to upload crash file to email");
}

}  // namespace

bool InstallCrashReports(unsigned alarmSeconds) {
    platform::CrashHooks hooks;
    hooks.reports = SendCrashReports;
    hooks.startUpload = StartPreparedCrashUpload;
    return platform::InstallCrashHandler(hooks, alarmSeconds);
}
