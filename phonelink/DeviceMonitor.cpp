/*
 * Follows which phones the adb server sees and tells the listeners about changes. The monitor
 * starts the server and a thread that keeps one "host:track-devices" connection open; each message
 * on it carries the whole device list, which is parsed and compared with the devices already
 * known. When the connection fails, the thread kills and restarts the server and asks again. The
 * recursive lock_ guards the listeners and the start state and is held during callbacks, so stop
 * waits for the thread without it.
 */
#include "phonelink/DeviceMonitor.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "Foundation/Log.h"
#include "Foundation/ProcessUtils.h"
#include "Foundation/Timing.h"
#include "phonelink/AdbClient.h"
#include "phonelink/Device.h"
#include "phonelink/SocketChannel.h"
#include "platform/CrashHandler.h"
#include "platform/Event.h"
#include "platform/ThreadId.h"

namespace {

// Guards g_instance. The destructor takes it too, so a monitor must not be deleted while it is
// held.
std::mutex g_instanceMutex;
DeviceMonitor* g_instance = nullptr;

// Devices of stopped monitor threads: other parts still point to them, so
// they live until the process ends.
std::mutex g_keptDevicesMutex;
// Held by pointer and not deleted, so no static destructor frees the list at process exit.
std::vector<Device*>* g_keptDevices = nullptr;

// Emptying the source makes a second call harmless: run hands its devices over at its end, and the
// thread's destructor calls this again.
void KeepDevices(std::vector<Device*>& devices) {
    std::lock_guard<std::mutex> lock(g_keptDevicesMutex);
    if (g_keptDevices == nullptr) g_keptDevices = new std::vector<Device*>();
    g_keptDevices->insert(g_keptDevices->end(), devices.begin(), devices.end());
    devices.clear();
}

// realpath also resolves symbolic links but fails for a missing file. An absolute path is then
// returned as it is, and a relative one is joined to the working directory: "bin/adb" in "/opt"
// gives "/opt/bin/adb".
std::string AbsolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

}  // namespace

// Keeps the lines with exactly two non-empty tab-separated fields and skips the rest.
// "A1\tdevice\nB2\toffline\n" gives {A1, device} and {B2, offline}. The last line needs no
// newline, and empty text gives an empty list.
std::vector<DeviceListEntry> ParseDeviceList(const std::string& text) {
    std::vector<DeviceListEntry> entries;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        std::vector<std::string> fields;
        size_t pos = lineStart;
        while (pos < lineEnd) {
            size_t tab = text.find('\t', pos);
            // The search runs over the whole text, so the tab found may belong to a later line. In
            // the example above, the search from position 3 finds the tab at 12, which is cut back
            // to the line end at 9.
            if (tab == std::string::npos || tab > lineEnd) tab = lineEnd;
            if (tab > pos) fields.emplace_back(text, pos, tab - pos);
            pos = tab + 1;
        }
        if (fields.size() == 2) entries.push_back({fields[0], fields[1]});
        lineStart = lineEnd + 1;
    }
    return entries;
}

