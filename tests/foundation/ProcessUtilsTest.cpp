/*
 * Runs real child processes to check how programs are started, waited for and killed by name or
 * path, and how error codes become text. The kill tests share a fixture that puts the same
 * executable in two folders and makes one of them the tools folder, so that name, folder, parent
 * and user can each decide a match. A test starts copies, calls one of the kill functions and then
 * tells from waitForExit which copies ended. The tools folder is a process-wide setting, so the
 * fixture sets it before each test and resets it afterwards.
 */
#include "Foundation/ProcessUtils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Foundation/Settings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

namespace {

TEST(RunProcessAndWait, StartsWaitsAndReportsTheExitCode) {
    testsupport::TempDir dir;
    // Exits with 7 when the script runs in the folder named by its first argument, so one code
    // proves both the working folder and the passing of arguments.
    testsupport::WriteFile(dir.file("prog"), "#!/bin/sh\n[ \"$(pwd)\" = \"$1\" ] && exit 7\nexit 1\n");
    // The script is started directly, which needs the execute bit.
    chmod(dir.file("prog").c_str(), 0755);
    struct Case {
        const char* what;
        std::string application;
        std::vector<std::string> argv;
        std::string workingFolder;
        bool started;
        // Compared just for programs that started; a failed start must leave the caller's variable
        // alone.
        int code;
    } cases[] = {
        {"bare name found through PATH", "", {"7za", "i"}, "", true, 0},
        {"application runs with argv passed on", "/bin/sh", {"sh", "-c", "exit 4"}, "", true, 4},
        {"death by a signal", "", {"/bin/sh", "-c", "kill -9 $$"}, "", true, -1},
        {"relative path resolves in the working folder",
         "",
         {"./prog", dir.path()},
         dir.path(),
         true,
         7},
        {"bare name is not taken from the current folder", "", {"prog"}, dir.path(), false, 0},
        {"missing program", "", {dir.file("missing")}, "", false, 0},
    };
    for (const Case& c : cases) {
        // An exit status lies between 0 and 255, so 12345 can't come from a child.
        int code = 12345;
        EXPECT_EQ(RunProcessAndWait(c.application, c.argv, c.workingFolder, &code), c.started) << c.what;
        EXPECT_EQ(code, c.started ? c.code : 12345) << c.what;
    }
    EXPECT_TRUE(RunProcessAndWait("", {"/bin/true"}, nullptr));
    // A child that ended but was not waited for stays a zombie, so this shows that the runs above
    // reaped theirs.
    EXPECT_TRUE(testsupport::NoZombieChildrenWithin());
}

// Codes 5 and 112 prove the mapping: as Linux errno values they would read "Input/output error"
// and "Host is down". The last two rows have no text and must give an empty string.
TEST(GetErrorMessage, MapsWindowsCodesToTheSystemText) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {2, "No such file or directory"},
        {112, "No space left on device"},
        {5, "Permission denied"},
        {22, "Invalid argument"},  // not in the map: taken as an errno
        {99999, ""},
        {0xFFFFFFFFu, ""},
    };
    for (const Case& c : cases) {
        // Old content makes an output that was never written show up, even in the rows that expect
        // empty text.
        std::string out = "old";
        GetErrorMessage(c.code, out);
        EXPECT_EQ(out, c.text) << c.code;
    }
}

// Two copies of sleep named orvane_curl in a tools folder of the test's own.
class KillByName : public ::testing::Test {
protected:
    void SetUp() override {
        chmod(dir_.path().c_str(), 0755);  // the copy run as nobody must reach its program
        tools_ = dir_.file("tools");
        other_ = dir_.file("other");
        for (const std::string& folder : {tools_, other_}) {
            mkdir(folder.c_str(), 0755);
            std::string copy = folder + "/orvane_curl";
            // A true copy is needed: with a symbolic link, /proc/<pid>/exe would name the sleep
            // program and not the path in this folder.
            testsupport::WriteFile(copy, testsupport::ReadFile("/bin/sleep"));
            chmod(copy.c_str(), 0755);
        }
        SetToolsFolder(tools_);
    }
    // The kill comes before the reset because matching by name depends on the tools folder. Copies
    // started from other_ are not reached here, so a test that starts one has to end it itself.
    void TearDown() override {
        KillProcessesByName("orvane_curl");
        SetToolsFolder("");
    }

    // A copy from `folder` as our direct child.
    std::unique_ptr<PipedProcess> StartCopy(const std::string& folder) {
        // Sixty seconds outlast the short waits of these tests, so a copy does not end by itself
        // in the middle of a check.
        return CreatePipedProcess({folder + "/orvane_curl", "60"}, "orvane_curl 60");
    }

    // A sleep that ran to its end would give 0, so -1 tells a kill from a normal exit.
    static bool Killed(PipedProcess& p) { return p.waitForExit(2000) == -1; }
    // 258 is outside the range of exit statuses, so an ended process can't pass for a live one.
    static bool Alive(PipedProcess& p) { return p.waitForExit(100) == 258; }

