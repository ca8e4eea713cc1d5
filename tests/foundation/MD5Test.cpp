/*
 * Checks MD5Digest against fixed digests, against the system's md5sum program and against its own
 * rules for reading hex text. Strings go through DigestString by way of Hex and files through
 * DigestFile, and the file test compares both with md5sum over the same bytes. The hex text test
 * opens the process log in a temporary folder and closes it before reading back the messages
 * written for text of the wrong length.
 */
#include "Foundation/MD5.h"

#include <gtest/gtest.h>

#include <random>

#include "Foundation/Log.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::TempDir;

// The path is put in single quotes for the shell, so it must not contain one. md5sum prints the
// digest first, and keeping 32 characters drops the file name after it.
std::string Md5sum(const std::string& path) {
    int status = -1;
    std::string out = testsupport::RunShell("md5sum '" + path + "'", &status);
    EXPECT_EQ(status, 0);
    return out.substr(0, 32);
}

std::string Hex(const std::string& data) {
    MD5Digest digest;
    EXPECT_TRUE(MD5Digest::DigestString(data, digest));
    return digest.ToString();
}

TEST(MD5Test, RfcSuite) {
    const std::pair<const char*, const char*> rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : rows) EXPECT_EQ(Hex(text), digest) << text;
}

TEST(MD5Test, FilesMatchMd5sum) {
    TempDir dir;
    std::mt19937 random(1321);
    // MD5 padding adds one byte and an eight-byte length: 55 + 1 + 8 fills one 64-byte block
    // exactly, while 56 needs a second block.
    for (size_t size : {0, 1, 55, 56, 63, 64, 1024, 1025, 1048577}) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::string file = dir.file("data" + std::to_string(size));
        testsupport::WriteFile(file, bytes);
        MD5Digest digest;
        ASSERT_TRUE(MD5Digest::DigestFile(file, digest)) << size;
        EXPECT_EQ(digest.ToString(), Md5sum(file)) << size;
        EXPECT_EQ(digest.ToString(), Hex(bytes)) << size;
    }
    // Preloaded so that a failed DigestFile can be seen to leave its output as it was.
    MD5Digest kept("0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(MD5Digest::DigestFile(dir.file("missing"), kept));
    EXPECT_EQ(kept.ToString(), "0123456789abcdef0123456789abcdef");
}

// In the mixed text below, "g1" reads as 00, "f " as 0f, "g-" as 00, "1x" as 01 and "1 " as 01.
// Text that is not 32 characters long gives the zero digest and an error line.
TEST(MD5Test, HexTextRules) {
    TempDir dir;
    std::string log = dir.file("Log/QuilletLog.txt");
    ASSERT_TRUE(LogInit(log.c_str(), LOG_DEBUG));

    MD5Digest upper("D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(upper.ToString(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(upper, MD5Digest("d41d8cd98f00b204e9800998ecf8427e"));
    MD5Digest empty;
    ASSERT_TRUE(MD5Digest::DigestString("", empty));
    EXPECT_EQ(upper, empty);
    EXPECT_NE(upper, MD5Digest());

    // Each pair reads up to its first non-hex character.
    EXPECT_EQ(MD5Digest("g1f g-1x1 0000000000000000000000").ToString(),
              "000f0001010000000000000000000000");
    const std::string zero(32, '0');
    EXPECT_EQ(MD5Digest(std::string(31, 'a')).ToString(), zero);
    EXPECT_EQ(MD5Digest(std::string(33, 'a')).ToString(), zero);
    LogClose();

    std::string text = testsupport::ReadFile(log);
    EXPECT_NE(text.find("[ERROR]:  Not allowed construct MD5Digest from  " + std::string(31, 'a') +
                        "[Len:31]\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Len:33]\r\n"), std::string::npos);
}

}  // namespace
