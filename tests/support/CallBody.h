#pragma once

#include <functional>
#include <utility>

#include "Foundation/UThread.h"

namespace testsupport {

// A UThread body that makes one call, for a test that runs code on a UThread:
// `UThread thread(new CallBody([&] { ... }));`
class CallBody : public IRunable {
public:
    explicit CallBody(std::function<void()> call) : call_(std::move(call)) {}
    void Run() override { call_(); }

private:
    std::function<void()> call_;
};

}  // namespace testsupport
