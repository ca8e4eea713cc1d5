#pragma once

#include "ui/view/View.h"
#include "ui/view/Widgets.h"

// How the last run ended, from the controller's run record: close, retry
// from the failed step, or (for a phone that cannot be backed up, with
// Shift held) flash without backup.
class ResultScreenView : public BodyScreenView {
public:
    ResultScreenView() = default;

    void OnCreate(void* arg) override;
    bool OnCommand(int commandId, int a, int b) override;
    bool OnKeyDown(int virtualKey) override;
    bool OnKeyUp(int virtualKey) override;

    // Read by tests.
    ImageView* resultPicture = nullptr;
    ImageView* successPicture = nullptr;
    ImageView* restoreNote = nullptr;
    ButtonView* closeButton = nullptr;
    ButtonView* retryButton = nullptr;
    ButtonView* flashOnlyButton = nullptr;
    TextView* countText = nullptr;
    TextView* titleText = nullptr;
    TextView* detailText = nullptr;

private:
    void Retry();
    bool CannotBackUp() const;
};
