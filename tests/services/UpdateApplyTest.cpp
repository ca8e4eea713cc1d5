/*
 * Checks that ApplyUpdate starts a staged update program only after its state, info file, package,
 * MD5, signature and version have passed, and that a refused update removes the whole update
 * folder. Build makes and signs a package, Stage lays it out in the update folder, and the test
 * then calls ApplyUpdate. The packaged program is a script that leaves a record, from which the
 * tests learn whether it ran. The public key and the local version are state outside the fixture's
 * staging, so the table sets both again for each row.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Settings.h"
#include "Foundation/Version.h"
#include "services/Base64.h"
#include "services/QuilletUpdate.h"
#include "tests/services/UpdateFixture.h"
#include "tests/support/Wait.h"

namespace {

// One table row also uses this as the running program's version, to show that an equal version is
// refused and not only an older one.
constexpr char kVersion[] = "1.0.13.0";

// What ApplyUpdate finds in the update folder.
struct Staged {
    std::string package;  // file copied to update/update; "" for none
    std::string version = kVersion;
    std::string md5;
    std::string signature;
    // "1" is the state that ApplyUpdate accepts; the table shows that "2" is refused.
    std::string state = "1";  // "" for no state file
    bool info = true;
};

class UpdateApplyTest : public updatetest::UpdateTest {
protected:
    // Where the stand-in records; a table row sets its own tag, so that a
    // program started by one row never shows in the next.
    std::string Record() const { return Root() + "/standin" + recordTag_; }
    std::string Packages() const { return Root() + "/packages"; }

    // A signed package from a staging folder built by `fill`.
    Staged Build(const std::string& name, const std::function<void(const std::string&)>& fill,
                 const std::vector<std::string>& entries, bool tar = false) {
        const std::string staging = Packages() + "/" + name + "-staging";
        testsupport::MakeDirs(staging);
        fill(staging);
        Staged s;
        s.package = Packages() + "/" + name + (tar ? ".tar" : ".zip");
        if (tar) {
            // The paths are quoted for the shell. The tar form serves the symlink row, since tar
            // stores a link as a link.
            std::string command = "cd '" + staging + "' && tar -cf '" + s.package + "'";
            for (const std::string& e : entries) command += " '" + e + "'";
            testsupport::RunShell(command);
        } else {
            updatetest::ZipPackage(staging, entries, s.package);
        }
        // Comes last because the MD5 and the signature are both taken from the finished package
        // file.
        Sealed(s);
        return s;
    }
    // MD5 and signature of the package as it now is.
    void Sealed(Staged& s) const {
        s.md5 = updatetest::Md5Of(s.package);
        // The version is part of what is signed, so s.version must have its final value before
        // this call.
        s.signature = updatetest::Sign("good", s.version, s.package);
    }
    Staged Good() {
        // The record path is written into the script at this point, so recordTag_ must be set
        // before a package is built.
        return Build("good", [&](const std::string& d) { WriteStandIn(d + "/NyUpdate/NyUpdate"); },
                     {"NyUpdate"});
    }
    void WriteStandIn(const std::string& path, const std::string& interpreter = "/bin/sh") const {
        testsupport::WriteFile(path, updatetest::StandInScript(Record(), 0, interpreter));
    }

    void Stage(const Staged& s) {
        // Clears whatever an earlier staging or ApplyUpdate left. The package is read only after
        // this, so it has to lie outside the update folder.
        testsupport::RemoveTree(UpdatePath());
        testsupport::MakeDirs(UpdatePath());
        if (!s.package.empty())
            testsupport::WriteFile(UpdatePath("update"), testsupport::ReadFile(s.package));
        if (s.info) {
            // The MD5 and signature are written as they stand in s, so a row can spoil either one
            // without touching the package.
            testsupport::WriteFile(UpdatePath("update.info"),
                                   updatetest::UpdateInfoJson(s.version, "pkg.zip", s.md5, s.signature,
                                                              "http://127.0.0.1:9"));
        }
        if (!s.state.empty()) testsupport::WriteFile(UpdatePath("download.success"), s.state);
    }

    std::string recordTag_;
};

TEST_F(UpdateApplyTest, GoodPackageStartsTheUpdateProgram) {
    Stage(Good());
    ASSERT_TRUE(QuilletUpdate::ApplyUpdate());
    // The script runs as a process of its own and may write its record after ApplyUpdate has
    // returned, hence the wait.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return updatetest::ReadStandIn(Record()).ran; }));
    struct stat st;
    ASSERT_EQ(stat(UpdatePath("NyUpdate/NyUpdate").c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be access for the owner alone,
    // including the right to execute.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpdateApplyTest, NewObjectRemovesALeftOverUpdateProgram) {
    testsupport::WriteFile(UpdatePath("NyUpdate/NyUpdate"), "old");
    testsupport::WriteFile(UpdatePath("NyUpdate/helper"), "old");
    testsupport::WriteFile(UpdatePath("update.info"), "{}");
    // The constructor does the removal; no other method is called. It takes the NyUpdate folder
    // with all its contents but leaves update.info beside it.
    QuilletUpdate update;
    EXPECT_EQ(access(UpdatePath("NyUpdate").c_str(), F_OK), -1);
    EXPECT_TRUE(FileExists(UpdatePath("update.info")));
}

TEST_F(UpdateApplyTest, EveryBadStepRemovesTheUpdateFolderAndRunsNothing) {
    const std::string good = updatetest::PublicKey("good");
    // Gives valid Base64 for a chosen number of bytes, so the key rows get past decoding and test
    // the length.
    auto keyOf = [](size_t bytes) { return Base64Encode(std::string(bytes, '\x11')); };
    struct Row {
        const char* name;
        // A function and not a finished value, because each package must be built after the loop
        // has set the record tag and cleared the old packages.
        std::function<Staged()> make;
        const char* logLine;
        std::string key;
        std::string running = "";  // the program's version; "" for the build's own
    };
    // A row that aims at a later check keeps the earlier ones satisfied, so the expected log line
    // proves which check refused the update. For example, the flipped byte gets a fresh MD5, which
    // leaves the mismatch to the signature.
    const std::vector<Row> rows = {
        {"state 2",
         [&] {
             Staged s = Good();
             s.state = "2";
             return s;
         },
         "Bad flag on Success state file : 2", good},
        {"no info file",
         [&] {
             Staged s = Good();
             s.info = false;
             return s;
         },
         "Exist success file but no udpate info file", good},
        {"no package",
         [&] {
             Staged s = Good();
             s.package.clear();
             return s;
         },
         "Exist success file but no udpate file", good},
        {"md5 mismatch",
         [&] {
             Staged s = Good();
             s.md5 = std::string(32, '0');
             return s;
         },
         "Md5 Check failed!", good},
        {"flipped byte, md5 recomputed",
         [&] {
             Staged s = Good();
             std::string bytes = testsupport::ReadFile(s.package);
             // Flipping one bit changes the byte whatever its value was, and the package keeps its
             // length.
             bytes[bytes.size() / 2] ^= 0x01;
             testsupport::WriteFile(s.package, bytes);
             s.md5 = updatetest::Md5Of(s.package);
             return s;
         },
         "Signature check failed : ", good},
        {"signed for another version",
         [&] {
             Staged s = Good();
             // The right key signs the right package here, so the version is the only thing that
             // does not match.
             s.signature = updatetest::Sign("good", "9.9.9.9", s.package);
             return s;
         },
         "Signature check failed : ", good},
        {"signed with the other key",
         [&] {
             Staged s = Good();
             s.signature = updatetest::Sign("other", s.version, s.package);
             return s;
         },
         "Signature check failed : ", good},
        {"key of 31 bytes", [&] { return Good(); }, "Signature check failed : ", keyOf(31)},
        {"key of 33 bytes", [&] { return Good(); }, "Signature check failed : ", keyOf(33)},
        {"no key", [&] { return Good(); }, "Signature check failed : ", ""},
        {"no signature",
         [&] {
             Staged s = Good();
             s.signature.clear();
             return s;
         },
         "Signature check failed : ", good},
        {"signature not Base64",
         [&] {
             Staged s = Good();
             // This makes 88 characters, a multiple of four, so the alphabet is at fault and not
             // the length of the text.
             s.signature = std::string(87, '*') + "=";
             return s;
         },
         "Signature check failed : ", good},
        {"signature of 63 bytes",
         [&] {
             Staged s = Good();
             s.signature = Base64Encode(std::string(63, 'x'));
             return s;
         },
         "Signature check failed : ", good},
        {"truncated package, signed",
         [&] {
             Staged s = Good();
             std::string bytes = testsupport::ReadFile(s.package);
             // A zip archive ends with a directory record of at least 22 bytes, so cutting 40
             // bytes destroys it. Sealing afterwards makes the MD5 and signature fit the shortened
             // file, which leaves the failure to the unpacking.
             testsupport::WriteFile(s.package, bytes.substr(0, bytes.size() - 40));
             Sealed(s);
             return s;
         },
         "7za failed [exitCode:", good},
        {"no NyUpdate folder",
         [&] {
             return Build("bare",
                          [](const std::string& d) { testsupport::WriteFile(d + "/quillet", "x"); },
                          {"quillet"});
         },
         "no file : ", good},
        {"NyUpdate a symlink",
         [&] {
             return Build(
                 "link",
                 [&](const std::string& d) {
                     WriteStandIn(d + "/NyUpdate/real");
                     // The link leads to a script that could run, yet it is refused: the program
                     // must be a real file under its own name.
                     symlink("real", (d + "/NyUpdate/NyUpdate").c_str());
                 },
                 {"NyUpdate"}, true);
         },
         "no file : ", good},
        {"signed, older than the program",
         [&] {
             Staged s = Good();
             s.version = "1.0.0.1";
             Sealed(s);
             return s;
         },
         "Pending update 1.0.0.1 is not newer than the program's version 2.0.0.0, removed", good,
         "2.0.0.0"},
        {"signed, the program's own version", [&] { return Good(); },
         "Pending update 1.0.13.0 is not newer than the program's version 1.0.13.0, removed", good,
         kVersion},
        {"missing interpreter",
         [&] {
             return Build("nointerp",
                          [&](const std::string& d) {
                              // The file passes the checks before the start, but its first line
                              // names a shell that does not exist, so the start itself fails.
                              WriteStandIn(d + "/NyUpdate/NyUpdate", Root() + "/no-such-shell");
                          },
                          {"NyUpdate"});
         },
         "Call NyUpdate failed : ", good},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        recordTag_ = "-" + std::to_string(i);
        // Rows reuse the package name "good", so the staging folder and archive of the row before
        // are removed first.
        testsupport::RemoveTree(Packages());
        Staged staged = row.make();
        Stage(staged);
        UpdateSettings([&](Settings& s) { s.updatePublicKey = row.key; });
        SetLocalVersionForTesting(row.running);
        // Searching from this offset keeps a matching line of an earlier row from satisfying the
        // check, as many rows expect the same text.
        const size_t logged = log_->Text().size();
        EXPECT_FALSE(QuilletUpdate::ApplyUpdate());
        EXPECT_NE(log_->Text().find(row.logLine, logged), std::string::npos)
            << log_->Text().substr(logged);
        EXPECT_EQ(access(UpdatePath().c_str(), F_OK), -1) << "the update folder is still there";
        EXPECT_FALSE(updatetest::ReadStandIn(Record()).ran);
    }
    // The override outlives this test, so the empty text puts the build's own version back for
    // those that follow.
    SetLocalVersionForTesting("");
}

}  // namespace
