/*
 * Gives tests temporary folders, file and shell helpers, loopback ports and checks on child
 * processes. TempDir works below PrivateRoot(), which must be set up first, and cleans up through
 * RemoveTree. ReadFile also serves the port search and the process checks, which both take their
 * facts from /proc. Apart from TempDir, ScopedCurrentDir and WriteFile, which fail the running
 * test, the helpers report trouble through their return value or ignore it.
 */
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>
#include <random>

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = PrivateRoot() + "/tmpdir.XXXXXX";
    // mkdtemp puts the real name into pattern in place, so path_ must be taken from it afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

std::string TempDir::file(const std::string& name) const {
    return path_ + "/" + name;
}

namespace {
// Callback for nftw. FTW_DP marks a folder whose content was already visited, so rmdir finds it
// empty unless something in it could not be removed. Returning 0 keeps the walk going after such a
// failure.
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP) {
        rmdir(path);
    } else {
        unlink(path);
    }
    return 0;
}
}  // namespace

ScopedCurrentDir::ScopedCurrentDir() {
    char buffer[PATH_MAX];
    // When the current folder cannot be read, previous_ stays empty and the destructor does not
    // change back.
    if (getcwd(buffer, sizeof buffer)) previous_ = buffer;
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
}

// Leaves the temporary folder before dir_ removes it, since members are destroyed after this body.
ScopedCurrentDir::~ScopedCurrentDir() {
    if (!previous_.empty()) {
        EXPECT_EQ(chdir(previous_.c_str()), 0);
    }
}

void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    // FTW_DEPTH visits content before its folder, and FTW_PHYS reports a symlink itself, so the
    // link goes and its target stays. At most 32 folders are held open at once.
    nftw(path.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS);
}

void MakeDirs(const std::string& path) {
    // Starts at 1 to step over a leading slash. "/a/b" makes "/a", then, with no slash left, the
    // whole "/a/b". Results are ignored because a folder that exists is fine; a real failure shows
    // when the caller uses the path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) break;
    }
}

void WriteFile(const std::string& path, const std::string& bytes) {
    size_t slash = path.rfind('/');
    // A bare name or a file directly in "/" needs no folder made.
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    FILE* f = fopen(path.c_str(), "wbe");
    // ASSERT leaves only this function, so the caller runs on after a failure.
    ASSERT_NE(f, nullptr) << path << ": " << strerror(errno);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // Buffered bytes may reach the file only here, so a full disk can show up as late as this.
    ASSERT_EQ(fclose(f), 0);
}

// Reads until the end instead of asking for the size first, because files in /proc report size 0.
// An empty file and an unreadable one both give "".
std::string ReadFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rbe");
    if (f == nullptr) return "";
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

int Occurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    // Moves on by one character, not by the piece's length: "aa" occurs twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

bool PortAnswers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This is a real connection, which the listener sees open and close.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string RunShell(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "re");
    if (p == nullptr) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    // -1 stands for a shell that could not be started or did not exit normally, for example one
    // ended by a signal.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string MakePhoneTree(const std::string& store) {
    int status = 0;
    // The script's error output is merged in so that it reaches the returned message. The store
    // path stands between single quotes and must not contain one.
    const std::string out = RunShell(
        QUILLET_PYTHON " " QUILLET_SOURCE_DIR "/tests/fixtures/make_phone_tree.py '" + store + "' 2>&1",
        &status);
    return status == 0 ? "" : "status " + std::to_string(status) + ": " + out;
}

// A TCP port on 127.0.0.1 that was free a moment ago.
int StableLoopbackPort() {
    // Used when the kernel's range cannot be read.
    int low = 32768;
    std::string range = ReadFile("/proc/sys/net/ipv4/ip_local_port_range");
    // The file holds two numbers, and atoi stops after the first, the lower bound.
    if (!range.empty()) low = atoi(range.c_str());
    const int first = 10000;
    // Also keeps the divisor below positive.
    if (low <= first + 100) return 0;
    // Static, so later calls continue the sequence; the pid makes test processes started in the
    // same second draw differently.
    static std::mt19937 random(static_cast<unsigned>(getpid()) * 2654435761u ^
                               static_cast<unsigned>(time(nullptr)));
    const char* adb = getenv("ANDROID_ADB_SERVER_PORT");
    const int adbPort = adb != nullptr ? atoi(adb) : 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        // With low at 32768 this gives 10000 to 32767.
        const int port = first + static_cast<int>(random() % static_cast<unsigned>(low - first));
        if ((port >= 5555 && port <= 5585) || port == adbPort) continue;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // Binding without listening tests the port and leaves nothing behind after close.
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // Binding to port 0 lets the kernel choose, and getsockname tells which port it chose.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

namespace {
// The state letter and parent pid of /proc/PID/stat; false when it is gone.
bool ReadStat(int pid, char& state, int& parent) {
    std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain blanks or ')', so the fields
    // are counted from the last one.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    return sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2;
}
}  // namespace

std::vector<int> ZombieChildren() {
    std::vector<int> out;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return out;
    while (dirent* d = readdir(dir)) {
        // Names that are not numbers, such as "self", become 0 and are skipped below.
        int pid = atoi(d->d_name);
        char state;
        int parent;
        if (pid > 0 && ReadStat(pid, state, parent) && parent == getpid() && state == 'Z')
            out.push_back(pid);
    }
    closedir(dir);
    return out;
}

bool NoZombieChildrenWithin(int ms) {
    return WaitUntil([] { return ZombieChildren().empty(); }, std::chrono::milliseconds(ms));
}

bool IsOurChild(int pid) {
    char state;
    int parent;
    return ReadStat(pid, state, parent) && parent == getpid();
}

bool ProcessIsDead(int pid) {
    char state;
    int parent;
    // state is looked at only after ReadStat filled it.
    return !ReadStat(pid, state, parent) || state == 'Z' || state == 'X';
}

}  // namespace testsupport
