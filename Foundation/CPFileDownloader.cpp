/*
 * Fetches one HTTP file as chunks through parallel curl processes, driven by a worker thread.
 * StartNew or StartFromCfg fills m_DownloadCfg and starts the thread; Run then merges leftover
 * range files, cuts the missing ranges into a queue, and alternates between StartCurls and
 * AwaitChunks until the work runs out or cancel_ is set. A chunk's bytes go from curl into a range
 * file, then into the target, then out of the record's missing ranges, and only then is the range
 * file deleted. The stopping thread shares cancel_, stopWake_ and the mutex-guarded listener_ with
 * the worker.
 */
#include "Foundation/CPFileDownloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>

#include "Foundation/FileUtils.h"
#include "Foundation/HttpTransfer.h"
#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "Foundation/SystemUtility/Exception.h"
#include "Foundation/Timing.h"
#include "platform/FdIo.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

namespace {

// libcurl's "range not delivered": a chunk that brought nothing usable.
constexpr int kRangeNotDelivered = 33;

bool IsFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SetNonBlocking(int fd) {
    if (fd < 0) return;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Everything waiting on a non-blocking pipe; only the last `keep` bytes stay.
// Not platform::ReadToEnd: it stops at "nothing waiting", and keeps a tail.
std::string DrainPipe(int fd, size_t keep) {
    std::string text;
    if (fd < 0) return text;
    char buf[65536];
    for (;;) {
        ssize_t n = platform::RetryOnEintr([&] { return read(fd, buf, sizeof buf); });
        // On a non-blocking pipe, read gives -1 when nothing is waiting and 0 once the writer has
        // closed its end; both end the loop. On a blocking pipe this would wait for the writer
        // instead.
        if (n <= 0) return text;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > keep) text.erase(0, text.size() - keep);
    }
}

void DeleteRangeFile(const std::string& path) {
    if (!RemoveFile(path)) {
        LogPrint(LOG_WARN, "DeleteFile(%s) failed [%d]", path.c_str(), platform::LastSystemError());
    }
}

// Copies `count` bytes from `in` at 0 to `out` at `offset`. Returns the bytes
// copied; stops early at the end of `in` or on an error (errno set then, and
// *failed true for a write that failed). The kernel copies where it can; the
// buffered copy is only for file systems it cannot copy between.
uint64_t CopyRange(int in, int out, uint64_t offset, uint64_t count, bool* failed) {
    *failed = false;
    // Both positions advance with every copied block, in the kernel copy through the pointers, so
    // the buffered copy can take over in the middle without repeating or skipping bytes.
    loff_t inPos = 0;
    loff_t outPos = static_cast<loff_t>(offset);
    uint64_t done = 0;
    bool kernelCopy = true;
    std::vector<char> buf;
    while (done < count) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 24));
        if (kernelCopy) {
            ssize_t n = platform::RetryOnEintr(
                [&] { return copy_file_range(in, &inPos, out, &outPos, want, 0); });
            if (n > 0) {
                done += static_cast<uint64_t>(n);
                continue;
            }
            if (n == 0) return done;
            // These four codes mean that the kernel cannot copy between these two files, so the
            // rest of the call uses the buffer. Other errors count as a failed copy, though `done`
            // still tells how much arrived before.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                *failed = true;
                return done;
            }
            kernelCopy = false;
            buf.resize(1u << 20);
        }
        size_t block = std::min(want, buf.size());
        ssize_t n = platform::RetryOnEintr([&] { return pread(in, buf.data(), block, inPos); });
        if (n <= 0) return done;
        if (!platform::WriteFullyAt(out, buf.data(), static_cast<size_t>(n), outPos)) {
            *failed = true;
            return done;
        }
        inPos += n;
        outPos += n;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

}  // namespace

CPFileDownloader::CPFileDownloader() = default;

CPFileDownloader::~CPFileDownloader() {
    ForceStop();
}

std::string CPFileDownloader::CurlPath() {
    return ToolPath("orvane_curl");
}

std::string CPFileDownloader::GetRangesDir(const std::string& path) {
    return path + ".dl.ranges";
}

