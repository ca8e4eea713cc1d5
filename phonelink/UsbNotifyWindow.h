#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "Foundation/UThread.h"
#include "platform/Event.h"
#include "platform/UeventSocket.h"
#include "platform/WakeFd.h"

class IUsbListener;

// The watcher's thread: a message queue served in order, fed by posted
// messages and by the kernel's usb uevents (folded into one arrival and one
// removal per burst).
class UsbNotifyWindow : public UThread {
public:
    static constexpr int WM_CLOSE = 0x0010;
    static constexpr int WM_DEVICECHANGE = 0x0219;
    static constexpr int WM_START_SCAN = 0x0400 + 100;  // the start-up kick
    static constexpr uintptr_t DBT_DEVICEARRIVAL = 0x8000;
    static constexpr uintptr_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

    UsbNotifyWindow(IUsbListener* manager, bool ueventSource);
    // Sets the stop flag, posts a close and waits for the thread without a limit.
    ~UsbNotifyWindow() override;

    // Starts the thread, waits until it is ready and posts the kick. Without
    // a queue the thread ends at once and nothing is posted.
    void Start();

    // Queues a message for the thread, like PostMessage.
    void Post(int message, uintptr_t wParam);

    void Run() override;

    // Handles one message; returns 0.
    int WindowProc(int message, uintptr_t wParam);

    // Whether every message posted so far has been handled (the close
    // message aside); lets a caller wait for the queue to drain.
    bool Idle() const { return handled_.load() >= posted_.load(); }

private:
    // Feeds every waiting uevent to the settler; false once the socket failed.
    bool ReadUevents(platform::UeventSocket& uevents, platform::UeventSettler& settler);
    // Handles the queued messages in order; false on a close or a stop.
    bool ServeQueue();

    std::atomic<bool> stop_{false};
    IUsbListener* manager_;
    bool ueventSource_;
    platform::Event ready_{true, false};
    std::atomic<bool> setupFailed_{false};

    std::mutex queueMutex_;
    std::deque<std::pair<int, uintptr_t>> queue_;
    std::atomic<uint64_t> posted_{0};  // messages other than WM_CLOSE
    std::atomic<uint64_t> handled_{0};
    platform::WakeFd* wake_ = nullptr;  // owned by Run while it serves the queue
};

// The one watcher window; set by its constructor, cleared by its destructor.
extern UsbNotifyWindow* g_usbNotifyWindow;
