/*
 * Runs a Python fake as a child process and talks to it through its input pipe, a port line on its
 * output, a scenario file and a log of JSON lines. Start writes the scenario, spawns the child and
 * blocks until ReadPort has its port; Stop closes the input pipe and waits for the child to end. A
 * test can replace the scenario while the fake runs. LogEntries and Events both build on LogLines,
 * which reads the log file afresh on each call.
 */
#include "tests/support/FakePeer.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/FdIo.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPortWaitMs = 10000;
// Time the child gets to exit by itself once its input is closed, before Stop terminates it.
constexpr int kStopWaitMs = 2000;

// Reads "PORT <n>\n" from fd within timeoutMs; 0 otherwise.
int ReadPort(int fd, int timeoutMs) {
    std::string line;
    // One deadline for the whole line, so output arriving in pieces does not extend the wait. If
    // "PO" comes after 4000 of 10000 ms, the next poll gets about 6000.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return 0;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        // A signal is no failure: the loop goes round and works out the time left again.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        char buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        // 0 means the output was closed, as when the fake died before it printed a port.
        if (n <= 0) return 0;
        line.append(buf, static_cast<size_t>(n));
    }
    int port = 0;
    return sscanf(line.c_str(), "PORT %d", &port) == 1 ? port : 0;
}

// Each line parsed; a line that is not a JSON object fails the test and
// gives an empty object.
std::vector<Json::Value> ParseLines(const std::vector<std::string>& lines) {
    std::vector<Json::Value> entries;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (const std::string& line : lines) {
        Json::Value entry;
        std::string errors;
        if (!reader->parse(line.data(), line.data() + line.size(), &entry, &errors) ||
            !entry.isObject()) {
            ADD_FAILURE() << "bad log line of the fake: " << line;
            // An empty object keeps entries in step with lines, which Events relies on when it
            // pairs them by index. It also keeps the ["event"] lookup valid, since jsoncpp rejects
            // a name lookup on a number or string.
            entry = Json::Value(Json::objectValue);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

bool FakePeer::Start(const std::string& script, const std::string& dir, int port,
                     const std::vector<std::string>& extra, const std::string& scenario) {
    // Ends an earlier run of this object. It has to come before port_ is cleared, because Stop
    // waits for the old port to close.
    Stop();
    port_ = 0;
    logPath_ = dir + "/log.jsonl";
    scenarioPath_ = dir + "/scenario.json";
    // The file must exist before the child is spawned with its path, and scenarioPath_ must be set
    // before this call.
    SetScenario(scenario);
    platform::SpawnRequest request;
    request.argv = {QUILLET_PYTHON,  std::string(QUILLET_SOURCE_DIR) + "/tests/fakes/" + script,
                    "--port",        std::to_string(port),
                    "--log",         logPath_,
                    "--scenario",    scenarioPath_,
                    "--max-seconds", "300"};
    request.argv.insert(request.argv.end(), extra.begin(), extra.end());
    request.stdinMode = platform::StreamMode::Pipe;
    request.stdoutMode = platform::StreamMode::Pipe;
    platform::SpawnResult started = platform::Spawn(request);
    if (!started.Ok()) {
        ADD_FAILURE() << "cannot start " << script << ": " << strerror(started.error);
        return false;
    }
    process_ = std::move(started.process);
    stdin_ = std::move(started.stdinWrite);
    stdout_ = std::move(started.stdoutRead);
    // Port 0 in the request leaves the choice to the fake, so the number it prints is the one to
    // use.
    const int answer = ReadPort(stdout_.get(), kPortWaitMs);
    if (answer == 0) {
        ADD_FAILURE() << script << " gave no port within " << kPortWaitMs / 1000 << " s";
        Stop();
        return false;
    }
    port_ = answer;
    return true;
}

int FakePeer::Stop() {
    // Closing the pipe comes first, as the cue for the fake to finish. If it is still there after
    // kStopWaitMs it is terminated, and the second Wait collects its exit code.
    stdin_.reset();
    if (!process_.Valid()) return platform::kKilledBySignal;
    int code = process_.Wait(kStopWaitMs);
    if (code == platform::kWaitTimedOut) {
        process_.Terminate();
        code = process_.Wait(-1);
    }
    // Kept open until the child has ended, so that a late print does not hit a closed pipe.
    stdout_.reset();
    // A later fake may ask for the same port, so this waits until nothing answers there.
    if (port_ != 0) WaitUntil([&] { return !PortAnswers(port_); }, std::chrono::seconds(5));
    return code;
}

void FakePeer::SetScenario(const std::string& json) {
    const std::string temp = scenarioPath_ + ".new";
    WriteFile(temp, json);
    // Some fakes look at the modification time alone: give each write its own.
    ++scenarioStamp_;
    // The stamp counts up by whole seconds, 1000000001 then 1000000002, so two quick writes differ
    // even where file times are coarse. It is set on the temporary file, and the rename then swaps
    // content and time in one step: a reader sees the old scenario or the new one, not half of
    // either.
    const timespec times[2] = {{1000000000 + scenarioStamp_, 0}, {1000000000 + scenarioStamp_, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, temp.c_str(), times, 0), 0) << strerror(errno);
    ASSERT_EQ(rename(temp.c_str(), scenarioPath_.c_str()), 0) << strerror(errno);
}

std::vector<std::string> FakePeer::LogLines() const {
    std::vector<std::string> lines;
    const std::string text = ReadFile(logPath_);
    size_t start = 0;
    // Only lines ended by a newline are taken, so an entry the fake is still writing is left for
    // the next call: "a\nb" gives just "a".
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::vector<Json::Value> FakePeer::LogEntries() const {
    return ParseLines(LogLines());
}

std::vector<std::string> FakePeer::Events(const std::string& name) const {
    const std::vector<std::string> lines = LogLines();
    const std::vector<Json::Value> entries = ParseLines(lines);
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Json::Value& event = entries[i]["event"];
        // Returns the raw text, not the parsed value. An entry without "event" gives a null value
        // here and is passed over.
        if (event.isString() && event.asString() == name) out.push_back(lines[i]);
    }
    return out;
}

// The newline marks the end of a message, so `line` must not contain one. False after Stop,
// because the pipe is closed.
bool FakePeer::Send(const std::string& line) {
    const std::string text = line + "\n";
    return stdin_.valid() && platform::WriteFully(stdin_.get(), text.data(), text.size());
}

}  // namespace testsupport
