#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestSupport.h"

namespace updatetest {

// A program folder for update tests (with the build's tools/7za and
// tools/orvane_curl, the tools-folder override on it) and the build's "good"
// test key as the update-signing key. The download engine is released after
// each test, since it kills the curls of its tools folder when it starts.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // <program folder>/update/ + name
    std::string UpdatePath(const std::string& name = "") const { return Root() + "/update/" + name; }
    std::string Root() const { return folder_->Path(); }

    std::unique_ptr<testsupport::ProgramFolder> folder_;
    std::unique_ptr<testsupport::LogCapture> log_;
};

// The Base64 public key and the private key file of a test key pair
// ("good" or "other").
std::string PublicKey(const std::string& pair);
std::string PrivateKeyFile(const std::string& pair);

// The signature sign-update.sh prints for a package.
std::string Sign(const std::string& pair, const std::string& version, const std::string& package);

// A shell stand-in that records its argv, working folder and open
// descriptors into <record>.args, .pwd, .fd, then <record>.done; it sleeps
// `sleepSeconds` after that. `interpreter` is its #! line's program.
std::string StandInScript(const std::string& record, int sleepSeconds = 0,
                          const std::string& interpreter = "/bin/sh");

// What a stand-in recorded; ran is false when it has not finished recording.
struct StandInRecord {
    bool ran = false;
    std::string args;  // "$0 $*"
    std::string pwd;
    std::map<int, std::string> descriptors;  // fd -> link target
};
StandInRecord ReadStandIn(const std::string& record);

// Fails the test unless the stand-in had /dev/null on 0-2 and nothing open
// but its own script. While its listing is written, dash has the listing
// file on fd 1 and the old stdout moved to a descriptor of 10 or more.
void ExpectOnlyStandardStreams(const StandInRecord& ran, const std::string& record,
                               const std::string& script);

// Zips the named entries of `staging` into `package` with the real 7za.
void ZipPackage(const std::string& staging, const std::vector<std::string>& entries,
                const std::string& package);

// The update-information JSON for one package on one mirror.
std::string UpdateInfoJson(const std::string& version, const std::string& filename,
                           const std::string& md5, const std::string& signature,
                           const std::string& mirror);

// A signed package <dir>/<version>/pkg.zip holding the stand-in
// NyUpdate/NyUpdate (recording into `record`) and `payloadBytes` of random
// bytes as "quillet".
struct Package {
    std::string path;
    std::string md5;
    std::string signature;  // with the "good" key
};
Package MakePackage(const std::string& dir, const std::string& version, const std::string& record,
                    size_t payloadBytes = 4096);

// The lower-case hex MD5 of a file, from md5sum.
std::string Md5Of(const std::string& path);

}  // namespace updatetest