namespace {

// The monitor's own small thread: started behind a gate that resume opens,
// stopped cooperatively and joined with a bound.
class Thread {
public:
    // The thread starts while the derived class is not yet constructed, when a call of run would
    // reach the pure virtual. Entry therefore waits at the gate, and resume may be called only
    // once the whole object exists.
    Thread() : thread_([this] { Entry(); }) {}
    virtual ~Thread() {
        // A std::thread destroyed while joinable ends the process. The derived part is already
        // gone here, so run must have returned before the deletion.
        if (thread_.joinable()) thread_.join();
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void resume() { gate_.Set(); }
    // True when the thread ended within the bound (it is then joined).
    bool join(int milliseconds) {
        // finished_ is set as Entry's last step, so the unbounded join that follows has almost
        // nothing left to wait for.
        if (finished_.Wait(milliseconds) != 0) return false;
        if (thread_.joinable()) thread_.join();
        return true;
    }
    // Asks run to return; run checks QuitRequested and waits on stopEvent.
    void terminate() {
        LogPrint(LOG_DEBUG, "force exit thread(id:%d, exit code:%d)", id_.load(), -1);
        // The flag is set before the event and Wake, so whatever they wake already sees the
        // request.
        quit_ = true;
        stop_.Set();
        Wake();
    }
    int Id() const { return id_; }

protected:
    virtual int run() = 0;
    // Wakes a blocking call of run; called by terminate.
    virtual void Wake() {}
    bool QuitRequested() const { return quit_; }
    // Waits up to ms; true when a stop was requested meanwhile.
    bool WaitForStop(int milliseconds) {
        stop_.Wait(milliseconds);
        // Returns the flag rather than the result of the wait, so a plain timeout gives false.
        return quit_;
    }

private:
    void Entry() {
        platform::InstallThreadAltStack();
        id_ = static_cast<int>(platform::ThreadId());
        gate_.Wait(-1);
        LogPrint(LOG_DEBUG, "start thread(id:%d)", id_.load());
        int code = run();
        LogPrint(LOG_DEBUG, "exit thread(id:%d, exit code:%d)", id_.load(), code);
        finished_.Set();
    }

    platform::Event gate_{true, false};
    platform::Event stop_{true, false};
    platform::Event finished_{true, false};
    std::atomic<int> id_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

class MonitorThread : public Thread {
public:
    explicit MonitorThread(DeviceMonitor* monitor) : monitor_(monitor) {}
    ~MonitorThread() override {
        if (connection_ != nullptr) connection_->close();
        KeepDevices(devices_);
    }

protected:
    int run() override;
    // Only shuts the channel down, since the monitor thread may be reading from it. Closing
    // deletes the channel and is left to that thread, and the lock keeps it from doing so during
    // this call.
    void Wake() override {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        if (connection_ != nullptr) connection_->Shutdown();
    }

private:
    void SetConnection(SocketChannel* channel) {
        if (channel != nullptr) channel->setTcpNoDelay();
        std::lock_guard<std::mutex> lock(connectionMutex_);
        connection_ = channel;
        // A stop requested before the connection existed must still wake the read.
        if (connection_ != nullptr && QuitRequested()) connection_->Shutdown();
    }
    void CloseConnection();
    void DropConnection();
    bool RestartServer();
    void readDevices(int length);
    void updateDevices(std::vector<Device*>& found);

    SocketChannel* connection_ = nullptr;  // replaced only under connectionMutex_
    std::mutex connectionMutex_;
    bool tracking_ = false;
    DeviceMonitor* monitor_;
    std::vector<Device*> devices_;
};

// The server went away: closes the connection so that the loop restarts it.
void MonitorThread::CloseConnection() {
    LogPrint(LOG_INFO, "AdbServer Terminate");
    std::lock_guard<std::mutex> lock(connectionMutex_);
    if (connection_ != nullptr) {
        LogPrint(LOG_DEBUG, "Try to Close Connection");
        connection_->close();
        LogPrint(LOG_DEBUG, "After Close Connection");
        connection_ = nullptr;
    }
}

// The orderly end of the loop: closes the connection without the restart lines.
void MonitorThread::DropConnection() {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    if (connection_ != nullptr) connection_->close();
    connection_ = nullptr;
}

// Kills the server, starts it afresh and tries to connect up to five times. True means connection_
// is set; after false, run's loop checks for a stop and calls this again.
bool MonitorThread::RestartServer() {
    const std::string& path = monitor_->ServerPath();
    // Tracking belongs to a connection, so the new one has to send its own request.
    tracking_ = false;
    LogPrint(LOG_DEBUG, "Terminate ADBServer If Exist Begin");
    terminateAdbServerProcess();
    LogPrint(LOG_DEBUG, "Terminate ADBServer If Exist End");
    LogPrint(LOG_INFO, "MonitorThread::run Try startAdbServer");
    LogPrint(LOG_DEBUG, "ADBPath is %s", path.c_str());
    if (!startAdbServer(path.c_str())) {
        LogPrint(LOG_ERROR, "startAdbServer failed!");
        return false;
    }
    constexpr int kAttempts = 5;
    for (int retry = 0; retry < kAttempts && !QuitRequested(); ++retry) {
        SocketChannel* channel = openAdbConnection();
        if (channel != nullptr) {
            SetConnection(channel);
            LogPrint(LOG_INFO, "Restart ADBServer Success!");
            return true;
        }
        LogPrint(LOG_WARN, "openAdbConnection failed, retry is %d", retry);
        if (WaitForStop(Timing().monitorReconnectMs)) return false;
    }
    if (QuitRequested()) return false;
    // The server started but did not accept a connection in any attempt, so it is killed before
    // the next round.
    LogPrint(LOG_WARN, "Try to Terminate ADBServer");
    terminateAdbServerProcess();
    LogPrint(LOG_WARN, "After Terminate ADBServer, Begin Sleep");
    WaitForStop(Timing().monitorRestartPauseMs);
    LogPrint(LOG_WARN, "After Sleep");
    return false;
}

// Tries a server that is already up before restarting one. Each pass makes sure of a connection,
// then of tracking, then reads one list; a failure closes the connection and begins the next pass
// without it.
int MonitorThread::run() {
    SetConnection(openAdbConnection());
    while (!QuitRequested()) {
        if (connection_ == nullptr && !RestartServer()) continue;
        if (!tracking_) {
            AdbResponse response;
            if (SendAdbRequest(connection_, formatAdbRequest("host:track-devices"))) {
                response = readAdbResponse(connection_);
            }
            if (!response.okay) {
                LogPrint(LOG_DEBUG, "adb refused request: %s", response.message.c_str());
                if (QuitRequested()) break;
                CloseConnection();
                continue;
            }
            tracking_ = true;
        }
        // Blocks until the server sends the next list, which may take as long as no phone changes.
        // A stop gets through by Wake's shutdown, which makes the read fail; the quit check below
        // then keeps the server from being restarted.
        int length = readHexLength(connection_);
        if (length < 0) {
            if (QuitRequested()) break;
            CloseConnection();
            tracking_ = false;
            continue;
        }
        readDevices(length);
    }
    DropConnection();
    // The devices stay alive: the controller and the tasks hold their pointers.
    KeepDevices(devices_);
    return 1;
}

void MonitorThread::readDevices(int length) {
    std::string text;
    // Length 0 is a valid message: no phone is attached, and the empty list still has to reach
    // updateDevices.
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        // A short read counts as an empty list, so a half-received entry is not parsed.
        if (connection_->read(text.data(), length) != length) text.clear();
    }
    std::vector<Device*> found;
    for (const DeviceListEntry& entry : ParseDeviceList(text)) {
        // An online Device opens its sync channel while being constructed, so this is done before
        // updateDevices takes lock_.
        found.push_back(new Device(entry.serial.c_str(), entry.state.c_str()));
    }
    updateDevices(found);
}

// Known devices keep their objects, because others hold the pointers: a fresh entry with the same
// serial only passes on its state. A lost phone also stays in devices_, so its return is a change,
// not a new connection. For the lists "A device", empty, "A device", the listeners get
// deviceConnected, deviceDisconnected and deviceChanged, all with the same pointer.
void MonitorThread::updateDevices(std::vector<Device*>& found) {
    std::lock_guard<std::recursive_mutex> lock(monitor_->lock_);
    std::vector<Device*> gone;
    for (Device* known : devices_) {
        auto match = std::find_if(found.begin(), found.end(), [&](Device* d) {
            return std::string_view(d->getSerialNumber()) == known->getSerialNumber();
        });
        if (match != found.end()) {
            Device* fresh = *match;
            if (fresh->getState() != known->getState()) {
                known->setState(fresh->getState());
                // The mutex is recursive, so this thread may lock it again. Listeners run inside
                // it and must not add or remove listeners, as the loop is walking that same
                // vector.
                std::lock_guard<std::recursive_mutex> again(monitor_->lock_);
                for (IDeviceChangeListener* listener : monitor_->listeners_)
                    listener->deviceChanged(known);
            }
            // Taking out each match leaves only new phones in found for the last loop. The pointer
            // was copied to fresh because erase invalidates the iterator.
            found.erase(match);
            delete fresh;  // a duplicate of a known device, from the list just read
        } else if (known->getState() != DEVICE_STATE_DISCONNECTED) {
            // A device already marked disconnected is passed over, so one loss is reported once
            // although every later list lacks it too.
            gone.push_back(known);
        }
    }
    for (Device* device : gone) {
        device->setState(DEVICE_STATE_DISCONNECTED);
        std::lock_guard<std::recursive_mutex> again(monitor_->lock_);
        for (IDeviceChangeListener* listener : monitor_->listeners_)
            listener->deviceDisconnected(device);
    }
    for (Device* device : found) {
        {
            std::lock_guard<std::recursive_mutex> again(monitor_->lock_);
            for (IDeviceChangeListener* listener : monitor_->listeners_)
                listener->deviceConnected(device);
        }
        // Ownership passes to devices_ here, after the listeners have been told.
        devices_.push_back(device);
    }
}

// The path counts only when the call creates the monitor; later calls get the existing one
// whatever they pass.
DeviceMonitor* DeviceMonitor::getInstance(const char* adbServerPath) {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == nullptr) g_instance = new DeviceMonitor(adbServerPath);
    return g_instance;
}

DeviceMonitor::DeviceMonitor(const char* adbServerPath) : path_(adbServerPath) {}

DeviceMonitor::~DeviceMonitor() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == this) g_instance = nullptr;
}

