#pragma once

#include <json/value.h>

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
    // For a route with a signature check: "ok" or why it failed, and the
    // decoded JSON record (null when there is none). "" and null otherwise.
    std::string check;
    Json::Value record;
};

// tests/fakes/fake_services.py on 127.0.0.1, started with a scenario (JSON,
// see the script) and set as the base URL of the update, analytics, tracking
// and feedback services, with a fresh application key in the settings and
// on the server's --app-key. Ends with the object: stdin closed, 2 s for it
// to end, then SIGKILL.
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

    // The application key this instance set.
    const std::string& AppKey() const { return appKey_; }

    // Replaces the scenario; the server picks it up at its next request.
    void SetScenario(const std::string& scenarioJson);
    // Every request logged so far, in order.
    std::vector<LoggedRequest> Requests() const;
    // The tracking reports so far as "category/action" (each one's signature
    // check must have passed).
    std::vector<std::string> TrackReports() const;

    // Closes the server's stdin and waits up to 2 s for it to end (then kills
    // it). Returns its exit code (platform::kKilledBySignal when killed).
    int Stop();

private:
    TempDir dir_;
    std::string appKey_;
    FakePeer peer_;
};

}  // namespace testsupport
