/*
 * Keeps shell output chunk by chunk, so a test can check both the split and the joined text, and
 * can set the cancelled flag the caller polls.
 */
#pragma once

#include <string>
#include <vector>

#include "phonelink/ShellOutputReceiver.h"

// Records every call the adb client makes on a receiver.
class RecordingReceiver : public IShellOutputReceiver {
public:
    void addOutput(const char* data, int length) override {
        // The explicit length keeps NUL bytes in the output.
        chunks.emplace_back(data, static_cast<size_t>(length));
    }
    void flush() override { ++flushes; }
    bool isCancelled() override { return cancelled; }

    std::string text() const {
        std::string all;
        for (const std::string& c : chunks) all += c;
        return all;
    }

    std::vector<std::string> chunks;
    int flushes = 0;
    bool cancelled = false;
};
