#pragma once

// The process's one log file. Each LogPrint writes one whole line, stamped
// with local time, process id, thread id and level, ending in CR LF, and
// flushes it at once. Any thread may log; LogInit and LogClose may run while
// other threads still log.

inline constexpr int LOG_TRACE = 0;  // and every level below 0
inline constexpr int LOG_DEBUG = 1;
inline constexpr int LOG_INFO = 2;
inline constexpr int LOG_WARN = 3;
inline constexpr int LOG_ERROR = 4;
inline constexpr int LOG_FATAL = 5;  // and every level above 5

// The program's log file, relative to its folder.
inline constexpr char kLogFilePath[] = "Log/QuilletLog.txt";

// Closes an open log, then opens `path` for appending, creating its folder,
// and sets the threshold to `level`. Returns whether the log is open: false
// for null (nothing changes), for a bare file name (the threshold is kept),
// and when the file will not open (the threshold is already set).
bool LogInit(const char* path, int level);

// Writes one line at `level`. Returns false, writing nothing, when no log is
// open or `level` is below the threshold. Outside text goes in as a "%s"
// argument, never as the format.
bool LogPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Closes the log; later LogPrint calls return false. Nothing open: no effect.
void LogClose();

// Sets the threshold; returns the previous one.
int LogSetLevel(int level);

// The five-character name a line prints for `level`: "TRACE", "DEBUG",
// "INFO ", "WARN ", "ERROR", "FATAL".
const char* LogLevelName(int level);
