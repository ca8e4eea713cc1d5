// The pieces that run the real program in a test: its folder, the test
// configuration, the upload stand-in, the leftover check and the scripted
// phone with the USB bus of a program in another process.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Foundation/Settings.h"
#include "platform/Spawn.h"
#include "platform/UeventSocket.h"
#include "tests/hooks/ApplyTestHooks.h"
#include "tests/support/AdbPeer.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/ScriptedPhone.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UsbTree.h"
#include "tests/support/Wait.h"

namespace {

using testsupport::ProgramFolder;
using testsupport::ReadFile;

// Fails the test with the text shown when it is not JSON, yet still returns a value so that the
// caller goes on.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

TEST(ProgramHarness, FolderHoldsTheProgramAndAnUploadStandInThatRecordsItsRun) {
    ProgramFolder folder(1);
    folder.AddProgram();
    // cmp is silent on equal files, so the output is the echo alone when the copy matches.
    EXPECT_EQ(testsupport::RunShell("cmp '" QUILLET_BIN_DIR "/quillet' '" + folder.Program() +
                                    "' && echo same"),
              "same\n");
    EXPECT_NE(access(folder.Program().c_str(), X_OK), -1);
    EXPECT_FALSE(ReadFile(folder.Tools() + "/vexabox").empty());
    EXPECT_FALSE(ReadFile(folder.File("rom/recovery120.img")).empty());

    platform::SpawnRequest request;
    request.argv = {folder.Tools() + "/NyUpload", "Crash:1.0.0.0", "./Crash.1f", "Log/QuilletLog.txt"};
    request.workingFolder = folder.Path();
    request.stdoutMode = platform::StreamMode::Null;
    platform::SpawnResult run = platform::Spawn(request);
    ASSERT_TRUE(run.Ok());
    ASSERT_EQ(run.process.Wait(10000), 0);
    const std::vector<std::string> calls = folder.UploadCalls();
    ASSERT_EQ(calls.size(), 1u);
    const Json::Value call = Parse(calls[0]);
    // Three, not four: the record leaves out the program's own name, so index 1 is the second
    // argument.
    EXPECT_EQ(call["argv"].size(), 3u);
    EXPECT_EQ(call["argv"][1].asString(), "./Crash.1f");
    EXPECT_EQ(call["cwd"].asString(), folder.Path());
    // A further descriptor in this list would be one that the child had inherited from the test
    // process.
    EXPECT_EQ(call["fds"].getMemberNames(), (std::vector<std::string>{"0", "1", "2"})) << calls[0];
    EXPECT_EQ(call["fds"]["1"].asString(), "/dev/null");
}

TEST(ProgramHarness, TestConfigurationCarriesTheServicesTheKeyTheTimingsAndTheSocket) {
    // Declared before the configuration is written, which has to carry this object's key and base
    // URL.
    testsupport::FakeServices services;
    ProgramFolder folder(1);
    const std::string path = folder.WriteTestConfig({{"usbSettleMs", 5}, {"taskBackupDelayMs", 30}});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Access for the owner alone; the file holds the application key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TestHooksConfig config;
    std::string error;
    ASSERT_TRUE(ParseTestHooks(ReadFile(path), config, error)) << error;
    std::map<std::string, std::string> settings(config.settings.begin(), config.settings.end());
    EXPECT_EQ(settings["applicationKey"], services.AppKey());
    for (const char* url : {"updateServiceUrl", "analyticsUrl", "trackingUrl", "feedbackUrl"}) {
        EXPECT_EQ(settings[url], services.BaseUrl()) << url;
    }
    // Uses count, because operator[] would add the missing key.
    EXPECT_EQ(settings.count("toolsFolderOverride"), 0u);
    std::map<std::string, int> timings(config.timings.begin(), config.timings.end());
    EXPECT_EQ(timings["usbSettleMs"], 5);
    EXPECT_EQ(timings["taskBackupDelayMs"], 30);
    // Not among the values passed above, so WriteTestConfig supplies it itself.
    EXPECT_EQ(timings["taskFlashSettleMs"], 20);
    EXPECT_EQ(config.ueventSocket, folder.UeventSocket());
    // rfind from position 0 is a test for the prefix: the socket must lie under the private root.
    EXPECT_EQ(config.ueventSocket.rfind(testsupport::PrivateRoot() + "/", 0), 0u);
}

TEST(ProgramHarness, ProgramWithAnUnknownConfigurationKeyExitsWithTwo) {
    ProgramFolder folder(1);
    folder.AddProgram();
    folder.WriteTestConfig();
    // Adds one unknown key to a freshly written configuration, so the exit code can be put down to
    // that line.
    testsupport::WriteFile(folder.File("test.conf"),
                           ReadFile(folder.File("test.conf")) + "setting.nope=1\n");
    platform::Process program = folder.StartProgram({}, {"DISPLAY="});
    // 2 is the code with which ApplyTestHooks ends the process; the empty log shows that this came
    // before the program logged anything.
    EXPECT_EQ(program.Wait(30000), 2);
    EXPECT_TRUE(ReadFile(folder.File("Log/QuilletLog.txt")).empty()) << "the program went on";
}

TEST(ProgramHarness, LeftRunningNamesProcessesOfTheFolderAndThePorts) {
    ProgramFolder folder(1);
    // A copy, so that the running executable's path lies inside the folder.
    testsupport::WriteFile(folder.Tools() + "/sleeper", ReadFile("/bin/sleep"));
    chmod((folder.Tools() + "/sleeper").c_str(), 0755);
    EXPECT_TRUE(folder.LeftRunning({4321}).empty());

    platform::SpawnRequest fromFolder;
    fromFolder.argv = {folder.Tools() + "/sleeper", "60"};
    platform::SpawnRequest namingPort;
    // The words after the script become $0 and $1. The script does not use them; they put the port
    // into the shell's command line.
    namingPort.argv = {"/bin/sh", "-c", "sleep 60", "sh", "tcp:127.0.0.1:4321"};
    platform::SpawnRequest otherPort;
    // 43210 begins with 4321, so a plain substring search would wrongly count this process.
    otherPort.argv = {"/bin/sh", "-c", "sleep 60", "sh", "tcp:127.0.0.1:43210"};
    platform::SpawnResult a = platform::Spawn(fromFolder);
    platform::SpawnResult b = platform::Spawn(namingPort);
    platform::SpawnResult c = platform::Spawn(otherPort);
    ASSERT_TRUE(a.Ok() && b.Ok() && c.Ok());
    // The two are the sleeper from the folder and the shell naming port 4321.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return folder.LeftRunning({4321}).size() == 2; }))
        << testing::PrintToString(folder.LeftRunning({4321}));
    a.process.Terminate();
    b.process.Terminate();
    c.process.Terminate();
    a.process.Wait(5000);
    b.process.Wait(5000);
    c.process.Wait(5000);
    EXPECT_TRUE(folder.LeftRunning({4321}).empty());
}

// The program's part is played here by its own adb server copy and a local
// uevent socket.
TEST(ProgramPhone, JoinsTheProgramsServerAndPlaysTheUsbBus) {
    testsupport::ScriptedPhone phone;
    ASSERT_TRUE(phone.StartForProgram(R"({"props": {"ro.product.device": "pemba"}})"));
    // The server must come from the program's side, so the port has to stay silent until
    // start-server below.
    EXPECT_FALSE(testsupport::PortAnswers(AdbServerPort())) << "the phone started a server";
    ProgramFolder folder(phone.fastbootPort());
    folder.WriteTestConfig();
    platform::UeventSocket uevents;
    // Opened before the phone changes state, so that the socket exists when the first event is
    // sent.
    ASSERT_EQ(uevents.OpenLocal(folder.UeventSocket()), 0);
    const std::string sysfs = getenv("NY_TEST_USB_SYSFS");
    testsupport::UsbTree(sysfs).Phone();
    phone.SetOnStateChange(testsupport::UsbBusForProgram(sysfs, folder.UeventSocket()));
    // Receive returns kWouldBlock when nothing is queued, so it is polled until an event is there
    // or the wait gives up.
    auto nextEvent = [&](platform::Uevent& event) {
        return testsupport::WaitUntil(
            [&] { return uevents.Receive(event) == platform::UeventSocket::Result::kEvent; });
    };

    // Plays the program's part: the phone joins this server and starts none of its own.
    testsupport::RunShell("'" + folder.Tools() + "/orvane_daemon' start-server 2>&1");
    ASSERT_TRUE(phone.Join());

    phone.Unplug();
    platform::Uevent event;
    ASSERT_TRUE(nextEvent(event));
    EXPECT_EQ(event.action, "remove");
    EXPECT_NE(access((sysfs + "/1-1").c_str(), F_OK), 0);
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), ""));

    phone.Goto("android");
    ASSERT_TRUE(nextEvent(event));
    EXPECT_EQ(event.action, "add");
    EXPECT_EQ(access((sysfs + "/1-1").c_str(), F_OK), 0);
    EXPECT_TRUE(testsupport::WaitForDeviceState(phone.serial(), "device", 20000));
    // One event per state change: nothing else may be queued after the add.
    EXPECT_EQ(uevents.Receive(event), platform::UeventSocket::Result::kWouldBlock);

    testsupport::RunAdb("kill-server");
    ASSERT_TRUE(testsupport::WaitUntil([] { return !testsupport::PortAnswers(AdbServerPort()); }));
    // The server no longer answers, but its process may take a little longer to go, hence the
    // wait.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return folder.LeftRunning({phone.adbPort(), phone.fastbootPort()}).empty();
    })) << testing::PrintToString(folder.LeftRunning({phone.adbPort(), phone.fastbootPort()}));
    phone.Stop();
    testsupport::RemoveTree(sysfs);
}

}  // namespace
