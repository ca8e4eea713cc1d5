#pragma once

// Where the program's screens show their views, in window coordinates (the
// title bar is 60 rows high, the body starts below it), and the points a
// window test clicks: the one table of every window test.

#include "tests/ui/GuiDriver.h"

namespace screenboxes {

using guidriver::Box;
using guidriver::Point;

// The title bar's buttons (the toolkit's, on every screen and the demo's).
inline constexpr Point kClose{774, 30};
inline constexpr Point kMinimise{742, 30};

// The button row: one button in the middle (start, retry, continue, stop,
// OK, exit), or the update screen's two.
inline constexpr Box kButton{317, 486, 166, 44};
inline constexpr Point kButtonClick{400, 508};
inline constexpr Box kUpdateYes{167, 486, 166, 44};
inline constexpr Point kUpdateYesClick{250, 508};
inline constexpr Box kUpdateNo{467, 486, 166, 44};
inline constexpr Point kUpdateNoClick{550, 508};

// The main screen.
inline constexpr Box kBanner{0, 60, 800, 269};
inline constexpr Box kLink{143, 397, 33, 3};
inline constexpr Box kPhone{181, 367, 35, 63};
inline constexpr Box kGuide{425, 410, 76, 27};
inline constexpr Point kGuideClick{463, 423};
inline constexpr Box kStatus{241, 371, 500, 44};
// The status line's rows above the guide button, in the status box.
inline constexpr Box kStatusTop{0, 0, kStatus.width, 39};
inline constexpr Box kHint{246, 415, 450, 14};

// The guide screen's picture.
inline constexpr Box kGuidePicture{0, 60, 800, 406};

// The flash screen: the step labels, the run's bar and the prompt picture
// that hides the run's views.
inline constexpr Box kPrepareLabel{129, 428, 50, 15};
inline constexpr Box kBackupLabel{294, 428, 50, 15};
inline constexpr Box kFlashLabel{459, 428, 60, 15};
inline constexpr Box kRestoreLabel{622, 428, 50, 15};
inline constexpr Box kStepLabels{129, 428, 543, 15};
inline constexpr Box kRunBar{70, 406, 662, 15};
inline constexpr Box kPrompt{140, 60, 520, 360};
inline constexpr Box kBannerLeftOfPrompt{0, 60, 140, 269};

// The result screen.
inline constexpr Box kResultPicture{324, 123, 145, 145};
inline constexpr Box kSuccessText{197, 323, 410, 30};
inline constexpr Box kResultTitle{340, 323, 450, 40};
inline constexpr Box kResultDetail{0, 372, 800, 60};
inline constexpr Box kRestoreNote{220, 380, 360, 25};

// The update screen.
inline constexpr Box kUpdatePicture{317, 130, 145, 145};
inline constexpr Box kUpdateLabel{205, 329, 390, 35};
inline constexpr Box kDownloadingLabel{295, 294, 210, 35};
inline constexpr Box kProgressText{200, 358, 400, 40};
inline constexpr Box kProgressBar{70, 406, 662, 15};

}  // namespace screenboxes
