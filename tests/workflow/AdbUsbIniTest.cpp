#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Settings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "workflow/AdbUsbIni.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// HOME points at a fresh folder for one test.
class AdbUsbIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = getenv("HOME");
        oldHome_ = home != nullptr ? home : "";
        setenv("HOME", home_.path().c_str(), 1);
        id_ = GetSettings().adbVendorId;
    }
    void TearDown() override { setenv("HOME", oldHome_.c_str(), 1); }
    std::string Ini() const { return home_.file(".android/adb_usb.ini"); }

    TempDir home_;
    std::string oldHome_;
    std::string id_;
};

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The names in `dir` other than "." and "..", "adb_usb.ini" and `except`:
// what an update left behind.
std::vector<std::string> Leftovers(const std::string& dir, const std::string& except = "") {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "adb_usb.ini" && name != except)
            names.push_back(name);
    }
    closedir(d);
    return names;
}

// Sets the process's umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

TEST_F(AdbUsbIniTest, PathIsUnderHome) {
    EXPECT_EQ(AdbUsbIniPath(), home_.path() + "/.android/adb_usb.ini");
}

TEST_F(AdbUsbIniTest, FileTable) {
    struct Row {
        const char* name;
        bool exists;  // write `before` first
        std::string before;
        std::string after;   // expected content
        mode_t mode = 0644;  // of the list before, kept after; a new list gets 0666 less the umask
        // When set, the list is a link with this text, and the file it
        // names holds `before` and, after, the new list.
        std::string link = "";
        // When set, "<list>.tmp" is a link to a 0600 victim file that the
        // update must leave as it was.
        bool plantedTemp = false;
    };
    const Row rows[] = {
        {"no file", false, "", id_ + "\n"},
        {"same ID in another case", true, "0x1234\n" + Upper(id_) + "\n",
         "0x1234\n" + Upper(id_) + "\n"},
        {"ID among blanks", true, " \t" + id_ + " \r\n", " \t" + id_ + " \r\n"},
        {"other IDs", true, "0x1111\r\n0x2222\n", "0x1111\n0x2222\n" + id_ + "\n"},
        {"unterminated last line", true, "0x1111", "0x1111\n" + id_ + "\n"},
        {"private list", true, "0x1234\n", "0x1234\n" + id_ + "\n", 0600},
        {"link to a kept dotfile", true, "0x1234\n", "0x1234\n" + id_ + "\n", 0600,
         home_.file("dotfiles/adb_usb.ini")},
        {"relative link", true, "0x1234\n", "0x1234\n" + id_ + "\n", 0640, "../dotfiles/adb_usb.ini"},
        {"link to a missing file", false, "", id_ + "\n", 0644, "../dotfiles/adb_usb.ini"},
        {"link planted at the temp name", true, "0x1234\n", "0x1234\n" + id_ + "\n", 0644, "", true},
        {"link planted at the temp name, no file", false, "", id_ + "\n", 0644, "", true},
        {"link planted beside a linked list", true, "0x1234\n", "0x1234\n" + id_ + "\n", 0640,
         "../dotfiles/adb_usb.ini", true},
    };
    const std::string victim = home_.file("victim");
    const std::string victimText = "keep me\n";
    constexpr mode_t kUmask = 027;
    const ScopedUmask mask(kUmask);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* dir : {".android", "dotfiles"}) testsupport::RemoveTree(home_.file(dir));
        std::string file = Ini();
        if (!row.link.empty()) {
            file = row.link[0] == '/' ? row.link : home_.file(".android/" + row.link);
            testsupport::MakeDirs(home_.file(".android"));
            testsupport::MakeDirs(home_.file("dotfiles"));
            ASSERT_EQ(symlink(row.link.c_str(), Ini().c_str()), 0);
        }
        if (row.exists) {
            WriteFile(file, row.before);
            ASSERT_EQ(chmod(file.c_str(), row.mode), 0);
        }
        const std::string planted = file + ".tmp";
        if (row.plantedTemp) {
            WriteFile(victim, victimText);
            ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
            testsupport::MakeDirs(GetParentPath(planted));
            ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        }
        EXPECT_TRUE(AddVendorIdToAdbUsbIni());
        EXPECT_EQ(ReadFile(file), row.after);
        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, row.exists ? row.mode : 0666 & ~kUmask);
        ASSERT_EQ(lstat(Ini().c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), !row.link.empty());
        if (row.plantedTemp) {
            EXPECT_EQ(ReadFile(victim), victimText);
            EXPECT_EQ(stat(victim.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            char text[4096] = {};
            EXPECT_GT(readlink(planted.c_str(), text, sizeof text - 1), 0);
            EXPECT_EQ(text, victim);
        }
        const std::string except = row.plantedTemp ? "adb_usb.ini.tmp" : "";
        EXPECT_EQ(Leftovers(GetParentPath(file), except), std::vector<std::string>{});
        EXPECT_EQ(Leftovers(home_.file(".android"), except), std::vector<std::string>{});
    }
}

// Links that form a loop name no file: nothing is written, the link stays.
TEST_F(AdbUsbIniTest, LinkLoopIsLeftAsItIs) {
    testsupport::MakeDirs(home_.file(".android"));
    ASSERT_EQ(symlink("adb_usb.ini", Ini().c_str()), 0);
    testsupport::LogCapture log;
    EXPECT_FALSE(AddVendorIdToAdbUsbIni());
    EXPECT_TRUE(log.Contains("[ERROR]:  Failed to read adb_usb.ini [Error:40]")) << log.Text();
    char target[64] = {};
    ASSERT_EQ(readlink(Ini().c_str(), target, sizeof target - 1), 11);
    EXPECT_STREQ(target, "adb_usb.ini");
    EXPECT_EQ(Leftovers(home_.file(".android")), std::vector<std::string>{});
}

// A write that fails half-way (EFBIG, as on a full disk) leaves the old file.
TEST_F(AdbUsbIniTest, FailedWriteKeepsTheOldFile) {
    const std::string before = "0x1111\n0x2222\n0x3333\n";
    WriteFile(Ini(), before);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(AddVendorIdToAdbUsbIni() ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(ReadFile(Ini()), before);
    EXPECT_EQ(Leftovers(home_.file(".android")), std::vector<std::string>{});
}

// A list that its reader may not read (mode 0200; as root, read by uid
// 65534) is left as it is: ERROR line, false. The folder is the reader's, so
// nothing but the read keeps it from replacing the list.
TEST_F(AdbUsbIniTest, UnreadableFileIsLeftAsItIs) {
    constexpr uid_t kOtherUid = 65534;
    const bool root = geteuid() == 0;
    const std::string before = "0x1111\n0x2222\n";
    WriteFile(Ini(), before);
    ASSERT_EQ(chmod(Ini().c_str(), 0200), 0);
    if (root) {
        ASSERT_EQ(chmod(home_.path().c_str(), 0755), 0);
        ASSERT_EQ(chown(home_.file(".android").c_str(), kOtherUid, kOtherUid), 0);
    }
    testsupport::LogCapture log;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (setgroups(0, nullptr) != 0 || setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
                     setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)) {
            _exit(3);
        }
        if (access(Ini().c_str(), R_OK) == 0) _exit(4);  // the reader must not be able to read it
        _exit(AddVendorIdToAdbUsbIni() ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(ReadFile(Ini()), before);
    struct stat st {};
    ASSERT_EQ(lstat(Ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0200u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(Leftovers(home_.file(".android")), std::vector<std::string>{});
    EXPECT_TRUE(log.Contains("[ERROR]:  Failed to read adb_usb.ini [Error:5]")) << log.Text();
}

}  // namespace
