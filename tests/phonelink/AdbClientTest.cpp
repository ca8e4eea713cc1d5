// The adb host-protocol client against Debian's adb server and the fake phone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "Foundation/Settings.h"
#include "Foundation/Timing.h"
#include "phonelink/AdbClient.h"
#include "phonelink/Device.h"
#include "phonelink/SocketChannel.h"
#include "tests/phonelink/RecordingReceiver.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

using testsupport::CountLogLines;
using testsupport::FakePhone;

namespace {

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The Device is built from the serial of a phone that is already running, and is deleted before
// that phone stops.
class AdbClientWithPhone : public testing::Test {
protected:
    void SetUp() override {
        // Each key under "shell" is a command the fake phone knows, with its scripted output.
        // "silent" prints nothing, and "tail" prints one byte and then stays open for 5 s. A
        // failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(phone.Start(R"({"shell": {
            "exact64k": {"out_bytes": 65536},
            "silent": {},
            "tail": {"out": "x", "exit_after_ms": 5000}
        }, "backup_file": ")" + testsupport::PrivateRoot() +
                                R"(/backup.ab"})"));
        device = new Device(phone.serial().c_str(), "device");
    }
    void TearDown() override {
        delete device;
        phone.Stop();
    }

    FakePhone phone;
    // Null until SetUp gets past starting the phone, so the delete in TearDown is harmless after a
    // failed start.
    Device* device = nullptr;
};

}  // namespace

TEST_F(AdbClientWithPhone, HostDevicesAnswerKeepsItsLength) {
    RecordingReceiver receiver;
    ASSERT_TRUE(executeAdbCommand("devices", nullptr, &receiver, 2000));
    std::string line = phone.serial() + "\tdevice\n";
    char length[5];
    snprintf(length, sizeof length, "%04x", static_cast<unsigned>(line.size()));
    EXPECT_EQ(receiver.text(), length + line);
    EXPECT_EQ(receiver.flushes, 1);
}

TEST_F(AdbClientWithPhone, CommandsReachThePhoneWholeOrNotAtAll) {
    // Builds a command of 294 characters: "echo " plus the 289 left after substr(5). With "shell:"
    // in front the payload is 300 bytes, a length that needs more than two hex digits.
    std::string command300(300 - 6, 'e');
    command300 = "echo " + command300.substr(5);
    // The scenario knows only the full command, so a shortened one would not be answered with
    // "ok".
    phone.peer().SetScenario(R"({"shell": {")" + command300 + R"(": {"out": "ok"}}})");
    CollectOutputReceiver output;
    ASSERT_TRUE(executeAdbCommand(command300.c_str(), device, &output, 2000));
    EXPECT_STREQ(output.getOutput(), "ok");
    ASSERT_EQ(phone.peer().Events("shell").size(), 1u);
    EXPECT_NE(phone.peer().Events("shell")[0].find(command300), std::string::npos);

    std::string tooLong(kMaxAdbPayload + 1 - 6, 'x');  // "shell:" + 4086 = 4092 bytes
    EXPECT_FALSE(executeAdbCommand(tooLong.c_str(), device, nullptr, 2000));
    // The count is still 1: the oversized command was refused before any part of it reached the
    // phone.
    EXPECT_EQ(phone.peer().Events("shell").size(), 1u);
}

TEST_F(AdbClientWithPhone, FailureReasonsAreReadWhole) {
    SocketChannel* channel = openAdbConnection();
    ASSERT_NE(channel, nullptr);
    // Talks to the server by hand, one step below executeAdbCommand, to see the parsed answer
    // itself. The reason is 25 characters long, so its length field is 0019 in hex.
    ASSERT_TRUE(SendAdbRequest(channel, formatAdbRequest("host:transport:nosuch")));
    AdbResponse response = readAdbResponse(channel);
    channel->close();
    EXPECT_FALSE(response.okay);
    EXPECT_EQ(response.message, "device 'nosuch' not found");

    Device nosuch("nosuch", "offline");
    EXPECT_FALSE(executeAdbCommand("ls", &nosuch, nullptr, 1000));
    EXPECT_EQ(CountLogLines("failed to set device nosuch, reson: device 'nosuch' not found"), 1);
    EXPECT_FALSE(createForward(&nosuch, 8123, 8123));
    EXPECT_EQ(CountLogLines("failed to create forward request: "), 1);  // FAIL0000: empty reason
    // With no device the text goes to the server as a host request, so the refusal comes from the
    // server and not from a phone shell.
    EXPECT_FALSE(executeAdbCommand("no-such-host-command", nullptr, nullptr, 1000));
    EXPECT_EQ(CountLogLines("adb rejected shell command (no-such-host-command): "), 1);
}

