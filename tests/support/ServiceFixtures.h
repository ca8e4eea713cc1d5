#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Spawn.h"
#include "tests/support/FakePeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

// One request as the fake services server logged it.
struct LoggedRequest {
    std::string method;
    std::string target;  // raw, as received
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// tests/fakes/fake_services.py on 127.0.0.1, started with a scenario (JSON,
// see the script) and set as the update services' base URL. Ends with the
// object: stdin closed, 2 s for it to end, then SIGKILL.
class FakeServices {
public:
    explicit FakeServices(const std::string& scenarioJson = "[]");
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    // 0 when the server did not start (the test has failed then).
    int Port() const { return peer_.port(); }
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;
    // BaseUrl() + path
    std::string Url(const std::string& path) const { return BaseUrl() + path; }

    // Replaces the scenario; the server picks it up at its next request.
    void SetScenario(const std::string& scenarioJson);
    // Every request logged so far, in order.
    std::vector<LoggedRequest> Requests() const;

    // Closes the server's stdin and waits up to 2 s for it to end (then kills
    // it). Returns its exit code (platform::kKilledBySignal when killed).
    int Stop();

private:
    TempDir dir_;
    FakePeer peer_;
};

}  // namespace testsupport
