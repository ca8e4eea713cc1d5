#include "workflow/AdbUsbIni.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "Foundation/SystemUtility/StringUti.h"
#include "platform/SystemError.h"

namespace {

std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return "";
    }
    return found->pw_dir;
}

// Creates a new file at "<target>.tmp.<8 hex digits>", a name that held
// nothing before; an entry already at a tried name (a link included) is
// neither followed nor changed. Returns its descriptor and sets `temp`; -1,
// errno kept, when no such file could be created.
int CreateTempBeside(const std::string& target, std::string& temp) {
    constexpr int kAttempts = 64;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        uint32_t bits = 0;
        if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
            struct timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            bits = static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 12) ^
                   static_cast<uint32_t>(attempt);
        }
        char suffix[16];
        snprintf(suffix, sizeof suffix, ".tmp.%08x", static_cast<unsigned>(bits));
        const std::string name = target + suffix;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Gives the new file `fd` the `mode` when that is not negative, then writes
// every line followed by LF; closes `fd`. False on any failed call, with
// errno kept.
bool WriteAllLines(int fd, const std::vector<std::string>& lines, int mode) {
    if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        platform::ErrnoSaver keep;
        close(fd);
        return false;
    }
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        platform::ErrnoSaver keep;
        close(fd);
        return false;
    }
    bool ok = true;
    for (auto line = lines.begin(); ok && line != lines.end(); ++line)
        ok = fwrite(line->data(), 1, line->size(), file) == line->size() && fputc('\n', file) != EOF;
    if (!ok || fflush(file) != 0) {
        platform::ErrnoSaver keep;
        fclose(file);
        return false;
    }
    return fclose(file) == 0;
}

}  // namespace

std::string AdbUsbIniPath() {
    const std::string home = HomeFolder();
    if (home.empty()) return "";
    return JoinPath(JoinPath(home, ".android"), "adb_usb.ini");
}

bool AddVendorIdToAdbUsbIni() {
    const std::string path = AdbUsbIniPath();
    if (path.empty()) {
        LogPrint(LOG_ERROR, "SHGetFolderPath Error");
        return false;
    }
    const std::string vendorId = GetSettings().adbVendorId;
    std::vector<std::string> lines;
    int readError = 0;
    ReadLines(path, lines, &readError);
    if (readError != 0 && readError != platform::kErrorFileNotFound) {
        // Rewriting a list that could not be read would lose its lines.
        LogPrint(LOG_ERROR, "Failed to read adb_usb.ini [Error:%d]", readError);
        return false;
    }
    for (const std::string& line : lines) {
        if (strcasecmp(SystemUtility::Trim(line).c_str(), vendorId.c_str()) == 0) {
            LogPrint(LOG_TRACE, "PB Vendor ID was found in adb_usb.ini");
            return true;
        }
    }
    lines.push_back(vendorId);

    // A kept list that is a link to another file is updated there, with the
    // mode it has.
    const std::string target = FollowLinks(path);
    if (target.empty()) {
        LogPrint(LOG_ERROR, "Failed to insert PB Vendor ID into adb_usb.ini [Error:%d]",
                 platform::LastSystemError());
        return false;
    }
    struct stat old;
    const int mode = stat(target.c_str(), &old) == 0 ? static_cast<int>(old.st_mode & 07777) : -1;
    CreateDirectories(GetParentPath(target));
    std::string temp;
    const int fd = CreateTempBeside(target, temp);
    if (fd < 0 || !WriteAllLines(fd, lines, mode) || rename(temp.c_str(), target.c_str()) != 0) {
        const int error = platform::LastSystemError();
        if (!temp.empty()) unlink(temp.c_str());
        LogPrint(LOG_ERROR, "Failed to insert PB Vendor ID into adb_usb.ini [Error:%d]", error);
        return false;
    }
    return true;
}
