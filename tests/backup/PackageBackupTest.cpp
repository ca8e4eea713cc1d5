/*
 * Checks that backing up one package writes an archive that independent readers accept. Each test
 * enters a scoped folder, builds a device tree there under relative paths, loads packages.xml
 * through a PackageManager and hands one of its packages, with an open descriptor, to
 * PackageBackup. The main test reads the output back with GNU tar, tarfile and 7za and compares it
 * with the fixture files. The tree must exist before the manager is built, and _manifest must be
 * read before the next backup replaces it.
 */
#include "backup/PackageBackup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "backup/PackageManager.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using backuptest::CheckTar;
using backuptest::LinesStartingWith;
using backuptest::ShellLines;
using testsupport::ReadFile;
using testsupport::WriteFile;

// com.example defines the keys of certificates 0 and 5, which leaves 1 to 4 without one, and
// com.nullkey then refers to 4. Its codePath climbs three levels from data/app, which ends one
// level above the test's folder.
const char kPackages[] = R"(<?xml version='1.0' encoding='utf-8' standalone='yes' ?>
<packages>
<last-platform-version internal="19" external="19" />
<package name="com.example" codePath="/data/app/com.example-1.apk" version="7">
<sigs count="2"><cert index="0" key="3082aa" /><cert index="5" key="3082bb" /></sigs>
</package>
<package name="com.nosigs" codePath="/data/app/com.nosigs-1.apk" installer="com.android.vending" version="3" />
<package name="com.nullkey" codePath="/data/app/../../../secret" version="1">
<sigs count="1"><cert index="4" /></sigs>
</package>
</packages>
)";

const std::string kData = "data/data/com.example/";
// With apps/com.example/f/ (19 characters) in front, the entry name has 119 characters, more than
// the 100-byte name field of a tar header holds.
const std::string kDeep = "deep/" + std::string(95, 'n');  // 100 characters below files/
const std::string kHan = "\xe4\xb8\xad.txt";

// The bytes repeat every 61 positions, which does not divide the 512-byte tar block. The second
// block starts at phase 512 % 61 = 24, so swapped or repeated blocks change the content.
std::string Pattern(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 13 % 61);
    return s;
}

// Entry name -> fixture file, for everything that must be archived.
std::map<std::string, std::string> BuildFixtureTree() {
    // _manifest is not written below: Backup() itself leaves it in the current folder.
    std::map<std::string, std::string> archived = {
        {"apps/com.example/_manifest", "_manifest"},
        {"apps/com.example/a/com.example-1.apk", "data/app/com.example-1.apk"},
        {"apps/com.example/r/app_webview/Cookies", kData + "app_webview/Cookies"},
        {"apps/com.example/db/x.db", kData + "databases/x.db"},
        {"apps/com.example/f/big513", kData + "files/big513"},
        {"apps/com.example/f/" + kDeep, kData + "files/" + kDeep},
        {"apps/com.example/f/empty", kData + "files/empty"},
        {"apps/com.example/f/img/a.png", kData + "files/img/a.png"},
        {"apps/com.example/f/" + kHan, kData + "files/" + kHan},
        {"apps/com.example/sp/p.xml", kData + "shared_prefs/p.xml"},
    };
    WriteFile("data/system/packages.xml", kPackages);
    WriteFile("data/app/com.example-1.apk", Pattern(5000, 'A'));
    WriteFile(kData + "app_webview/Cookies", Pattern(77, 'c'));
    WriteFile(kData + "databases/x.db", Pattern(4096, 'd'));
    // One byte more than a tar block, so this entry needs two data blocks with 511 bytes of
    // padding, while the 4096 bytes of x.db fill eight blocks exactly.
    WriteFile(kData + "files/big513", Pattern(513, 'b'));
    WriteFile(kData + "files/" + kDeep, Pattern(12, 'n'));
    WriteFile(kData + "files/empty", "");
    WriteFile(kData + "files/img/a.png", Pattern(40000, 'p'));
    WriteFile(kData + "files/" + kHan, Pattern(3, 'h'));
    WriteFile(kData + "shared_prefs/p.xml", "<map />");
    // The next three files lie in the data folder but not in the returned map, so archiving one of
    // them breaks the entry lists and counts.
    WriteFile(kData + "lib/libx.so", "ELF");
    WriteFile(kData + "cache/c", "cached");
    WriteFile(kData + "loose.txt", "not archived");
    // Following loop would lead back into the package's data folder again and again, and opening a
    // fifo for reading blocks until a writer comes, so the walk has to leave both out.
    EXPECT_EQ(symlink("..", (kData + "files/loop").c_str()), 0);
    EXPECT_EQ(symlink("/nonexistent/target", (kData + "files/dangling").c_str()), 0);
    EXPECT_EQ(mkfifo((kData + "files/fifo").c_str(), 0644), 0);
    EXPECT_EQ(mkdir("app", 0755), 0);
    return archived;
}

