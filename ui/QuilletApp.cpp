/*
 * Turns the program's start and exit messages into the clean-up of phone tool processes; other
 * messages and all commands are declined.
 */
#include "ui/QuilletApp.h"

#include "Foundation/Log.h"
#include "Foundation/ProcessUtils.h"
#include "Foundation/Timing.h"
#include "workflow/QuilletHelper.h"

namespace {

constexpr char kAdbServer[] = "orvane_daemon";
constexpr char kFastboot[] = "fastboot";

}  // namespace

bool QuilletApp::OnViewMessage(short id, short, std::intptr_t) {
    switch (id) {
    case MSG_APP_START:
        KillProcessByName(kAdbServer);
        return true;
    case MSG_APP_EXIT: {
        QuilletHelper* helper = QuilletHelper::GetInstance();
        if (helper) helper->ReportEvent(1);
        LogPrint(LOG_DEBUG, "Exit Quillet");
        if (helper) helper->End();
        KillProcessByName(kAdbServer);
        // The second kill, after a pause, takes a server that came up after the first. Fastboot is
        // ended only among this program's child processes.
        SleepMs(Timing().adbServerKillPauseMs);
        KillProcessByName(kAdbServer);
        KillChildProcessByName(kFastboot);
        return false;
    }
    default:
        return false;
    }
}

bool QuilletApp::OnCommand(int, int, int) {
    return false;
}
