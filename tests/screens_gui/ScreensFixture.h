#pragma once

// What the tests of the program's screens share: the ROMs the services
// fake offers, the phone that can be upgraded, the main screen's hint.

#include <map>
#include <string>

#include "tests/support/PhoneScenario.h"
#include "tests/support/ProgramWindow.h"
#include "tests/support/RomFixture.h"
#include "tests/ui/GuiDriver.h"

namespace screensgui {

// The ROM the service offers for the pemba family with a package; the
// upgradable phone runs an older one.
inline constexpr char kRomVersion[] = "2.3.5m";

// The backup's and restore's waits, shortened as their scripted-phone tests do.
inline const std::map<std::string, int> kBackupTimings = {
    {"pushCheckRetryMs", 1}, {"restoreServiceRetryMs", 1}, {"tarStreamIdleMs", 20000}};

// A pemba phone on Android `release`, rooted as `root` says (see the fake),
// with an older VEXA than kRomVersion and kRomVersion after the flash; it
// moves between its states quickly.
testsupport::PhoneScenario UpgradablePhone(const std::string& release = "2.3.7",
                                           const std::string& root = "restart_once");

// A phone of family `product` with its Android release, VEXA version and battery level.
testsupport::PhoneScenario Phone(const std::string& product, const std::string& release,
                                 const std::string& vexa, int battery = 85);

// The face of the screens' texts.
const std::string& Face();

// The main screen's hint line showing `text`.
guidriver::Expected Hint(const std::string& text);

// Text `id` of the string table with its first "%s" or "%d" replaced by `argument`.
std::string Format(int id, const std::string& argument);

class ScreensFixture : public testsupport::ProgramWindowTest {
protected:
    // ROM `version` of the family of `device` as the service names it, on no mirror.
    static testsupport::OfferedRom RomOf(const std::string& device, const std::string& version,
                                         const std::string& filename);
    // A package of the flash table's images on nginx, offered as kRomVersion
    // for the pemba family.
    [[nodiscard]] bool OfferPackage();
    // The main screen without a phone (its status line above the guide button).
    bool ShowsMain();
};

}  // namespace screensgui
