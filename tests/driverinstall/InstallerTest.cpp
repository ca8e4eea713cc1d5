/*
 * Runs the real installer programs as child processes and checks their exit codes and what they
 * leave behind. InstallerFixture builds a private folder, and Run points the program at it through
 * environment variables, so the machine's own rules and devices stay out of play. Tests set up the
 * INF, the device tree and the device node first, then call Run, then look at the rules file and
 * the recorded udevadm calls. HandOver adds the case in which one installer starts the other.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driverinstall/UsbAccess.h"
#include "platform/Spawn.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UsbTree.h"

namespace {

// Names interface 1 of the phone, the one that UsbTree::Phone puts in the tree.
const char* kAdbId = "Desc = Sect, USB\\VID_1234&PID_4EE2&MI_01 ; note\n";

// The amd64 section is empty unless given, so a test that passes one argument offers IDs to the
// x86 section only.
std::string Inf(const std::string& x86Lines, const std::string& amd64Lines = "") {
    return "[Version]\nSignature = \"$Windows NT$\"\n\n[Google.NTx86]\n" + x86Lines +
           "\n[Google.NTamd64]\n" + amd64Lines + "\n[Strings]\n";
}

enum class Udevadm { kDoesNothing, kCreatesNode };

// One installer run in a fixture folder: the INF, a sysfs tree, a /dev root,
// a rules folder and the recording udevadm stand-in.
class InstallerFixture {
public:
    // tree_ takes its path from dir_, so dir_ has to be declared before it. The same goes for
    // sysfsRoot at the end of the class.
    InstallerFixture() : tree_(dir_.file("sysfs")) {
        mkdir(dir_.file("work").c_str(), 0755);
        mkdir(dir_.file("sysfs").c_str(), 0755);
        mkdir(dir_.file("dev").c_str(), 0755);
        mkdir(dir_.file("rules").c_str(), 0755);
    }

    testsupport::UsbTree& tree() { return tree_; }
    std::string path(const std::string& name) const { return dir_.file(name); }
    std::string phoneNode() const { return dir_.file("dev/bus/usb/001/005"); }

    void SetInf(const std::string& bytes) {
        testsupport::WriteFile(path("work/driver/android_winusb.inf"), bytes);
    }
    // An empty ordinary file is enough to stand for a device node the user can open.
    void MakePhoneNodeUsable() { testsupport::WriteFile(phoneNode(), ""); }

    // Returns the exit code of the child, or -1000 when it could not be started, a value that no
    // test expects. It can be called again on the same fixture: rules and the udevadm log carry
    // over.
    int Run(const std::string& program, Udevadm udevadm = Udevadm::kDoesNothing,
            std::vector<std::string> extraEnvironment = {}) {
        platform::SpawnRequest request;
        request.argv = {program};
        request.workingFolder = path("work");
        request.stdinMode = platform::StreamMode::Null;
        request.environment = {
            "NY_TEST_USB_SYSFS=" + sysfsRoot,
            "NY_TEST_DEV_ROOT=" + path("dev"),
            "NY_TEST_UDEV_RULES=" + path("rules"),
            "FAKE_UDEVADM_LOG=" + path("udevadm.log"),
            "FAKE_UDEVADM_CREATE=" + (udevadm == Udevadm::kCreatesNode ? phoneNode() : ""),
        };
        for (auto& entry : extraEnvironment) request.environment.push_back(entry);
        platform::SpawnResult child = platform::Spawn(request);
        EXPECT_TRUE(child.Ok()) << child.error;
        return child.Ok() ? child.process.Wait(30000) : -1000;
    }

    std::string Rules() const { return testsupport::ReadFile(dir_.file("rules/51-nydriver.rules")); }
    bool HasRulesFile() const { return access(dir_.file("rules/51-nydriver.rules").c_str(), F_OK) == 0; }
    std::vector<std::string> UdevadmCalls() const {
        std::vector<std::string> lines;
        std::string text = testsupport::ReadFile(dir_.file("udevadm.log"));
        size_t pos = 0, lf;
        // One recorded call per line. The log grows over several runs, so two runs of three calls
        // give six lines.
        while ((lf = text.find('\n', pos)) != std::string::npos) {
            lines.push_back(text.substr(pos, lf - pos));
            pos = lf + 1;
        }
        return lines;
    }

private:
    testsupport::TempDir dir_;
    testsupport::UsbTree tree_;

public:
    std::string sysfsRoot = dir_.file("sysfs");
};

const std::string kInstaller = QUILLET_TOOLS_DIR "/NyDriverInstall";
const std::string kInstallerX64 = QUILLET_TOOLS_DIR "/NyDriverInstallX64";

TEST(Installer, ReadsTheInfAsItsRulesSay) {
    struct Row {
        const char* what;
        std::string inf;  // "" writes no INF
        int exitCode;
    } rows[] = {
        {"no INF", "", 42},
        {"section of comments", Inf("; Desc = Sect, USB\\VID_1234&PID_4EE2&MI_01\n"), 42},
        {"header with a trailing blank", "[Google.NTx86] \n" + std::string(kAdbId) + "\n[Strings]\n",
         42},
        {"header in other letter case", "[GOOGLE.ntx86]\n" + std::string(kAdbId) + "[Strings]\n", 0},
        {"tab before the comment", Inf("Desc = Sect, USB\\VID_1234&PID_4EE2&MI_01\t; note\n"), 0},
        {"ID only on an unterminated last line",
         "[Google.NTx86]\nDesc = Sect, USB\\VID_1234&PID_4EE2&MI_01", 42},
        {"a 4096-character line hides the IDs",
         "[Google.NTx86]\n" + std::string(4096, ';') + "\n" + kAdbId, 42},
        {"CR LF and a high byte before the section",
         "; Copyright \xa9 2026 Orvane\r\n\r\n[Google.NTx86]\r\n"
         "Desc = Sect, USB\\VID_1234&PID_4EE2&MI_01 ; note\r\n[Strings]\r\n",
         0},
    };
    // The node is already usable, so even a run that finds the phone has nothing to repair. That
    // is why no row may leave a rules file or a udevadm call. An absent INF and one without
    // readable IDs both give 42.
    for (const Row& row : rows) {
        InstallerFixture fx;
        fx.tree().Phone();
        fx.MakePhoneNodeUsable();
        if (!row.inf.empty()) fx.SetInf(row.inf);
        EXPECT_EQ(fx.Run(kInstaller), row.exitCode) << row.what;
        EXPECT_FALSE(fx.HasRulesFile()) << row.what;
        EXPECT_TRUE(fx.UdevadmCalls().empty()) << row.what;
    }
}

TEST(Installer, NoPresentDeviceGives41) {
    InstallerFixture empty;
    empty.SetInf(Inf(kAdbId));
    EXPECT_EQ(empty.Run(kInstaller), 41);

    InstallerFixture keyboardOnly;
    keyboardOnly.SetInf(Inf(kAdbId));
    keyboardOnly.tree().Keyboard();
    EXPECT_EQ(keyboardOnly.Run(kInstaller), 41);

    InstallerFixture missingRoot;
    missingRoot.SetInf(Inf(kAdbId));
    // A device folder that does not exist counts as no device, 41, and not as an error of its own.
    missingRoot.sysfsRoot = missingRoot.path("no-such-sysfs");
    EXPECT_EQ(missingRoot.Run(kInstaller), 41);

    InstallerFixture realSys;  // this machine has no USB bus
    realSys.SetInf(Inf(kAdbId));
    realSys.sysfsRoot = "/sys/bus/usb/devices";
    // With a real bus the outcome would depend on what is plugged in. The checks above have
    // already run by then.
    if (access("/sys/bus/usb/devices", F_OK) == 0) GTEST_SKIP() << "this machine has a USB bus";
    EXPECT_EQ(realSys.Run(kInstaller), 41);
}

TEST(Installer, MissingNodeGetsOneRuleAndTheThreeUdevadmCalls) {
    InstallerFixture fx;
    fx.SetInf(Inf(kAdbId));
    fx.tree().Phone();
    EXPECT_EQ(fx.Run(kInstaller, Udevadm::kCreatesNode), 0);
    const std::string rule =
        "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"4ee2\", MODE=\"0660\", "
        "TAG+=\"uaccess\"\n";
    EXPECT_EQ(fx.Rules(), rule);
    struct stat st {};
    ASSERT_EQ(stat(fx.path("rules/51-nydriver.rules").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The order matters: udevd must reload the rules before the trigger applies them, and settle
    // waits until the events are handled.
    EXPECT_EQ(fx.UdevadmCalls(),
              (std::vector<std::string>{
                  "control --reload-rules",
                  "trigger --subsystem-match=usb --attr-match=idVendor=1234 --attr-match=idProduct=4ee2",
                  "settle --timeout=10"}));

    // The node is usable now; a run after it is removed again adds no second line.
    unlink(fx.phoneNode().c_str());
    EXPECT_EQ(fx.Run(kInstaller, Udevadm::kCreatesNode), 0);
    // The rule is already in the file and is not added twice, but the three calls are made again,
    // 3 + 3 = 6.
    EXPECT_EQ(fx.Rules(), rule);
    EXPECT_EQ(fx.UdevadmCalls().size(), 6u);
}

TEST(Installer, FailedUpdatesGiveTheirErrno) {
    InstallerFixture noFix;  // udevadm does not make the node
    noFix.SetInf(Inf(kAdbId));
    noFix.tree().Phone();
    // 2 is ENOENT: the node is still absent after the update. The rule stays in place all the
    // same.
    EXPECT_EQ(noFix.Run(kInstaller), 2);
    EXPECT_TRUE(noFix.HasRulesFile());

    InstallerFixture noRulesFolder;
    noRulesFolder.SetInf(Inf(kAdbId));
    noRulesFolder.tree().Phone();
    rmdir(noRulesFolder.path("rules").c_str());
    EXPECT_EQ(noRulesFolder.Run(kInstaller, Udevadm::kCreatesNode), 2);
    // The rule is written before udevadm is called, so a failed write stops the update there.
    EXPECT_TRUE(noRulesFolder.UdevadmCalls().empty());

    // Both the REV and the plain ID of the device are listed: two update rounds.
    InstallerFixture twoRounds;
    twoRounds.SetInf(Inf("D = S, USB\\VID_1234&PID_4EE2&REV_0223\nD = S, USB\\VID_1234&PID_4EE2\n"));
    twoRounds.tree().Phone();
    EXPECT_EQ(twoRounds.Run(kInstaller), 2);
    // Two matching IDs give two rounds of three calls, so the failure of the first round does not
    // stop the second. Both rounds need the same rule, which is why it appears once.
    EXPECT_EQ(twoRounds.UdevadmCalls().size(), 6u);
    std::string rules = twoRounds.Rules();
    EXPECT_EQ(std::count(rules.begin(), rules.end(), '\n'), 1);
}

TEST(Installer, CraftedVendorTextCannotInjectRuleText) {
    InstallerFixture fx;
    fx.SetInf(Inf("D = S, USB\\VID_18D1&PID_4EE2\n"));
    // Copied into a rule, the quote in this text would close the ATTR value and add a RUN key. The
    // run has to end with 22, EINVAL, before it writes a rule or calls udevadm.
    fx.tree().Phone({{"idVendor", "18d1\", RUN+=\"x"}});
    EXPECT_EQ(fx.Run(kInstaller, Udevadm::kCreatesNode), 22);
    EXPECT_FALSE(fx.HasRulesFile());
    EXPECT_TRUE(fx.UdevadmCalls().empty());
}

// Both installers side by side in one folder, as the build lays them out.
class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(fx.path("bin").c_str(), 0755);
        // The tests work on copies, since they replace or delete the X64 program next to the
        // installer.
        ASSERT_EQ(Copy(kInstaller, installer()), 0);
        ASSERT_EQ(Copy(kInstallerX64, x64()), 0);
        fx.tree().Phone();
        fx.MakePhoneNodeUsable();
    }
    static int Copy(const std::string& from, const std::string& to) {
        int status = 0;
        testsupport::RunShell("cp '" + from + "' '" + to + "'", &status);
        return status;
    }
    std::string installer() const { return fx.path("bin/NyDriverInstall"); }
    std::string x64() const { return fx.path("bin/NyDriverInstallX64"); }
    // The variable makes the x86 installer act as if it ran on a 64-bit system, which is when it
    // hands over to the X64 program.
    int RunEmulated() { return fx.Run(installer(), Udevadm::kDoesNothing, {"NY_TEST_EMULATED32=1"}); }
    void ReplaceX64(const std::string& script) {
        unlink(x64().c_str());
        testsupport::WriteFile(x64(), "#!/bin/sh\n" + script + "\n");
        // The script must be executable, or the installer could not start it.
        chmod(x64().c_str(), 0755);
    }

    InstallerFixture fx;
};

TEST_F(HandOver, X64ReadsItsOwnSection) {
    fx.SetInf(Inf(kAdbId, kAdbId));
    EXPECT_EQ(RunEmulated(), 0);
    fx.SetInf(Inf(kAdbId, "D = S, USB\\VID_9999&PID_0001\n"));
    // Only the x86 section names the phone here, so 41 shows that the X64 program decided the
    // outcome.
    EXPECT_EQ(RunEmulated(), 41);
}

TEST_F(HandOver, PassesTheX64OutcomeOn) {
    fx.SetInf(Inf(kAdbId, kAdbId));
    ReplaceX64("exit 7");
    EXPECT_EQ(RunEmulated(), 7);
    ReplaceX64("kill -9 $$");
    // A child ended by a signal has no exit code to pass on, so the installer reports 43 instead.
    EXPECT_EQ(RunEmulated(), 43);
}

TEST_F(HandOver, StartsX64OnlyFromItsOwnFolder) {
    fx.SetInf(Inf(kAdbId, kAdbId));
    unlink(x64().c_str());
    std::string decoyDir = fx.path("decoy");
    mkdir(decoyDir.c_str(), 0755);
    // The decoy comes first in PATH, would return 0 and leaves a mark when it runs. The expected
    // 2, ENOENT, and the absent mark together show that PATH is not searched.
    testsupport::WriteFile(decoyDir + "/NyDriverInstallX64",
                           "#!/bin/sh\ntouch '" + fx.path("decoy-ran") + "'\nexit 0\n");
    chmod((decoyDir + "/NyDriverInstallX64").c_str(), 0755);
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    EXPECT_EQ(fx.Run(installer(), Udevadm::kDoesNothing,
                     {"NY_TEST_EMULATED32=1", "PATH=" + decoyDir + ":" + path}),
              2);
    EXPECT_NE(access(fx.path("decoy-ran").c_str(), F_OK), 0);
}

TEST(Installer, X64NeverHandsOver) {
    InstallerFixture fx;
    fx.SetInf(Inf("", kAdbId));
    fx.tree().Phone();
    fx.MakePhoneNodeUsable();
    // The x86 section is empty, so 0 is possible only if the amd64 section was read, even with the
    // emulation variable set.
    EXPECT_EQ(fx.Run(kInstallerX64, Udevadm::kDoesNothing, {"NY_TEST_EMULATED32=1"}), 0);
}

}  // namespace
