#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/DownloadCfg.h"
#include "Foundation/Mutex.h"
#include "Foundation/ProcessUtils.h"
#include "Foundation/SystemUtility/Thread.h"
#include "platform/WakeFd.h"

// How a downloader reports to its engine, on the downloader's thread.
// `cookie` is the value handed to the downloader when it started.
class ICPFileDownloaderListener {
public:
    virtual void OnDownloaderFinished(void* cookie, bool ok, int errorCode) = 0;
    virtual void OnDownloaderProgress(void* cookie, uint64_t downloaded, uint64_t total) = 0;

protected:
    ~ICPFileDownloaderListener() = default;
};

constexpr uint64_t CHUNK_SIZE = 10485760;
constexpr int MAX_CURL_PROCESSES = 8;
// A rest of a range above this many bytes becomes a chunk of its own; a
// smaller one lengthens the last chunk.
constexpr double kChunkRemainderThreshold = 3495253.25;

// One running curl transfer of the chunk [from, to) into its range file.
struct CurlProcess {
    std::unique_ptr<PipedProcess> process;
    uint64_t from = 0;
    uint64_t to = 0;
    uint64_t start = 0;  // where the range file's first byte belongs
    float percent = 0;
    std::string rangeFile;
    std::string output;  // standard output: the HTTP status, once curl ended
};

// A curl run as an argv vector and as the text logged for it.
struct CurlCommand {
    std::vector<std::string> argv;
    std::string text;
};

// Downloads one file into its target P with up to MAX_CURL_PROCESSES curl
// processes, each fetching one chunk into P + ".dl.ranges/<from>-<to>", which
// is then copied into the preallocated target. P + ".dl.cfg" lists what is
// still missing, so an interrupted download continues where it stopped.
class CPFileDownloader : public SystemUtility::Thread {
public:
    CPFileDownloader();
    ~CPFileDownloader() override;

    // New download: queries the size, clears what an earlier download left at
    // `path`, creates the target at full size, writes the resume file and
    // starts the thread. False with GetErrorCode() set when a step fails.
    bool StartNew(const std::string& url, const std::string& path, ICPFileDownloaderListener* listener,
                  void* cookie);
    // Continues the download of a loaded record; false with GetErrorCode()
    // set when the thread cannot start.
    bool StartFromCfg(const DownloadCfg& cfg, ICPFileDownloaderListener* listener, void* cookie);

    // Stops a running download and waits for its thread; no report follows.
    void ForceStop();

    // The DownloadErrorCode of the failure; 0 while there is none.
    int GetErrorCode() const { return errorCode_; }

    // Whether the download at `path` can continue: its record loads and the
    // target has the record's size. Otherwise a stale target, resume file and
    // range folder are deleted.
    static bool CanResume(const std::string& path);
    // Deletes the target, the resume file and the range folder; false when
    // one of them stays.
    static bool DeleteDownload(const std::string& path);

    // Copies at most `maxBytes` of the range file into the target of the
    // record at `offset`. Returns the bytes written; a target that cannot be
    // opened or written sets *error to its Windows code (0 otherwise).
    uint64_t CommitRangeFile(const std::string& rangeFile, uint64_t offset, uint64_t maxBytes,
                             int* error);
    // Commits every usable range file of the range folder into the target,
    // updates the record and deletes the files.
    void MergeRangeFiles();

    void Run() override;

    // <tools folder>/orvane_curl
    static std::string CurlPath();
    // path + ".dl.ranges"
    static std::string GetRangesDir(const std::string& path);

    // The missing ranges cut into chunks of CHUNK_SIZE (see
    // kChunkRemainderThreshold), in order; empty ranges are skipped.
    static std::deque<DownloadRange> SplitRanges(const std::vector<DownloadRange>& ranges);
    // The curl run that fetches `chunk` of `url` into `rangeFile`.
    static CurlCommand BuildCurlCommand(const std::string& curlPath, const std::string& url,
                                        const DownloadRange& chunk, const std::string& rangeFile);
    // `url` with blanks, double quotes and control characters percent-encoded.
    static std::string EncodeUrlForCommandLine(const std::string& url);
    // The last percentage of curl's progress bar in `text`; false when there
    // is none (fewer than 3 characters between a blank and the last "%").
    static bool ParseCurlPercent(const std::string& text, float* percent);
    // The range of a range file's name "<from>-<to>" (digits only).
    static bool ParseRangeFileName(const std::string& name, DownloadRange* range);

    DownloadCfg m_DownloadCfg;

private:
    bool StartThread(ICPFileDownloaderListener* listener, void* cookie);
    std::unique_ptr<CurlProcess> StartCurl(const DownloadRange& chunk);
    void ReadCurlProgress(std::vector<CurlProcess>& running);
    void ReportProgress(const std::vector<CurlProcess>& running);
    // The index of a process that ended, or -1 after a time-out or a stop.
    int WaitAnyProcess(const std::vector<CurlProcess>& running);
    // Commits an ended process's range file, updates the record, queues the
    // chunk's rest. Returns 0 for a chunk that moved on, else its failure
    // code; a record that cannot be saved sets errorCode_ and cancel_.
    int FinishChunk(CurlProcess& proc, int exitCode, std::deque<DownloadRange>& queue);
    // Records a system error (a Windows code) as the download's error code.
    void Fail(int systemError);
    // Merges the range files an earlier run left, or creates the folder; false (failed) when it cannot.
    bool PrepareRangesFolder(const std::string& dir);
    // Runs curl for the missing chunks until all arrived, a failure ends the run, or a stop.
    void FetchChunks(std::vector<CurlProcess>& running);
    // Starts curl for queued chunks up to the process limit; false (failed, cancelled) when one cannot
    // start.
    bool StartCurls(std::deque<DownloadRange>& queue, std::vector<CurlProcess>& running);
    // Handles ended processes until one more may start, none runs, or the run is cancelled.
    void AwaitChunks(std::deque<DownloadRange>& queue, std::vector<CurlProcess>& running);
    // Clears the record on success, settles the error code and makes the listener's last calls.
    void ReportEnd(bool ok, const std::string& dir);

    std::atomic<bool> cancel_{false};
    Mutex listenerMutex_;
    ICPFileDownloaderListener* listener_ = nullptr;  // guarded by listenerMutex_
    void* cookie_ = nullptr;
    uint64_t lastReported_ = 0;
    std::atomic<int> errorCode_{0};
    platform::WakeFd stopWake_;
};