TEST_F(AdbClientWithPhone, ReceiverContract) {
    RecordingReceiver exact;
    ASSERT_TRUE(executeAdbCommand("exact64k", device, &exact, 2000));
    // The 65536 bytes may cross the socket in many pieces, yet the receiver sees one chunk: the
    // client collects output before handing it over. An output of exactly this size must not leave
    // an empty second chunk either.
    ASSERT_EQ(exact.chunks.size(), 1u);
    EXPECT_EQ(exact.chunks[0].size(), 65536u);
    EXPECT_EQ(exact.flushes, 1);

    RecordingReceiver silent;
    ASSERT_TRUE(executeAdbCommand("silent", device, &silent, 2000));
    EXPECT_TRUE(silent.chunks.empty());
    // The flush marks the end of the command, so it comes even when there was no output.
    EXPECT_EQ(silent.flushes, 1);

    RecordingReceiver cancelled;
    cancelled.cancelled = true;
    // A receiver that is cancelled from the start gets neither data nor a flush, yet the call
    // still reports success. Callers can't tell cancellation from the return value.
    ASSERT_TRUE(executeAdbCommand("exact64k", device, &cancelled, 2000));
    EXPECT_TRUE(cancelled.chunks.empty());
    EXPECT_EQ(cancelled.flushes, 0);

    // Output then silence: one idle period for the output, one for the end.
    RecordingReceiver tail;
    auto start = Clock::now();
    ASSERT_TRUE(executeAdbCommand("tail", device, &tail, 300));
    int elapsed = MsSince(start);
    EXPECT_EQ(tail.text(), "x");
    EXPECT_EQ(tail.flushes, 1);
    // Two idle periods of 300 ms make 600 ms, and 550 leaves some slack for timing. A client that
    // gave up after the first period would return near 300 ms and fail here.
    EXPECT_GE(elapsed, 550);
    EXPECT_LT(elapsed, 3500);  // long before the command itself ends (5 s)
}

TEST_F(AdbClientWithPhone, RemountReadsTheAnswer) {
    EXPECT_TRUE(device->remount());
    // The phone now refuses the service, so the result has to come from its answer and not from
    // the request having been sent.
    phone.peer().SetScenario(R"({"refuse": ["remount:"]})");
    EXPECT_FALSE(device->remount());
}

TEST_F(AdbClientWithPhone, BackupRestoreAndForward) {
    std::string payload(300000, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values, zero and line ends included,
    // before it repeats. Code that stops at a zero byte or converts line ends would change the
    // copy.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    testsupport::WriteFile(testsupport::PrivateRoot() + "/backup.ab", payload);
    std::string target = testsupport::PrivateRoot() + "/pulled.ab";
    ASSERT_TRUE(device->backup(target.c_str()));
    EXPECT_EQ(testsupport::ReadFile(target), payload);
    // /dev/full opens normally but fails each write with "no space left", so this reaches the
    // write error and not the open error.
    EXPECT_FALSE(device->backup("/dev/full"));
    EXPECT_EQ(CountLogLines("failed to backup /dev/full"), 1);

    ASSERT_TRUE(device->restore(target.c_str()));
    std::string sha = testsupport::RunShell("sha256sum '" + target + "' | cut -d' ' -f1");
    // Drops the newline that ends the shell output; with it the digest would not be found in the
    // event text.
    sha.pop_back();
    // The phone may record the restore after the call has returned, hence the wait. Size and
    // digest must be in the same event, so two partial restores can't pass together.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        for (const std::string& e : phone.peer().Events("restore")) {
            if (e.find("\"size\": 300000") != std::string::npos && e.find(sha) != std::string::npos)
                return true;
        }
        return false;
    }));
    // A file that cannot be opened, or read (a folder), is no restore.
    const std::string missing = testsupport::PrivateRoot() + "/missing.ab";
    EXPECT_FALSE(device->restore(missing.c_str()));
    EXPECT_EQ(CountLogLines("failed to restore " + missing), 1);
    EXPECT_FALSE(device->restore(testsupport::PrivateRoot().c_str()));

    // The host port is picked free at run time, so the test doesn't depend on a fixed port being
    // unused. Only the phone side, 9000, is fixed.
    int local = testsupport::FreeLoopbackPort();
    ASSERT_TRUE(device->createForward(local, 9000));
    SocketChannel* channel = SocketChannel::open(local);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->write("hello", 5), 5);
    char echo[5];
    EXPECT_EQ(channel->read(echo, 5), 5);
    EXPECT_EQ(std::string(echo, 5), "hello");
    channel->close();
    EXPECT_EQ(phone.peer().Events("tcp").size(), 1u);

    // The forward goes away once; a second removal is refused with a WARN.
    EXPECT_NE(testsupport::RunAdb("forward --list").find("tcp:" + std::to_string(local)),
              std::string::npos);
    EXPECT_TRUE(RemoveForward(device, local));
    EXPECT_EQ(testsupport::RunAdb("forward --list").find("tcp:" + std::to_string(local)),
              std::string::npos);
    // The list above is the server's own account; this checks that nothing listens on the port any
    // more.
    EXPECT_FALSE(testsupport::PortAnswers(local));
    EXPECT_FALSE(RemoveForward(device, local));
    EXPECT_EQ(
        CountLogLines("removeForward failed: listener 'tcp:" + std::to_string(local) + "' not found"),
        1);
}

