#include "tests/support/ServiceFixtures.h"

#include <json/json.h>

#include "Foundation/Settings.h"

namespace testsupport {

namespace {

std::string DecodeBase64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        size_t value = kAlphabet.find(c);
        if (value == std::string::npos) continue;  // padding
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace

FakeServices::FakeServices(const std::string& scenarioJson) {
    if (!peer_.Start("fake_services.py", dir_.path(), 0, {}, scenarioJson)) return;
    std::string base = BaseUrl();
    UpdateSettings([&](Settings& s) { s.updateServiceUrl = base; });
}

FakeServices::~FakeServices() {
    Stop();
}

std::string FakeServices::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(peer_.port());
}

void FakeServices::SetScenario(const std::string& scenarioJson) {
    peer_.SetScenario(scenarioJson);
}

std::vector<LoggedRequest> FakeServices::Requests() const {
    std::vector<LoggedRequest> out;
    for (const Json::Value& entry : peer_.LogEntries()) {
        LoggedRequest request;
        request.method = entry["method"].asString();
        request.target = entry["target"].asString();
        for (const Json::Value& header : entry["headers"]) {
            request.headers.emplace_back(header[0].asString(), header[1].asString());
        }
        request.body = DecodeBase64(entry["body_base64"].asString());
        out.push_back(std::move(request));
    }
    return out;
}

int FakeServices::Stop() {
    return peer_.Stop();
}

}  // namespace testsupport
