/*
 * Turns one package of the phone's list into an Android full-backup file: Backup() sends the text
 * header, the tar entries and the closing zero blocks to one descriptor, and the order of those
 * calls alone fixes the file's layout. Header and end blocks go through WriteDirect, tar entries
 * through writer_; each side keeps its own error until Backup() combines them. Source paths are
 * relative, so the current directory must stay the root of the unpacked tree throughout.
 */
#include "backup/PackageBackup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "backup/PackageManager.h"

namespace {

constexpr char kHeader[] = "ANDROID BACKUP\n1\n0\nnone\n";
constexpr const char* kManifestFile = "_manifest";

SharedString Text(const char* text) {
    SharedString s;
    s.fromText(text);
    return s;
}

// The entries of `folder`, each as folder + "/" + name, files and subfolders
// together in byte-wise order.
std::vector<std::string> SortedEntries(const std::string& folder) {
    std::vector<std::string> entries;
    ListFiles(folder, entries);
    ListSubDirectories(folder, entries);
    for (std::string& entry : entries) {
        // The slash has to go before the sort: "a/" would sort after "a-b", because "-" is below
        // "/", while plain "a" sorts before it.
        if (entry.back() == '/') entry.pop_back();
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Domain of a top-level folder of the data folder; null when not archived.
const char* DomainOf(const std::string& folder) {
    if (folder == "files") return "f";
    if (folder == "databases") return "db";
    if (folder == "shared_prefs") return "sp";
    if (folder == "lib" || folder == "cache") return nullptr;
    return "r";
}

}  // namespace

SharedString ToBackslashPath(const char* codePath) {
    SharedString path;
    if (codePath && *codePath) path.fromText(codePath + 1);
    return path;
}

bool IsSafeDataPath(const char* codePath) {
    std::string_view path(codePath);
    constexpr std::string_view kData = "/data/";
    if (path.substr(0, kData.size()) != kData) return false;
    std::string_view rest = path.substr(1);
    // "/data/app/../x" gives the parts "data", "app" and "..", and is refused at the third;
    // "/data/" is refused for the empty part after its last slash.
    for (;;) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

// Keeps the package pointer without owning it, so the package must outlive this object.
PackageBackup::PackageBackup(Package* package, int fd) : fd_(fd), package_(package), writer_(fd) {
    name_.fromText(package->name.c_str());
    apkPath_ = ToBackslashPath(package->codePath.c_str());
    dataFolder_.fromText(package->GetDataPath());
}

int PackageBackup::Backup() {
    WriteHeader();
    WriteManifest();
    WritePackageFiles();
    WriteEnd();
    int status = writer_.status() != 0 ? writer_.status() : directStatus_;
    if (status != 0)
        LogPrint(LOG_ERROR, "backup of %s is incomplete: error %d (%s)", name_.c_str(), status,
                 ErrnoText(status));
    return status;
}

void PackageBackup::WriteDirect(const void* bytes, size_t length) {
    int error = WriteAll(fd_, bytes, length);
    // Only the first error is kept; later writes are still tried but cannot replace it.
    if (error != 0 && directStatus_ == 0) directStatus_ = error;
}

void PackageBackup::WriteHeader() {
    WriteDirect(kHeader, sizeof kHeader - 1);
}

void PackageBackup::WriteEnd() {
    static const char zeros[2 * kTarBlock] = {};
    WriteDirect(zeros, sizeof zeros);
}

void PackageBackup::WriteManifest() {
    std::string text = "1\n";
    text += package_->name + "\n";
    text += std::to_string(package_->versionCode) + "\n";
    text += std::to_string(g_platformVersion) + "\n";
    // An absent installer still takes a line, so the lines after it keep their positions.
    text += package_->installer.value_or("") + "\n";
    text += "1\n";
    if (package_->signatureCount == 0) {
        text += "0\n";
    } else {
        std::vector<std::optional<std::string>> keys = package_->GetKeys();
        // The count is that of the keys listed below it, not signatureCount, so the two agree; an
        // index without a stored key gives an empty line.
        text += std::to_string(keys.size()) + "\n";
        for (const auto& key : keys) text += key.value_or("") + "\n";
    }
    if (WriteStringToFile(kManifestFile, text, false) < 0) {
        LogPrint(LOG_ERROR, "failed to PackageBackup::WriteManifest: %s", ErrnoText(errno));
        return;
    }
    writeTarEntry(name_, &writer_, SharedString(), SharedString(), Text(kManifestFile));
}

void PackageBackup::WritePackageFiles() {
    if (IsSafeDataPath(package_->codePath.c_str()))
        writeTarEntry(name_, &writer_, Text("a"), apkPath_.parentPath(), apkPath_);
    else
        LogPrint(LOG_ERROR, "package file path [%s] of %s lies outside /data, skipped",
                 package_->codePath.c_str(), name_.c_str());

    for (const std::string& entry : SortedEntries(dataFolder_.c_str())) {
        SharedString folder = Text(entry.c_str());
        TarFileStat st;
        if (statPath(folder.c_str(), &st) != 0 || (st.mode & 0x4000) == 0) continue;
        // The + 1 skips the slash after the data folder: "data/data/com.x/files" leaves "files".
        const char* domain = DomainOf(entry.substr(dataFolder_.length() + 1));
        if (!domain) continue;
        // Entries under "r" are named from the data folder, so "app_web/x" keeps its folder name;
        // in the other domains the folder is implied, and "files/a.txt" becomes "a.txt".
        bool fromDataFolder = std::strcmp(domain, "r") == 0;
        WriteDirectory(folder, Text(domain), fromDataFolder ? dataFolder_ : folder);
    }
}

void PackageBackup::WriteDirectory(const SharedString& folder, const SharedString& domain,
                                   const SharedString& top) {
    // The recursion passes domain and top on unchanged, so a deep file is still named from the
    // same top. Folders get no entry of their own; an empty one leaves no trace in the archive.
    for (const std::string& entry : SortedEntries(folder.c_str())) {
        SharedString path = Text(entry.c_str());
        TarFileStat st;
        if (statPath(path.c_str(), &st) != 0) continue;
        if (st.mode & 0x4000)
            WriteDirectory(path, domain, top);
        else
            writeTarEntry(name_, &writer_, domain, top, path);
    }
}
