#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

// Files, folders and paths. Both "/" and "\" separate components when a path
// is taken apart; the paths built here use "/". A relative path is resolved
// against the current directory. Nothing throws: results carry failures, and
// where a call fails errno is left as the failing system call set it.

// ---- Listings ----------------------------------------------------------
// Listings append to `out` (never cleared) the entries of `dir` other than
// "." and "..", sorted byte-wise by name within one call, each as `dir` + "/"
// + name. A symlink of any kind is a non-folder entry. They return the total
// size of `out`, or 0 when `dir` is null or cannot be read.

// Subfolders, each with a trailing "/".
int ListSubDirectories(const char* dir, std::vector<std::string>& out);
int ListSubDirectories(const std::string& dir, std::vector<std::string>& out);

// Every entry that is not a folder.
int ListFiles(const char* dir, std::vector<std::string>& out);
int ListFiles(const std::string& dir, std::vector<std::string>& out);

// The non-folder entries whose names end in `suffix` (ASCII case ignored).
int ListFilesWithSuffix(const std::string& dir, const std::string& suffix,
                        std::vector<std::string>& out);

// The subfolders at any depth below `dir` named `name` (ASCII case ignored),
// with a trailing "/", each folder before the folders below it. Symlinks are
// not entered.
int FindSubDirectories(const std::string& dir, const std::string& name, std::vector<std::string>& out);

// ---- Folders and files -------------------------------------------------
// True when the path names an existing entry that is not a folder (a symlink
// counts as such an entry, whatever it points to). False for "".
bool FileExists(const std::string& path);

// The path of the entry that `path` names once its symlinks are followed:
// `path` itself when it is no symlink; for a symlink whose target is missing,
// that target's path. "" when the links cannot be read or form a loop
// (errno ELOOP).
std::string FollowLinks(const std::string& path);

// True when the path names a folder (a symlink to one is not a folder).
bool DirectoryExists(const std::string& path);

// Creates the folder and every missing folder above it; true when the path
// names a folder afterwards. False for "".
bool CreateDirectories(const std::string& path);

// Deletes a file. True when there was nothing to delete (missing, or a folder).
bool RemoveFile(const std::string& path);

// Removes a folder tree. False for null; true, removing nothing, for "", a
// missing path or a path that is not a folder (a symlink to a folder included).
bool RemoveDirectoryTree(const char* path);
bool RemoveDirectoryTree(const std::string& path);

// Deletes the files of `path`, then each subfolder's tree, then the folder.
// Symlinks are deleted themselves, never followed. The first entry that
// cannot be deleted stops the walk with false; what was deleted stays deleted.
bool RemoveDirectoryRecursive(const char* path);
bool RemoveDirectoryRecursive(const std::string& path);

// ---- Reading and writing -----------------------------------------------
// The file's length; -1 for null, a file that cannot be opened, or a folder.
int64_t GetFileLength(const char* path);
int64_t GetFileLength(const std::string& path);

// Appends the file's text to `out`, with each CR LF read as LF. Returns the
// length of `out`; a file that cannot be read adds nothing.
int ReadFileToString(const std::string& path, std::string& out);

// Writes `text` unchanged (LF line ends), appending or replacing, and creates
// the file's folder when missing. Returns the length of `text`, or -1 when the
// file cannot be opened or written.
int WriteStringToFile(const std::string& path, const std::string& text, bool append);

// As WriteStringToFile, each line followed by LF. Returns the number of lines,
// or -1 when the file cannot be opened or written.
int WriteLines(const std::string& path, const std::vector<std::string>& lines, bool append);

// Appends the file's lines to `out`, without their LF or CR LF. A last line
// without a line end counts; none is added after a final line end. Returns
// the number of lines read by this call; 0 when the file cannot be read.
// `error`, when given, receives 0, or the system error (LastSystemError) of a
// file that cannot be read.
int ReadLines(const std::string& path, std::vector<std::string>& out, int* error = nullptr);

// Creates (or truncates) the file and reserves exactly `size` bytes of disk
// for it, zero-filled. False when the file cannot be created, for a size of 0
// or below (the file is left empty), and when the space cannot be reserved
// (errno ENOSPC on a full disk; the file is left empty).
bool CreateFileWithSize(const char* path, int64_t size);

// Reads up to `count` bytes from `offset` into `buffer`, fewer at the end of
// the file. Returns the number read, or -1 when the file cannot be read.
int64_t ReadFileBytes(const std::string& path, int64_t offset, void* buffer, size_t count);

// Writes `size` bytes unconverted, appending or replacing. Returns `size`, or
// -1 when the file cannot be opened or written.
int64_t WriteBytesToFile(const std::string& path, const void* data, size_t size, bool append);

// Copies `from` onto `to` (replacing it), then deletes `from`. True when both
// succeeded; a failed copy leaves `from` in place.
bool MoveFileByCopy(const std::string& from, const std::string& to);

// Copies the regular file `from` (never through a symlink, nor a FIFO or
// device) onto `to` as a 0600 file, replacing it. False, errno set, when the
// source is no regular file or a read, write or the close fails.
bool CopyRegularFile(const std::string& from, const std::string& to);

// Creates a new empty file named "sysutil..." in the temporary folder
// ($TMPDIR, else /tmp) and returns its path; "" on failure.
std::string CreateTempFileName();

// A file that CreateTempFileName(folder, prefix) made, open for reading and
// writing (close-on-exec).
struct TempFile {
    std::string path;
    platform::UniqueFd fd;
};

// Creates a new empty 0600 file at JoinPath(folder, prefix + six random
// characters), a name that held no entry before (so a link there is never
// followed). Path "" and no descriptor, errno set, when none could be made
// (a missing folder included).
TempFile CreateTempFileName(const std::string& folder, const std::string& prefix);

// ---- Paths -------------------------------------------------------------
// `a` and `b` joined with exactly one separator: when both bring one, the
// first character of `b` is dropped; when neither does, "/" is put between.
// An empty `a` counts as ending in a separator; an empty `b` gives `a`.
std::string JoinPath(const std::string& a, const std::string& b);

// The text before the last separator; "" when there is none.
std::string GetParentPath(const std::string& path);

// The last component; one trailing separator is skipped first, so a folder
// path ending in a separator gives the folder's name.
std::string GetFileName(const std::string& path);

// GetFileName without its extension (from the last "." that is not the
// name's first character).
std::string GetFileNameWithoutExtension(const std::string& path);

bool IsAbsolutePath(const std::string& path);  // starts with "/"
bool IsRelativePath(const std::string& path);

// The full path of the program file; "" when it cannot be read.
std::string GetModulePath();

// The program's folder: its path cut at the last "/" (the whole path when it
// holds none). Writes `out` and returns it.
std::string& GetModuleDirectory(std::string& out);

// The program file's name, and that name without its extension.
std::string GetModuleFileName();
std::string GetModuleFileNameWithoutExtension();

// A relative path joined onto the current directory with JoinPath; any other
// path unchanged.
std::string GetAbsolutePath(const std::string& path);
