#include "ui/screens/ScreenFactories.h"

#include "ui/screens/FlashScreenView.h"
#include "ui/screens/GuideScreenView.h"
#include "ui/screens/MainScreenView.h"
#include "ui/screens/ResultScreenView.h"
#include "ui/screens/UpdateScreenView.h"

ScreenView* MainScreenFactory::CreateScreen() {
    return NewScreen<MainScreenView>();
}
ScreenView* FlashScreenFactory::CreateScreen() {
    return NewScreen<FlashScreenView>();
}
ScreenView* GuideScreenFactory::CreateScreen() {
    return NewScreen<GuideScreenView>();
}
ScreenView* ResultScreenFactory::CreateScreen() {
    return NewScreen<ResultScreenView>();
}
ScreenView* UpdateScreenFactory::CreateScreen() {
    return NewScreen<UpdateScreenView>();
}
