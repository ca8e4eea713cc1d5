#include "workflow/AdbUsbIni.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <strings.h>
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

// Writes every line followed by LF to `path`, a new file of `mode` when
// `mode` is not negative; false on any failed write or close, with errno kept.
bool WriteAllLines(const std::string& path, const std::vector<std::string>& lines, int mode) {
    FILE* file = fopen(path.c_str(), "we");
    if (file == nullptr) return false;
    bool ok = mode < 0 || fchmod(fileno(file), static_cast<mode_t>(mode)) == 0;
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
    const std::string temp = target + ".tmp";
    CreateDirectories(GetParentPath(target));
    if (!WriteAllLines(temp, lines, mode) || rename(temp.c_str(), target.c_str()) != 0) {
        const int error = platform::LastSystemError();
        unlink(temp.c_str());
        LogPrint(LOG_ERROR, "Failed to insert PB Vendor ID into adb_usb.ini [Error:%d]", error);
        return false;
    }
    return true;
}
