/*
 * Each call hands out a bare, newly constructed screen; ScreenManager::SwitchScreen wraps the raw
 * pointer in a unique_ptr at once and runs Create later, so nothing here may expect children or a
 * size.
 */
#include "ui/screens/ScreenFactories.h"

#include "ui/screens/FlashScreenView.h"
#include "ui/screens/GuideScreenView.h"
#include "ui/screens/MainScreenView.h"
#include "ui/screens/ResultScreenView.h"
#include "ui/screens/UpdateScreenView.h"

ScreenView* MainScreenFactory::CreateScreen() {
    return new MainScreenView;
}
ScreenView* FlashScreenFactory::CreateScreen() {
    return new FlashScreenView;
}
ScreenView* GuideScreenFactory::CreateScreen() {
    return new GuideScreenView;
}
ScreenView* ResultScreenFactory::CreateScreen() {
    return new ResultScreenView;
}
ScreenView* UpdateScreenFactory::CreateScreen() {
    return new UpdateScreenView;
}
