/*
 * Keeps one log file open for the whole process and appends stamped lines to it. LogPrint first
 * tests the file and the threshold without a lock, formats the message, then takes the mutex and
 * reads the file pointer again before writing. LogInit and LogClose replace that pointer under the
 * same mutex, so a file is not closed in the middle of a line.
 */
#include "Foundation/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

#include "Foundation/FileUtils.h"
#include "Foundation/Mutex.h"
#include "platform/ThreadId.h"

namespace {

// Atomic, as is the level, because LogPrint reads both before it takes the mutex.
std::atomic<FILE*> g_logFile{nullptr};
std::atomic<int> g_logLevel{LOG_DEBUG};

// Guards g_logFile. Never freed, so a thread that logs after LogClose (or
// during static destruction) still finds a valid mutex.
Mutex& LogMutex() {
    static Mutex* mutex = new Mutex;
    return *mutex;
}

// The caller must hold LogMutex.
void CloseLocked() {
    FILE* f = g_logFile.exchange(nullptr);
    if (f != nullptr) fclose(f);
}

// The message formatted in full, whatever its length.
std::string FormatMessage(const char* format, va_list args) {
    char small[512];
    va_list copy;
    // A va_list can be walked only once, so the first attempt uses a copy and leaves `args` for
    // the second.
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return "";
    // vsnprintf returns the full length without the terminator: 511 characters fit in `small`, 512
    // need the second pass.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Appends `text` with every LF written as CR LF.
void AppendWithCrLf(std::string& line, const std::string& text) {
    for (char c : text) {
        if (c == '\n') line += '\r';
        line += c;
    }
}

std::string Prefix(int level) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char prefix[128];
    int n = snprintf(prefix, sizeof prefix,
                     "%4d-%02d-%02d %02d:%02d:%02d.%03d [P%4d:T%-5d] [%4s]:  ", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(now.tv_nsec / 1000000), static_cast<int>(getpid()),
                     static_cast<int>(platform::ThreadId()), LogLevelName(level));
    return std::string(prefix, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

bool LogInit(const char* path, int level) {
    if (path == nullptr) return false;
    MutexLock lock(&LogMutex());
    // The old log is closed before the path is examined, so a bare file name leaves no log open.
    CloseLocked();
    std::string folder = GetParentPath(path);
    if (folder.empty()) return false;
    CreateDirectories(folder);
    g_logLevel = level;
    // "a" keeps earlier lines; "e" closes the descriptor on exec, so child programs do not inherit
    // it.
    g_logFile = fopen(path, "abe");
    return g_logFile != nullptr;
}

bool LogPrint(int level, const char* format, ...) {
    // Drops unwanted lines before any formatting work.
    if (g_logFile == nullptr || level < g_logLevel) return false;

    va_list args;
    va_start(args, format);
    std::string message = FormatMessage(format, args);
    va_end(args);

    MutexLock lock(&LogMutex());
    // Read again because LogClose may have run while the message was being formatted.
    FILE* f = g_logFile;
    if (f == nullptr) return false;
    std::string line = Prefix(level);
    AppendWithCrLf(line, message);
    line += "\r\n";
    // Write errors are not reported: a full disk must not stop the program.
    fwrite(line.data(), 1, line.size(), f);
    fflush(f);
    return true;
}

void LogClose() {
    MutexLock lock(&LogMutex());
    CloseLocked();
}

int LogSetLevel(int level) {
    return g_logLevel.exchange(level);
}

const char* LogLevelName(int level) {
    switch (level) {
    case LOG_DEBUG:
        return "DEBUG";
    case LOG_INFO:
        return "INFO ";
    case LOG_WARN:
        return "WARN ";
    case LOG_ERROR:
        return "ERROR";
    default:
        return level < LOG_DEBUG ? "TRACE" : "FATAL";
    }
}
