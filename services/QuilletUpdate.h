#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Foundation/FileDownloadEngine.h"
#include "Foundation/HttpTransfer.h"
#include "platform/Event.h"

// What the update-information service offers: element 0 of its
// "IncrementalUpdateList", and the package's address on mirror 0.
struct UpdateInfo {
    std::string version;
    std::string filename;
    std::string url;        // MirrorList[0] + "/" + version + "/" + filename
    std::string md5;        // 32 hexadecimal digits
    std::string signature;  // Base64 Ed25519 signature of the package; "" when absent
};

// Reads the update-information JSON. False for anything that is not a usable
// answer; logs "Cannot find '<member>'" for a missing required member. Never
// throws.
bool ParseUpdateInfo(const std::string& json, UpdateInfo* out);

// -1 when version text `a` is older than `b`, 1 when newer, 0 when equal:
// four dot-separated parts compared by their leading numbers, then as texts;
// a missing part counts as "0". Null reads as "".
int CompareVersionText(const char* a, const char* b);

// The text an update signature signs:
// "quillet-update-v1\n<version>\n<lower-case hex SHA-256 of the package>\n".
std::string UpdateSignedMessage(const std::string& version, const std::string& sha256Hex);

// True only when `info.signature` is a valid Ed25519 signature, made with the
// key whose raw 32 bytes `publicKeyBase64` encodes, of UpdateSignedMessage
// for `info.version` and the package at `path` (a regular file, not a
// symlink). Every error gives false.
bool VerifyUpdatePackage(const std::string& path, const UpdateInfo& info,
                         const std::string& publicKeyBase64);

// Reports of a QuilletUpdate, made on the query's thread, on the download
// engine's monitor thread, or inside Start.
class IUpdateListener {
public:
    virtual void OnUpdateCheckBegin() = 0;
    // Once per query; remoteVersion is "" when the answer could not be used.
    virtual void OnUpdateCheckFinished(bool needUpdate, std::string localVersion,
                                       std::string remoteVersion) = 0;
    virtual void OnUpdateDownloadBegin() = 0;
    virtual void OnUpdateDownloadFinished(bool ok) = 0;
    virtual void OnUpdateDownloadProgress(uint64_t downloaded, uint64_t total) = 0;

protected:
    ~IUpdateListener() = default;
};

// The program's self-update: asks the update-information service, downloads
// a newer package into the update folder (GetParentPath(ToolsFolder()) +
// "/update/") and applies a downloaded one.
class QuilletUpdate : public IHttpWebPageDownloadListener, public IFileDownloadListener {
public:
    // Removes what an earlier update left of the update program.
    QuilletUpdate();
    ~QuilletUpdate() override;
    QuilletUpdate(const QuilletUpdate&) = delete;
    QuilletUpdate& operator=(const QuilletUpdate&) = delete;

    // Starts an asynchronous query of `url`; unless `checkOnly`, a newer
    // package is then downloaded (or resumed). True when the query runs.
    bool Start(std::string url, IUpdateListener* listener, bool checkOnly);
    // A synchronous check only: true, with both versions filled, when the
    // answer came within timeoutMs and offers a newer version.
    bool CheckUpdate(std::string url, std::string* localVersion, std::string* remoteVersion,
                     unsigned timeoutMs);
    // Stops the query and the download (partial files stay); true.
    bool End();
    // Applies a completely downloaded package: checks it, unpacks it and
    // starts its update program. True when that program was started; the
    // caller must then end the program.
    static bool ApplyUpdate();
    static bool GetLocalVersion(std::string& out);

    void OnWebPageDownloaded(bool ok) override;
    void OnDownloadProgress(int taskId, uint64_t downloaded, uint64_t total) override;
    void OnDownloadFinished(int taskId, bool ok, int errorCode) override;

private:
    void BeginPackageDownload(const UpdateInfo& received, const std::string& body);
    IUpdateListener* Listener() const { return listener.load(std::memory_order_acquire); }

    std::atomic<IUpdateListener*> listener{nullptr};
    std::unique_ptr<HttpWebPage> page;  // used by the caller's thread only
    std::atomic<bool> pageFinished{false};
    std::atomic<int> taskId{-1};
    std::atomic<int> finishedTaskId{-1};  // the last task whose end was reported
    std::atomic<bool> checkOnly{false};
    platform::Event checkEvent{false, false};
    std::string localVersion;  // written by the constructor only
    std::mutex answerMutex;    // guards the two answer versions
    std::string answerLocalVersion;
    std::string answerRemoteVersion;
    std::atomic<bool> needUpdate{false};
};
