/*
 * Builds argv vectors with matching log texts for 7za, and unpacks a tar so that just its "data"
 * folder survives. The command builders merely fill a SevenZipCommand; nothing runs until
 * RunSevenZip passes the argv and working folder to RunProcessAndWait. ExtractDataStream does a
 * whole job: it deletes the old tree, unpacks into a fresh folder beside it, lets MoveDataTree
 * pick what may stay, and deletes the rest.
 */
#include "Foundation/SevenZip.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/ProcessUtils.h"
#include "Foundation/Settings.h"
#include "platform/Deleters.h"

namespace {

// The archive path as one argv element that 7za cannot take for a switch.
std::string ArchiveArgument(const std::string& path) {
    // "-x.7z" becomes "./-x.7z", while "/a/x.7z" and "./x.7z" pass unchanged. An empty path stays
    // empty, because "./" would name the current folder.
    if (path.empty() || path[0] == '/' || path.rfind("./", 0) == 0) return path;
    return "./" + path;
}

// The program path the update texts show: the tools folder seen from the
// update folder.
constexpr char kUpdateLogProgram[] = "../tools/7za";

// Returns bare names, and the same empty list for a folder that cannot be opened as for an empty
// one. Collecting them first means the caller renames nothing while the directory is still being
// read.
std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> out;
    platform::DirPtr dir(opendir(folder.c_str()));
    if (!dir) return out;
    while (dirent* d = readdir(dir.get())) {
        if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) out.emplace_back(d->d_name);
    }
    return out;
}

// Moves fresh/data over folder/data and drops everything else.
bool MoveDataTree(const std::string& fresh, const std::string& folder) {
    for (const std::string& name : EntriesOf(fresh)) {
        std::string from = fresh + "/" + name;
        struct stat st;
        // lstat does not follow links, so a symbolic link named "data" fails the directory test
        // and is dropped instead of becoming folder/data.
        if (name != "data" || lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            LogPrint(LOG_WARN, "unexpected entry %s in data.tar", name.c_str());
            continue;
        }
        std::string to = folder + "/data";
        if (lstat(to.c_str(), &st) == 0) RemoveDirectoryTree(to);
        // The mode is set before the rename, so the tree never stands under its final name with
        // the permissions from the archive.
        if (chmod(from.c_str(), 0700) != 0) {
            LogPrint(LOG_ERROR, "cannot restrict %s: %s", from.c_str(), strerror(errno));
            return false;
        }
        if (rename(from.c_str(), to.c_str()) != 0) {
            LogPrint(LOG_ERROR, "cannot move %s to %s: %s", from.c_str(), to.c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}

}  // namespace

SevenZipCommand RomPackageCommand(const std::string& package, const std::string& tempDir) {
    SevenZipCommand c;
    std::string program = ToolPath("7za");
    std::string archive = ArchiveArgument(package);
    c.argv = {program, "x", archive, "-o" + tempDir, "-r", "-y"};
    // The quotes are for the reader of the log; argv carries the same paths unquoted, since no
    // shell would strip them.
    c.logText = program + " x \"" + archive + "\" -o\"" + tempDir + "\" -r -y";
    return c;
}

SevenZipCommand WholePackageCommand(const std::string& package, const std::string& extractDir,
                                    const std::string& updateFolder) {
    SevenZipCommand c;
    std::string archive = ArchiveArgument(package);
    c.argv = {ToolPath("7za"), "x", archive, "-o" + extractDir, "-y"};
    c.workingFolder = updateFolder;
    // The log names kUpdateLogProgram, while argv[0] is the path from ToolPath.
    c.logText =
        std::string("\"") + kUpdateLogProgram + "\" x \"" + archive + "\" -o\"" + extractDir + "\" -y";
    return c;
}

SevenZipCommand UpdateProgramCommand(const std::string& package, const std::string& updateDir,
                                     const std::string& updateFolder) {
    SevenZipCommand c;
    std::string archive = ArchiveArgument(package);
    // One element, matched by 7za itself: no shell expands it.
    c.argv = {ToolPath("7za"), "x", archive, "-o" + updateDir, "NyUpdate/*", "-y"};
    c.workingFolder = updateFolder;
    c.logText = std::string("\"") + kUpdateLogProgram + "\" x \"" + archive + "\" -o\"" + updateDir +
                "\" NyUpdate/* -y";
    return c;
}

bool RunSevenZip(const SevenZipCommand& command, int* exitCode) {
    return RunProcessAndWait(std::string(), command.argv, command.workingFolder, exitCode);
}

DataStreamResult ExtractDataStream(const std::string& tarPath, const std::string& folder,
                                   int* exitCode) {
    std::string target = folder.empty() ? std::string(".") : folder;
    // An archive without a "data" tree must not leave the last one in place.
    std::string old = target + "/data";
    struct stat st;
    // lstat also finds a dangling link, which stat would report as missing; a link then goes to
    // RemoveFile, not to the tree removal.
    if (lstat(old.c_str(), &st) == 0) {
        bool removed = S_ISDIR(st.st_mode) ? RemoveDirectoryTree(old) : RemoveFile(old);
        if (!removed || lstat(old.c_str(), &st) == 0) {
            LogPrint(LOG_ERROR, "cannot remove %s: %s", old.c_str(), strerror(errno));
            return DataStreamResult::Failed;
        }
    }
    std::string fresh = target + "/.data-extract.XXXXXX";
    // mkdtemp overwrites the six X characters in place, so from here on `fresh` holds the real
    // folder name.
    if (mkdtemp(fresh.data()) == nullptr) {
        LogPrint(LOG_ERROR, "cannot create a folder in %s: %s", folder.c_str(), strerror(errno));
        return DataStreamResult::Failed;
    }
    SevenZipCommand c;
    c.argv = {ToolPath("7za"), "x", ArchiveArgument(tarPath), "-o" + fresh, "-y"};
    int code = 0;
    DataStreamResult result = DataStreamResult::Failed;
    if (!RunSevenZip(c, &code)) {
        result = DataStreamResult::StartFailed;
    } else {
        if (exitCode != nullptr) *exitCode = code;
        // The exit code is tested first, so a partly unpacked tree is never moved into place.
        if (code == 0 && MoveDataTree(fresh, target)) result = DataStreamResult::Extracted;
    }
    RemoveDirectoryTree(fresh);
    return result;
}
