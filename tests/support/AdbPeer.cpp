/*
 * Joins a fake phone, run as a Python peer, to a server started from a private adb copy, and lets
 * tests query that server and the program log. FakePhone::Start brings up the log, the peer, the
 * server and the connection in that order, and Stop takes the server and the peer down again. The
 * path from AdbServerCopy serves the server start, the shell commands and the final kill, so that
 * kill is aimed at the copy and not at an installed adb.
 */
#include "tests/support/AdbPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>

#include "Foundation/Log.h"
#include "Foundation/ProcessUtils.h"
#include "Foundation/Settings.h"
#include "phonelink/AdbClient.h"
#include "phonelink/ShellOutputReceiver.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace testsupport {
const std::string& AdbServerCopy() {
    // The static runs this block once per process, so later calls return the same path without
    // copying again.
    static const std::string path = [] {
        std::string dir = PrivateRoot() + "/tools";
        mkdir(dir.c_str(), 0755);
        std::string target = dir + "/orvane_daemon";
        WriteFile(target, ReadFile("/usr/lib/android-sdk/platform-tools/adb"));
        chmod(target.c_str(), 0755);
        return target;
    }();
    return path;
}

std::string RunAdb(const std::string& arguments) {
    return RunShell("'" + AdbServerCopy() + "' " + arguments + " 2>&1");
}

std::string ServerDevices() {
    CollectOutputReceiver receiver;
    if (!executeAdbCommand("devices", nullptr, &receiver, 2000) || receiver.getOutput() == nullptr)
        return "";
    std::string text = receiver.getOutput();
    // Drops the four hex digits of length that adb puts before the list:
    // "0015emulator-5554\tdevice\n" becomes "emulator-5554\tdevice\n", which is 21 (0x15)
    // characters.
    return text.size() >= 4 ? text.substr(4) : "";
}

bool WaitForDeviceState(const std::string& serial, const std::string& state, int timeoutMs) {
    return WaitUntil(
        [&] {
            std::string list = ServerDevices();
            // The tab and newline force whole-word matches, so a serial ending in 5555 does not
            // match one ending in 55551. With an empty state, a server that does not answer also
            // counts as "gone", because its list is "".
            return state.empty() ? list.find(serial + "\t") == std::string::npos
                                 : list.find(serial + "\t" + state + "\n") != std::string::npos;
        },
        std::chrono::milliseconds(timeoutMs));
}

bool FakePhone::Start(const std::string& scenario, int port, const std::string& connectState,
                      const std::vector<std::string>& extra, bool ownServer) {
    OpenTestLog();
    static int counter = 0;
    // A new number for each Start keeps the store and logs of one run apart from the next, even on
    // the same object.
    dir_ = PrivateRoot() + "/phone" + std::to_string(++counter);
    store_ = dir_ + "/store";
    RunShell("mkdir -p '" + store_ + "'");
    std::vector<std::string> arguments = {"--store", store_};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    if (!peer_.Start("fakeadbd.py", dir_, port, arguments, scenario)) return false;
    // Set before the server starts, so that Stop still cleans up the peer when a later step
    // returns false.
    running_ = true;
    if (!ownServer) return true;
    if (!startAdbServer(AdbServerCopy().c_str())) return false;
    if (connectState.empty()) return true;
    RunAdb("connect " + serial());
    return WaitForDeviceState(serial(), connectState);
}

void FakePhone::Stop() {
    if (!running_) return;
    DumpLogsOnFailure(&peer_);
    running_ = false;
    // Asked first, since startAdbServer would otherwise launch a server only to stop it.
    if (PortAnswers(AdbServerPort())) {
        startAdbServer(AdbServerCopy().c_str());  // answers at once; records our copy for the stop
        stopAdbServer();
    }
    peer_.Stop();
    StopServerCopy();
}

void StopServerCopy() {
    if (PortAnswers(AdbServerPort())) RunAdb("kill-server");
    // The result is ignored on purpose: a server that still holds the port after 5 seconds is
    // killed by path next.
    WaitUntil([] { return !PortAnswers(AdbServerPort()); }, std::chrono::seconds(5));
    KillProcessByPath(AdbServerCopy());
}

void OpenTestLog() {
    static bool opened = false;
    if (opened) return;
    opened = true;
    LogInit((PrivateRoot() + "/test-log.txt").c_str(), LOG_TRACE);
}

std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string text = ReadFile(PrivateRoot() + "/test-log.txt");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void DumpLogsOnFailure(const FakePeer* peer) {
    if (!testing::Test::HasFailure()) return;
    fprintf(stderr, "---- program log\n%s", ReadFile(PrivateRoot() + "/test-log.txt").c_str());
    if (peer != nullptr) fprintf(stderr, "---- fake log\n%s", ReadFile(peer->logPath()).c_str());
}

// The log is opened once per process, so lines of earlier tests count too; compare with a count
// taken beforehand.
int CountLogLines(const std::string& text) {
    int count = 0;
    for (const std::string& line : LogLines()) {
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
}

}  // namespace testsupport
