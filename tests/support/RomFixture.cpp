/*
 * Builds ROM packages and the service replies that describe them, and gives download tests a work
 * folder with tools, an nginx mirror and fake services. Offer ties these together: it zips the
 * files below the folder nginx serves, fills in the MD5 and mirror address, and passes the ROM to
 * the fake service. SetUp has to run first, since paths come from cwd_ and the address from
 * mirror_.
 */
#include "tests/support/RomFixture.h"

#include <dirent.h>
#include <json/json.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <random>

#include "Foundation/FileDownloadEngine.h"
#include "Foundation/MD5.h"
#include "Foundation/Settings.h"

namespace testsupport {

std::string RomInfoReply(const OfferedRom& rom) {
    Json::Value latest;
    latest["device"] = rom.device;
    latest["name"] = "VEXA";
    latest["version"] = rom.version;
    // A ROM without a base version of its own names its own version as the base.
    latest["baseVersion"] = rom.baseVersion.empty() ? rom.version : rom.baseVersion;
    latest["filename"] = rom.filename;
    latest["md5"] = rom.md5;
    Json::Value root;
    root["LatestFullRom"] = latest;
    // Nginx stands last in the list, so a client that tried only the first entry would never reach
    // the package.
    root["MirrorList"].append("http://127.0.0.1:1/decoy");
    root["MirrorList"].append(rom.mirror);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

void MakeZip(const std::string& path, const std::map<std::string, std::string>& files) {
    TempDir tree;
    std::string names;
    for (const auto& [name, bytes] : files) WriteFile(tree.file(name), bytes);
    int status = 0;
    // The cd makes the names in the archive relative to the tree, so `path` must be absolute.
    // Quoting is by single quotes, which a path therefore cannot contain.
    const std::string out =
        RunShell("cd '" + tree.path() + "' && '" QUILLET_BIN_DIR "/tools/7za' a -tzip -mx0 '" + path +
                     "' . >/dev/null 2>&1",
                 &status);
    EXPECT_EQ(status, 0) << out;
}

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // The standard fixes the output of mt19937 for a seed, so the bytes are the same on each run.
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

std::string FileMd5(const std::string& path) {
    MD5Digest digest;
    EXPECT_TRUE(MD5Digest::DigestFile(path, digest)) << path;
    return digest.ToString();
}

void RomServiceTest::SetUp() {
    log_ = std::make_unique<LogCapture>();
    cwd_ = std::make_unique<ScopedCurrentDir>();
    tools_ = Work("tools");
    files_ = Work("files");
    MakeDirs(tools_);
    MakeDirs(files_);
    for (const char* tool : {"orvane_curl", "7za"}) {
        int status = 0;
        // Copied, not linked: /proc shows a link's target as the running program, and
        // ToolProcessCount would then not find it under tools_.
        RunShell(std::string("cp '" QUILLET_BIN_DIR "/tools/") + tool + "' '" + tools_ + "/'", &status);
        ASSERT_EQ(status, 0) << tool;
    }
    SetToolsFolder(tools_);
    mirror_ = std::make_unique<NginxMirror>(files_);
    ASSERT_NE(mirror_->Port(), 0);
    services_ = std::make_unique<FakeServices>("[]");
    ASSERT_NE(services_->Port(), 0);
}

// The download engine is released first, while the servers and the work folder it may be using
// still exist. The log goes last, as it is printed on failure.
void RomServiceTest::TearDown() {
    FileDownloadManager::Release();
    SetToolsFolder("");
    if (HasFailure()) std::cerr << "---- log\n" << log_->Text() << "----\n";
    services_.reset();
    mirror_.reset();
    cwd_.reset();
    log_.reset();
}

std::string RomServiceTest::Offer(OfferedRom& rom, const std::map<std::string, std::string>& files) {
    const std::string package = files_ + "/" + rom.version + "/" + rom.filename;
    MakeDirs(files_ + "/" + rom.version);
    MakeZip(package, files);
    // The computed values are written back into the caller's `rom`, so offering it again keeps the
    // first MD5. A test can preset a wrong one to get a mismatch.
    if (rom.md5.empty()) rom.md5 = FileMd5(package);
    if (rom.mirror.empty()) rom.mirror = mirror_->Url("");
    OfferOnly(rom);
    return package;
}

void RomServiceTest::OfferOnly(const OfferedRom& rom) {
    Json::Value route;
    route["path"] = "/updates/ny-update-full-rom.php";
    route["query"].append("d=" + rom.device);
    Json::Value reply;
    reply["body"] = RomInfoReply(rom);
    route["replies"].append(reply);
    Json::Value routes(Json::arrayValue);
    routes.append(route);
    Json::StreamWriterBuilder builder;
    services_->SetScenario(Json::writeString(builder, routes));
}

std::string RomServiceTest::Served(const OfferedRom& rom) const {
    return files_ + "/" + rom.version + "/" + rom.filename;
}

int RomServiceTest::ToolProcessCount() const {
    char real[PATH_MAX];
    // The exe links in /proc hold resolved paths, so the tools folder is resolved too. The added
    // slash keeps a sibling such as "tools2" from matching.
    if (realpath(tools_.c_str(), real) == nullptr) return 0;
    const std::string prefix = std::string(real) + "/";
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char exe[PATH_MAX];
        // readlink writes no terminator, so a byte is kept free for it. It fails for processes
        // that have ended or may not be inspected, and those are skipped.
        const ssize_t n =
            readlink((std::string("/proc/") + e->d_name + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0) continue;
        exe[n] = '\0';
        if (std::string(exe).rfind(prefix, 0) == 0) ++count;
    }
    closedir(proc);
    return count;
}

}  // namespace testsupport
