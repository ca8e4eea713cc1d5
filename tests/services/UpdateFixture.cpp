#include "tests/services/UpdateFixture.h"

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/FileDownloadEngine.h"
#include "Foundation/Settings.h"

namespace updatetest {

namespace {

// Keeps spaces and $ literal in the shell commands below. The text must not hold a single quote,
// which would end the quoting early.
std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

void UpdateTest::SetUp() {
    folder_ = std::make_unique<testsupport::ProgramFolder>(0);
    std::string key = PublicKey("good");
    UpdateSettings([&](Settings& s) { s.updatePublicKey = key; });
    log_ = std::make_unique<testsupport::LogCapture>();
    // Started last, because the engine works on the tools folder that folder_ has put in place.
    FileDownloadManager::GetInstance();
}

void UpdateTest::TearDown() {
    // The engine goes first, while its folder and the log still exist. The log text must be
    // printed before log_ is reset.
    FileDownloadManager::Release();
    if (HasFailure()) printf("---- program log ----\n%s\n", log_->Text().c_str());
    log_.reset();
    folder_.reset();
}

std::string PublicKey(const std::string& pair) {
    return testsupport::ReadFile(std::string(QUILLET_UPDATE_KEYS_DIR) + "/" + pair + ".pub");
}

std::string PrivateKeyFile(const std::string& pair) {
    return std::string(QUILLET_UPDATE_KEYS_DIR) + "/" + pair + ".pem";
}

std::string Sign(const std::string& pair, const std::string& version, const std::string& package) {
    // Starts as a failure value, so a status that is never filled in fails the check below.
    int status = -1;
    std::string out =
        testsupport::RunShell(std::string(QUILLET_SIGN_UPDATE) + " " + Quoted(PrivateKeyFile(pair)) +
                                  " " + Quoted(version) + " " + Quoted(package),
                              &status);
    // EXPECT rather than ASSERT, since a gtest ASSERT can only be used in a function that returns
    // void.
    EXPECT_EQ(status, 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string StandInScript(const std::string& record, int sleepSeconds, const std::string& interpreter) {
    std::string r = Quoted(record);
    // $$ is the shell's own pid, so ls lists the script's descriptors and not those of ls. The
    // .done file is written after the other three, so its presence means they are complete. The
    // sleep follows it, which lets a test read the record while the process is still alive.
    return "#!" + interpreter + "\n" + "ls -l /proc/$$/fd > " + r + ".fd\n" + "echo \"$0 $*\" > " + r +
           ".args\n" + "pwd > " + r + ".pwd\n" + "echo done > " + r + ".done\n" +
           (sleepSeconds > 0 ? "sleep " + std::to_string(sleepSeconds) + "\n" : "");
}

StandInRecord ReadStandIn(const std::string& record) {
    StandInRecord out;
    if (access((record + ".done").c_str(), F_OK) != 0) return out;
    out.ran = true;
    out.args = testsupport::ReadFile(record + ".args");
    if (!out.args.empty() && out.args.back() == '\n') out.args.pop_back();
    out.pwd = testsupport::ReadFile(record + ".pwd");
    if (!out.pwd.empty() && out.pwd.back() == '\n') out.pwd.pop_back();
    std::string listing = testsupport::ReadFile(record + ".fd");
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t end = listing.find('\n', pos);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(pos, end - pos);
        pos = end + 1;
        size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        // Searching back from the arrow finds the space before the number. In "l-wx------ 1 u g 64
        // ... 10 -> /dev/null" this gives key 10 and target "/dev/null". The "total 0" line has no
        // arrow and was skipped above.
        size_t space = line.rfind(' ', arrow - 1);
        out.descriptors[std::stoi(line.substr(space + 1, arrow - space - 1))] = line.substr(arrow + 4);
    }
    return out;
}

void ExpectOnlyStandardStreams(const StandInRecord& ran, const std::string& record,
                               const std::string& script) {
    ASSERT_TRUE(ran.ran);
    for (const auto& [fd, target] : ran.descriptors) {
        if (fd == 1) {
            EXPECT_EQ(target, record + ".fd");
        } else if (fd == 0 || fd == 2) {
            EXPECT_EQ(target, "/dev/null") << "fd " << fd;
        } else if (target != "/dev/null" || fd < 10) {
            // Takes descriptors from 3 up, apart from /dev/null at 10 or above. So 3 -> /dev/null
            // fails here, while 10 -> /dev/null is let through.
            EXPECT_EQ(target, script) << "fd " << fd;
        }
    }
}

void ZipPackage(const std::string& staging, const std::vector<std::string>& entries,
                const std::string& package) {
    // The cd makes the zip hold names relative to staging, so `package` has to be an absolute
    // path. -mx0 stores the entries without compressing them.
    std::string command =
        "cd " + Quoted(staging) + " && " + QUILLET_TOOLS_DIR "/7za a -tzip -mx0 " + Quoted(package);
    for (const std::string& e : entries) command += " " + Quoted(e);
    int status = -1;
    testsupport::RunShell(command + " > /dev/null", &status);
    ASSERT_EQ(status, 0) << command;
}

std::string UpdateInfoJson(const std::string& version, const std::string& filename,
                           const std::string& md5, const std::string& signature,
                           const std::string& mirror) {
    Json::Value element(Json::objectValue);
    element["version"] = version;
    element["filename"] = filename;
    element["md5"] = md5;
    // An empty signature leaves the key out altogether, which gives the JSON of an unsigned
    // update.
    if (!signature.empty()) element["signature"] = signature;
    Json::Value root(Json::objectValue);
    root["IncrementalUpdateList"].append(element);
    root["MirrorList"].append(mirror);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

Package MakePackage(const std::string& dir, const std::string& version, const std::string& record,
                    size_t payloadBytes) {
    Package p;
    const std::string staging = dir + "/staging-" + version;
    testsupport::WriteFile(staging + "/NyUpdate/NyUpdate", StandInScript(record));
    // Random bytes make each package different, so two packages of one version still get different
    // MD5s.
    testsupport::RunShell("head -c " + std::to_string(payloadBytes) + " /dev/urandom > " +
                          Quoted(staging + "/quillet"));
    p.path = dir + "/" + version + "/pkg.zip";
    testsupport::MakeDirs(dir + "/" + version);
    ZipPackage(staging, {"NyUpdate", "quillet"}, p.path);
    testsupport::RemoveTree(staging);
    // Both values describe the zip as it is now. A test that changes the file afterwards has to
    // compute them again, unless it wants a mismatch.
    p.md5 = Md5Of(p.path);
    p.signature = Sign("good", version, p.path);
    return p;
}

std::string Md5Of(const std::string& path) {
    std::string out = testsupport::RunShell("md5sum < " + Quoted(path));
    // md5sum prints the 32 hex digits, then spaces and "-" for standard input; only the digits are
    // kept.
    return out.substr(0, 32);
}

}  // namespace updatetest
