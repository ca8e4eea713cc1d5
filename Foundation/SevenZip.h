#pragma once

#include <string>
#include <vector>

// The 7-Zip command lines the program runs: the archiver is always
// `<tools folder>/7za`, started with an argv vector (no shell), so a package
// name or a folder with blanks cannot change what runs. Archive paths that
// are neither absolute nor start with "./" get a "./" in front, so a name
// beginning with "-" is never read as a switch.

struct SevenZipCommand {
    std::vector<std::string> argv;  // argv[0] is the archiver
    std::string workingFolder;      // empty: the current folder
    std::string logText;            // the command line as the log shows it
};

// Unpacks a ROM package with its folder structure below tempDir:
// `x <package> -o<tempDir> -r -y` in the current folder.
SevenZipCommand RomPackageCommand(const std::string& package, const std::string& tempDir);

// Unpacks a whole update package into extractDir:
// `x <package> -o<extractDir> -y` in the update folder.
SevenZipCommand WholePackageCommand(const std::string& package, const std::string& extractDir,
                                    const std::string& updateFolder);

// Unpacks only the package's "NyUpdate/" tree into updateDir:
// `x <package> -o<updateDir> NyUpdate/* -y` in the update folder.
SevenZipCommand UpdateProgramCommand(const std::string& package, const std::string& updateDir,
                                     const std::string& updateFolder);

// Runs a command to its end with /dev/null on its standard streams. False
// when the archiver cannot start; otherwise stores its exit code (-1 for a
// death by a signal) in *exitCode when that is not null.
bool RunSevenZip(const SevenZipCommand& command, int* exitCode);

// The command line the log shows for the data-stream extraction.
inline constexpr char kDataStreamLogText[] = "tools/7za x data.tar -y";

enum class DataStreamResult {
    Extracted,    // 7za ended with 0 and "data" was moved into the folder
    StartFailed,  // 7za could not be started
    Failed,       // no fresh folder, a non-zero exit, or the move failed
};

// Unpacks a phone-supplied tar so that nothing outside its "data" tree can
// land in `folder`: an old `folder`/data is removed first, then 7za extracts
// into a fresh folder made inside `folder` (same file system), and only the
// top-level directory "data" (made 0700) becomes `folder`/data; any other
// top-level entry is logged at WARN "unexpected entry %s in data.tar" and
// dropped. The fresh folder is removed on every path. *exitCode (when not
// null) receives 7za's exit code, -1 for a signal, and is untouched when 7za
// did not run.
DataStreamResult ExtractDataStream(const std::string& tarPath, const std::string& folder,
                                   int* exitCode = nullptr);
