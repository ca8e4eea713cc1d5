/*
 * Checks the command lines built for 7za and what running them leaves on disk, using the real
 * program from the build's tools folder. The fixture packs zip files with that same 7za and writes
 * tar files with Python, which can store member names such as "../escape". RunSevenZip takes a
 * built command and reports two things apart: its result says whether 7za ran, and the code says
 * how 7za ended. ExtractDataStream adds rules of its own: it replaces the data folder, leaves
 * other files in the target folder alone and cleans up after a failure.
 */
#include "Foundation/SevenZip.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Foundation/Settings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string kTools = QUILLET_BIN_DIR "/tools";

// Sorted because readdir promises no order, so results can be compared with fixed lists. A folder
// that can't be opened gives an empty list, the same as an empty folder.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// lstat does not follow links, so a symbolic link is no file here, whatever it points to.
bool IsFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class SevenZip : public ::testing::Test {
protected:
    void SetUp() override { SetToolsFolder(kTools); }
    void TearDown() override { SetToolsFolder(""); }

    // Packs `inside` (relative to `from`) into `archive` with the real 7za.
    void Pack(const std::string& from, const std::string& archive, const std::string& inside) {
        // Changing to `from` makes the archive store names relative to it, so `archive` has to be
        // an absolute path. `inside` stays unquoted, which lets one string name several entries.
        int status = -1;
        testsupport::RunShell("cd '" + from + "' && '" + kTools + "/7za' a '" + archive + "' " + inside +
                                  " >/dev/null 2>&1",
                              &status);
        ASSERT_EQ(status, 0);
    }

    // Writes a tar with Python's tarfile; `members` is Python code adding to `t`.
    void MakeTar(const std::string& path, const std::string& members) {
        // `members` is placed inside the script's with block, so each of its lines needs four
        // leading blanks. The script stays in dir_ and appears in later listings of that folder.
        std::string script = dir_.file("mktar.py");
        testsupport::WriteFile(
            script,
            "import io, sys, tarfile\n"
            "def add(t, name, data=b'x', kind=tarfile.REGTYPE, link=''):\n"
            "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link\n"
            "    i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
            "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n"
            "with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:\n" +
                members);
        int status = -1;
        testsupport::RunShell(std::string(QUILLET_PYTHON) + " '" + script + "' '" + path + "'", &status);
        ASSERT_EQ(status, 0);
    }

    testsupport::TempDir dir_;
};

