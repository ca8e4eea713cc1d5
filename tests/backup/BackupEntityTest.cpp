/*
 * Feeds hand-built byte streams to ReadEntityHeader through a temporary file and checks the return
 * code, the key and the data size. Header() makes the first 12 bytes, a tag and two numbers; the
 * table then adds key bytes and padding, or leaves them off, to reach each outcome.
 */
#include "backup/BackupEntityFunctions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

// The shifts fix the byte order, lowest first, whatever the host: 9000 (0x2328) becomes 28 23 00
// 00.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string Header(uint32_t keyLength, uint32_t dataSize) {
    return "Data" + Le32(keyLength) + Le32(dataSize);
}

// Also run by the "under an address-space limit" test: no case may allocate
// what its header claims before the bytes are there.
TEST(BackupEntityRecords, HeaderReadRefusesBadKeysWithAnEmptyKey) {
    struct Case {
        const char* name;
        std::string stream;
        int rc;
        std::string key;
        uint32_t dataSize;
    };
    const std::string longKey(64 * 1024, 'k');
    // Padding fills up to a multiple of four: 12 + 5 = 17 bytes take three more, a 64 KiB key
    // takes none.
    const Case cases[] = {
        {"a key length near 4 GiB", Header(0xFFFFFFFE, 0), EINVAL, "", 0},
        {"one byte over 64 KiB", Header(64 * 1024 + 1, 0) + longKey + "k", EINVAL, "", 0},
        {"a stream shorter than the key", Header(9000, 0) + std::string(5000, 'x'), EIO, "", 0},
        {"a short header", "Data" + Le32(3), EIO, "", 0},
        {"a bad tag", "Date" + Le32(1) + Le32(0) + "k\xBC\xBC\xBC", EINVAL, "", 0},
        {"nothing at all", "", 1, "", 0},
        {"padding cut short", Header(5, 7) + "apps/\xBC", EIO, "", 0},
        {"a padded key", Header(5, 7) + "apps/\xBC\xBC\xBC", 0, "apps/", 7},
        {"a key of 64 KiB", Header(64 * 1024, 2) + longKey, 0, longKey, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.file("records");
        testsupport::WriteFile(path, c.stream);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        SharedString key;
        // Starts non-empty, so a failed read has to clear the key.
        ASSERT_EQ(key.fromText("left over"), 0);
        uint32_t dataSize = 0;
        EXPECT_EQ(BackupEntityFunctions::ReadEntityHeader(fd, &key, &dataSize), c.rc);
        close(fd);
        if (c.rc == 0) {
            EXPECT_EQ(std::string(key.c_str(), key.length()), c.key);
            EXPECT_EQ(dataSize, c.dataSize);
        } else if (c.rc != 1) {
            // Not asked of return code 1, the empty stream.
            EXPECT_TRUE(key.empty());
        }
    }
}

}  // namespace
