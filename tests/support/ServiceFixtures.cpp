/*
 * Runs one fake services server per FakeServices object and reads its log back as requests. The
 * constructor makes a fresh key, hands it to the server on its command line and, once the server
 * is up, writes the same key and the server's address into the settings. Requests() turns the
 * log's entries into LoggedRequest values, and TrackReports() filters and condenses that list.
 */
#include "tests/support/ServiceFixtures.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdio>
#include <random>

#include "Foundation/Settings.h"

namespace testsupport {

namespace {

// Shifts six bits in per character and emits a byte whenever eight are waiting. For "TWE=", T and
// W (19, 22) give 12 bits, of which the top 8 are 77, 'M'; E then gives 97, 'a', and the last 2
// bits are dropped.
std::string DecodeBase64(const std::string& text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        size_t value = kAlphabet.find(c);
        // Skips every character outside the alphabet, so line breaks do no harm either.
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

// A random UUID text, so no test depends on the build's key.
std::string FreshKey() {
    std::random_device device;
    std::mt19937_64 generator(device());
    char text[40];
    // The text is 36 characters long, so 40 bytes hold it with its terminator.
    snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx",
             static_cast<unsigned>(generator() & 0xFFFFFFFF),
             static_cast<unsigned>(generator() & 0xFFFF), static_cast<unsigned>(generator() & 0xFFFF),
             static_cast<unsigned>(generator() & 0xFFFF),
             static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFULL));
    return text;
}

}  // namespace

FakeServices::FakeServices(const std::string& scenarioJson) : appKey_(FreshKey()) {
    // When the server did not start, the settings stay as they were.
    if (!peer_.Start("fake_services.py", dir_.path(), 0, {"--app-key", appKey_}, scenarioJson)) return;
    std::string base = BaseUrl();
    std::string key = appKey_;
    UpdateSettings([&](Settings& s) {
        s.updateServiceUrl = base;
        s.analyticsUrl = base;
        s.trackingUrl = base;
        s.feedbackUrl = base;
        s.applicationKey = key;
    });
}

FakeServices::~FakeServices() {
    // The folder given to the server outlives this call, because dir_ is destroyed only after the
    // destructor's body.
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
        // Without a check in the entry, record stays null and check stays "".
        if (entry.isMember("check")) {
            request.check = entry["check"].asString();
            request.record = entry["record"];
        }
        out.push_back(std::move(request));
    }
    return out;
}

std::vector<std::string> FakeServices::TrackReports() const {
    std::vector<std::string> tracks;
    for (const LoggedRequest& request : Requests()) {
        // Matches only at the start of the target, so "/tracks?a=1" counts and "/v1/tracks" does
        // not.
        if (request.target.rfind("/tracks", 0) != 0) continue;
        // A failed check fails the test but does not end the loop; a report whose record is null
        // is then listed as "/".
        EXPECT_EQ(request.check, "ok");
        tracks.push_back(request.record["methodkey"]["reportcat"].asString() + "/" +
                         request.record["methodkey"]["actionid"].asString());
    }
    return tracks;
}

int FakeServices::Stop() {
    return peer_.Stop();
}

}  // namespace testsupport
