/*
 * Supplies the shared pieces of the screen tests: scripted phones, ROM descriptions to offer, and
 * the expected look of texts and pictures. The free functions build values and touch no window;
 * the fixture's methods pass theirs to the base class, which publishes the package or compares the
 * screen.
 */
#include "tests/screens_gui/ScreensFixture.h"

#include "Foundation/Settings.h"
#include "resources/StringTable.h"
#include "tests/ui/ScreenBoxes.h"
#include "tests/workflow/FlashProbe.h"

namespace screensgui {

testsupport::PhoneScenario UpgradablePhone(const std::string& release, const std::string& root) {
    // The machine type is read from the program's settings, so the fake phone matches whatever
    // they hold.
    return testsupport::PembaPhone()
        .Android(release)
        .Root(root)
        .VexaAfterFlash(kRomVersion)
        .Machtype(GetSettings().pembaMachtype)
        .ToBootloaderMs(500)
        .AwayMs(300)
        // Well over the program's USB settle time, also under load: a removal
        // and a return read in one burst count as no change of phones.
        .RebootMs(1500);
}

testsupport::PhoneScenario Phone(const std::string& product, const std::string& release,
                                 const std::string& vexa, int battery) {
    return testsupport::PhoneScenario().Device(product).Android(release).Vexa(vexa).Battery(battery);
}

const std::string& Face() {
    // Loaded on the first call and kept, so the returned reference stays valid for later callers.
    static const std::string face = LoadString(145);
    return face;
}

guidriver::Expected Hint(const std::string& text) {
    using screenboxes::kHint;
    return guidriver::Expected::Text(kHint.width, kHint.height, RGB(100, 100, 100), 80, Face(),
                                     ALIGN_LEFT, text);
}

// Scans the text once, left to right: "%d%%" with "42" gives "42%". A second "%s" or "%d" and
// unknown specifiers are dropped, and a lone "%" at the very end is copied.
std::string Format(int id, const std::string& argument) {
    std::string text = LoadString(id);
    std::string out;
    bool used = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            char c = text[++i];
            if (c == '%') out += '%';
            if ((c == 's' || c == 'd') && !used) {
                out += argument;
                used = true;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

testsupport::OfferedRom ScreensFixture::RomOf(const std::string& device, const std::string& version,
                                              const std::string& filename) {
    testsupport::OfferedRom rom;
    rom.device = device;
    rom.version = version;
    rom.baseVersion = "2.0.0";
    rom.filename = filename;
    rom.md5 = "00000000000000000000000000000000";
    rom.mirror = "http://127.0.0.1:9/files";
    return rom;
}

bool ScreensFixture::OfferPackage() {
    testsupport::OfferedRom rom;
    rom.version = kRomVersion;
    rom.filename = "pemba.zip";
    // The base class must be named: this method hides the base's method of the same name, so an
    // unqualified call would not compile.
    return ProgramWindowTest::OfferPackage(rom, flashtest::TableImages("pemba/"));
}

bool ScreensFixture::ShowsMain() {
    // Compares only the kStatusTop part of the status area, not the whole picture.
    return Shows(screenboxes::kStatus, guidriver::Expected::Picture(237, true), screenboxes::kStatusTop);
}

}  // namespace screensgui
