#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tests/support/LogCapture.h"
#include "tests/support/NginxMirror.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// One ROM as the service offers it.
struct OfferedRom {
    std::string device = "pemba_plus";
    std::string version;
    std::string baseVersion;
    std::string filename;
    std::string md5;
    std::string mirror;  // the last mirror; the URL is mirror/version/filename
};

// The service's reply for `rom` (a decoy mirror first, `rom.mirror` last).
std::string RomInfoReply(const OfferedRom& rom);

// A zip of the folder tree `files` (relative path -> bytes), written with the
// build's 7za at `path`, stored without compression.
void MakeZip(const std::string& path, const std::map<std::string, std::string>& files);

// `size` bytes that do not compress, the same for the same seed.
std::string RandomBytes(size_t size, uint32_t seed);

// Lower-case hex MD5 of a file.
std::string FileMd5(const std::string& path);

// The work folder of a ROM download test, its current directory while it
// runs (so "temp/" and "rom/" lie in it): a tools folder with the build's
// orvane_curl and 7za, nginx serving files/, and the fake services answering
// the ROM-information query. Ends the download engine at the end.
class RomServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the package at files/<version>/<filename> and offers it through
    // the service with its MD5 (unless rom.md5 is set) and the nginx mirror
    // (unless rom.mirror is set). Returns the package path.
    std::string Offer(OfferedRom& rom, const std::map<std::string, std::string>& files);
    // The service offers `rom` as it is.
    void OfferOnly(const OfferedRom& rom);
    // The offered package's served path.
    std::string Served(const OfferedRom& rom) const;

    // Live processes whose program lies in our tools folder.
    int ToolProcessCount() const;

    // A file or folder in the work folder.
    std::string Work(const std::string& name) const { return cwd_->path() + "/" + name; }

    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<ScopedCurrentDir> cwd_;
    std::string tools_;
    std::string files_;
    std::unique_ptr<NginxMirror> mirror_;
    std::unique_ptr<FakeServices> services_;
};

}  // namespace testsupport
