#pragma once

#include <string>

// The reply of the feedback service that counts as delivered.
inline constexpr char kErrorReportOkReply[] = R"({"S":"Ok","R":"200"})";

// Removes the blanks and line feeds between JSON tokens and every CR, and
// drops each "\r" escape inside strings, where a backslash escapes exactly
// the next character. For the styled writer's output this gives the compact
// writer's text.
void CompactJson(std::string& text);

// One signed POST of a compact record text to the feedback service; true
// for status 200 with exactly kErrorReportOkReply.
bool PostErrorReport(const std::string& json);

// Builds the error-report record for `text` and posts it.
bool SendErrorReport(const std::string& appVersion, const std::string& text);

// Sends `text` as reports of at most partSize bytes, each followed by
// "==== part n/count ===="; stops at the first failure.
bool UploadLogText(const std::string& text, int partSize);

// The end of the log's last run up to its last error line, at most 4096
// bytes, into `out`. False when the file cannot be read, is empty, or its
// last run logged no error.
bool ExtractErrorLog(const char* path, std::string& out);

// The excerpt of the program's log, sent in parts of 9000 bytes.
bool UploadErrorLog();

// The result screen's request to upload the error log at exit.
void SetUploadErrorLog(bool upload);
bool GetUploadErrorLog();

// Starts tools/NyUpload with "Crash:<version>", the dump and the log path,
// without waiting; true.
bool UploadCrashFile(const char* crashFile);

// Builds the crash upload's command ahead of a crash, for `crashFile`.
void PrepareCrashUpload(const char* crashFile);
// Starts the prepared crash upload; async-signal-safe. False when none was
// prepared or it could not be started.
bool StartPreparedCrashUpload();
