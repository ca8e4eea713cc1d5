#include "workflow/AdbUsbIni.h"

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "Foundation/SystemUtility/StringUti.h"
#include "platform/Deleters.h"
#include "platform/ProcessTable.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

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

// Gives the new file `fd` the `mode` when that is not negative, then writes
// every line followed by LF and closes it. False on any failed call, with
// errno kept.
bool WriteAllLines(platform::UniqueFd fd, const std::vector<std::string>& lines, int mode) {
    if (mode >= 0 && fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return false;
    platform::FilePtr file(fdopen(fd.get(), "w"));
    if (!file) return false;
    fd.release();
    bool ok = true;
    for (auto line = lines.begin(); ok && line != lines.end(); ++line)
        ok = fwrite(line->data(), 1, line->size(), file.get()) == line->size() &&
             fputc('\n', file.get()) != EOF;
    if (!ok || fflush(file.get()) != 0) return false;
    return fclose(file.release()) == 0;
}

// The mode of the kept list at `target`; for a new list, the mode a file
// created 0666 gets. -1 when neither is known.
int ListMode(const std::string& target) {
    struct stat old;
    if (stat(target.c_str(), &old) == 0) return static_cast<int>(old.st_mode & 07777);
    const int mask = platform::CurrentUmask();
    return mask < 0 ? -1 : 0666 & ~mask;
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
    const int mode = ListMode(target);
    CreateDirectories(GetParentPath(target));
    // The new list is written to "<target>.tmp.XXXXXX" and renamed over it.
    const size_t nameAt = target.rfind('/') + 1;  // 0 when there is no '/'
    TempFile temp = CreateTempFileName(target.substr(0, nameAt), target.substr(nameAt) + ".tmp.");
    if (!temp.fd || !WriteAllLines(std::move(temp.fd), lines, mode) ||
        rename(temp.path.c_str(), target.c_str()) != 0) {
        const int error = platform::LastSystemError();
        if (!temp.path.empty()) unlink(temp.path.c_str());
        LogPrint(LOG_ERROR, "Failed to insert PB Vendor ID into adb_usb.ini [Error:%d]", error);
        return false;
    }
    return true;
}