    testsupport::TempDir dir_;
    std::string tools_;
    std::string other_;
};

TEST_F(KillByName, AllMatchesIgnoringCase) {
    auto a = StartCopy(tools_);
    auto b = StartCopy(tools_);
    auto elsewhere = StartCopy(other_);
    ASSERT_TRUE(a && b && elsewhere);
    testsupport::LogCapture log;
    // Neither the upper case nor the .EXE ending may prevent the match, and the result is the
    // number of processes killed.
    EXPECT_EQ(KillProcessesByName("ORVANE_CURL.EXE"), 2);
    EXPECT_TRUE(Killed(*a));
    EXPECT_TRUE(Killed(*b));
    EXPECT_TRUE(Alive(*elsewhere));  // same name outside the tools folder
    EXPECT_EQ(KillProcessesByName("orvane_curl"), 0);
    EXPECT_EQ(log.Text().find("ERROR"), std::string::npos) << log.Text();
    elsewhere->terminate();
}

TEST_F(KillByName, FirstExactMatchOnly) {
    auto a = StartCopy(tools_);
    auto b = StartCopy(tools_);
    ASSERT_TRUE(a && b);
    // Starting order does not guarantee pid order, so the pids are compared; the lower one is
    // expected to go first.
    PipedProcess& lower = a->process.Pid() < b->process.Pid() ? *a : *b;
    PipedProcess& higher = &lower == a.get() ? *b : *a;
    // Unlike KillProcessesByName, this call respects case, so nothing may die. The .exe ending is
    // still accepted below.
    KillProcessByName("ORVANE_CURL");
    EXPECT_TRUE(Alive(lower));
    EXPECT_TRUE(Alive(higher));
    KillProcessByName("orvane_curl.exe");
    EXPECT_TRUE(Killed(lower));
    EXPECT_TRUE(Alive(higher));
}

TEST_F(KillByName, ChildOnlySparesAnotherProgramsCopy) {
    // Started by sh, which then ends: the copy's parent is not this process.
    std::string pid = testsupport::RunShell("'" + tools_ + "/orvane_curl' 60 >/dev/null 2>&1 & echo $!");
    // atoi gives 0 for text without a number, which the next check rejects.
    int foreign = atoi(pid.c_str());
    ASSERT_GT(foreign, 0);
    auto own = StartCopy(tools_);
    ASSERT_TRUE(own);
    KillChildProcessByName("orvane_curl");
    EXPECT_TRUE(Killed(*own));
    EXPECT_FALSE(testsupport::ProcessIsDead(foreign));
    // With its own child gone, the foreign copy is the one match by name left, and it must still
    // be spared.
    KillChildProcessByName("orvane_curl");
    EXPECT_FALSE(testsupport::ProcessIsDead(foreign));
}

TEST_F(KillByName, ByPathKillsOnlyThatExecutable) {
    auto inTools = StartCopy(tools_);
    auto elsewhere = StartCopy(other_);
    ASSERT_TRUE(inTools && elsewhere);
    // The match follows the full path, so a copy outside the tools folder is found. The result
    // tells whether something was killed, hence false on the second call.
    EXPECT_TRUE(KillProcessByPath(other_ + "/orvane_curl"));
    EXPECT_TRUE(Killed(*elsewhere));
    EXPECT_TRUE(Alive(*inTools));
    EXPECT_FALSE(KillProcessByPath(other_ + "/orvane_curl"));
    EXPECT_FALSE(KillProcessByPath("orvane_curl"));  // a bare name is no path
    EXPECT_TRUE(Alive(*inTools));
}

TEST_F(KillByName, SparesAnotherUsersCopy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as nobody";
    auto nobody = CreatePipedProcess({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                      "--clear-groups", tools_ + "/orvane_curl", "60"},
                                     "setpriv orvane_curl");
    ASSERT_TRUE(nobody);
    // Wait until setpriv has become the copy.
    std::string exe;
    // setpriv replaces itself with the copy under the same pid, so the link changes once that has
    // happened. readlink adds no terminating zero and returns -1 on failure, which becomes an
    // empty string here.
    testsupport::WaitUntil([&] {
        char buf[512];
        ssize_t n = readlink(("/proc/" + std::to_string(nobody->process.Pid()) + "/exe").c_str(), buf,
                             sizeof buf);
        exe.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
        return exe == tools_ + "/orvane_curl";
    });
    ASSERT_EQ(exe, tools_ + "/orvane_curl");
    // The copy is a direct child and lies in the tools folder, and root would be allowed to signal
    // it, so its user is what must spare it.
    EXPECT_EQ(KillProcessesByName("orvane_curl"), 0);
    KillProcessByName("orvane_curl");
    KillChildProcessByName("orvane_curl");
    EXPECT_TRUE(Alive(*nobody));
    EXPECT_TRUE(nobody->terminate());
    EXPECT_EQ(nobody->waitForExit(-1), -1);
}

}  // namespace
