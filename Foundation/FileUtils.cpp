/*
 * Lists, reads, writes, copies and deletes files and folders through POSIX calls, and splits and
 * joins paths. The listings share ReadFolder, and the recursive delete is built on two of them.
 * Writers of text and bytes go through WriteFileBytes, while the two copying functions share
 * SameFile and CopyDescriptor. No state is kept between calls; many failures leave their reason in
 * errno for the caller. The recursive delete treats a symlink inside a folder as a file to unlink,
 * not as a folder to enter.
 */
#include "Foundation/FileUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/Deleters.h"
#include "platform/FdIo.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"
#include "platform/UniqueFd.h"

using platform::ErrnoSaver;
using platform::IsSeparator;
using platform::UniqueFd;

namespace {

struct Entry {
    std::string name;
    bool folder;
};

// `dir` + "/" + name; names are appended as they stand, never split.
std::string ChildPath(const std::string& dir, const std::string& name) {
    // A separator already there is not doubled: "a" and "a/" with "b" both give "a/b".
    if (!dir.empty() && dir.back() == platform::kPathSeparator) return dir + name;
    return dir + platform::kPathSeparator + name;
}

// The entries of `dir` sorted by name; a symlink is never a folder. False when
// the folder cannot be read.
bool ReadFolder(const std::string& dir, std::vector<Entry>& entries) {
    platform::DirPtr d(opendir(dir.c_str()));
    if (!d) return false;
    for (;;) {
        // readdir returns null at the end and on an error alike; only errno tells them apart, so
        // it is zeroed before each call.
        errno = 0;
        const dirent* e = readdir(d.get());
        if (e == nullptr) {
            if (errno != 0) return false;
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool folder = e->d_type == DT_DIR;
        // Some file systems do not fill in d_type, so the entry itself is asked. If lstat fails,
        // it counts as no folder.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            folder = lstat(ChildPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({std::move(name), folder});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

// lstat of the path itself: trailing "/" would make lstat follow a symlink.
int LstatEntry(const std::string& path, struct stat* st) {
    // Stops at one character so that "/" stays "/", while "link//" becomes "link".
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    return lstat(path.substr(0, end).c_str(), st);
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
    // The length test comes first, or a short name would make the pointer start before the text.
    // An empty suffix matches every name.
    return text.size() >= suffix.size() &&
           strncasecmp(text.c_str() + text.size() - suffix.size(), suffix.c_str(), suffix.size()) == 0;
}

// Text files are read whole; the callers count in int.
constexpr size_t kMaxTextFile = static_cast<size_t>(std::numeric_limits<int>::max());

// Works in place: out never passes i, so a character is read before its position is overwritten.
// Only the CR directly before an LF goes, so CR CR LF becomes CR LF, and a lone CR stays.
void DropCrBeforeLf(std::string& text) {
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        text[out++] = text[i];
    }
    text.resize(out);
}

// Opens for writing, appending or replacing; -1 on failure.
int OpenForWriting(const std::string& path, bool append) {
    // O_CLOEXEC keeps the descriptor out of programs this process starts. The mode 0666 is
    // narrowed by the umask and applies only to a new file.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    return open(path.c_str(), flags, 0666);
}

// Writes bytes to a file opened as OpenForWriting does; checks the close too.
bool WriteFileBytes(const std::string& path, const char* data, size_t size, bool append) {
    UniqueFd fd(OpenForWriting(path, append));
    if (!fd) return false;
    if (!platform::WriteFully(fd.get(), data, size)) return false;
    // Some file systems report a delayed write error only at close, so success is not known before
    // this.
    return fd.Close();
}

void CreateParentFolder(const std::string& path) {
    std::string parent = GetParentPath(path);
    // The result can be ignored: without the folder, the open that follows fails. The parent of
    // "/file" is empty and needs no creation.
    if (!parent.empty()) CreateDirectories(parent);
}

}  // namespace

// ---- Listings ----------------------------------------------------------

int ListSubDirectories(const char* dir, std::vector<std::string>& out) {
    // A std::string must not be built from a null pointer, so null is answered here.
    if (dir == nullptr) return 0;
    return ListSubDirectories(std::string(dir), out);
}

int ListSubDirectories(const std::string& dir, std::vector<std::string>& out) {
    std::vector<Entry> entries;
    if (!ReadFolder(dir, entries)) return 0;
    for (const Entry& e : entries) {
        if (e.folder) out.push_back(ChildPath(dir, e.name) + platform::kPathSeparator);
    }
    // Counts the whole vector, as the other listings do: with 2 entries already in it and 3 found,
    // the result is 5. An unreadable folder gives 0.
    return static_cast<int>(out.size());
}

int ListFiles(const char* dir, std::vector<std::string>& out) {
    if (dir == nullptr) return 0;
    return ListFiles(std::string(dir), out);
}

int ListFiles(const std::string& dir, std::vector<std::string>& out) {
    std::vector<Entry> entries;
    if (!ReadFolder(dir, entries)) return 0;
    for (const Entry& e : entries) {
        // Symlinks, pipes and sockets count as files too; RemoveDirectoryRecursive relies on that
        // to unlink everything that is not a folder.
        if (!e.folder) out.push_back(ChildPath(dir, e.name));
    }
    return static_cast<int>(out.size());
}

int ListFilesWithSuffix(const std::string& dir, const std::string& suffix,
                        std::vector<std::string>& out) {
    std::vector<Entry> entries;
    if (!ReadFolder(dir, entries)) return 0;
    for (const Entry& e : entries) {
        if (!e.folder && EndsWithIgnoringCase(e.name, suffix)) {
            out.push_back(ChildPath(dir, e.name));
        }
    }
    return static_cast<int>(out.size());
}

// Adds a match before searching inside it: looking for "lib" in "a" may give "a/Lib/" and then
// "a/Lib/lib/". Symlinks are not entered, so a link back to a parent cannot cause endless
// recursion. The nested results are ignored because the final size of out covers them.
int FindSubDirectories(const std::string& dir, const std::string& name, std::vector<std::string>& out) {
    std::vector<Entry> entries;
    if (!ReadFolder(dir, entries)) return 0;
    for (const Entry& e : entries) {
        if (!e.folder) continue;
        std::string sub = ChildPath(dir, e.name) + platform::kPathSeparator;
        if (strcasecmp(e.name.c_str(), name.c_str()) == 0) out.push_back(sub);
        FindSubDirectories(sub, name, out);
    }
    return static_cast<int>(out.size());
}

// ---- Folders and files -------------------------------------------------

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    // lstat looks at the link itself, so a symlink whose target is missing still counts as an
    // existing file.
    return lstat(GetAbsolutePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Resolves the last part of the path link by link; links among its folders are left to the kernel.
// An empty result means failure.
std::string FollowLinks(const std::string& path) {
    // As many links as the kernel follows in one lookup.
    constexpr int kMaxLinks = 40;
    std::string current = path;
    // One look more than links allowed: a chain of 40 links returns its target at i = 40, and a
    // 41st link ends in ELOOP.
    for (int i = 0; i <= kMaxLinks; ++i) {
        struct stat st;
        // A name that does not exist also ends the walk, so a dangling link yields the path its
        // target would have.
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // Some file systems give 0 as a link's size, hence the fallback of 255. The extra byte
        // reveals a cut-off target: a 10-byte link gets 11 bytes, and if all 11 are filled the
        // link has changed and the result is refused.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return "";
        target.resize(static_cast<size_t>(n));
        // A relative target is read from the link's own folder.
        if (target.front() != '/') target.insert(0, current.substr(0, current.find_last_of('/') + 1));
        current = std::move(target);
    }
    errno = ELOOP;
    return "";
}

bool DirectoryExists(const std::string& path) {
    // Without this test an empty path would become the current folder and count as existing.
    if (path.empty()) return false;
    struct stat st;
    return lstat(GetAbsolutePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates parents first: "a/b/c" makes "a", "a/b", then "a/b/c", and the recursion ends at an
// empty parent. The result of mkdir is ignored since the folder may exist already; the final stat
// decides, and it accepts a symlink to a folder.
bool CreateDirectories(const std::string& path) {
    if (path.empty()) return false;
    CreateDirectories(GetParentPath(path));
    mkdir(path.c_str(), 0777);
    ErrnoSaver keep;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) {
    // FileExists denies folders, so a folder is left in place and the answer is true, as for a
    // missing file.
    if (!FileExists(path)) return true;
    return unlink(GetAbsolutePath(path).c_str()) == 0;
}

bool RemoveDirectoryTree(const char* path) {
    if (path == nullptr) return false;
    return RemoveDirectoryTree(std::string(path));
}

bool RemoveDirectoryTree(const std::string& path) {
    if (path.empty()) return true;
    struct stat st;
    // A folder already gone counts as removed. ENOTDIR means the path runs through a file, so
    // nothing can exist below it.
    if (LstatEntry(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    // A file or symlink is left alone with true, whereas RemoveDirectoryRecursive fails on one.
    if (!S_ISDIR(st.st_mode)) return true;
    return RemoveDirectoryRecursive(path);
}

bool RemoveDirectoryRecursive(const char* path) {
    if (path == nullptr) return false;
    return RemoveDirectoryRecursive(std::string(path));
}

bool RemoveDirectoryRecursive(const std::string& path) {
    struct stat st;
    if (LstatEntry(path, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;  // never enter a symlink
        return false;
    }
    // The contents go first, because rmdir accepts only an empty folder.
    std::vector<std::string> files;
    ListFiles(path, files);
    for (const std::string& file : files) {
        // ENOENT means the file vanished after the listing, which is the wanted result.
        if (unlink(file.c_str()) != 0 && errno != ENOENT) return false;
    }
    std::vector<std::string> folders;
    ListSubDirectories(path, folders);
    for (const std::string& folder : folders) {
        if (!RemoveDirectoryRecursive(folder)) return false;
    }
    // A listing that failed looks like an empty one, but rmdir then refuses the non-empty folder,
    // so the failure still reaches the caller.
    return rmdir(path.c_str()) == 0;
}

// ---- Reading and writing -----------------------------------------------

int64_t GetFileLength(const char* path) {
    if (path == nullptr) return -1;
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return -1;
    // A folder can be opened for reading, but its st_size is no content length.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    return st.st_size;
}

int64_t GetFileLength(const std::string& path) {
    return GetFileLength(path.c_str());
}

// Appends to out and returns its full length, so a failed read with 5 characters already in out
// returns 5. Line ends are converted in a separate string, which leaves the caller's earlier text
// unchanged.
int ReadFileToString(const std::string& path, std::string& out) {
    std::string data;
    if (platform::ReadWholeFile(path, &data, kMaxTextFile)) {
        DropCrBeforeLf(data);
        out += data;
    }
    return static_cast<int>(out.size());
}

int WriteStringToFile(const std::string& path, const std::string& text, bool append) {
    CreateParentFolder(path);
    if (!WriteFileBytes(path, text.data(), text.size(), append)) return -1;
    return static_cast<int>(text.size());
}

// Returns the number of lines, not bytes. An empty list still creates the file, or empties it when
// not appending.
int WriteLines(const std::string& path, const std::vector<std::string>& lines, bool append) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    CreateParentFolder(path);
    if (!WriteFileBytes(path, text.data(), text.size(), append)) return -1;
    return static_cast<int>(lines.size());
}

// An empty file and a failed read both return 0; only *error tells them apart. Unlike the
// listings, the count covers just the lines added by this call.
int ReadLines(const std::string& path, std::vector<std::string>& out, int* error) {
    std::string data;
    if (error != nullptr) *error = 0;
    if (!platform::ReadWholeFile(path, &data, kMaxTextFile)) {
        if (error != nullptr) *error = platform::LastSystemError();
        return 0;
    }
    int count = 0;
    size_t start = 0;
    // A final LF starts no further line: "a" LF gives one line, while "a" LF LF "b" gives "a", an
    // empty line and "b".
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        size_t len = end - start;
        // A CR at the end of a last line without LF belongs to the text and stays.
        if (end < data.size() && len > 0 && data[end - 1] == '\r') --len;
        out.emplace_back(data, start, len);
        ++count;
        start = end + 1;
    }
    return count;
}

bool CreateFileWithSize(const char* path, int64_t size) {
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    UniqueFd fd(open(path, O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0666));
    if (!fd) return false;
    if (size <= 0) {
        errno = EINVAL;
        return false;
    }
    // posix_fallocate returns its error and does not set errno. It reserves real space, so later
    // writes inside this range do not fail for a full disk.
    int err = posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
    if (err != 0) {
        // Give back what a partial reservation took; the caller needs `err`.
        int truncated = ftruncate(fd.get(), 0);
        (void)truncated;
        // Set after ftruncate, which may change errno itself.
        errno = err;
        return false;
    }
    return fd.Close();
}

int64_t ReadFileBytes(const std::string& path, int64_t offset, void* buffer, size_t count) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    return platform::ReadFullyAt(fd.get(), buffer, count, static_cast<off_t>(offset));
}

int64_t WriteBytesToFile(const std::string& path, const void* data, size_t size, bool append) {
    if (!WriteFileBytes(path, static_cast<const char*>(data), size, append)) return -1;
    return static_cast<int64_t>(size);
}

namespace {

// Copies everything readable from `in` to `out`, then closes `out` (checked).
bool CopyDescriptor(int in, UniqueFd out) {
    // The block of 1 MiB lives on the heap, being large for a thread's stack. Since out is owned
    // here, the early returns close it too, leaving an incomplete target.
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    for (;;) {
        ssize_t n = platform::ReadFully(in, buf.get(), 1 << 20);
        if (n < 0) return false;
        if (n == 0) break;
        if (!platform::WriteFully(out.get(), buf.get(), static_cast<size_t>(n))) return false;
    }
    return out.Close();
}

// True when `to` is the same file as the open source (errno EINVAL).
bool SameFile(const struct stat& src, const std::string& to) {
    struct stat dst;
    // Device and inode together identify a file, so a hard link or symlink to the source is caught
    // as well. Callers must ask before opening the target, because O_TRUNC empties it at once. A
    // missing target is simply a different file.
    if (stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
        errno = EINVAL;  // copying a file onto itself would empty it
        return true;
    }
    return false;
}

}  // namespace

// Also works between file systems, where rename cannot. The source goes only after the copy was
// closed without error, so a failed copy leaves it in place. If `from` is a symlink, its target's
// content is copied but just the link is removed.
bool MoveFileByCopy(const std::string& from, const std::string& to) {
    UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    struct stat src;
    if (fstat(in.get(), &src) != 0 || SameFile(src, to)) return false;
    UniqueFd out(OpenForWriting(to, false));
    if (!out) return false;
    if (!CopyDescriptor(in.get(), std::move(out))) return false;
    return unlink(from.c_str()) == 0;
}

bool CopyRegularFile(const std::string& from, const std::string& to) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // The path may have changed since lstat: O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps
    // the open from hanging on a pipe without a writer.
    UniqueFd in(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return false;
    if (fstat(in.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {  // replaced between the two looks
        errno = EINVAL;
        return false;
    }
    if (SameFile(st, to)) return false;
    UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) return false;
    struct stat ost;
    // The mode given to open counts only for a new file, so an existing target is narrowed here,
    // before any content is written. Targets such as /dev/null keep their mode.
    if (fstat(out.get(), &ost) == 0 && S_ISREG(ost.st_mode) && fchmod(out.get(), 0600) != 0)
        return false;
    return CopyDescriptor(in.get(), std::move(out));
}

std::string CreateTempFileName() {
    const char* tmp = getenv("TMPDIR");
    // Just the name is kept; the descriptor closes with the temporary TempFile, while the created
    // file stays on disk and holds the name.
    return CreateTempFileName(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "sysutil").path;
}

TempFile CreateTempFileName(const std::string& folder, const std::string& prefix) {
    TempFile temp{JoinPath(folder, prefix + "XXXXXX"), UniqueFd()};
    // mkostemp replaces the six X in the string itself and creates the file in the same step, so
    // no other process can take the name in between. An empty path marks failure.
    temp.fd.reset(mkostemp(temp.path.data(), O_CLOEXEC));
    if (!temp.fd) temp.path.clear();
    return temp;
}

// ---- Paths -------------------------------------------------------------

std::string JoinPath(const std::string& a, const std::string& b) {
    if (b.empty()) return a;
    // An empty first part counts as ended, so "" and "b" give "b" without a leading separator.
    // "a/" and "/b" give "a/b".
    bool aEnds = a.empty() || IsSeparator(a.back());
    bool bStarts = IsSeparator(b.front());
    if (aEnds && bStarts) return a + b.substr(1);
    if (aEnds || bStarts) return a + b;
    return a + platform::kPathSeparator + b;
}

std::string GetParentPath(const std::string& path) {
    // "a/b" gives "a", but "a/b/" gives "a/b" because only the text after the last separator is
    // cut. "/a" gives an empty string.
    size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string GetFileName(const std::string& path) {
    size_t end = path.size();
    // Skips a single trailing separator, so "a/b/" gives "b".
    if (end > 0 && IsSeparator(path[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !IsSeparator(path[start - 1])) --start;
    return path.substr(start, end - start);
}

std::string GetFileNameWithoutExtension(const std::string& path) {
    std::string name = GetFileName(path);
    size_t dot = name.rfind('.');
    // A leading dot starts no extension: ".profile" stays whole, while "a.tar.gz" becomes "a.tar".
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

bool IsAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

bool IsRelativePath(const std::string& path) {
    return !IsAbsolutePath(path);
}

std::string GetModulePath() {
    return platform::ProgramPath();
}

std::string& GetModuleDirectory(std::string& out) {
    std::string path = GetModulePath();
    size_t slash = path.rfind('/');
    out = slash == std::string::npos ? path : path.substr(0, slash);
    return out;
}

std::string GetModuleFileName() {
    std::string path = GetModulePath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GetModuleFileNameWithoutExtension() {
    std::string name = GetModuleFileName();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string GetAbsolutePath(const std::string& path) {
    if (!IsRelativePath(path)) return path;
    // Given null and 0, getcwd allocates the buffer with malloc, so it must be released with free.
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    if (!cwd) return path;
    // The parts are only joined: "/home" and "../x" give "/home/../x", with no dots or links
    // resolved.
    return JoinPath(cwd.get(), path);
}
