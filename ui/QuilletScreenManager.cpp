/*
 * Prepares what the screen manager needs at start: the screen factories, the id of the first
 * screen and the app object. The version check runs inside registration, so the caller waits until
 * it returns.
 */
#include "ui/QuilletScreenManager.h"

#include <memory>
#include <string>

#include "Foundation/Log.h"
#include "Foundation/Timing.h"
#include "services/QuilletUpdate.h"
#include "services/ServiceUrl.h"
#include "ui/QuilletApp.h"
#include "ui/screens/ScreenFactories.h"

int QuilletScreenManager::RegisterScreens() {
    AddScreenFactory<MainScreenFactory>();
    AddScreenFactory<FlashScreenFactory>();
    AddScreenFactory<ResultScreenFactory>();
    AddScreenFactory<GuideScreenFactory>();
    AddScreenFactory<UpdateScreenFactory>();

    std::string localVersion, remoteVersion;
    bool newer = false;
    {
        // The check's object is destroyed at the end of this block, before the first screen is
        // chosen.
        QuilletUpdate update;
        newer = update.CheckUpdate(UpdateCheckUrl(), &localVersion, &remoteVersion,
                                   static_cast<unsigned>(Timing().startUpdateCheckMs.load()));
    }
    LogPrint(LOG_DEBUG, "APP_Update_check bRet = %d", newer ? 1 : 0);
    LogPrint(LOG_DEBUG, "APPcurVersion:%s", localVersion.c_str());
    LogPrint(LOG_DEBUG, "APPremoteVersion:%s", remoteVersion.c_str());
    if (newer) {
        LogPrint(LOG_DEBUG, "The First turn to UPDATE_SCREEN");
        return UPDATE_SCREEN;
    }
    LogPrint(LOG_DEBUG, "The First turn to MAIN_SCREEN");
    return MAIN_SCREEN;
}

App* QuilletScreenManager::CreateApp() {
    // KeepApp takes ownership through the unique_ptr; the returned pointer must not be deleted by
    // the caller.
    return KeepApp(std::make_unique<QuilletApp>());
}
