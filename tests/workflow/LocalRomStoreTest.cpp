/*
 * Checks that the local ROM store gets a folder chosen by the phone type and that this folder is
 * created, while the unknown type is refused and creates nothing.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runstate/RunRecord.h"
#include "runstate/RunState.h"
#include "services/RomStore.h"
#include "tests/support/TestSupport.h"
#include "workflow/QuilletHelper.h"
#include "workflow/TaskState.h"

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(LocalRomStoreTest, FollowsThePhoneType) {
    testsupport::TempDir dir;
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The store's folder is relative to the working directory, so the test works in a scratch
    // folder and returns to the former one at the end.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    RomStore none;
    SetPhoneType(PHONE_TYPE_UNKNOWN);
    EXPECT_FALSE(QuilletHelper::GetLocalRomStore(none));
    EXPECT_FALSE(IsFolder(dir.file("rom")));

    struct Case {
        int type;
        const char* folder;
    } cases[] = {{1, "rom/pemba_plus"}, {11, "rom/pemba_plus"}, {2, "rom/korvo"}, {99, "rom/unkown"}};
    for (const Case& c : cases) {
        SetPhoneType(c.type);
        RomStore rom;
        EXPECT_TRUE(QuilletHelper::GetLocalRomStore(rom)) << c.type;
        EXPECT_TRUE(IsFolder(dir.file(c.folder))) << c.type;
        // Compares only the end of the path, whatever stands before it.
        EXPECT_EQ(rom.dir.substr(rom.dir.size() - std::string(c.folder).size()), c.folder) << c.type;
    }

    ResetTaskState();
    EXPECT_EQ(GetPhoneType(), PHONE_TYPE_UNKNOWN);
    ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