// Start and stop rules of the server program, with stubs that count their runs.
class AdbServerRules : public testing::Test {
protected:
    // The tests count log lines, so the log has to be open before the first client call.
    void SetUp() override { testsupport::OpenTestLog(); }
    // ServerDown relies on nothing answering at the server port, so no server may outlive a test.
    void TearDown() override { testsupport::StopServerCopy(); }

    // With pauses of 10 ms, the repeated attempts add about a tenth of a second to a test.
    testsupport::ScopedTiming serverRetry_{&TimingTable::adbServerRetryMs, 10};
    testsupport::ScopedTiming connectRetry_{&TimingTable::adbConnectRetryMs, 10};
    // A program that counts its runs in a file and exits with the code.
    std::string Stub(int exitCode) {
        // The exit code is part of the name, so each stub has its own ".runs" file. A run adds one
        // line with the first argument and the port from the environment, which shows both what
        // was asked and for which server.
        std::string path = dir.file("stub" + std::to_string(exitCode));
        testsupport::WriteFile(path,
                               "#!/bin/sh\necho \"$1 $ANDROID_ADB_SERVER_PORT\" >> \"$0.runs\"\nexit " +
                                   std::to_string(exitCode) + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }
    // Returns one entry for each run. Callers also use it for a stub that never ran, where no
    // ".runs" file exists and the text must come back empty.
    std::vector<std::string> Runs(const std::string& stub) {
        std::vector<std::string> lines;
        std::string text = testsupport::ReadFile(stub + ".runs");
        // The stub ends each record with a newline, so find succeeds on each pass. For "a\nb\n" it
        // takes "a" from 0 to 1 and "b" from 2 to 3, then stops at 4 without adding an empty
        // entry.
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    testsupport::TempDir dir;
};

TEST_F(AdbServerRules, ServerDown) {
    auto start = Clock::now();
    EXPECT_FALSE(executeAdbCommand("devices", nullptr, nullptr, 1000));
    // A single attempt fails as soon as the connection is refused; it neither retries nor uses up
    // its 1000 ms.
    EXPECT_LT(MsSince(start), 500);
    EXPECT_FALSE(executeAdbCommandWithRetry("devices", nullptr, nullptr, 1000));
    EXPECT_EQ(CountLogLines("openAdbConnectionWithRetry retry "), 9);
    EXPECT_EQ(CountLogLines("openAdbConnectionWithRetry end failed"), 1);

    std::string failing = Stub(3);
    EXPECT_FALSE(startAdbServer(failing.c_str()));
    std::string port = std::to_string(AdbServerPort());
    // A program that keeps failing is run seven times before the start is given up, each time with
    // the configured port in its environment.
    EXPECT_EQ(Runs(failing), std::vector<std::string>(7, "start-server " + port));
    EXPECT_EQ(CountLogLines("failed to start adb server: " + failing), 1);
    EXPECT_FALSE(startAdbServer("/nonexistent/x"));
}

TEST_F(AdbServerRules, StartAndStopWithARunningServer) {
    // A server that someone else started: the started flag stays clear.
    testsupport::RunAdb("start-server");
    ASSERT_TRUE(testsupport::PortAnswers(AdbServerPort()));
    // Succeeds although the program does not exist: a server already answers, so nothing has to be
    // run.
    EXPECT_TRUE(startAdbServer("/nonexistent/x"));

    std::string exit1 = Stub(1);
    ASSERT_TRUE(startAdbServer(exit1.c_str()));
    // The start only took note of the program's path. The stop below then runs that path, which is
    // how the stubs get to see kill-server.
    EXPECT_TRUE(Runs(exit1).empty());
    stopAdbServer();
    // Exit code 1 ends the stop after one run and is not logged as a failure. Code 2 below is
    // retried, five runs in all.
    EXPECT_EQ(Runs(exit1).size(), 1u);
    EXPECT_EQ(CountLogLines("failed to stop adb server"), 0);

    std::string exit2 = Stub(2);
    ASSERT_TRUE(startAdbServer(exit2.c_str()));
    stopAdbServer();
    std::string port = std::to_string(AdbServerPort());
    EXPECT_EQ(Runs(exit2), std::vector<std::string>(5, "kill-server " + port));

    // The stubs only recorded their calls, so the real server is still up. Naming the real program
    // here makes the next stop end it, and the port may take a moment to close.
    ASSERT_TRUE(startAdbServer(testsupport::AdbServerCopy().c_str()));
    stopAdbServer();
    EXPECT_TRUE(testsupport::WaitUntil([] { return !testsupport::PortAnswers(AdbServerPort()); },
                                       std::chrono::seconds(5)));
}