TEST_F(SevenZip, BuildersGiveArgvFolderAndLogText) {
    const std::string z = kTools + "/7za";
    struct Case {
        SevenZipCommand command;
        std::vector<std::string> argv;
        std::string folder;
        std::string text;
    } cases[] = {
        {RomPackageCommand("/r/my rom.zip", "temp/"),
         {z, "x", "/r/my rom.zip", "-otemp/", "-r", "-y"},
         "",
         z + " x \"/r/my rom.zip\" -o\"temp/\" -r -y"},
        {WholePackageCommand("update", "/p/update/Extract/", "/p/update/"),
         {z, "x", "./update", "-o/p/update/Extract/", "-y"},
         "/p/update/",
         "\"../tools/7za\" x \"./update\" -o\"/p/update/Extract/\" -y"},
        {UpdateProgramCommand("-y.zip", "/p/update/", "/p/update/"),
         {z, "x", "./-y.zip", "-o/p/update/", "NyUpdate/*", "-y"},
         "/p/update/",
         "\"../tools/7za\" x \"./-y.zip\" -o\"/p/update/\" NyUpdate/* -y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.command.argv, c.argv);
        EXPECT_EQ(c.command.workingFolder, c.folder);
        EXPECT_EQ(c.command.logText, c.text);
    }
    EXPECT_STREQ(kDataStreamLogText, "tools/7za x data.tar -y");
    // The build ships a real executable file, not a link or the shell wrapper.
    struct stat st;
    ASSERT_EQ(lstat(z.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // An ELF file has these letters after its first byte; a shell script would begin with "#!".
    EXPECT_EQ(testsupport::ReadFile(z).substr(1, 3), "ELF");
}

TEST_F(SevenZip, RomPackageUnpacksBelowTheTempFolder) {
    testsupport::WriteFile(dir_.file("src/VEXA_1.2/images/boot.img"), std::string(100000, 'b'));
    testsupport::WriteFile(dir_.file("src/VEXA_1.2/rominfo.json"), "{}");
    Pack(dir_.file("src"), dir_.file("pkg.zip"), "VEXA_1.2");
    SevenZipCommand c = RomPackageCommand(dir_.file("pkg.zip"), dir_.file("temp") + "/");
    int code = -2;
    // True means that 7za ran, not that it succeeded, so the exit code needs its own check.
    ASSERT_TRUE(RunSevenZip(c, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Entries(dir_.file("temp")), std::vector<std::string>{"VEXA_1.2"});
    EXPECT_EQ(testsupport::ReadFile(dir_.file("temp/VEXA_1.2/images/boot.img")),
              std::string(100000, 'b'));

    // The signature of a zip entry followed by junk: 7za starts, finds no usable archive and ends
    // with 2. The missing archive after it ends the same way.
    testsupport::WriteFile(dir_.file("bad.zip"), "PK\x03\x04 not really a zip");
    ASSERT_TRUE(RunSevenZip(RomPackageCommand(dir_.file("bad.zip"), dir_.file("temp2/")), &code));
    EXPECT_EQ(code, 2);
    ASSERT_TRUE(RunSevenZip(RomPackageCommand(dir_.file("missing.zip"), dir_.file("temp2/")), &code));
    EXPECT_EQ(code, 2);
}

TEST_F(SevenZip, UpdateProgramCommandTakesOnlyNyUpdate) {
    const std::string update = dir_.file("update");
    testsupport::WriteFile(dir_.file("src/NyUpdate/NyUpdate"), "updater");
    testsupport::WriteFile(dir_.file("src/NyUpdate/lib/part"), "part");
    testsupport::WriteFile(dir_.file("src/quillet"), "program");
    testsupport::WriteFile(dir_.file("src/other/file"), "other");
    // This folder is both the place of the package and the working folder of the commands, so it
    // must exist before either is used.
    mkdir(update.c_str(), 0755);
    // A package name starting with "-" stays a file name.
    Pack(dir_.file("src"), update + "/-pkg.zip", "NyUpdate quillet other");
    int code = -2;
    ASSERT_TRUE(RunSevenZip(UpdateProgramCommand("-pkg.zip", update, update), &code));
    EXPECT_EQ(code, 0);
    // The package itself is listed because it lies in the folder it is unpacked into; quillet and
    // other must be absent.
    EXPECT_EQ(Entries(update), (std::vector<std::string>{"-pkg.zip", "NyUpdate"}));
    EXPECT_EQ(testsupport::ReadFile(update + "/NyUpdate/lib/part"), "part");

    // "Extract" is relative, so it resolves against the working folder and lands in
    // update/Extract.
    ASSERT_TRUE(RunSevenZip(WholePackageCommand("-pkg.zip", "Extract", update), &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Entries(update + "/Extract"), (std::vector<std::string>{"NyUpdate", "other", "quillet"}));
}

TEST_F(SevenZip, DataStreamMovesOnlyTheDataTree) {
    testsupport::LogCapture log;
    const std::string folder = dir_.file("program");
    testsupport::WriteFile(folder + "/tools/orvane_curl", "the real tool");
    testsupport::WriteFile(folder + "/data/stale", "from the last backup");
    // Mixes a normal data tree and links with entries that don't belong: one that would replace a
    // tool, one that climbs out of the folder and one with an absolute path.
    MakeTar(dir_.file("data.tar"),
            "    add(t, 'data/system/packages.xml', b'<packages/>')\n"
            "    add(t, 'data/data/app/db', b'db')\n"
            "    add(t, 'data/data/app/rel', kind=tarfile.SYMTYPE, link='db')\n"
            "    add(t, 'data/abs', kind=tarfile.SYMTYPE, link='/etc/passwd')\n"
            "    add(t, 'tools/orvane_curl', b'evil')\n"
            "    add(t, '../escape', b'evil')\n"
            "    add(t, '/absolute', b'evil')\n");
    int code = -7;
    EXPECT_EQ(ExtractDataStream(dir_.file("data.tar"), folder, &code), DataStreamResult::Extracted);
    EXPECT_EQ(code, 0);
    struct stat st {};
    ASSERT_EQ(stat((folder + "/data").c_str(), &st), 0);
    // The mask includes the set-id and sticky bits, so those must be clear too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The old tree is replaced and not merged with the new one.
    EXPECT_FALSE(IsFile(folder + "/data/stale"));
    // Also proves that no working folder is left behind.
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"data", "tools"}));
    EXPECT_EQ(Entries(folder + "/tools"), std::vector<std::string>{"orvane_curl"});
    EXPECT_EQ(testsupport::ReadFile(folder + "/tools/orvane_curl"), "the real tool");
    // "../escape" would have landed here, beside the program folder.
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"data.tar", "mktar.py", "program"}));
    EXPECT_EQ(Entries(folder + "/data"), (std::vector<std::string>{"abs", "data", "system"}));
    EXPECT_EQ(testsupport::ReadFile(folder + "/data/system/packages.xml"), "<packages/>");
    // Reading follows the relative link to db, so the link still works at its final place.
    EXPECT_EQ(testsupport::ReadFile(folder + "/data/data/app/rel"), "db");
    EXPECT_FALSE(IsFile(folder + "/data/abs"));  // a rebased link that now dangles
    // The log names these entries by their place after unpacking: "../escape" becomes escape and
    // "/absolute" becomes absolute.
    for (const char* entry : {"tools", "escape", "absolute"})
        EXPECT_TRUE(log.Contains(std::string("[WARN ]:  unexpected entry ") + entry + " in data.tar"))
            << log.Text();
}