Package* Find(const PackageManager& manager, const std::string& name) {
    for (Package* p : manager.GetPackages())
        if (p->name == name) return p;
    ADD_FAILURE() << name << " missing";
    return nullptr;
}

// Writes app/<name> and returns Backup()'s result.
int BackUp(Package* package) {
    // O_TRUNC matters when a name is backed up twice: old bytes could otherwise remain behind a
    // shorter archive.
    int fd = open(("app/" + package->name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    int result = PackageBackup(package, fd).Backup();
    close(fd);
    return result;
}

std::string Sha1(const std::string& path) {
    std::vector<std::string> out = ShellLines("sha1sum '" + path + "' | cut -c1-40");
    return out.empty() ? "" : out[0];
}

TEST(PackageBackup, AppFileIsReadByGnuTarTarfileAnd7za) {
    testsupport::ScopedCurrentDir cwd;
    testsupport::LogCapture log;
    std::map<std::string, std::string> archived = BuildFixtureTree();
    PackageManager manager;
    Package* example = Find(manager, "com.example");
    ASSERT_NE(example, nullptr);
    ASSERT_EQ(BackUp(example), 0);

    std::string file = ReadFile("app/com.example");
    // The text header is 15 + 2 + 2 + 5 = 24 bytes. The tar readers below therefore start at byte
    // 25, as tail counts from 1, and CheckTar gets the offset 24.
    EXPECT_EQ(file.substr(0, 24), "ANDROID BACKUP\n1\n0\nnone\n");
    EXPECT_EQ(file.substr(file.size() - 1024), std::string(1024, '\0'));
    // The empty fifth line is the installer, which this package lacks; the line stays so that the
    // later ones keep their positions. The 2 before the keys is their count.
    EXPECT_EQ(ReadFile("_manifest"), "1\ncom.example\n7\n19\n\n1\n2\n3082aa\n3082bb\n");

    // GNU tar: exactly these entries, in the walk's sorted order.
    std::vector<std::string> expected = {
        "apps/com.example/_manifest",
        "apps/com.example/a/com.example-1.apk",
        "apps/com.example/r/app_webview/Cookies",
        "apps/com.example/db/x.db",
        "apps/com.example/f/big513",
        "apps/com.example/f/" + kDeep,
        "apps/com.example/f/empty",
        "apps/com.example/f/img/a.png",
        "apps/com.example/f/" + kHan,
        "apps/com.example/sp/p.xml",
    };
    // The order follows the source folder names, not the entry names: app_webview comes before
    // databases, though they are stored under r and db. The UTF-8 locale keeps tar from escaping
    // the non-ASCII file name.
    EXPECT_EQ(ShellLines("tail -c +25 app/com.example | LC_ALL=C.UTF-8 tar tf -"), expected);
    std::vector<std::string> verbose =
        ShellLines("tail -c +25 app/com.example | LC_ALL=C.UTF-8 TZ=UTC tar tvf -");
    ASSERT_FALSE(verbose.empty());
    EXPECT_EQ(verbose[0].substr(0, 21), "-rw-rw---- 2000/2000 ");
    EXPECT_NE(verbose[0].find(" 2070-04-22 23:37 apps/com.example/_manifest"), std::string::npos)
        << verbose[0];

    ShellLines("mkdir out && tail -c +25 app/com.example | tar xf - -C out --warning=no-timestamp");
    for (const auto& [entry, source] : archived)
        EXPECT_EQ(ReadFile("out/" + entry), ReadFile(source)) << entry;

    // tarfile: every member with the fixture's size and bytes, valid checksums.
    std::vector<std::string> lines = CheckTar("app/com.example", 24);
    for (const std::string& header : LinesStartingWith(lines, "header "))
        EXPECT_NE(header.find("checksum=ok"), std::string::npos) << header;
    std::vector<std::string> members = LinesStartingWith(lines, "member ");
    EXPECT_EQ(members.size(), archived.size());
    for (const auto& [entry, source] : archived) {
        std::string name =
            entry == "apps/com.example/f/" + kHan ? "apps/com.example/f/\\xe4\\xb8\\xad.txt" : entry;
        std::string line =
            "member " + name + " " + std::to_string(ReadFile(source).size()) + " " + Sha1(source);
        EXPECT_NE(std::find(members.begin(), members.end(), line), members.end()) << line;
    }
    EXPECT_EQ(LinesStartingWith(lines, "zero-blocks 2").size(), 1u);

    ShellLines("tail -c +25 app/com.example > part.tar");
    std::vector<std::string> listing = ShellLines("7za l -ba part.tar");
    EXPECT_EQ(listing.size(), archived.size());
    for (const std::string& name : expected) {
        // 7za prints its columns before the name, so the name is matched against the end of the
        // line.
        bool found = std::any_of(listing.begin(), listing.end(), [&](const std::string& l) {
            return l.size() >= name.size() && l.compare(l.size() - name.size(), name.size(), name) == 0;
        });
        EXPECT_TRUE(found) << name;
    }

    std::string text = log.Text();
    for (const char* skipped : {"files/loop", "files/fifo", "files/dangling"})
        EXPECT_NE(text.find(skipped), std::string::npos) << skipped;
}

TEST(PackageBackup, ManifestLinesAndUnsafePackagePaths) {
    testsupport::ScopedCurrentDir cwd;
    testsupport::LogCapture log;
    BuildFixtureTree();
    // From data/app, ../../../secret leads to this very file. It is really there to be picked up,
    // so its absence from the archive shows that the path was refused.
    WriteFile("../secret", "a file of the PC");
    PackageManager manager;

    // No sigs, an installer, no data folder, no package file in the tree.
    ASSERT_EQ(BackUp(Find(manager, "com.nosigs")), 0);
    EXPECT_EQ(ReadFile("_manifest"), "1\ncom.nosigs\n3\n19\ncom.android.vending\n1\n0\n");
    EXPECT_EQ(ShellLines("tail -c +25 app/com.nosigs | tar tf -"),
              std::vector<std::string>{"apps/com.nosigs/_manifest"});

    // A cert without a stored key is an empty line; the climbing codePath is
    // never opened.
    ASSERT_EQ(BackUp(Find(manager, "com.nullkey")), 0);
    EXPECT_EQ(ReadFile("_manifest"), "1\ncom.nullkey\n1\n19\n\n1\n1\n\n");
    EXPECT_EQ(ShellLines("tail -c +25 app/com.nullkey | tar tf -"),
              std::vector<std::string>{"apps/com.nullkey/_manifest"});
    EXPECT_NE(log.Text().find(
                  "package file path [/data/app/../../../secret] of com.nullkey lies outside /data"),
              std::string::npos);
    unlink("../secret");

    struct PathCase {
        const char* path;
        bool safe;
    };
    // Each component below /data must be a real name: empty ones, from a double or trailing slash,
    // and the dot names are refused. A backslash is an ordinary character here, so the second path
    // has a single component below /data.
    for (const PathCase& c :
         {PathCase{"/data/app/com.example-1.apk", true}, PathCase{"/data/app\\..\\x", true},
          PathCase{"/data/../home/u/.ssh/id_rsa", false}, PathCase{"/data//x", false},
          PathCase{"/data/app/./x", false}, PathCase{"/data/app/x/", false}, PathCase{"/data/", false},
          PathCase{"/system/app/x.apk", false}, PathCase{"data/app/x.apk", false},
          PathCase{"", false}}) {
        EXPECT_EQ(IsSafeDataPath(c.path), c.safe) << c.path;
    }
    // Despite the function's name, the result keeps its forward slashes and loses only the leading
    // one, which makes the path relative to the current folder.
    EXPECT_STREQ(ToBackslashPath("/data/app/com.example-1.apk").c_str(), "data/app/com.example-1.apk");
}

TEST(PackageBackup, AFullDiskIsReportedToTheCaller) {
    testsupport::ScopedCurrentDir cwd;
    testsupport::LogCapture log;
    BuildFixtureTree();
    PackageManager manager;
    // Opening /dev/full works, but writing to it fails with ENOSPC, which is 28 on Linux.
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PackageBackup(Find(manager, "com.example"), fd).Backup(), ENOSPC);
    close(fd);
    EXPECT_NE(log.Text().find("backup of com.example is incomplete: error 28 (No space left on device)"),
              std::string::npos);
}

}  // namespace