// ---- Pure helpers --------------------------------------------------------

std::deque<DownloadRange> CPFileDownloader::SplitRanges(const std::vector<DownloadRange>& ranges) {
    std::deque<DownloadRange> chunks;
    for (const DownloadRange& r : ranges) {
        if (r.from >= r.to) {
            LogPrint(LOG_WARN, "Invalid range (%" PRIu64 "-%" PRIu64 "), ignore it!", r.from, r.to);
            continue;
        }
        uint64_t length = r.to - r.from;
        uint64_t n = length / CHUNK_SIZE;
        uint64_t remainder = length - n * CHUNK_SIZE;
        // A remainder above the threshold gets its own chunk, otherwise the last chunk absorbs it.
        // A length of 25000000 gives n = 2 and remainder 4028480, so a third chunk is added;
        // 23000000 leaves 2028480, so the second chunk grows to 12514240 bytes. With n == 0 the
        // whole range is shorter than CHUNK_SIZE and still needs one chunk.
        if (static_cast<double>(remainder) > kChunkRemainderThreshold || n == 0) ++n;
        for (uint64_t k = 0; k < n; ++k) {
            uint64_t from = r.from + k * CHUNK_SIZE;
            uint64_t to = k + 1 == n ? r.to : from + CHUNK_SIZE;
            chunks.push_back({from, to});
        }
    }
    LogPrint(LOG_DEBUG, "Ranges :%d X %dBytes", static_cast<int>(chunks.size()),
             static_cast<int>(CHUNK_SIZE));
    return chunks;
}

