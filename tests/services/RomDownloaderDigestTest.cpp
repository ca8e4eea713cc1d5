// The package digest that follows a download's resume record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "Foundation/DownloadCfg.h"
#include "Foundation/MD5.h"
#include "services/RomDownloaderDigest.h"
#include "tests/support/RomFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;

// A download target of `size` zero bytes with a resume record that lists all of it.
class DigestTarget {
public:
    explicit DigestTarget(uint64_t size) : path(dir.file("package.rom")), cfg(path) {
        testsupport::WriteFile(path, std::string(size, '\0'));
        cfg.url = "http://127.0.0.1:1/p.zip";
        cfg.fileSize = size;
        cfg.ranges = {{0, size}};
        EXPECT_TRUE(cfg.Save());
    }
    // Writes the final bytes of [from, to) and takes them off the record, as a placed chunk.
    void Place(const std::string& bytes, uint64_t from, uint64_t to) {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data() + from, to - from, static_cast<off_t>(from)),
                  static_cast<ssize_t>(to - from));
        close(fd);
        cfg.RemoveDone(from, to);
        if (cfg.ranges.empty()) {
            unlink(cfg.GetCfgPath().c_str());  // a finished download drops its record
        } else {
            ASSERT_TRUE(cfg.Save());
        }
    }

    testsupport::TempDir dir;
    std::string path;
    DownloadCfg cfg;
};

TEST(RomDownloaderDigestTest, HashesOnlyPlacedBytesAndEndsWithTheWholeFilesDigest) {
    const uint64_t size = 3 * kMiB + 123;
    const std::string bytes = testsupport::RandomBytes(size, 7);
    DigestTarget target(size);
    RomDownloaderDigest digest;
    digest.Start(target.path);

    target.Place(bytes, 2 * kMiB, size);  // a later chunk first: nothing in front of it is final
    digest.Poke();
    target.Place(bytes, 0, kMiB);
    digest.Poke();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return digest.Hashed() >= kMiB; }));
    EXPECT_EQ(digest.Hashed(), kMiB);  // the zeros still missing at 1 MiB were not read

    target.Place(bytes, kMiB, 2 * kMiB);
    MD5Digest got, expected;
    ASSERT_TRUE(digest.Finish(got));
    ASSERT_TRUE(MD5Digest::DigestString(bytes, expected));
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(digest.Running());
}

TEST(RomDownloaderDigestTest, GivesNoDigestItCannotVouchFor) {
    const uint64_t size = 2 * kMiB;
    const std::string bytes = testsupport::RandomBytes(size, 8);
    MD5Digest out;
    {
        RomDownloaderDigest digest;
        EXPECT_FALSE(digest.Finish(out)) << "never started";
    }
    {
        // The name now belongs to another file than the one hashed.
        DigestTarget target(size);
        RomDownloaderDigest digest;
        digest.Start(target.path);
        target.Place(bytes, 0, kMiB);
        digest.Poke();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return digest.Hashed() == kMiB; }));
        target.Place(bytes, kMiB, size);
        testsupport::WriteFile(target.path + ".new", bytes);
        ASSERT_EQ(rename((target.path + ".new").c_str(), target.path.c_str()), 0);
        EXPECT_FALSE(digest.Finish(out));
    }
    {
        // A record that lists hashed bytes as missing again belongs to another download.
        DigestTarget target(size);
        RomDownloaderDigest digest;
        digest.Start(target.path);
        target.Place(bytes, 0, kMiB);
        digest.Poke();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return digest.Hashed() == kMiB; }));
        target.cfg.ranges = {{0, size}};
        ASSERT_TRUE(target.cfg.Save());
        EXPECT_FALSE(digest.Finish(out));
    }
}

}  // namespace
