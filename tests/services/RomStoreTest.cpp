/*
 * Checks where RomStore places its folders and files, how it finds images and when it counts as
 * empty. Each test runs with a fresh temporary folder as the process's working directory, because
 * Init is given relative paths and the expected ones are built from that folder. The tests write
 * files below the store by hand and then ask the store about them.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "services/RomStore.h"
#include "tests/support/ServiceFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs each test in a fresh working folder.
class RomStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With a null buffer and size 0, getcwd allocates the result itself, so it is copied and
        // then freed.
        char* old = getcwd(nullptr, 0);
        ASSERT_NE(old, nullptr);
        oldCwd_ = old;
        free(old);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        // Asked from the system after the change instead of taken from dir_, since getcwd returns
        // a path with symbolic links resolved and the tests compare paths as text.
        char* cwd = getcwd(nullptr, 0);
        work_ = cwd;
        free(cwd);
    }
    // Runs before the fixture's members are destroyed, so the process has left the temporary
    // folder by the time dir_ goes away.
    void TearDown() override { ASSERT_EQ(chdir(oldCwd_.c_str()), 0); }

    testsupport::TempDir dir_;
    std::string oldCwd_;
    std::string work_;
};

TEST_F(RomStoreTest, InitLaysOutTheStoreUnderTheWorkingFolder) {
    RomStore store;
    ASSERT_TRUE(store.Init("rom/", "pemba_plus"));
    EXPECT_EQ(store.dir, work_ + "/rom/pemba_plus");
    EXPECT_TRUE(IsFolder(work_ + "/rom/pemba_plus"));
    EXPECT_EQ(store.GetImagesDir(), work_ + "/rom/pemba_plus/images");
    EXPECT_EQ(store.GetRomInfoPath(),
              work_ + "/rom/pemba_plus/2A3B5D96-282E-4367-9602-BDBE5FA8E9AD.rominfo");
    // The recovery image lies beside the device folder, not inside it, so its path does not
    // contain pemba_plus.
    EXPECT_EQ(store.GetRecoveryImagePath(), work_ + "/rom/recovery120.img");
    // The recovery image is not looked for.
    EXPECT_EQ(store.FindImage("recovery120.img"), work_ + "/rom/recovery120.img");
}

TEST_F(RomStoreTest, InitReplacesAPlainFileInTheWay) {
    testsupport::WriteFile(work_ + "/rom/korvo", "junk");
    RomStore store;
    ASSERT_TRUE(store.Init("rom/", "korvo"));
    EXPECT_TRUE(IsFolder(work_ + "/rom/korvo"));
}

TEST_F(RomStoreTest, InitFailsWhenTheFolderCannotBeMade) {
    // Here the file blocks a parent folder. Init replaces a plain file only in the place of the
    // device folder itself, as the test above shows.
    testsupport::WriteFile(work_ + "/blocker", "a file, not a folder");
    testsupport::LogCapture log;
    RomStore store;
    EXPECT_FALSE(store.Init("blocker/rom", "korvo"));
    // The path is set even though Init failed, so a filled dir does not mean that the folder
    // exists.
    EXPECT_EQ(store.dir, work_ + "/blocker/rom/korvo");
    EXPECT_NE(log.Text().find("Cannot create rom dir:" + work_ + "/blocker/rom/korvo"),
              std::string::npos)
        << log.Text();
}

TEST_F(RomStoreTest, FindImageLooksInImagesThenOneLevelDeeper) {
    RomStore store;
    ASSERT_TRUE(store.Init("rom/", "korvo"));
    std::string images = store.GetImagesDir();
    // boot.img exists only in the nested folder, while system.img exists in both, where the upper
    // one must win.
    testsupport::WriteFile(images + "/images/boot.img", "deep");
    testsupport::WriteFile(images + "/images/system.img", "deep");
    testsupport::WriteFile(images + "/system.img", "top");
    EXPECT_EQ(store.FindImage("boot.img"), images + "/images/boot.img");
    EXPECT_EQ(store.FindImage("system.img"), images + "/system.img");

    testsupport::LogCapture log;
    EXPECT_EQ(store.FindImage("userdata.img"), "");
    EXPECT_NE(log.Text().find("Cannot find userdata.img in " + images), std::string::npos) << log.Text();
}

TEST_F(RomStoreTest, HoldsARomOnlyWhenItsInformationParses) {
    RomStore store;
    ASSERT_TRUE(store.Init("rom/", "korvo"));
    EXPECT_TRUE(store.IsEmpty());
    // This record lacks md5, so the file exists but does not parse and the store still counts as
    // empty.
    testsupport::WriteFile(
        store.GetRomInfoPath(),
        R"({"LatestFullRom":{"version":"1","baseVersion":"1","filename":"f"},"MirrorList":["m"]})");
    EXPECT_TRUE(store.IsEmpty());

    // The fields left unset are written as empty text, which loading accepts: a required member
    // must be present but may be empty.
    RomInfo info;
    info.version = "2.9.7";
    info.md5 = "m";
    std::string json;
    ASSERT_TRUE(SerializeRomInfo(info, json));
    testsupport::WriteFile(store.GetRomInfoPath(), json);
    EXPECT_FALSE(store.IsEmpty());
    RomInfo loaded;
    ASSERT_TRUE(store.LoadRomInfo(loaded));
    EXPECT_EQ(loaded.version, "2.9.7");
}

}  // namespace
