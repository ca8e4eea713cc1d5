#pragma once

// The quillet of this build in a program folder of its own, as the window
// tests and the end-to-end runs start it: the services fake, an nginx mirror
// when a test asks for one, the scripted phone on the program's USB bus,
// the program's window and its screenshots. One teardown for all of them:
// the phone's watcher and USB stand-in stop before the program ends, and a
// failed test prints the program's log, the phone's states and joins, the
// adb server's log and where its last screenshots were kept.

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Spawn.h"
#include "services/RomInfo.h"
#include "tests/support/NginxMirror.h"
#include "tests/support/PhoneScenario.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/RomFixture.h"
#include "tests/support/ScriptedPhone.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/GuiDriver.h"

namespace testsupport {

// The services' ROM query of `rom`'s device answered with `rom`, as one route.
Json::Value RomQueryRoute(const OfferedRom& rom);

// Puts `info` and the images (name -> bytes) into the local ROM store of
// its device in the program folder `programFolder`; false (with a test
// failure) when it could not.
[[nodiscard]] bool StoreRom(const std::string& programFolder, const RomInfo& info,
                            const std::map<std::string, std::string>& images = {});

// Requests the mirror logged with `method` ("GET" with `ranged` true counts
// only range requests).
int CountMirrorRequests(const NginxMirror& mirror, const std::string& method, bool ranged = false);

// A backup folder at `path` as a restore reads it: the three stores, a
// photo, two apps and the launcher's two files, of random bytes.
void WriteBackupFolder(const std::string& path);

// Which threads of the program a signal goes to.
enum class SignalTo { Process, MainThread, Worker };

class ProgramWindowTest : public ::testing::Test {
protected:
    void TearDown() override { StopProgram(); }

    // The start steps: each returns whether it worked and, where it did not,
    // has added a test failure saying why. A test checks each with
    // ASSERT_TRUE, so that a failed start ends it (the teardown prints the
    // program's log).

    // Starts the scripted phone of `scenario` for the program, its data the
    // backup fixtures' store tree; a phone that starts in android is on the
    // program's USB bus from the start. A program folder made before
    // aims its fastboot wrapper at the phone.
    [[nodiscard]] bool StartPhone(const PhoneScenario& scenario);
    // Makes the program folder (tools aimed at the phone, or at the discard
    // port without one) with the test configuration of `timings`, and the
    // phone's USB stand-in.
    [[nodiscard]] bool PrepareFolder(const std::map<std::string, int>& timings = {});
    // Writes the folder's test configuration anew with `timings` (it takes
    // a new uevent socket, which the phone's USB stand-in follows).
    [[nodiscard]] bool WriteTestConfig(const std::map<std::string, int>& timings = {});
    // Starts the program (PrepareFolder first) as program_ and finds its
    // window (window_, screen()).
    [[nodiscard]] bool StartProgram(const std::vector<std::string>& arguments = {},
                                    const std::vector<std::string>& environment = {});
    // Starts a run of the program from the folder into `run` and looks for
    // no window: a second instance, a crash test, a run that ends at once.
    // `display` false removes DISPLAY from its environment.
    [[nodiscard]] bool StartRun(platform::Process& run, const std::vector<std::string>& arguments = {},
                                const std::vector<std::string>& environment = {}, bool display = true);
    // Takes the visible window of process `pid` (a program started by
    // another one) as window_ and screen().
    [[nodiscard]] bool FindWindow(int pid);
    // All of it: the phone (none without `phone`), the folder, `beforeStart`
    // on the folder (false: it failed), the program; then, unless joinPhone_
    // is false, the phone joined once the program's device monitor runs.
    [[nodiscard]] bool Launch(const std::optional<PhoneScenario>& phone = std::nullopt,
                              const std::map<std::string, int>& timings = {},
                              const std::function<bool(const std::string&)>& beforeStart = {});
    // Ends the phone's watcher, the program (SIGTERM, then SIGKILL after
    // 10 s), the phone, the adb server and whatever else runs from the
    // folder; prints the failure output. Launch may follow again.
    void StopProgram();

    // Starts nginx serving `root` (files_ by default) as mirror_.
    [[nodiscard]] bool StartMirror(const std::string& root = "");
    // The services fake answers `routes` (a JSON array) and the ROM query of
    // each rom's device with that rom.
    void OfferRoms(const std::vector<OfferedRom>& roms,
                   Json::Value routes = Json::Value(Json::arrayValue));
    // A zip of `files` at files_/<version>/<filename>, served by the mirror
    // (started when none runs) and offered as OfferRoms does with its MD5
    // and the mirror's address.
    [[nodiscard]] bool OfferPackage(OfferedRom rom, const std::map<std::string, std::string>& files,
                                    Json::Value routes = Json::Value(Json::arrayValue));

    std::string Log() const;
    // How often the program log holds `piece`.
    int LoggedCount(const std::string& piece) const;
    // Waits until the program log holds `piece`.
    bool Logged(const std::string& piece,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // The program's adb server forgets the phone (as a phone on USB is
    // forgotten once it left android) and the program's log shows it gone.
    void ForgetPhone();
    // The program's exit code; -1 while it still runs after `ms`.
    int WaitExit(int ms);
    // Sends `signo` to the program: to the process, to its main thread
    // alone (a fault of that thread) or to one of its other threads. False
    // (with a test failure) without a program or such a thread.
    bool Signal(int signo, SignalTo to = SignalTo::Process);

    // The screenshots of the program's window. Without one (no start, a
    // failed start, or after StopProgram) the test fails there and ends.
    guidriver::Screen& screen();
    bool Shows(const guidriver::Box& box, const guidriver::Expected& expected, guidriver::Box part = {},
               std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool ShowsButton(const guidriver::Box& box, int pngId,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return screen().ExpectButton(box, pngId, limit);
    }

    FakeServices services_;
    TempDir files_;
    std::unique_ptr<NginxMirror> mirror_;
    ScriptedPhone phone_;
    // Whether Launch joins the phone (not for one that starts in the bootloader).
    bool joinPhone_ = true;
    // A stand-in for tools/NyDriverInstall when not empty.
    std::string installerScript_;
    std::unique_ptr<ProgramFolder> folder_;
    platform::Process program_;
    guidriver::Window window_;

private:
    // Whether the program folder is made; a test failure when it is not.
    bool HasFolder() const;
    void PrintFailureOutput();
    std::unique_ptr<guidriver::Screen> screen_;
    bool phoneStarted_ = false;
    std::string phoneStart_;  // the phone's starting state
};

}  // namespace testsupport
