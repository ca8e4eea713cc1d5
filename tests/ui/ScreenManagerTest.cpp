/*
 * Tests the window's manager: how it builds its views, switches between screens, answers window
 * commands and shares out timers. The fixture's journal records calls as strings, so a test can
 * compare their exact order. Messages go straight into OnViewMessage and ticks into OnTimer, with
 * no event loop. Tests clear the journal after the set-up they don't want to see in it.
 */
#include "tests/ui/ToolkitFixture.h"

namespace toolkit_test {
namespace {

using ScreenManagerTest = ToolkitTest;

// Answers true, so a true result from the manager's OnTimer shows that the tick reached this view.
class TimedView : public View {
public:
    bool OnTimer(int timerId) override {
        Journal().push_back("tick " + std::to_string(timerId));
        return true;
    }
};

// The first screen is created before the canvas exists, hence "nocanvas"; later screens see
// "canvas". The body starts under the 60 title rows, and 60 + 489 gives a window 549 high.
TEST_F(ScreenManagerTest, CreationBuildsTitleAppScreenThenCanvas) {
    TestManager* m = MakeManager();
    EXPECT_EQ(Journal(),
              (std::vector<std::string>{"create app", "app 3 0", "register", "create 1 nocanvas"}));
    ASSERT_NE(m->Title(), nullptr);
    EXPECT_EQ(m->FindChildAt(5, 5)->view.get(), m->Title());
    EXPECT_EQ(m->CurrentScreen()->y, 60);
    EXPECT_EQ(m->CurrentScreen()->height, 489);
    EXPECT_NE(m->GetCanvas(), nullptr);
    EXPECT_TRUE(m->CanClose());
}

// Switching to the id already shown still destroys the old screen and creates another, after the
// app has seen the message. Unknown ids, 3 and -1 here, leave the current screen alone. The
// factory table takes eight more entries and refuses the next one.
TEST_F(ScreenManagerTest, SwitchingMakesAFreshScreenAndIgnoresUnknownIds) {
    TestManager* m = MakeManager();
    ScreenView* first = m->CurrentScreen();
    Journal().clear();
    EXPECT_TRUE(m->OnViewMessage(MSG_SWITCH_SCREEN, 1, 0));
    EXPECT_NE(m->CurrentScreen(), first);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"app 5 1", "destroy 1", "create 1 canvas"}));
    ScreenView* current = m->CurrentScreen();
    m->SwitchScreen(3, nullptr, true);
    m->OnViewMessage(MSG_SWITCH_SCREEN, -1, 0);
    EXPECT_EQ(m->CurrentScreen(), current);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(m->AddScreenFactory(std::make_unique<HookFactory>(10 + i)));
    EXPECT_FALSE(m->AddScreenFactory(std::make_unique<HookFactory>(99)));
}

TEST_F(ScreenManagerTest, PointerArgumentsReachTheNewScreenWhole) {
    TestManager* m = MakeManager();
    std::string text = "the task";
    std::intptr_t seen = 0;
    HookScreen::onCreate = [&](HookScreen*, void* arg) { seen = reinterpret_cast<std::intptr_t>(arg); };
    m->OnViewMessage(MSG_SWITCH_SCREEN, 2, reinterpret_cast<std::intptr_t>(&text));
    EXPECT_EQ(*reinterpret_cast<std::string*>(seen), "the task");
    // Needs more than 32 bits: a message argument cut to an int on its way would arrive as 5.
    const std::intptr_t big = (std::intptr_t{1} << 40) + 5;
    m->OnViewMessage(MSG_SWITCH_SCREEN, 1, big);
    EXPECT_EQ(seen, big);
}

TEST_F(ScreenManagerTest, AppSeesMessagesFirstAndCanEndThem) {
    TestManager* m = MakeManager();
    m->Recorder()->swallow = MSG_SWITCH_SCREEN;
    ScreenView* current = m->CurrentScreen();
    EXPECT_TRUE(m->OnViewMessage(MSG_SWITCH_SCREEN, 2, 0));
    EXPECT_EQ(m->CurrentScreen(), current);
}

// Disabling close makes MSG_CLOSE answer false until it is enabled again. A manager without a
// title bar accepts both commands but refuses to close even right after MSG_ENABLE_CLOSE.
TEST_F(ScreenManagerTest, WindowCommandAnswers) {
    TestManager* m = MakeManager();
    EXPECT_TRUE(m->OnViewMessage(MSG_APP_EXIT, 0, 0));
    EXPECT_FALSE(m->OnViewMessage(MSG_APP_START, 0, 0));
    EXPECT_TRUE(m->OnViewMessage(MSG_CLOSE, 0, 0));
    EXPECT_TRUE(m->OnViewMessage(MSG_DISABLE_CLOSE, 0, 0));
    EXPECT_FALSE(m->OnViewMessage(MSG_CLOSE, 0, 0));
    EXPECT_FALSE(m->CanClose());
    EXPECT_TRUE(m->OnViewMessage(MSG_ENABLE_CLOSE, 0, 0));
    EXPECT_TRUE(m->CanClose());

    TestManager* bare = MakeManager(0);
    EXPECT_EQ(bare->Title(), nullptr);
    EXPECT_TRUE(bare->OnViewMessage(MSG_ENABLE_CLOSE, 0, 0));
    EXPECT_TRUE(bare->OnViewMessage(MSG_DISABLE_CLOSE, 0, 0));
    EXPECT_FALSE(bare->OnViewMessage(MSG_CLOSE, 0, 0));
    EXPECT_FALSE(bare->CanClose());
}

TEST_F(ScreenManagerTest, FiveTimersRunAndAFreedEntryIsReused) {
    TestManager* m = MakeManager();
    auto* view = m->CurrentScreen()->Add<TimedView>(0, 0);
    view->Create(1, 1, 0, nullptr);
    // Ids 0 to 4 fill the table, so id 5 is refused. Stopping 2 frees one entry, which id 6 takes,
    // and the count is back at five.
    for (int id = 0; id < 5; ++id) EXPECT_TRUE(view->StartTimer(id, 100));
    EXPECT_FALSE(view->StartTimer(5, 100));
    view->StopTimer(2);
    EXPECT_TRUE(view->StartTimer(6, 100));
    EXPECT_EQ(m->RunningTimers(), 5);
    Journal().clear();
    EXPECT_TRUE(m->OnTimer(6));
    EXPECT_FALSE(m->OnTimer(2));                   // killed: reaches no view
    EXPECT_TRUE(m->SetTimer(m, 2, 100) == false);  // table full
    // Frees the entry for a timer of the manager's own. Its tick has no view to go to, so OnTimer
    // answers false and the journal keeps the single "tick 6" from before.
    view->StopTimer(6);
    EXPECT_TRUE(m->SetTimer(m, 6, 100));
    EXPECT_FALSE(m->OnTimer(6));  // owned by the manager itself
    EXPECT_EQ(Journal(), (std::vector<std::string>{"tick 6"}));
}

}  // namespace
}  // namespace toolkit_test
