// The controller's phone identification, timed from `adb connect` to
// OnDeviceConnected.
//
//   identify_driver TOOLS_DIR SERIAL [LOG_FILE]
//
// TOOLS_DIR holds orvane_daemon; the adb server port comes from
// ANDROID_ADB_SERVER_PORT. Reads one command a line on standard input:
// "round" connects SERIAL with the adb command line, waits for the
// announcement and prints the milliseconds it took, then disconnects it and
// waits for the departure; "quit" ends. Prints "ready" once the server
// thread started the monitor.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>

#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "platform/Spawn.h"
#include "workflow/QuilletHelper.h"

namespace {

class Screen : public IDeviceListener, public IServerListener {
public:
    void OnInstallDriverBegin() override {}
    void OnInstallDriverEnd(bool) override {}
    void OnDeviceConnecting() override {}
    void OnDeviceConnected(IDevice*, const char*, const char*, const char*) override { Bump(connected); }
    void OnDeviceDisconnected(IDevice*) override { Bump(disconnected); }
    void OnServerStarted() override { Bump(started); }
    void OnServerReserved() override {}

    // Waits until `counter` passes `seen`; false after 30 s.
    bool WaitPast(int& counter, int seen) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return counter > seen; });
    }
    int Get(int& counter) {
        std::lock_guard<std::mutex> guard(mutex);
        return counter;
    }

    int connected = 0;
    int disconnected = 0;
    int started = 0;

private:
    void Bump(int& counter) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++counter;
        }
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
};

bool RunAdb(const std::string& adb, const char* verb, const std::string& serial) {
    platform::SpawnRequest request;
    request.argv = {adb, verb, serial};
    request.stdinMode = platform::StreamMode::Null;
    request.stdoutMode = platform::StreamMode::Null;
    request.stderrMode = platform::StreamMode::Null;
    platform::SpawnResult child = platform::Spawn(request);
    return child.Ok() && child.process.Wait(30000) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s TOOLS_DIR SERIAL [LOG_FILE]\n", argv[0]);
        return 2;
    }
    if (argc == 4) LogInit(argv[3], LOG_DEBUG);
    ReadAdbServerPortFromEnvironment();
    SetToolsFolder(argv[1]);
    const std::string serial = argv[2];
    const std::string adb = ToolPath("orvane_daemon");

    Screen screen;
    bool ok = true;
    {
        QuilletHelper helper;
        helper.SetDeviceListener(&screen);
        helper.SetServerListener(&screen);
        helper.Start();
        if (!screen.WaitPast(screen.started, 0)) {
            fprintf(stderr, "identify_driver: the monitor did not start\n");
            return 1;
        }
        std::cout << "ready" << std::endl;
        std::string line;
        while (ok && std::getline(std::cin, line) && line != "quit") {
            if (line != "round") continue;
            const int connected = screen.Get(screen.connected);
            const auto start = std::chrono::steady_clock::now();
            ok = RunAdb(adb, "connect", serial) && screen.WaitPast(screen.connected, connected);
            const auto took = std::chrono::steady_clock::now() - start;
            const int disconnected = screen.Get(screen.disconnected);
            ok = ok && RunAdb(adb, "disconnect", serial) &&
                 screen.WaitPast(screen.disconnected, disconnected);
            if (ok) {
                std::cout << std::chrono::duration<double, std::milli>(took).count() << std::endl;
            } else {
                std::cout << "failed" << std::endl;
            }
        }
        helper.SetDeviceListener(nullptr);
        helper.SetServerListener(nullptr);
        helper.End();
        if (!helper.AllThreadsStopped()) {
            fflush(stdout);
            _exit(ok ? 0 : 1);
        }
    }
    return ok ? 0 : 1;
}
