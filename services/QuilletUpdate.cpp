/*
 * Finds, downloads and installs updates of the program. Start fetches a JSON description; its
 * callback compares versions and, unless only a check was asked for, has FileDownloadManager put
 * the package into the update folder. CheckUpdate runs the check alone and blocks for the answer.
 * ApplyUpdate is a separate, later step that works from the files left in that folder: it verifies
 * the package, unpacks an update program and starts it. Callbacks can come on other threads, so
 * the listener and task id are exchanged atomically and the answered versions sit under a mutex.
 */
#include "services/QuilletUpdate.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <json/json.h>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/MD5.h"
#include "Foundation/Settings.h"
#include "Foundation/SevenZip.h"
#include "Foundation/Version.h"
#include "platform/FdIo.h"
#include "platform/Spawn.h"
#include "platform/UniqueFd.h"
#include "services/Base64.h"
#include "services/Deleters.h"
#include "services/JsonText.h"
#include "services/VersionText.h"

namespace {

// The raw Ed25519 sizes. VerifyUpdatePackage refuses a decoded key or signature of another length
// before OpenSSL gets it.
constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
constexpr size_t kHashReadBytes = 1 << 20;

// The update folder and its files, built at each use from the tools folder.
std::string UpdateFolder() {
    // The trailing slash is needed, since the other path functions append their names directly.
    return GetParentPath(ToolsFolder()) + "/update/";
}
std::string InfoFilePath() {
    return UpdateFolder() + "update.info";
}
std::string PackagePath() {
    return UpdateFolder() + "update";
}
// Holds "1" once a download has finished and "2" once the update program was started. ApplyUpdate
// accepts only "1", while OnWebPageDownloaded takes any content as a reason not to download again.
std::string StateFilePath() {
    return UpdateFolder() + "download.success";
}
std::string ExtractFolder() {
    return UpdateFolder() + "Extract/";
}
std::string UpdateProgramFolder() {
    return UpdateFolder() + "NyUpdate/";
}
std::string UpdateProgramPath() {
    return UpdateProgramFolder() + "NyUpdate";
}

bool LoadUpdateInfoFile(const std::string& path, UpdateInfo* out) {
    std::string text;
    // The result needs no test, because empty text is not JSON and fails in the parser.
    ReadFileToString(path, text);
    return ParseUpdateInfo(text, out);
}

// The lower-case hex SHA-256 of a regular file opened without following a
// symlink; false on any error.
bool Sha256OfRegularFile(const std::string& path, std::string& hex) {
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    struct stat st;
    // Asks the open descriptor and not the path, so the file tested is the one hashed below.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    std::vector<unsigned char> buffer(kHashReadBytes);
    for (;;) {
        ssize_t n = platform::ReadFully(fd.get(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1)
            return false;
        // A short count marks the end of the file. A file of exactly 2 MiB takes a third round
        // that reads 0 bytes.
        if (static_cast<size_t>(n) < buffer.size()) break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
    hex.clear();
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits with a leading zero, 0x0a as "0a", keep the text at 64 characters; the third
        // byte of the buffer holds the terminator.
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return true;
}

// Runs one 7-Zip command; false (logged) when it cannot start or does not
// exit with 0.
bool RunUpdateSevenZip(const SevenZipCommand& command) {
    int exitCode = 0;
    if (!RunSevenZip(command, &exitCode)) {
        LogPrint(LOG_ERROR, "Call 7za failed : %s", command.logText.c_str());
        return false;
    }
    if (exitCode != 0) {
        LogPrint(LOG_ERROR, "7za failed [exitCode:%d] : %s", exitCode, command.logText.c_str());
        return false;
    }
    return true;
}

bool IsRealFolder(const std::string& path) {
    // lstat does not follow a link in the last component, so a link to a folder is no folder here.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFileNoFollow(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The state file goes first, so that a removal that stops halfway leaves no package marked
// complete. The constant false lets ApplyUpdate return the call directly.
bool FailApply() {
    RemoveFile(StateFilePath());
    RemoveDirectoryTree(UpdateFolder());
    return false;
}

}  // namespace

bool ParseUpdateInfo(const std::string& json, UpdateInfo* out) {
    if (out == nullptr) return false;
    try {
        Json::Value root;
        if (!ParseJson(json, root)) return false;
        if (!root.isObject() || !root.isMember("IncrementalUpdateList") || !root.isMember("MirrorList"))
            return false;
        const Json::Value& list = root["IncrementalUpdateList"];
        const Json::Value& mirrors = root["MirrorList"];
        if (!mirrors.isArray() || mirrors.empty() || !list.isArray()) return false;
        // An empty list is not refused above: JsonCpp then gives a null value here, which fails
        // the object test below and is logged as a missing 'version'.
        const Json::Value& first = list[0u];
        // Filled locally and moved to `out` at the end, so a false result leaves the caller's
        // value untouched.
        UpdateInfo info;
        struct Required {
            const char* key;
            std::string UpdateInfo::*field;
            const char* missing;
        };
        const Required required[] = {
            {"version", &UpdateInfo::version, "Cannot find 'version'"},
            {"filename", &UpdateInfo::filename, "Cannot find 'filename'"},
            {"md5", &UpdateInfo::md5, "Cannot find 'md5'"},
        };
        for (const Required& member : required) {
            if (!first.isObject() || !first.isMember(member.key)) {
                LogPrint(LOG_ERROR, "%s", member.missing);
                return false;
            }
            // Numbers are refused, so "version": 2 fails where "version": "2" passes; null passes
            // as empty text.
            if (!ValueToText(first[member.key], info.*member.field)) return false;
        }
        // A missing signature is no parse error, so a check for a newer version still works.
        // VerifyUpdatePackage later refuses the package by the signature's length.
        if (first.isMember("signature")) ValueToText(first["signature"], info.signature);
        std::string mirror;
        if (!ValueToText(mirrors[0u], mirror)) return false;
        info.url = mirror + "/" + info.version + "/" + info.filename;
        *out = std::move(info);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Null counts as empty text. Callers rely on the sign: below 0 when `a` is older, 0 when both are
// equal.
int CompareVersionText(const char* a, const char* b) {
    return CompareVersionParts(a != nullptr ? a : "", b != nullptr ? b : "", 4, "0");
}

// The signer must produce these exact bytes, the last line feed included. Having the version
// inside ties the package to it: the same file offered under another number no longer verifies.
std::string UpdateSignedMessage(const std::string& version, const std::string& sha256Hex) {
    return "quillet-update-v1\n" + version + "\n" + sha256Hex + "\n";
}

bool VerifyUpdatePackage(const std::string& path, const UpdateInfo& info,
                         const std::string& publicKeyBase64) {
    std::string hash;
    if (!Sha256OfRegularFile(path, hash)) return false;
    std::string key;
    if (!Base64Decode(publicKeyBase64, key) || key.size() != kPublicKeyBytes) return false;
    EvpPkeyPtr pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
    if (!pkey) return false;
    std::string signature;
    if (!Base64Decode(info.signature, signature) || signature.size() != kSignatureBytes) return false;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself, so OpenSSL requires the digest argument to be null and
    // the message to be passed in one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    std::string message = UpdateSignedMessage(info.version, hash);
    // Compared with 1 because OpenSSL reports a mismatch as 0 and other errors may be negative,
    // which would count as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

QuilletUpdate::QuilletUpdate() {
    // Clears what an earlier ApplyUpdate unpacked. The package, its info file and the state file
    // stay, so a pending update can still be applied.
    RemoveFile(UpdateProgramPath());
    RemoveDirectoryTree(UpdateProgramFolder());
    if (!GetLocalVersion(localVersion)) LogPrint(LOG_ERROR, "GetLocalVersion failed!");
}

QuilletUpdate::~QuilletUpdate() {
    // The page and the download task were given `this` as their callback target, so they are
    // stopped before the object goes.
    End();
}

bool QuilletUpdate::GetLocalVersion(std::string& out) {
    // Without the leading "::" the name would find this member again and recurse forever.
    return ::GetLocalVersion(out);
}

bool QuilletUpdate::Start(std::string url, IUpdateListener* newListener, bool onlyCheck) {
    if (url.empty()) {
        LogPrint(LOG_ERROR, "url is null");
        return false;
    }
    // OnWebPageDownloaded runs as the page's own callback and therefore only marks it as finished.
    // It is destroyed here, or in End, before the test for a running download.
    if (pageFinished) {
        LogPrint(LOG_DEBUG, "HttpWebPage object is dirty, kill it");
        page.reset();
        LogPrint(LOG_DEBUG, "HttpWebPage object is dirty, kill it ok");
        pageFinished = false;
    }
    if (taskId != -1 || page) {
        LogPrint(LOG_WARN, "Can only run one download");
        return false;
    }
    checkOnly = onlyCheck;
    // The options and the listener are set before DownloadAsync, since the answer may arrive
    // before that call returns.
    listener.store(newListener, std::memory_order_release);
    page = std::make_unique<HttpWebPage>(url);
    if (newListener != nullptr) newListener->OnUpdateCheckBegin();
    bool started = page->DownloadAsync(this);
    if (!started) {
        LogPrint(LOG_ERROR, "download new update version info failed");
        // Without this reset the next Start would be refused as a second download. The listener
        // still gets the end that belongs to its begin.
        page.reset();
        if (newListener != nullptr) newListener->OnUpdateCheckFinished(false, "", "");
    }
    return started;
}

void QuilletUpdate::OnWebPageDownloaded(bool ok) {
    UpdateInfo received;
    std::string body;
    bool used = false;
    if (ok) {
        if (page && page->GetResult(body)) {
            used = ParseUpdateInfo(body, &received);
            if (!used) LogPrint(LOG_ERROR, "unknown json information from web : %s", body.c_str());
        }
    } else {
        LogPrint(LOG_ERROR, "down load new version info of update failed!");
    }
    pageFinished = true;
    const std::string& remote = received.version;
    LogPrint(LOG_INFO, "Current version is %s, New Version is %s", localVersion.c_str(), remote.c_str());
    bool need = used && CompareVersionText(localVersion.c_str(), remote.c_str()) < 0;
    IUpdateListener* current = Listener();
    if (current != nullptr) current->OnUpdateCheckFinished(need, localVersion, remote);
    {
        // The versions and needUpdate must be stored before the event is set, because CheckUpdate
        // reads them as soon as it wakes.
        std::lock_guard<std::mutex> lock(answerMutex);
        answerLocalVersion = localVersion;
        answerRemoteVersion = remote;
    }
    needUpdate = need;
    checkEvent.Set();
    if (!need) {
        LogPrint(LOG_INFO, "don't need to update");
        return;
    }
    if (checkOnly) return;

    std::string state;
    ReadFileToString(StateFilePath(), state);
    // The listener sees a begin and a successful end as after a real download, so it needs no
    // separate case for a package already there.
    if (!state.empty()) {
        LogPrint(LOG_INFO, "have download update bag success, don't need to download again");
        if (current != nullptr) {
            current->OnUpdateDownloadBegin();
            current->OnUpdateDownloadFinished(true);
        }
        return;
    }
    BeginPackageDownload(received, body);
}

void QuilletUpdate::BeginPackageDownload(const UpdateInfo& received, const std::string& body) {
    FileDownloadManager* manager = FileDownloadManager::GetInstance();
    const std::string package = PackagePath();
    UpdateInfo saved;
    // Resuming needs the same version and the same URL; otherwise the rest of one package would be
    // joined to the start of another. The saved info file is then kept as it is.
    const bool resume = LoadUpdateInfoFile(InfoFilePath(), &saved) &&
                        saved.version == received.version && saved.url == received.url &&
                        manager->CanResumeDownload(package);
    if (resume) {
        LogPrint(LOG_INFO, "continue download update");
    } else {
        LogPrint(LOG_INFO, "new download update");
        // Both old files go before the new description is written, so it never stands beside the
        // package of an earlier one.
        RemoveFile(InfoFilePath());
        RemoveFile(package);
        WriteStringToFile(InfoFilePath(), body, false);
    }
    // Before the task exists: its progress and its end come on the engine's
    // thread, and a task that fails at once may end before BeginDownload
    // returns.
    if (IUpdateListener* current = Listener()) current->OnUpdateDownloadBegin();
    int newTask = -1;
    const bool started =
        resume ? manager->BeginDownload(package, &newTask, this)
               : manager->BeginDownload(DownloadRequest{received.url, package}, &newTask, this);
    if (started) {
        // The task may already have ended on the monitor thread; it then
        // published its id before this store, and the id is taken back.
        taskId = newTask;
        // If task 5 ends early, OnDownloadFinished finds -1 in taskId and changes nothing, and the
        // store above then leaves 5 behind. Start would refuse further downloads as long as it
        // stayed. The exchange acts only if 5 is still there.
        if (finishedTaskId == newTask) {
            int expected = newTask;
            taskId.compare_exchange_strong(expected, -1);
        }
    } else if (IUpdateListener* current = Listener()) {
        current->OnUpdateDownloadFinished(false);
    }
}

void QuilletUpdate::OnDownloadProgress(int, uint64_t downloaded, uint64_t total) {
    // End sets the listener to null, so progress that arrives afterwards is dropped.
    IUpdateListener* current = Listener();
    if (current != nullptr) current->OnUpdateDownloadProgress(downloaded, total);
}

void QuilletUpdate::OnDownloadFinished(int finished, bool ok, int) {
    LogPrint(LOG_INFO, "Down load new update result : %s", ok ? "true" : "false");
    // Stored before the exchange, so that whichever thread comes second, this one or
    // BeginPackageDownload, clears the task id.
    finishedTaskId = finished;
    int expected = finished;
    taskId.compare_exchange_strong(expected, -1);
    // Written before the listener is told, so that it can call ApplyUpdate from its callback.
    if (ok) WriteStringToFile(StateFilePath(), "1", false);
    IUpdateListener* current = Listener();
    if (current != nullptr) current->OnUpdateDownloadFinished(ok);
}

bool QuilletUpdate::CheckUpdate(std::string url, std::string* outLocal, std::string* outRemote,
                                unsigned timeoutMs) {
    // The old answer and the event are cleared before Start; done later, this could wipe out an
    // answer that had already come.
    needUpdate = false;
    {
        std::lock_guard<std::mutex> lock(answerMutex);
        answerLocalVersion.clear();
        answerRemoteVersion.clear();
    }
    checkEvent.Reset();
    if (!Start(std::move(url), nullptr, true)) return false;
    // Wait gives 0 when the event was set in time.
    bool answered = checkEvent.Wait(static_cast<int>(timeoutMs)) == 0;
    // Runs after a timeout too, so the page is gone and the next Start is not refused. The output
    // strings are written only when an update is needed.
    End();
    if (!answered || !needUpdate) return false;
    std::lock_guard<std::mutex> lock(answerMutex);
    if (outLocal != nullptr) *outLocal = answerLocalVersion;
    if (outRemote != nullptr) *outRemote = answerRemoteVersion;
    return true;
}

bool QuilletUpdate::End() {
    LogPrint(LOG_TRACE, "Enter QuilletUpdate::End");
    pageFinished = false;
    if (page) {
        page->Cancel();
        page.reset();
    }
    listener.store(nullptr, std::memory_order_release);
    LogPrint(LOG_TRACE, "Enter QuilletUpdate::Leave");
    // The exchange takes the id out in one step, so only one caller can get it and end the task;
    // -1 means that none is running.
    int running = taskId.exchange(-1);
    if (running != -1) FileDownloadManager::GetInstance()->EndDownload(running);
    return true;
}

namespace {

// The downloaded package and its info file are there and marked complete.
bool PendingPackageComplete(const std::string& package, const std::string& infoFile,
                            const std::string& stateFile) {
    if (!FileExists(package)) {
        LogPrint(LOG_ERROR, "Exist success file but no udpate file");
        return false;
    }
    if (!FileExists(infoFile)) {
        LogPrint(LOG_ERROR, "Exist success file but no udpate info file");
        return false;
    }
    std::string state;
    ReadFileToString(stateFile, state);
    // "2" is refused as well: after a hand-over, the next ApplyUpdate ends here and clears the
    // update folder.
    if (state != "1") {
        LogPrint(LOG_WARN, "Bad flag on Success state file : %s", state.c_str());
        return false;
    }
    return true;
}

// Reads the info file and checks the package against its MD5.
bool PackageMatchesDigest(const std::string& package, const std::string& infoFile, UpdateInfo* info) {
    MD5Digest digest;
    if (!MD5Digest::DigestFile(package, digest)) {
        LogPrint(LOG_ERROR, "MD5 Check failed for '%s'", package.c_str());
        return false;
    }
    if (!LoadUpdateInfoFile(infoFile, info)) {
        LogPrint(LOG_ERROR, "Read Version from '%s' failed!", infoFile.c_str());
        return false;
    }
    // Finds a package damaged or cut short on the way. The expected value comes from the info file
    // beside it, so the origin is left to the signature check.
    if (!(digest == MD5Digest(info->md5))) {
        LogPrint(LOG_ERROR, "Md5 Check failed!");
        return false;
    }
    return true;
}

// Checked before 7-Zip reads a byte of the package.
bool PackageSignedAndNewer(const std::string& package, const UpdateInfo& info) {
    // Comes before the version test because the signature covers the version compared below.
    if (!VerifyUpdatePackage(package, info, GetSettings().updatePublicKey)) {
        LogPrint(LOG_ERROR, "Signature check failed : %s", package.c_str());
        return false;
    }
    // A package left pending while the program was upgraded another way.
    std::string running;
    if (!QuilletUpdate::GetLocalVersion(running) ||
        CompareVersionText(running.c_str(), info.version.c_str()) >= 0) {
        LogPrint(LOG_WARN, "Pending update %s is not newer than the program's version %s, removed",
                 info.version.c_str(), running.c_str());
        return false;
    }
    return true;
}

bool UnpackUpdateProgram(const std::string& package, const std::string& program) {
    const std::string updateFolder = UpdateFolder();
    if (!RunUpdateSevenZip(WholePackageCommand(package, ExtractFolder(), updateFolder))) return false;
    // Removes the copy under Extract/; the program that is checked and started lies in NyUpdate/
    // directly under the update folder.
    RemoveDirectoryTree(ExtractFolder() + "NyUpdate");
    if (!RunUpdateSevenZip(UpdateProgramCommand(package, updateFolder, updateFolder))) return false;

    // The program must be a regular file in a real folder, not a link that
    // an archive entry could aim anywhere.
    if (!IsRealFolder(UpdateProgramFolder()) || !IsRegularFileNoFollow(program)) {
        LogPrint(LOG_ERROR, "no file : %s", program.c_str());
        return false;
    }
    // 7-Zip writes a zip entry without Unix modes as 0644.
    if (chmod(program.c_str(), 0700) != 0) {
        LogPrint(LOG_ERROR, "no file : %s", program.c_str());
        return false;
    }
    return true;
}

// Starts the update program detached; it outlives this process.
bool HandOverToUpdateProgram(const std::string& program) {
    platform::SpawnRequest request;
    request.argv = {program};
    request.workingFolder = UpdateProgramFolder();
    // The three streams go to the null device, so the update program does not depend on this
    // process's terminal or pipes after it has ended.
    request.stdinMode = platform::StreamMode::Null;
    request.stdoutMode = platform::StreamMode::Null;
    request.stderrMode = platform::StreamMode::Null;
    platform::SpawnResult started = platform::Spawn(request);
    if (!started.Ok()) {
        std::string commandLine = "\"" + program + "\"";
        LogPrint(LOG_ERROR, "Call NyUpdate failed : %s", commandLine.c_str());
        return false;
    }
    started.process.Release();
    return true;
}

}  // namespace

bool QuilletUpdate::ApplyUpdate() {
    const std::string program = UpdateProgramPath();
    // Removed first, so that the check after unpacking cannot accept a program left by an earlier
    // attempt.
    RemoveFile(program);
    const std::string stateFile = StateFilePath();
    // Returns without FailApply, so a download that is only partly done keeps its files and can be
    // resumed.
    if (!FileExists(stateFile)) return false;

    const std::string package = PackagePath();
    const std::string infoFile = InfoFilePath();
    UpdateInfo info;
    // The order matters: PackageMatchesDigest fills `info`, which PackageSignedAndNewer then uses,
    // and nothing is unpacked or started before both have passed. The first failure skips the rest
    // and clears the folder.
    if (!PendingPackageComplete(package, infoFile, stateFile) ||
        !PackageMatchesDigest(package, infoFile, &info) || !PackageSignedAndNewer(package, info) ||
        !UnpackUpdateProgram(package, program) || !HandOverToUpdateProgram(program))
        return FailApply();
    // Written only after the start succeeded; until then a failure removes the whole folder, so
    // the next check downloads anew.
    WriteStringToFile(stateFile, "2", false);
    return true;
}
