#pragma once

#include <cstdint>

// Receives the output of an adb shell or host command while it streams in.
// The client asks isCancelled before each read (true stops the transfer
// without flush), hands each read of n >= 1 bytes to addOutput, and calls
// flush once when the stream ends.
class IShellOutputReceiver {
public:
    virtual ~IShellOutputReceiver() = default;
    virtual void addOutput(const char* data, int length) = 0;
    virtual void flush() = 0;
    virtual bool isCancelled() = 0;
};

class ICollectOutputReceiver : public IShellOutputReceiver {
public:
    // The text collected so far, NUL-terminated; null when nothing was ever
    // collected, "" after clear until new output arrives.
    virtual const char* getOutput() = 0;
};

// Collects a command's whole output into one text.
class CollectOutputReceiver : public ICollectOutputReceiver {
public:
    CollectOutputReceiver() = default;
    ~CollectOutputReceiver() override;
    CollectOutputReceiver(const CollectOutputReceiver&) = delete;
    CollectOutputReceiver& operator=(const CollectOutputReceiver&) = delete;

    // Appends the bytes; when length + n reaches the capacity, the buffer
    // grows to length + 2n. Ends the program with a message when memory runs
    // out.
    void addOutput(const char* data, int length) override;
    void flush() override {}
    bool isCancelled() override { return cancelled_; }
    const char* getOutput() override { return data_; }

    void cancel() { cancelled_ = true; }
    // Empties the text for the next command; the buffer stays allocated.
    void clear();

    int32_t Length() const { return length_; }
    int32_t Capacity() const { return capacity_; }

private:
    char* data_ = nullptr;  // data_[length_] is NUL while data_ is set
    int32_t length_ = 0;
    int32_t capacity_ = 0;
    bool cancelled_ = false;
};