// A '%' passes unchanged, so an address that is already encoded is not encoded twice: "a b"
// becomes "a%20b", and "a%20b" stays as it is.
std::string CPFileDownloader::EncodeUrlForCommandLine(const std::string& url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        if (c == ' ' || c == '"' || c < 0x20 || c == 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The chunk must not be empty, because `to - 1` is taken from unsigned values. argv and text
// describe the same run, so an option changed in one has to be changed in the other.
CurlCommand CPFileDownloader::BuildCurlCommand(const std::string& curlPath, const std::string& url,
                                               const DownloadRange& chunk,
                                               const std::string& rangeFile) {
    std::string encoded = EncodeUrlForCommandLine(url);
    // HTTP byte ranges include their last byte, while chunks exclude `to`: the chunk 0 to 10485760
    // becomes "0-10485759", with a maximum size of 10485760.
    std::string range = std::to_string(chunk.from) + "-" + std::to_string(chunk.to - 1);
    std::string maxSize = std::to_string(chunk.to - chunk.from);
    CurlCommand cmd;
    // -q has to come first, or curl would read its configuration file. The speed options end a
    // transfer that stays below 1 byte per second for 120 seconds, --fail turns HTTP errors into a
    // failing exit code, and --write-out puts the status on standard output, where FinishChunk
    // reads it.
    cmd.argv = {curlPath,
                "-q",
                "--url",
                encoded,
                "--range",
                range,
                "--speed-time",
                "120",
                "--speed-limit",
                "1",
                "--location",
                "--max-redirs",
                "50",
                "-#",
                "--output",
                rangeFile,
                "--fail",
                "--proto",
                "=http,https",
                "--proto-redir",
                "=http,https",
                "--max-filesize",
                maxSize,
                "--write-out",
                "%{http_code}"};
    cmd.text = curlPath + " -q" + " --url \"" + encoded + "\"" + " --range " + range + " --speed-time " +
               "120" + " --speed-limit " + "1" + " --location " + " --max-redirs " + "50" + " -#" +
               " --output \"" + rangeFile + "\"" +
               " --fail --proto =http,https --proto-redir =http,https --max-filesize " + maxSize +
               " --write-out %{http_code}";
    return cmd;
}

// Works backwards from the last '%', so the newest redraw of the bar counts. In "### 45.3%" the
// blank before the number and the '%' enclose "45.3"; a text such as " 5%" is refused as too
// short.
bool CPFileDownloader::ParseCurlPercent(const std::string& text, float* percent) {
    size_t pct = text.rfind('%');
    if (pct == std::string::npos || pct == 0) return false;
    size_t blank = text.rfind(' ', pct - 1);
    if (blank == std::string::npos) return false;
    std::string number = text.substr(blank + 1, pct - blank - 1);
    if (number.size() < 3) return false;
    *percent = static_cast<float>(atof(number.c_str()));
    return true;
}

bool CPFileDownloader::ParseRangeFileName(const std::string& name, DownloadRange* range) {
    size_t dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == name.size()) return false;
    // ParseUnsignedDecimal skips leading blanks and ignores what follows the digits, so the names
    // are checked strictly here; "1-2-3" fails because its second part is "2-3".
    auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string from = name.substr(0, dash);
    std::string to = name.substr(dash + 1);
    if (!digits(from) || !digits(to)) return false;
    range->from = ParseUnsignedDecimal(from);
    range->to = ParseUnsignedDecimal(to);
    return true;
}

// ---- Start and stop ------------------------------------------------------

bool CPFileDownloader::StartNew(const std::string& url, const std::string& path,
                                ICPFileDownloaderListener* listener, void* cookie) {
    int64_t size = 0;
    int code = 0;
    bool known = HttpWebFileClient::QueryFileSize(url, &size, &code);
    if (known && size < 0) code = kRangeNotDelivered;
    if (!known || size < 0) {
        LogPrint(LOG_ERROR, "Failed to query file size of %s [error-code:%d]", url.c_str(), code);
        errorCode_ = code;
        return false;
    }

    // Whatever an earlier download left at this path belongs to another file.
    std::string cfgPath = DownloadCfg(path).GetCfgPath();
    // If this folder stayed, PrepareRangesFolder would merge its files into the new target.
    RemoveDirectoryTree(GetRangesDir(path));
    RemoveFile(cfgPath);
    RemoveFile(cfgPath + ".tmp");

    if (!CreateFileWithSize(path.c_str(), size)) {
        int err = platform::LastSystemError();
        LogPrint(LOG_ERROR, "Failed to create file:%s with size(L:%ul H:%ul)[Error:%d]", path.c_str(),
                 static_cast<unsigned>(static_cast<uint64_t>(size) & 0xffffffffu),
                 static_cast<unsigned>(static_cast<uint64_t>(size) >> 32), err);
        Fail(err);
        return false;
    }
    DownloadCfg cfg(path);
    cfg.url = url;
    cfg.fileSize = static_cast<uint64_t>(size);
    cfg.ranges = {{0, cfg.fileSize}};
    if (!cfg.Save()) {
        int err = platform::LastSystemError();
        LogPrint(LOG_ERROR, "Failed to write cfg of %s [Error:%d]", path.c_str(), err);
        Fail(err);
        return false;
    }
    m_DownloadCfg = cfg;
    return StartThread(listener, cookie);
}

bool CPFileDownloader::StartFromCfg(const DownloadCfg& cfg, ICPFileDownloaderListener* listener,
                                    void* cookie) {
    m_DownloadCfg = cfg;
    return StartThread(listener, cookie);
}

// The listener is in place before the thread exists, so the first report already finds it. If the
// thread cannot be created, the errno of the exception is translated first, since Fail expects a
// Windows code.
bool CPFileDownloader::StartThread(ICPFileDownloaderListener* listener, void* cookie) {
    {
        MutexLock lock(&listenerMutex_);
        listener_ = listener;
        cookie_ = cookie;
    }
    try {
        Start();
    } catch (const SystemUtility::ThreadSyscallException& e) {
        LogPrint(LOG_ERROR, "cannot start the download thread: %s", e.what());
        Fail(platform::ErrnoToWindowsCode(e.Error()));
        return false;
    }
    return true;
}

// The order matters: cancel_ is set before the signal, so the thread woken in WaitAnyProcess finds
// it; clearing listener_ waits for a report in progress and prevents later ones; the join then
// waits for Run to terminate its curl processes. Nothing happens when no thread is alive.
void CPFileDownloader::ForceStop() {
    if (!IsAlive()) return;
    LogPrint(LOG_DEBUG, "[CPFileDownloader] Force stop downloading ");
    cancel_ = true;
    stopWake_.Signal();
    {
        MutexLock lock(&listenerMutex_);
        listener_ = nullptr;
    }
    try {
        GetThreadControl().Join();
    } catch (const SystemUtility::Exception& e) {
        LogPrint(LOG_ERROR, "cannot join the download thread: %s", e.what());
    }
    // Cleared after the join, because the thread checks it until it ends.
    cancel_ = false;
}

// ---- Resume files and range files ---------------------------------------

bool CPFileDownloader::CanResume(const std::string& path) {
    DownloadCfg cfg(path);
    // Without a loadable record nothing is deleted; the cleanup below applies when the record
    // loads but the target is missing or has another length.
    if (!cfg.Load()) return false;
    if (FileExists(path)) {
        if (GetFileLength(path) == static_cast<int64_t>(cfg.GetFileSize())) return true;
        RemoveFile(path);
    }
    RemoveFile(cfg.GetCfgPath());
    RemoveDirectoryTree(GetRangesDir(path));
    return false;
}

bool CPFileDownloader::DeleteDownload(const std::string& path) {
    if (FileExists(path) && !RemoveFile(path)) return false;
    std::string cfgPath = DownloadCfg(path).GetCfgPath();
    if (FileExists(cfgPath) && !RemoveFile(cfgPath)) return false;
    return RemoveDirectoryTree(GetRangesDir(path));
}

// A missing or unreadable range file gives 0 bytes with *error still 0; only trouble with the
// target, or a failed copy, sets *error. After a failed copy the return value still counts the
// bytes written before it, so both results have to be looked at.
uint64_t CPFileDownloader::CommitRangeFile(const std::string& rangeFile, uint64_t offset,
                                           uint64_t maxBytes, int* error) {
    *error = 0;
    if (!FileExists(rangeFile)) {
        LogPrint(LOG_TRACE, "cannot commit range file: the file %s not exist", rangeFile.c_str());
        return 0;
    }
    const std::string& target = m_DownloadCfg.path;
    platform::UniqueFd out(open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!out) {
        *error = platform::LastSystemError();
        LogPrint(LOG_ERROR, "CPFileDownloader CreateFile(%s) with error:%d", target.c_str(), *error);
        return 0;
    }
    platform::UniqueFd in(open(rangeFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        LogPrint(LOG_ERROR, "CPFileDownloader CreateFile(%s) with error:%d", rangeFile.c_str(),
                 platform::LastSystemError());
        return 0;
    }
    bool failed = false;
    uint64_t written = CopyRange(in.get(), out.get(), offset, maxBytes, &failed);
    if (failed) {
        *error = platform::LastSystemError();
        LogPrint(LOG_ERROR, "[CPFileDownloader::CommitRangeFile] WriteFile failed:%d", *error);
    }
    // A close can report a write error that the earlier calls did not, so none of the bytes count
    // then and their range stays listed as missing.
    if (!out.Close() && !failed) {
        *error = platform::LastSystemError();
        LogPrint(LOG_ERROR, "[CPFileDownloader::CommitRangeFile] WriteFile failed:%d", *error);
        return 0;
    }
    return written;
}

// Takes each file's place in the target from its name alone. A file may be shorter than its range:
// "10485760-20971520" with 4000000 bytes is copied to offset 10485760, and the record loses only
// 10485760 to 14485760. Usable or not, a listed file is removed afterwards.
void CPFileDownloader::MergeRangeFiles() {
    std::vector<std::string> files;
    ListFiles(GetRangesDir(m_DownloadCfg.path), files);
    for (const std::string& file : files) {
        std::string name = GetFileName(file);
        DownloadRange r;
        int64_t length = GetFileLength(file);
        if (length == 0) {
            RemoveFile(file);
            LogPrint(LOG_WARN, "range file %s size with ZERO", file.c_str());
        } else if (!ParseRangeFileName(name, &r)) {
            RemoveFile(file);
            LogPrint(LOG_WARN, "invalid range file %s was deleted", name.c_str());
        } else if (r.from >= r.to || r.to > m_DownloadCfg.GetFileSize()) {
            LogPrint(LOG_WARN, "%s uRangeFrom >= uRangeTo || uRangeTo > m_DownloadCfg.GetFileSize()",
                     name.c_str());
            RemoveFile(file);
        } else if (length < 0 || static_cast<uint64_t>(length) > r.to - r.from) {
            LogPrint(LOG_WARN, "range file %s is longer than its range, deleted", name.c_str());
            RemoveFile(file);
        } else {
            int error = 0;
            uint64_t written = CommitRangeFile(file, r.from, r.to - r.from, &error);
            if (written > 0) {
                LogPrint(LOG_DEBUG, "%s was merged", name.c_str());
                m_DownloadCfg.RemoveDone(r.from, r.from + written);
                m_DownloadCfg.Save();
            }
            RemoveFile(file);
        }
    }
}

// ---- The run -------------------------------------------------------------

std::unique_ptr<CurlProcess> CPFileDownloader::StartCurl(const DownloadRange& chunk) {
    auto proc = std::make_unique<CurlProcess>();
    proc->from = chunk.from;
    proc->to = chunk.to;
    proc->start = chunk.from;
    // The name carries the range, which is how MergeRangeFiles finds the offset again after an
    // interrupted run.
    proc->rangeFile = JoinPath(GetRangesDir(m_DownloadCfg.path),
                               std::to_string(chunk.from) + "-" + std::to_string(chunk.to));
    std::string curl = CurlPath();
    CurlCommand cmd = BuildCurlCommand(curl, m_DownloadCfg.url, chunk, proc->rangeFile);
    proc->process = CreatePipedProcess(cmd.argv, cmd.text);
    if (!proc->process) {
        LogPrint(LOG_ERROR, "failed to create process:%s", curl.c_str());
        return nullptr;
    }
    LogPrint(LOG_DEBUG, "%s", cmd.text.c_str());
    // Nothing is sent to curl, so its input is closed at once. The two outputs become non-blocking
    // because DrainPipe relies on that.
    proc->process->stdinWrite.reset();
    SetNonBlocking(proc->process->stdoutRead.get());
    SetNonBlocking(proc->process->stderrRead.get());
    return proc;
}

void CPFileDownloader::ReadCurlProgress(std::vector<CurlProcess>& running) {
    for (CurlProcess& p : running) {
        // Drained every pass: a full pipe would stop curl inside a write,
        // where its own speed limit can no longer end it.
        std::string text = DrainPipe(p.process->stderrRead.get(), 1024);
        p.output += DrainPipe(p.process->stdoutRead.get(), 64);
        float value = 0;
        // 100 is not taken from the bar: a chunk counts as full only by the length of its range
        // file once the process has ended. Below 100, a value from the bar can only raise percent.
        if (ParseCurlPercent(text, &value) && std::fabs(value - 100.0f) > 1e-6f) {
            p.percent = std::max(p.percent, value);
            continue;
        }
        if (!p.process->isRunning()) {
            int64_t length = GetFileLength(p.rangeFile);
            if (length > 0 && p.to > p.from) {
                p.percent = std::min(
                    100.0f, static_cast<float>(length) / static_cast<float>(p.to - p.from) * 100.0f);
            }
        }
    }
}

// Adds each running chunk's estimated share to the bytes already recorded: a chunk of 10485760
// bytes at 50 percent adds 5242880. The listener is called under the mutex, so ForceStop cannot
// clear it during the call.
void CPFileDownloader::ReportProgress(const std::vector<CurlProcess>& running) {
    MutexLock lock(&listenerMutex_);
    if (listener_ == nullptr) return;
    uint64_t downloaded = m_DownloadCfg.GetDownloadedSize();
    for (const CurlProcess& p : running) {
        downloaded += static_cast<uint64_t>(static_cast<double>(p.to - p.from) * p.percent / 100.0);
    }
    // A chunk that fails drops out of the sum together with its estimate, so the maximum is kept
    // to stop the reported figure from falling.
    lastReported_ = std::max(lastReported_, downloaded);
    listener_->OnDownloaderProgress(cookie_, lastReported_, m_DownloadCfg.GetFileSize());
}

// A pidfd becomes readable when its process ends. If several have ended, the lowest index is
// returned and the others are found by later calls.
int CPFileDownloader::WaitAnyProcess(const std::vector<CurlProcess>& running) {
    std::vector<pollfd> fds;
    for (size_t i = 0; i < running.size(); ++i) {
        int pidfd = running[i].process->process.Pidfd();
        if (pidfd < 0) return static_cast<int>(i);  // reaped already: it has ended
        fds.push_back({pidfd, POLLIN, 0});
    }
    // The wake descriptor goes last, so that fds[i] and running[i] still belong together; when it
    // alone fires, the result is -1 and AwaitChunks checks cancel_.
    if (stopWake_.Valid()) fds.push_back({stopWake_.Fd(), POLLIN, 0});
    int n = poll(fds.data(), fds.size(), Timing().curlWaitMs.load());
    if (n <= 0) return -1;
    for (size_t i = 0; i < running.size(); ++i) {
        if (fds[i].revents != 0) return static_cast<int>(i);
    }
    return -1;
}

// Suppose the chunk 10485760 to 20971520 breaks off after 4000000 bytes of a 206 reply. Those
// bytes are committed, the record drops 10485760 to 14485760, and 14485760 to 20971520 joins the
// back of the queue, while curl's exit code is still returned as a failure.
int CPFileDownloader::FinishChunk(CurlProcess& proc, int exitCode, std::deque<DownloadRange>& queue) {
    proc.output += DrainPipe(proc.process->stdoutRead.get(), 64);
    proc.process->closeHandles();
    int status = static_cast<int>(ParseUnsignedDecimal(proc.output));
    // The bytes belong at `start` only in a partial reply, or in a whole-file
    // reply to a chunk that starts the file.
    bool placed = status == 206 || (status == 200 && proc.start == 0);
    uint64_t written = 0;
    int localError = 0;
    if (placed) {
        written = CommitRangeFile(proc.rangeFile, proc.start, proc.to - proc.start, &localError);
    } else if (FileExists(proc.rangeFile)) {
        LogPrint(LOG_WARN, "range %s answered with HTTP %d, not committed", proc.rangeFile.c_str(),
                 status);
    }
    if (written > 0) {
        m_DownloadCfg.RemoveDone(proc.start, proc.start + written);
        if (!m_DownloadCfg.Save()) {
            int err = platform::LastSystemError();
            LogPrint(LOG_ERROR, "Failed to update cfg file[error:%d]", err);
            Fail(err);
            cancel_ = true;
            return errorCode_;
        }
    }
    // Deleted only once the record no longer lists these bytes: a stop in
    // between merges the same bytes again at the next start.
    if (FileExists(proc.rangeFile)) DeleteRangeFile(proc.rangeFile);
    if (proc.start + written < proc.to) queue.push_back({proc.start + written, proc.to});

    if (localError != 0) return localError + WIN32_ERROR_OFFSET;
    if (exitCode != 0) {
        LogPrint(LOG_ERROR, "%s : return code is 0x%x",
                 curl_easy_strerror(static_cast<CURLcode>(exitCode)), static_cast<unsigned>(exitCode));
        return MapCurlError(exitCode);
    }
    if (written == 0) {
        LogPrint(LOG_ERROR, "range %" PRIu64 "-%" PRIu64 " delivered nothing (HTTP %d)", proc.start,
                 proc.to, status);
        return kRangeNotDelivered;
    }
    return 0;
}

void CPFileDownloader::Fail(int systemError) {
    errorCode_ = systemError + WIN32_ERROR_OFFSET;
}

bool CPFileDownloader::PrepareRangesFolder(const std::string& dir) {
    // An existing folder can hold leftovers; they have to be merged before FetchChunks reads the
    // missing ranges, or their bytes would be fetched again.
    if (IsFolder(dir)) {
        MergeRangeFiles();
        return true;
    }
    if (CreateDirectories(dir)) return true;
    int err = platform::LastSystemError();
    LogPrint(LOG_ERROR, "fail to create dir: %s [error code:%d]", dir.c_str(), err);
    Fail(err);
    return false;
}

bool CPFileDownloader::StartCurls(std::deque<DownloadRange>& queue, std::vector<CurlProcess>& running) {
    while (running.size() < static_cast<size_t>(MAX_CURL_PROCESSES) && !queue.empty()) {
        std::unique_ptr<CurlProcess> proc = StartCurl(queue.front());
        if (!proc) {
            int err = platform::LastSystemError();
            LogPrint(LOG_ERROR, "Failed to start curl.exe [error:%d]", err);
            Fail(err);
            cancel_ = true;
            return false;
        }
        queue.pop_front();
        running.push_back(std::move(*proc));
    }
    return true;
}

void CPFileDownloader::AwaitChunks(std::deque<DownloadRange>& queue, std::vector<CurlProcess>& running) {
    while (!cancel_ && !running.empty()) {
        ReadCurlProgress(running);
        ReportProgress(running);
        int index = WaitAnyProcess(running);
        if (index < 0) continue;
        // Removed from the list first, so running.empty() below means that no other transfer is
        // left.
        CurlProcess proc = std::move(running[static_cast<size_t>(index)]);
        running.erase(running.begin() + index);
        int exitCode = proc.process->waitForExit(0);
        int failure = FinishChunk(proc, exitCode, queue);
        if (cancel_) return;
        // One failed chunk is not the end while others run: its rest is already back in the queue
        // and is started once another chunk succeeds. Only when the last running process fails
        // does the download give up, with that failure's code.
        if (failure != 0) {
            if (running.empty()) {
                LogPrint(LOG_ERROR, "cancel download for error occurs");
                errorCode_ = failure;
                cancel_ = true;
            }
        } else if (!queue.empty()) {
            return;  // room for the next chunk
        }
    }
}

void CPFileDownloader::FetchChunks(std::vector<CurlProcess>& running) {
    std::deque<DownloadRange> queue = SplitRanges(m_DownloadCfg.ranges);
    while (!queue.empty() && !cancel_) {
        if (!StartCurls(queue, running) || running.empty()) break;
        AwaitChunks(queue, running);
    }
}

// A stopped or failed run keeps its range folder and record for a resume. If no code was recorded,
// as after a stop, it gets kRangeNotDelivered, so a failure is not reported with code 0.
void CPFileDownloader::ReportEnd(bool ok, const std::string& dir) {
    if (ok) {
        std::string cfgPath = m_DownloadCfg.GetCfgPath();
        RemoveDirectoryTree(dir);
        RemoveFile(cfgPath);
        RemoveFile(cfgPath + ".tmp");
        errorCode_ = 0;
    } else if (errorCode_ == 0) {
        errorCode_ = kRangeNotDelivered;
    }
    MutexLock lock(&listenerMutex_);
    if (listener_ != nullptr) {
        uint64_t downloaded = std::max(lastReported_, m_DownloadCfg.GetDownloadedSize());
        listener_->OnDownloaderProgress(cookie_, downloaded, m_DownloadCfg.GetFileSize());
        listener_->OnDownloaderFinished(cookie_, ok, errorCode_);
    }
}

void CPFileDownloader::Run() {
    lastReported_ = 0;
    LogPrint(LOG_DEBUG, "begin download %s", m_DownloadCfg.url.c_str());
    std::string dir = GetRangesDir(m_DownloadCfg.path);
    std::vector<CurlProcess> running;
    bool folderReady = PrepareRangesFolder(dir);
    if (folderReady) FetchChunks(running);

    // Processes remain here only after a stop or a failure. They are ended and waited for before
    // the report, and their range files stay for the next merge.
    for (CurlProcess& p : running) {
        p.process->terminate();
        p.process->waitForExit(-1);
        p.process->closeHandles();
    }
    running.clear();

    // Success is judged by the record alone: no range may still be missing, whatever single
    // transfers returned.
    ReportEnd(folderReady && m_DownloadCfg.ranges.empty(), dir);
    LogPrint(LOG_DEBUG, "end download");
}
