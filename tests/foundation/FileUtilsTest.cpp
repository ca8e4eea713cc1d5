/*
 * Checks path handling, listing, removal, reading, writing, moving and copying against the real
 * file system. Tests build their input in a TempDir with plain system calls and the testsupport
 * helpers, call the function under test, then mostly look at the disk through lstat or ReadFile
 * instead of trusting its return value. Output arguments are often seeded with a marker, so a
 * result that replaced instead of appended, or changed on failure, shows up. Where an error code
 * matters, errno is cleared first and the code is read before later calls can overwrite it.
 */
#include "Foundation/FileUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/SystemError.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Strings = std::vector<std::string>;

// Uses lstat, so a link is judged by itself: a dangling link exists, and a link whose target is
// gone is still found.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Makes one level only, so the parent must exist. A failed ASSERT leaves just this helper; the
// calling test goes on with the failure recorded.
void MakeFolder(const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

// The target is stored as text and need not exist, which is how the listing fixture gets its
// dangling link.
void MakeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// Changes the current directory for one scope.
class ScopedChdir {
public:
    // The old directory has to be taken in the initializer, before chdir moves away from it.
    // EXPECT is used because ASSERT returns from its function and cannot be used in a constructor.
    explicit ScopedChdir(const std::string& dir) : old_(GetAbsolutePath("")) {
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ScopedChdir() { EXPECT_EQ(chdir(old_.c_str()), 0); }

private:
    std::string old_;
};

// ---- Paths -------------------------------------------------------------

TEST(PathTest, JoinPath) {
    // The rows expect one separator at most to be taken from each side and one put back. The first
    // part decides its kind, else the second: "dir\" with "/file" gives "dir\file". For "dir//"
    // and "//file" the pieces left are "dir/" and "/file", hence "dir///file". An empty side adds
    // no separator, so "" with "/file" gives "file".
    const struct {
        const char *a, *b, *joined;
    } rows[] = {
        {"dir", "file", "dir/file"},
        {"dir/", "file", "dir/file"},
        {"dir\\", "file", "dir\\file"},
        {"dir", "/file", "dir/file"},
        {"dir", "\\file", "dir\\file"},
        {"dir/", "/file", "dir/file"},
        {"dir\\", "/file", "dir\\file"},
        {"dir//", "//file", "dir///file"},
        {"", "file", "file"},
        {"", "/file", "file"},
        {"dir", "", "dir"},
        {"", "", ""},
        {"/", "etc", "/etc"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(JoinPath(row.a, row.b), row.joined) << row.a << " + " << row.b;
    }
}

TEST(PathTest, ParentAndFileName) {
    // A trailing separator counts for the parent but not for the name: "a/b/" has parent "a/b" and
    // name "b", so joining the two does not give the path back. "/x" and "name.txt" both have an
    // empty parent. Only the last extension is cut, and a leading dot does not start one, so
    // ".profile" is its own stem.
    const struct {
        const char *path, *parent, *name, *stem;
    } rows[] = {
        {"", "", "", ""},
        {"name.txt", "", "name.txt", "name"},
        {"a/b/c.txt", "a/b", "c.txt", "c"},
        {"a\\b\\c.tar.gz", "a\\b", "c.tar.gz", "c.tar"},
        {"a/b\\c", "a/b", "c", "c"},
        {"a/b/", "a/b", "b", "b"},
        {"a\\b\\", "a\\b", "b", "b"},
        {"/x", "", "x", "x"},
        {"/", "", "", ""},
        {"a/.profile", "a", ".profile", ".profile"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(GetParentPath(row.path), row.parent) << row.path;
        EXPECT_EQ(GetFileName(row.path), row.name) << row.path;
        EXPECT_EQ(GetFileNameWithoutExtension(row.path), row.stem) << row.path;
    }
}

TEST(PathTest, AbsoluteAndModulePaths) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(GetAbsolutePath("rom/info.txt"), std::string(cwd) + "/rom/info.txt");
    EXPECT_EQ(GetAbsolutePath("/etc/hosts"), "/etc/hosts");
    EXPECT_TRUE(IsRelativePath("a/b"));
    EXPECT_TRUE(IsRelativePath(""));
    EXPECT_TRUE(IsAbsolutePath("/a"));

    char exe[PATH_MAX];
    // On Linux this link leads to the running program, which gives an expected value that does not
    // come from the functions under test.
    ASSERT_NE(realpath("/proc/self/exe", exe), nullptr);
    EXPECT_EQ(GetModulePath(), exe);
    std::string folder;
    // The call must return the very string it was given, filled in, and not a copy.
    EXPECT_EQ(&GetModuleDirectory(folder), &folder);
    // Holds only if the directory comes without a trailing slash.
    EXPECT_EQ(folder + "/" + GetModuleFileName(), exe);
    // The test program's name is fixed here, so renaming the build target means changing these two
    // lines.
    EXPECT_EQ(GetModuleFileName(), "foundation_tests");
    EXPECT_EQ(GetModuleFileNameWithoutExtension(), "foundation_tests");
}

// ---- Listings ----------------------------------------------------------

class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.file("tree");
        MakeFolder(root_);
        // The names mix upper case, lower case and a leading dot, so that sort order, suffix case
        // and hidden entries are all exercised.
        for (const char* name : {"b.TXT", "a.txt", "C", ".hidden"}) WriteFile(root_ + "/" + name, "x");
        for (const char* name : {"z", "d", ".cache"}) MakeFolder(root_ + "/" + name);
        // With the top-level z this makes three folders whose names match "Z" when case is
        // ignored, one of them inside another match.
        MakeFolder(root_ + "/d/z");
        MakeFolder(root_ + "/d/z/Z");
        // Points at the folder that holds the tree, so a walk that followed it would leave the
        // tree and come back into it.
        MakeLink(dir_.path(), root_ + "/link-to-folder");
        MakeLink(root_ + "/a.txt", root_ + "/link-to-file");
        MakeLink(root_ + "/nowhere", root_ + "/link-to-nothing");
    }
    TempDir dir_;
    std::string root_;
};

TEST_F(ListingTest, ListsSortedAppendsAndCountsTotal) {
    Strings subs = {"earlier"};
    // The return value is the size of the whole list, not the number added: one earlier entry plus
    // three folders is 4. Folders come with a trailing slash, and the link to a folder is not
    // among them.
    EXPECT_EQ(ListSubDirectories(root_, subs), 4);
    EXPECT_EQ(subs, (Strings{"earlier", root_ + "/.cache/", root_ + "/d/", root_ + "/z/"}));

    Strings files = {"earlier"};
    // One earlier entry plus four files and three links. Links are listed as files whatever they
    // point at, even nothing. The order is by byte value, so "C" comes before "a.txt".
    EXPECT_EQ(ListFiles(root_.c_str(), files), 8);
    const std::string r = root_ + "/";
    EXPECT_EQ(files, (Strings{"earlier", r + ".hidden", r + "C", r + "a.txt", r + "b.TXT",
                              r + "link-to-file", r + "link-to-folder", r + "link-to-nothing"}));

    Strings withSuffix;
    // The suffix is matched without regard to case, and a slash already at the end of the folder
    // is not doubled in the results.
    EXPECT_EQ(ListFilesWithSuffix(root_ + "/", ".txt", withSuffix), 2);
    EXPECT_EQ(withSuffix, (Strings{r + "a.txt", r + "b.TXT"}));

    Strings found;
    // This search descends and ignores case. A match does not end the descent: d/z is reported and
    // then d/z/Z below it.
    EXPECT_EQ(FindSubDirectories(root_, "Z", found), 3);
    EXPECT_EQ(found, (Strings{r + "d/z/", r + "d/z/Z/", r + "z/"}));
}

TEST_F(ListingTest, UnreadableFolderGivesZero) {
    Strings out = {"kept"};
    // Zero is returned although the list holds one entry, so on failure the result is not the
    // list's size. The entry itself must stay.
    EXPECT_EQ(ListSubDirectories(root_ + "/missing", out), 0);
    EXPECT_EQ(ListFiles(root_ + "/a.txt", out), 0);
    EXPECT_EQ(ListFiles(static_cast<const char*>(nullptr), out), 0);
    EXPECT_EQ(ListSubDirectories(static_cast<const char*>(nullptr), out), 0);
    EXPECT_EQ(out, Strings{"kept"});
}

TEST_F(ListingTest, TreeRemovalDeletesLinksNotTheirTargets) {
    std::string outside = dir_.file("outside");
    MakeFolder(outside);
    WriteFile(outside + "/keep.txt", "keep");
    // One link sits deep in the tree and leads to a folder, the other leads to a file, so both
    // kinds are met during removal.
    MakeLink(outside, root_ + "/d/z/into-outside");
    MakeLink(outside + "/keep.txt", root_ + "/z/outside-file");

    EXPECT_TRUE(RemoveDirectoryTree(root_));
    EXPECT_FALSE(Exists(root_));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");
    // The fixture's link-to-folder leads here; following it would have emptied this folder too.
    EXPECT_TRUE(Exists(dir_.path()));
}

TEST(RemoveTest, FilesFoldersAndMissingTargets) {
    TempDir dir;
    std::string file = dir.file("f.txt");
    WriteFile(file, "data");
    MakeFolder(dir.file("sub"));
    MakeLink(dir.file("sub"), dir.file("sub-link"));

    EXPECT_FALSE(RemoveDirectoryTree(static_cast<const char*>(nullptr)));
    // Having nothing to remove counts as success, and so does a path that is not a folder, which
    // is left alone. True therefore does not prove that something was deleted.
    EXPECT_TRUE(RemoveDirectoryTree(""));
    EXPECT_TRUE(RemoveDirectoryTree(dir.file("missing")));
    EXPECT_TRUE(RemoveDirectoryTree(file));
    EXPECT_TRUE(Exists(file));
    EXPECT_TRUE(RemoveDirectoryTree(dir.file("sub-link")));  // a link is not a folder
    EXPECT_TRUE(Exists(dir.file("sub-link")));
    WriteFile(dir.file("sub/inner"), "x");
    // With a trailing slash the system resolves the link, so a plain lstat would report a folder
    // here. The two functions answer differently, but neither may reach through the link and
    // delete sub/inner.
    EXPECT_TRUE(RemoveDirectoryTree(dir.file("sub-link/")));
    EXPECT_FALSE(RemoveDirectoryRecursive(dir.file("sub-link/")));
    EXPECT_TRUE(Exists(dir.file("sub/inner")));

    EXPECT_TRUE(FileExists(file));
    // A link counts as a file even when it leads to a folder, which is why DirectoryExists refuses
    // the same path below.
    EXPECT_TRUE(FileExists(dir.file("sub-link")));
    EXPECT_FALSE(FileExists(dir.file("sub")));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(DirectoryExists(dir.file("sub")));
    EXPECT_FALSE(DirectoryExists(dir.file("sub-link")));
    EXPECT_FALSE(DirectoryExists(file));
    EXPECT_FALSE(DirectoryExists(""));
    EXPECT_TRUE(RemoveFile(dir.file("missing")));
    // Given a folder, RemoveFile reports success and leaves it in place; callers cannot take true
    // to mean the path is gone.
    EXPECT_TRUE(RemoveFile(dir.file("sub")));
    EXPECT_TRUE(Exists(dir.file("sub")));
    EXPECT_TRUE(RemoveFile(file));
    EXPECT_FALSE(Exists(file));
}

TEST(CreateDirectoriesTest, CreatesChainsAndReportsFailure) {
    TempDir dir;
    EXPECT_FALSE(CreateDirectories(""));
    EXPECT_TRUE(CreateDirectories(dir.path()));
    {
        // The inner scope puts the old directory back before the checks that follow, and shows
        // that a relative chain starts at the current directory.
        ScopedChdir here(dir.path());
        EXPECT_TRUE(CreateDirectories("one/two/three"));
    }
    EXPECT_TRUE(Exists(dir.file("one/two/three")));
    // Here a backslash is an ordinary character of a name: the call makes one folder called "a\b"
    // with c inside. The path splitting functions treat it as a separator.
    EXPECT_TRUE(CreateDirectories(dir.file("a\\b/c/")));
    EXPECT_TRUE(Exists(dir.file("a\\b/c")));
    WriteFile(dir.file("plain"), "x");
    // A file stands where a folder is needed, so the chain cannot go on. Below, /proc refuses new
    // folders.
    EXPECT_FALSE(CreateDirectories(dir.file("plain/sub")));
    EXPECT_FALSE(CreateDirectories("/proc/no-such-folder/x"));
}

// ---- Files that cannot be written or deleted ----------------------------

// Marks files immutable with chattr, the one way to stop even root from
// writing or deleting them. Skips where chattr does not work here.
class ImmutableTest : public ::testing::Test {
protected:
    // False when chattr fails (tmpfs, no capability).
    bool MakeImmutable(const std::string& path) {
        int status = 0;
        testsupport::RunShell("chattr +i '" + path + "' 2>/dev/null", &status);
        if (status != 0) return false;
        // Recorded only once the flag is set, so TearDown clears it just from files that have it.
        immutable_.push_back(path);
        return true;
    }
    // Runs after a failed ASSERT or a skip as well, and before dir_ is destroyed. Without it the
    // files could not be deleted.
    void TearDown() override {
        for (const std::string& path : immutable_) {
            testsupport::RunShell("chattr -i '" + path + "' 2>/dev/null");
        }
    }
    TempDir dir_;
    Strings immutable_;
};

TEST_F(ImmutableTest, ReadOnlyOpenReadsAnUnwritableFile) {
    std::string file = dir_.file("rominfo.txt");
    WriteFile(file, "line one\r\nline two\n");
    if (!MakeImmutable(file)) GTEST_SKIP() << "chattr +i does not work here";
    // Confirms that opening for writing really fails; otherwise a reader that asked for write
    // access would pass unnoticed.
    ASSERT_LT(open(file.c_str(), O_WRONLY | O_CLOEXEC), 0);

    std::string text = "old:";
    // The result is the length of the whole string: 4 for "old:" plus 9 for each line once CR LF
    // has become LF, which makes 22.
    EXPECT_EQ(ReadFileToString(file, text), 22);
    EXPECT_EQ(text, "old:line one\nline two\n");
    Strings lines;
    EXPECT_EQ(ReadLines(file, lines), 2);
}

TEST_F(ImmutableTest, WalkStopsAtTheFirstFileItCannotDelete) {
    std::string root = dir_.file("tree");
    MakeFolder(root);
    for (const char* name : {"a", "b", "c"}) WriteFile(root + "/" + name, name);
    MakeFolder(root + "/sub");
    WriteFile(root + "/sub/inner", "x");
    if (!MakeImmutable(root + "/b")) GTEST_SKIP() << "chattr +i does not work here";

    // Cleared so that an error left by earlier calls cannot satisfy the check below.
    errno = 0;
    EXPECT_FALSE(RemoveDirectoryTree(root));
    EXPECT_EQ(platform::LastSystemError(), 5);
    // Files go in sorted order before subfolders are entered. a is deleted, b fails, and c and
    // sub/inner are never reached, so a failed removal leaves a partly emptied tree.
    EXPECT_FALSE(Exists(root + "/a"));
    EXPECT_TRUE(Exists(root + "/b"));
    EXPECT_TRUE(Exists(root + "/c"));
    EXPECT_TRUE(Exists(root + "/sub/inner"));
}

// ---- Reading and writing -----------------------------------------------

TEST(ReadWriteTest, TextFilesAndLines) {
    TempDir dir;
    // Neither folder exists yet, so the write has to create both.
    std::string file = dir.file("new/folder/state.txt");
    EXPECT_EQ(WriteStringToFile(file, "a\nb", false), 3);
    EXPECT_EQ(WriteStringToFile(file, "\nc\n", true), 3);
    EXPECT_EQ(ReadFile(file), "a\nb\nc\n");
    // Without append the old text must be gone completely, even though the new text is shorter.
    EXPECT_EQ(WriteStringToFile(file, "x", false), 1);
    EXPECT_EQ(ReadFile(file), "x");
    // WriteLines returns the number of lines, not bytes, and ends each one with LF, including the
    // empty one.
    EXPECT_EQ(WriteLines(dir.file("other/lines.txt"), {"one", "", "three"}, false), 3);
    EXPECT_EQ(ReadFile(dir.file("other/lines.txt")), "one\n\nthree\n");
    EXPECT_EQ(WriteStringToFile(dir.path(), "x", false), -1);
    EXPECT_EQ(WriteLines(dir.path(), {"x"}, true), -1);

    // A write that fails after the open is reported, with its error code.
    errno = 0;
    // On Linux /dev/full can be opened but refuses writes with ENOSPC, which gives a failure after
    // the open without filling a disk.
    EXPECT_EQ(WriteStringToFile("/dev/full", "data", false), -1);
    EXPECT_EQ(platform::LastSystemError(), 112);
    EXPECT_EQ(WriteLines("/dev/full", {"data"}, false), -1);

    std::string missing = "kept";
    // On failure the string is kept and its length returned, here 4 for "kept", so this result
    // cannot tell a failure from a short file.
    EXPECT_EQ(ReadFileToString(dir.file("missing"), missing), 4);
    EXPECT_EQ(ReadFileToString(dir.path(), missing), 4);
    EXPECT_EQ(missing, "kept");

    // A CR is dropped only right before an LF; inside a line, or at the end of a file without LF,
    // it stays. A final LF ends the last line and does not start an empty one, so "\n\n" is two
    // lines and "one\n" is one.
    const struct {
        const char* bytes;
        Strings lines;
    } rows[] = {
        {"one\ntwo", {"one", "two"}},       {"one\n", {"one"}},
        {"one\r\ntwo\r\n", {"one", "two"}}, {"\n\n", {"", ""}},
        {"cr\rinside\r", {"cr\rinside\r"}}, {"", {}},
    };
    for (const auto& row : rows) {
        WriteFile(dir.file("in.txt"), row.bytes);
        Strings out = {"earlier"};
        // Unlike the listing functions, ReadLines returns only the lines it added: the "earlier"
        // entry is not counted.
        EXPECT_EQ(ReadLines(dir.file("in.txt"), out), static_cast<int>(row.lines.size())) << row.bytes;
        out.erase(out.begin());
        EXPECT_EQ(out, row.lines) << row.bytes;
    }
    Strings none;
    EXPECT_EQ(ReadLines(dir.file("missing"), none), 0);
    // The error tells an empty file from one that cannot be read.
    int error = -1;
    WriteFile(dir.file("empty"), "");
    EXPECT_EQ(ReadLines(dir.file("empty"), none, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ReadLines(dir.file("missing"), none, &error), 0);
    EXPECT_EQ(error, 2);
    EXPECT_EQ(ReadLines(dir.path(), none, &error), 0);  // a folder
    EXPECT_NE(error, 0);
    EXPECT_TRUE(none.empty());
}

TEST(ReadWriteTest, BytesMoveAndTempFiles) {
    TempDir dir;
    std::string file = dir.file("bin");
    // Holds CR LF and a zero byte, so any line end translation or C string handling would change
    // the count or the content.
    const char data[] = {'a', '\r', '\n', '\0', 'z'};
    EXPECT_EQ(WriteBytesToFile(file, data, sizeof data, false), 5);
    EXPECT_EQ(WriteBytesToFile(file, "!", 1, true), 1);
    char buf[8] = {};
    // The file has 6 bytes, so reading from offset 2 yields 4, fewer than the buffer takes. An
    // offset past the end gives 0; only a file that cannot be read gives -1.
    EXPECT_EQ(ReadFileBytes(file, 2, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), std::string("\n\0z!", 4));
    EXPECT_EQ(ReadFileBytes(file, 100, buf, sizeof buf), 0);
    EXPECT_EQ(ReadFileBytes(dir.file("missing"), 0, buf, sizeof buf), -1);

    WriteFile(dir.file("target"), "to be replaced, longer");
    // The target was longer than the source, so a copy that did not truncate would leave an old
    // tail after the 6 bytes.
    EXPECT_TRUE(MoveFileByCopy(file, dir.file("target")));
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(ReadFile(dir.file("target")), std::string("a\r\n\0z!", 6));
    // Moving a file onto itself must be refused before anything is truncated or deleted; the 6
    // bytes are still there.
    EXPECT_FALSE(MoveFileByCopy(dir.file("target"), dir.file("target")));
    EXPECT_EQ(GetFileLength(dir.file("target")), 6);
    EXPECT_FALSE(MoveFileByCopy(dir.file("missing"), dir.file("target")));

    std::string temp = CreateTempFileName();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(GetFileName(temp).rfind("sysutil", 0), 0u) << temp;
    EXPECT_EQ(GetParentPath(temp), testsupport::PrivateRoot() + "/tmp");
    // Zero and not -1: the file has been created, not just named. That also keeps the next call
    // from giving the same name.
    EXPECT_EQ(GetFileLength(temp), 0);
    EXPECT_NE(CreateTempFileName(), temp);
}

// The file is new and private, and the descriptor is the open file: what is
// written through it is what the path holds.
TEST(TempFileTest, CreatesANewFileInTheFolderOpenForWriting) {
    TempDir dir;
    TempFile first = CreateTempFileName(dir.path(), "list.tmp.");
    TempFile second = CreateTempFileName(dir.path(), "list.tmp.");
    ASSERT_TRUE(first.fd) << strerror(errno);
    ASSERT_TRUE(second.fd) << strerror(errno);
    EXPECT_NE(first.path, second.path);
    for (const TempFile* temp : {&first, &second}) {
        EXPECT_EQ(GetParentPath(temp->path), dir.path());
        // The name is the given prefix followed by six more characters.
        EXPECT_EQ(GetFileName(temp->path).size(), std::string("list.tmp.").size() + 6) << temp->path;
        EXPECT_EQ(GetFileName(temp->path).rfind("list.tmp.", 0), 0u) << temp->path;
        struct stat st;
        ASSERT_EQ(lstat(temp->path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask also covers the set-id and sticky bits, so nothing beyond owner read and write
        // may be set.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        // The descriptor must close on exec, or programs started meanwhile would inherit it.
        EXPECT_NE(fcntl(temp->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    ASSERT_EQ(write(first.fd.get(), "abc", 3), 3);
    EXPECT_EQ(ReadFile(first.path), "abc");
    EXPECT_EQ(ReadFile(second.path), "");
}

TEST(TempFileTest, MissingFolderFailsWithNoFile) {
    TempDir dir;
    errno = 0;
    TempFile temp = CreateTempFileName(dir.file("missing"), "list.tmp.");
    // Checked first, because later calls may change errno. It also shows that returning the empty
    // TempFile leaves errno as the failed call set it.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(temp.fd);
    EXPECT_EQ(temp.path, "");
    // The missing folder is not created, unlike with WriteStringToFile.
    EXPECT_FALSE(Exists(dir.file("missing")));
}

TEST(FileLengthTest, FilesFoldersAndMissing) {
    TempDir dir;
    WriteFile(dir.file("empty"), "");
    WriteFile(dir.file("five"), "12345");
    EXPECT_EQ(GetFileLength(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(GetFileLength(dir.file("missing")), -1);
    // A folder has no length here, and -1 keeps it apart from an empty file's 0.
    EXPECT_EQ(GetFileLength(dir.path()), -1);
    EXPECT_EQ(GetFileLength(dir.file("empty")), 0);
    EXPECT_EQ(GetFileLength(dir.file("five").c_str()), 5);
}

TEST(CreateFileWithSizeTest, ReservesExactlyOrFails) {
    TempDir dir;
    std::string file = dir.file("sized");
    ASSERT_TRUE(CreateFileWithSize(file.c_str(), 10000));
    EXPECT_EQ(ReadFile(file), std::string(10000, '\0'));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. 10000 bytes need at least 20 of them, 10240 bytes,
    // while a file merely stretched with ftruncate could show none.
    EXPECT_GE(st.st_blocks * 512, 10000);  // really allocated, not sparse

    // A size of zero is a failure, yet the existing 10000 bytes are cut away.
    EXPECT_FALSE(CreateFileWithSize(file.c_str(), 0));
    EXPECT_EQ(GetFileLength(file), 0);
    EXPECT_FALSE(CreateFileWithSize(file.c_str(), -1));
    EXPECT_FALSE(CreateFileWithSize(nullptr, 10));
    EXPECT_FALSE(CreateFileWithSize(dir.file("no/folder").c_str(), 10));
    EXPECT_EQ(platform::LastSystemError(), 2);

    errno = 0;
    EXPECT_FALSE(CreateFileWithSize(file.c_str(), int64_t{1} << 50));  // 1 PiB
    // ext4 refuses the size itself; other file systems report no space.
    EXPECT_TRUE(errno == EFBIG || errno == ENOSPC) << errno;
    // A refused reservation leaves the file empty, not partly filled.
    EXPECT_EQ(GetFileLength(file), 0);
}

TEST(CreateFileWithSizeTest, FiveGibibytes) {
    TempDir dir;
    // 5 GiB does not fit in 32 bits; a size cut to 32 bits would come out as 1 GiB.
    const int64_t size = int64_t{5} << 30;
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    // f_bavail is the space open to ordinary users, counted in f_frsize units. The sixth GiB is a
    // margin above what the test reserves.
    if (static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize) <= (int64_t{6} << 30)) {
        GTEST_SKIP() << "less than 6 GiB free";
    }
    std::string file = dir.file("big");
    ASSERT_TRUE(CreateFileWithSize(file.c_str(), size));
    EXPECT_EQ(GetFileLength(file), size);
    EXPECT_TRUE(RemoveFile(file));
}

}  // namespace

TEST(CopyRegularFileTest, CopiesOnlyRegularFilesAsPrivateFiles) {
    TempDir dir;
    // The length is given because of the zero byte inside: 8 + 1 + 2 = 11. A plain literal would
    // stop after "launcher".
    WriteFile(dir.file("db"), std::string("launcher\0db", 11));
    WriteFile(dir.file("old"), "an older, longer copy");
    // Opens the old copy to other users, so the 0600 check shows that copying tightens the mode of
    // a file that already exists.
    chmod(dir.file("old").c_str(), 0644);
    EXPECT_TRUE(CopyRegularFile(dir.file("db"), dir.file("old")));
    EXPECT_EQ(ReadFile(dir.file("old")), std::string("launcher\0db", 11));
    struct stat st {};
    ASSERT_EQ(stat(dir.file("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(Exists(dir.file("db")));  // a copy, not a move

    MakeLink(dir.file("db"), dir.file("link"));
    // A plain open of a fifo for reading waits for a writer, so a copy that did not guard against
    // it would hang here instead of failing.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    MakeFolder(dir.file("folder"));
    for (const char* source : {"link", "fifo", "folder", "missing"}) {
        EXPECT_FALSE(CopyRegularFile(dir.file(source), dir.file(std::string("to-") + source))) << source;
        // A refused source must not leave an empty destination behind.
        EXPECT_FALSE(Exists(dir.file(std::string("to-") + source))) << source;
    }
    EXPECT_FALSE(CopyRegularFile(dir.file("db"), dir.file("db")));  // onto itself
    // A copy that truncated its destination first would have emptied its own source.
    EXPECT_EQ(GetFileLength(dir.file("db")), 11);
    if (Exists("/dev/full")) {
        EXPECT_FALSE(CopyRegularFile(dir.file("db"), "/dev/full"));
    }

    EXPECT_TRUE(DirectoryExists(dir.path()));
    EXPECT_FALSE(DirectoryExists(dir.file("db")));
    MakeLink(dir.file("folder"), dir.file("folder-link"));
    EXPECT_FALSE(DirectoryExists(dir.file("folder-link")));
    EXPECT_FALSE(DirectoryExists(""));
}