void DeviceMonitor::addDeviceChangeListener(IDeviceChangeListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    listeners_.push_back(listener);
}

// Removes every registration of the listener. Callbacks run under lock_, so once a call from
// another thread returns, none is running or will follow for this listener.
void DeviceMonitor::removeDeviceChangeListener(IDeviceChangeListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// A repeated call succeeds without doing anything. If the server does not start, no thread is
// created and start may be called again.
bool DeviceMonitor::start() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (started_) return true;
    if (!startAdbServer(path_.c_str())) {
        LogPrint(LOG_ERROR, "start AdbServer %s failed", path_.c_str());
        return false;
    }
    thread_ = new MonitorThread(this);
    thread_->resume();
    started_ = true;
    return true;
}

// On true the monitor is gone and the caller's pointer is dead. On false the monitor and its
// thread object remain, so stop can be called again. Called from a listener, it would wait for its
// own thread and give up after the bound.
bool DeviceMonitor::stop() {
    MonitorThread* thread;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        thread = thread_;
    }
    if (thread != nullptr) {
        // The thread may be inside a listener call holding lock_: wait unlocked.
        thread->terminate();
        int bound = Timing().monitorStopJoinMs;
        if (!thread->join(bound)) {
            LogPrint(LOG_ERROR, "monitor thread(id:%d) did not stop within %d ms", thread->Id(), bound);
            return false;
        }
    }
    // Comes after the join, because a running monitor thread would take the lost connection as a
    // reason to restart the server.
    stopAdbServer();
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        delete thread_;  // joined above; the monitor owns its thread
        thread_ = nullptr;
        started_ = false;
    }
    // Has to stay outside the block above: the guard would otherwise unlock a mutex that was
    // destroyed with the object.
    delete this;  // a stopped monitor deletes itself; the next getInstance builds anew
    return true;
}

// Copies the path under the lock and kills without it, so getInstance is not held up meanwhile.
// False when no monitor exists, as the path is then unknown.
bool terminateAdbServerProcess() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        if (g_instance == nullptr) return false;
        path = g_instance->ServerPath();
    }
    return KillProcessByPath(AbsolutePath(path));
}
