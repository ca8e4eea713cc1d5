/*
 * Runs one thread that turns kernel usb uevents and posted messages into arrival and removal calls
 * on the listener. Run polls a wake descriptor and the uevent socket; uevents go into a settler,
 * and what it finds due is posted to the same queue as outside messages, so both reach the
 * listener in one order through ServeQueue. The queue and the wake pointer are guarded by
 * queueMutex_, while the stop flag and the two counters behind Idle are atomics.
 */
#include "phonelink/UsbNotifyWindow.h"

#include <cerrno>
#include <ctime>
#include <poll.h>

#include "Foundation/Log.h"
#include "Foundation/Timing.h"
#include "phonelink/UsbDeviceManager.h"
#include "platform/UeventSocket.h"

UsbNotifyWindow* g_usbNotifyWindow = nullptr;

namespace {

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

UsbNotifyWindow::UsbNotifyWindow(IUsbListener* manager, bool ueventSource)
    : manager_(manager), ueventSource_(ueventSource) {
    g_usbNotifyWindow = this;
}

UsbNotifyWindow::~UsbNotifyWindow() {
    // Set before the close is posted, so the thread ends at its next message even when others are
    // queued ahead of the close.
    stop_ = true;
    Post(WM_CLOSE, 0);
    Wait(-1);
    if (g_usbNotifyWindow == this) g_usbNotifyWindow = nullptr;
}

void UsbNotifyWindow::Start() {
    if (!UThread::Start()) return;
    // Run sets ready_ on its failure path too, so this wait ends either way, and setupFailed_ is
    // written before that Set.
    ready_.Wait(-1);
    if (setupFailed_) return;
    Post(WM_START_SCAN, DBT_DEVICEARRIVAL);
}

void UsbNotifyWindow::Post(int message, uintptr_t wParam) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.emplace_back(message, wParam);
    // Raised under the lock, before the thread can pop the message, so handled_ cannot run ahead
    // of it. WM_CLOSE is left out because ServeQueue returns on it without reaching WindowProc.
    if (message != WM_CLOSE) ++posted_;
    if (wake_ != nullptr) wake_->Signal();
}

int UsbNotifyWindow::WindowProc(int message, uintptr_t wParam) {
    if (message == WM_DEVICECHANGE) {
        if (wParam == DBT_DEVICEARRIVAL) {
            manager_->OnUsbArrival();
        } else if (wParam == DBT_DEVICEREMOVECOMPLETE) {
            manager_->OnUsbRemoval();
        }
    } else if (message == WM_START_SCAN) {
        manager_->OnUsbArrival();
    }
    // Unknown messages count as well; otherwise Idle would stay false after one.
    ++handled_;
    return 0;
}

bool UsbNotifyWindow::ReadUevents(platform::UeventSocket& uevents, platform::UeventSettler& settler) {
    for (;;) {
        platform::Uevent event;
        int err = 0;
        platform::UeventSocket::Result result = uevents.Receive(event, &err);
        if (result == platform::UeventSocket::Result::kWouldBlock) return true;
        if (result == platform::UeventSocket::Result::kOverrun) {
            settler.AddOverrun(NowMs());
        } else if (result == platform::UeventSocket::Result::kEvent &&
                   platform::IsUsbAddOrRemove(event)) {
            settler.Add(event.action == "add", NowMs());
        } else if (result == platform::UeventSocket::Result::kError) {
            LogPrint(LOG_ERROR, "usb uevent read failed: %d", err);
            return false;
        }
    }
}

bool UsbNotifyWindow::ServeQueue() {
    // Messages are handled one at a time, in order; the lock is not held
    // while a listener runs.
    for (;;) {
        std::pair<int, uintptr_t> message;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (queue_.empty()) return true;
            message = queue_.front();
            queue_.pop_front();
        }
        // The message just popped is dropped when stop_ is set, even if it is not the close.
        if (message.first == WM_CLOSE || stop_) return false;
        WindowProc(message.first, message.second);
    }
}

void UsbNotifyWindow::Run() {
    platform::WakeFd wake;
    if (!wake.Valid()) {
        LogPrint(LOG_ERROR, "usb notify queue failed: %d", wake.Error());
        setupFailed_ = true;
        ready_.Set();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        wake_ = &wake;
    }
    platform::UeventSocket uevents;
    if (ueventSource_) {
        const std::string local = platform::TestUeventPath();
        if (int err = local.empty() ? uevents.Open() : uevents.OpenLocal(local))
            LogPrint(LOG_ERROR, "usb uevent socket failed: %d", err);
    }
    platform::UeventSettler settler(Timing().usbSettleMs, Timing().usbSettleMaxMs);
    ready_.Set();

    bool running = true;
    // Without an open socket the thread still serves posted messages.
    bool watchUevents = uevents.IsOpen();
    while (running && !stop_) {
        pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {uevents.Fd(), POLLIN, 0}};
        nfds_t count = watchUevents ? 2 : 1;
        // The settler's timeout wakes the loop for a burst that has become due without further
        // events. After EINTR, revents still holds the zeros set above.
        int rc = poll(fds, count, settler.TimeoutMs(NowMs()));
        if (rc < 0 && errno != EINTR) {
            LogPrint(LOG_ERROR, "usb notify poll failed: %d", errno);
            break;
        }
        // A failed read turns the watch off, so later polls pass one descriptor and do not spin on
        // a broken socket.
        if (count == 2 && (fds[1].revents & (POLLIN | POLLERR)))
            watchUevents = ReadUevents(uevents, settler);
        for (platform::UeventSettler::Message m : settler.TakeDue(NowMs())) {
            Post(WM_DEVICECHANGE,
                 m == platform::UeventSettler::kArrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE);
        }
        // Drain comes before ServeQueue: a message posted after the drain signals again and ends
        // the next poll. In the reverse order its signal could be swallowed while it sits in the
        // queue.
        wake.Drain();
        running = ServeQueue();
    }
    // Cleared under the lock because wake is a local of Run; a later Post then finds null instead
    // of a dead object.
    std::lock_guard<std::mutex> lock(queueMutex_);
    wake_ = nullptr;
}