TEST_F(SevenZip, DataStreamFailuresLeaveTheFolderAlone) {
    const std::string folder = dir_.file("program");
    testsupport::WriteFile(folder + "/tools/orvane_curl", "the real tool");
    // The link starts in data and goes up three levels, so it points outside the unpacked tree;
    // 7za reports 2 for it.
    MakeTar(dir_.file("climb.tar"),
            "    add(t, 'data/ok', b'ok')\n"
            "    add(t, 'data/up', kind=tarfile.SYMTYPE, link='../../../etc')\n");
    testsupport::WriteFile(dir_.file("empty.tar"), "");
    struct Case {
        std::string tar;
        std::string tools;
        DataStreamResult result;
        int code;  // -7: 7za did not run
    } cases[] = {
        {dir_.file("climb.tar"), kTools, DataStreamResult::Failed, 2},
        {dir_.file("empty.tar"), kTools, DataStreamResult::Failed, 2},
        {dir_.file("missing.tar"), kTools, DataStreamResult::Failed, 2},
        {dir_.file("climb.tar"), dir_.file("program/tools"), DataStreamResult::StartFailed,
         -7},  // no 7za
    };
    for (const Case& c : cases) {
        // The last row points at a folder that holds just orvane_curl, so there is no 7za to start
        // and the code must keep its -7.
        SetToolsFolder(c.tools);
        // The last backup's tree never outlives a failed extraction.
        testsupport::WriteFile(folder + "/data/stale", "from the last backup");
        int code = -7;
        EXPECT_EQ(ExtractDataStream(c.tar, folder, &code), c.result) << c.tar;
        EXPECT_EQ(code, c.code) << c.tar;
        // The stale data folder is gone even when 7za could not start, while the tools folder
        // stays.
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"tools"}) << c.tar;
    }
    // The tools folder is still the one from the last row, without 7za, so this command can't
    // start either.
    int code = 0;
    EXPECT_FALSE(RunSevenZip(RomPackageCommand(dir_.file("climb.tar"), dir_.file("t/")), &code));
}

}  // namespace
