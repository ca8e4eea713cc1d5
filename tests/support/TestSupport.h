#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The private folder this test process works in (HOME, TMPDIR and
// XDG_CONFIG_HOME lie inside it). Removed when the process exits.
const std::string& PrivateRoot();

// A fresh, empty folder below the private root, removed with its content
// when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Makes a fresh temporary folder the current directory for the scope and
// returns to the previous one at the end.
class ScopedCurrentDir {
public:
    ScopedCurrentDir();
    ~ScopedCurrentDir();
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string previous_;
};

// Removes a tree without following symlinks; immutable flags are not touched.
void RemoveTree(const std::string& path);

// Creates a folder and its missing parents (mode 0755).
void MakeDirs(const std::string& path);

// Writes bytes to a file, creating its folder; fails the test on error.
void WriteFile(const std::string& path, const std::string& bytes);

// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

// How often `piece` occurs in `text`, overlaps counted.
int Occurrences(const std::string& text, const std::string& piece);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// A free TCP port on 127.0.0.1 below the kernel's range for outgoing
// connections (so none can take it while its listener is closed), outside
// 5555-5585 (which fresh adb servers probe) and other than the test's adb
// server port. 0 when none was found.
int StableLoopbackPort();

// True when 127.0.0.1:port accepts a connection.
bool PortAnswers(int port);

// Runs a command line through /bin/sh and returns its standard output.
// For test fixtures only (md5sum, chattr, ...); exit code in *status.
std::string RunShell(const std::string& command, int* status = nullptr);

// Fills the scripted phone's store folder `store` with the backup fixtures'
// data tree (tests/fixtures/make_phone_tree.py); "" when done, else the
// script's output.
std::string MakePhoneTree(const std::string& store);

// Children of this process that have ended but were not reaped yet.
std::vector<int> ZombieChildren();

// Polls for up to ms until this process has no zombie child; true if so.
bool NoZombieChildrenWithin(int ms = 3000);

// Whether pid is a child of this process, running or not yet reaped.
bool IsOurChild(int pid);

// Whether pid is gone or a zombie (dead, waiting to be reaped by someone).
bool ProcessIsDead(int pid);

}  // namespace testsupport
