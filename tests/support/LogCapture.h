#pragma once

#include <string>

#include "Foundation/Log.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// Opens the process's log on a fresh file for one test (threshold TRACE)
// and closes it afterwards. For test binaries that link foundation.
class LogCapture {
public:
    LogCapture() : path_(dir_.file("log.txt")) { LogInit(path_.c_str(), LOG_TRACE); }
    ~LogCapture() { LogClose(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far, with the log's CR LF line ends read as LF.
    std::string Text() const {
        std::string text = ReadFile(path_);
        std::erase(text, '\r');
        return text;
    }
    bool Contains(const std::string& piece) const { return Text().find(piece) != std::string::npos; }

private:
    TempDir dir_;
    std::string path_;
};

}  // namespace testsupport
