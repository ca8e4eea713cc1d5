/*
 * Checks how packages.xml becomes a list of packages, a table of certificate keys and the global
 * platform version. Constructing a PackageManager does the reading, from a path relative to the
 * current folder, so a test enters a scoped folder and writes the file first. The manager's
 * answers and the captured log lines then show what was kept, skipped or refused.
 * g_platformVersion outlives a manager, so tests that check it set it beforehand.
 */
#include "backup/PackageManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/backup/BackupTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using Keys = std::vector<std::optional<std::string>>;

void UsePackagesFile(const char* fixture) {
    testsupport::WriteFile(
        "data/system/packages.xml",
        testsupport::ReadFile(std::string(QUILLET_SOURCE_DIR "/tests/backup/data/") + fixture));
}

TEST(PackageManager, ReadsPackagesKeysAndSkipsWhatTheBackupCannotUse) {
    testsupport::ScopedCurrentDir cwd;
    testsupport::LogCapture log;
    UsePackagesFile("packages.xml");
    // The check for 23 near the end shows that reading this fixture leaves the global as it was.
    g_platformVersion = 23;
    PackageManager manager;
    std::vector<Package*> packages = manager.GetPackages();
    ASSERT_EQ(packages.size(), 4u);

    Package* first = packages[0];
    EXPECT_EQ(first->name, "com.first");
    EXPECT_EQ(first->codePath, "/data/app/com.first-1.apk");
    // An empty installer and an absent one, which is nullopt further down, stay distinct.
    EXPECT_EQ(first->installer, std::optional<std::string>(""));
    EXPECT_EQ(first->versionCode, 42);
    EXPECT_EQ(first->signatureCount, 1);  // the last sigs element counts
    EXPECT_STREQ(first->GetDataPath(), "data/data/com.first");
    EXPECT_EQ(first->GetKeys(), Keys{"3082aaaa"});

    // Index 5 came first: the table grew to 6 with 0..4 empty; index 0 got
    // its key later, and the second package signed with it carries none.
    for (int index : {1, 2, 3, 4, 6, -1}) EXPECT_EQ(manager.GetCertificate(index), nullptr) << index;
    Package* example = packages[1];
    EXPECT_EQ(example->installer, std::optional<std::string>("com.android.vending"));
    EXPECT_EQ(example->versionCode, INT_MAX);
    EXPECT_EQ(example->signatureCount, 2);
    EXPECT_EQ(example->certIndices, (std::vector<int>{0, 5}));
    // Keys follow certIndices, not the order in which they were read: index 0 holds 3082bbbb, and
    // index 5 holds 3082aaaa, the key of the first package.
    EXPECT_EQ(example->GetKeys(), (Keys{"3082bbbb", "3082aaaa"}));

    Package* shared = packages[2];
    EXPECT_EQ(shared->installer, std::nullopt);
    EXPECT_EQ(shared->GetKeys(), Keys{"3082bbbb"});

    // Indices without a key (inside and beyond the table) give null keys;
    // out-of-range indices are dropped with their keys.
    Package* gaps = packages[3];
    EXPECT_EQ(gaps->name, "com.gaps");
    // With 6 entries in the table, 3 is a gap inside it and 9 lies beyond its end. Both keep their
    // place in the list, so the number of keys still matches the number of indices.
    EXPECT_EQ(gaps->certIndices, (std::vector<int>{3, 9}));
    EXPECT_EQ(gaps->GetKeys(), (Keys{std::nullopt, std::nullopt}));

    EXPECT_EQ(g_platformVersion, 23);
    std::string text = log.Text();
    for (const char* line : {"cert index -1 out of range", "cert index 2000000000 out of range",
                             "package without codePath skipped", "package without name skipped",
                             "package name [../../home] is not a plain name"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST(PackageManager, AWrongRootOrNoFileGivesNoPackages) {
    testsupport::ScopedCurrentDir cwd;
    testsupport::LogCapture log;
    g_platformVersion = 17;
    {
        PackageManager manager;
        EXPECT_TRUE(manager.GetPackages().empty());
        EXPECT_FALSE(manager.Unreadable());  // absent
    }
    UsePackagesFile("wrong-root.xml");
    {
        PackageManager manager;
        EXPECT_TRUE(manager.GetPackages().empty());
        EXPECT_FALSE(manager.Unreadable());
    }
    testsupport::WriteFile("data/system/packages.xml",
                           "<packages><package name='com.cut' codePath='/data/app/c");
    {
        PackageManager manager;
        EXPECT_TRUE(manager.GetPackages().empty());
        // Of the three cases, just the broken XML counts as unreadable. A missing file and a wrong
        // root element also give an empty list, but with Unreadable() false.
        EXPECT_TRUE(manager.Unreadable());
    }
    EXPECT_EQ(g_platformVersion, 17);
    std::string text = log.Text();
    EXPECT_NE(text.find("failed to parse data/system/packages.xml\n\n"), std::string::npos);
    EXPECT_NE(text.find("expect root element <packages> instead of package-list\n\n"),
              std::string::npos);

    // The version is taken over even when the file lists no package at all.
    testsupport::WriteFile("data/system/packages.xml",
                           "<packages><last-platform-version internal='19'/></packages>");
    PackageManager manager;
    EXPECT_EQ(g_platformVersion, 19);
}

TEST(PackageManager, NumbersReadLikeAtoiButSaturate) {
    struct Case {
        const char* text;
        int value;
    };
    // Reading stops at the first character that does not fit: "12 34" gives 12, and "- 5" gives 0
    // because no digit follows the sign. 2147483648 is one past INT_MAX and stays at INT_MAX.
    for (const Case& c :
         {Case{"", 0}, Case{"abc", 0}, Case{"  -7x", -7}, Case{"+3", 3}, Case{"12 34", 12},
          Case{"2147483647", INT_MAX}, Case{"2147483648", INT_MAX}, Case{"-2147483648", INT_MIN},
          Case{"-99999999999999999999", INT_MIN}, Case{"- 5", 0}}) {
        EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
    }
}

}  // namespace
