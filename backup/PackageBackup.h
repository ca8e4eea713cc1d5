#pragma once

#include "backup/SharedString.h"
#include "backup/TarWriter.h"

struct Package;

// Writes one app's full-backup file onto `fd` (opened and closed by the
// caller): the text header, a tar archive of the manifest, the package file
// and the app's data folder from the unpacked tree, and the end blocks.
class PackageBackup {
public:
    PackageBackup(Package* package, int fd);
    PackageBackup(const PackageBackup&) = delete;
    PackageBackup& operator=(const PackageBackup&) = delete;

    // Writes the whole file. Entries that cannot be archived are logged and
    // skipped. Returns 0, or the error number of the first failed write
    // (the file is then incomplete), after an ERROR line naming the app.
    int Backup();

    void WriteHeader();
    // Writes "_manifest" in the current directory and archives it.
    void WriteManifest();
    void WritePackageFiles();
    // Archives every file below `folder` under `domain`, named by its path
    // below `top`.
    void WriteDirectory(const SharedString& folder, const SharedString& domain, const SharedString& top);
    void WriteEnd();

private:
    void WriteDirect(const void* bytes, size_t length);

    int fd_;
    Package* package_;
    SharedString name_;
    SharedString apkPath_;
    SharedString dataFolder_;
    BackupStreamWriter writer_;
    int directStatus_ = 0;  // first failed write of the header or the end
};

// The package file's path in the unpacked tree: the phone path without its
// leading "/".
SharedString ToBackslashPath(const char* codePath);

// True when a phone path lies below "/data/" and has no empty, "." or ".."
// part, so that it names a file inside the unpacked tree.
bool IsSafeDataPath(const char* codePath);
