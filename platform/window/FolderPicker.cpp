#include "platform/window/FolderPicker.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/AsciiText.h"
#include "platform/FdIo.h"
#include "platform/Spawn.h"
#include "platform/window/AppWindow.h"

namespace platform {
namespace {

// True when the locale the child inherits encodes text as UTF-8.
bool InheritedLocaleIsUtf8() {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale == nullptr) return false;
    std::string text = AsciiLower(std::string(locale));
    return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

}  // namespace

PickResult PickFolder(AppWindow* window, const std::string& title, const std::string& initialFolder,
                      std::string* folder, int* error) {
    SpawnRequest request;
    request.argv = {"/usr/bin/zenity", "--file-selection", "--directory", "--title=" + title,
                    "--filename=" + initialFolder + "/"};
    // The title is UTF-8; in a non-UTF-8 locale zenity refuses it.
    if (!InheritedLocaleIsUtf8()) request.environment = {"LC_ALL=C.UTF-8"};
    request.stdinMode = StreamMode::Null;
    request.stdoutMode = StreamMode::Pipe;
    // GTK prints warnings there on a bare X server.
    request.stderrMode = StreamMode::Null;
    SpawnResult child = Spawn(request);
    if (!child.Ok()) {
        if (error) *error = child.error;
        return PickResult::NotStarted;
    }
    std::string output;
    int exitCode = kKilledBySignal;
    std::atomic<bool> done{false};
    // Waits for the chooser off the loop's thread and wakes the loop when it ends.
    std::thread waiter([&] {
        // A read error ends the answer like its end; a path is far below the bound.
        ReadToEnd(child.stdoutRead.get(), &output, 1u << 20);
        exitCode = child.process.Wait(-1);
        done = true;
        AppWindow::Wake();
    });
    if (window) window->RunModal(done);
    waiter.join();
    if (exitCode != 0) return PickResult::Cancelled;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    if (output.size() > 1 && output.back() == '/') output.pop_back();
    if (folder) *folder = output;
    return PickResult::Chosen;
}

}  // namespace platform
