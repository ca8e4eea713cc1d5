/*
 * Copies a run's options from the chosen parameters and turns a run's numeric result into texts
 * from the string table. The title depends on the type alone, the detail on type and code
 * together, and Format joins the title with the raw code.
 */
#include "runstate/RunRecord.h"

#include "resources/StringTable.h"

namespace {

// The string-table ids of the run record's texts.
enum : int {
    kTextBackupFailed = 137,
    kTextFlashFailed = 138,
    kTextRestoreFailed = 139,
    kTextDownloadFailed = 140,
    kTextNotBackupFolder = 147,
    kTextPhoneStorageFull = 149,
    kTextNetworkError = 154,
    kTextNoInternet = 162,
    kTextTimedOut = 163,
    kTextDiskFull = 164,
    kTextCannotConnect = 165,
    kTextErrorCode = 166,
    kTextCannotBackUp = 168,
};

}  // namespace

// A step flag missing from this list would stay false, the default in TaskOptions, and
// productDevice, bReportPageView and restoreDir are left behind.
TaskOptions TaskOptions::From(const TaskParams& params) {
    TaskOptions options;
    options.device = params.device;
    options.androidVersion = params.androidVersion;
    options.vexaVersion = params.vexaVersion;
    options.bBackup = params.bBackup;
    options.bFlash = params.bFlash;
    options.bRestore = params.bRestore;
    options.bPrepare = params.bPrepare;
    return options;
}

// Each field is cleared by its own relaxed store, so a thread reading meanwhile may see some
// fields cleared and others not.
void ErrorInfo::Clear() {
    type = 0;
    code = 0;
    step = 0;
    for (auto& r : retries) r = 0;
}

std::string ErrorInfo::GetTitleText() const {
    switch (type.Get()) {
    case ReadyError:
        return LoadString(kTextDownloadFailed);
    case BackupError:
        return LoadString(kTextBackupFailed);
    case FlashError:
        return LoadString(kTextFlashFailed);
    case RestoreError:
        return LoadString(kTextRestoreFailed);
    case NetError:
        return LoadString(kTextNetworkError);
    default:
        return {};
    }
}

std::string ErrorInfo::GetDetailText() const {
    // Read once each, so the tests below agree on the values even while a worker writes new ones.
    const int32_t t = type;
    const int32_t c = code;
    if (t == ReadyError || t == NetError) {
        switch (c) {
        case 6:
        case 7:
            return LoadString(kTextCannotConnect);
        case 28:
            return LoadString(kTextTimedOut);
        case 56:
            return LoadString(kTextNoInternet);
        case 712:
            return LoadString(kTextDiskFull);
        default: {
            // "...(%d)": the number goes in place of the one "%d".
            std::string text = LoadString(kTextErrorCode);
            // Replacing two characters instead of formatting keeps other percent signs literal:
            // code 404 turns "(%d)" into "(404)".
            size_t at = text.find("%d");
            if (at != std::string::npos) text.replace(at, 2, std::to_string(c));
            return text;
        }
        }
    }
    if (t == BackupError && c == 2) return LoadString(kTextPhoneStorageFull);
    if (t == BackupError && c == 3) return LoadString(kTextCannotBackUp);
    if (t == RestoreError && c == 1) return LoadString(kTextNotBackupFolder);
    return {};
}

std::string ErrorInfo::Format() const {
    return GetTitleText() + "[" + std::to_string(code.Get()) + "]";
}
