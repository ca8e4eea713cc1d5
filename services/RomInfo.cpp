#include "services/RomInfo.h"

#include <json/json.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "Foundation/SystemUtility/StringUti.h"
#include "Foundation/Version.h"
#include "services/JsonText.h"
#include "services/VersionText.h"

using SystemUtility::Trim;

namespace {

struct Member {
    const char* key;
    std::string RomInfo::*field;
    const char* missingMessage;  // null for an optional member
};

// In the order the reader takes them.
const Member kMembers[] = {
    {"codebase", &RomInfo::codebase, nullptr},
    {"version", &RomInfo::version, "Cannot find 'version'"},
    {"baseVersion", &RomInfo::baseVersion, "Cannot find 'baseVersion'"},
    {"filename", &RomInfo::filename, "Cannot find 'filename'"},
    {"md5", &RomInfo::md5, "Cannot find 'md5'"},
    {"description", &RomInfo::description, nullptr},
    {"name", &RomInfo::name, nullptr},
    {"device", &RomInfo::device, nullptr},
};

bool ReadRomInfo(const Json::Value& root, RomInfo& out) {
    if (!root.isObject() || !root.isMember("LatestFullRom") || !root.isMember("MirrorList")) return false;
    const Json::Value& latest = root["LatestFullRom"];
    const Json::Value& mirrors = root["MirrorList"];
    if (!mirrors.isArray() || mirrors.empty()) return false;
    if (!latest.isObject() || latest.empty()) return false;

    for (const Member& member : kMembers) {
        if (!latest.isMember(member.key)) {
            if (member.missingMessage == nullptr) continue;
            LogPrint(LOG_ERROR, "%s", member.missingMessage);
            return false;
        }
        std::string text;
        if (!ValueToText(latest[member.key], text)) return false;
        out.*member.field = Trim(text);
    }

    std::string mirror;
    if (!ValueToText(mirrors[mirrors.size() - 1], mirror)) return false;
    out.url = Trim(mirror) + "/" + out.version + "/" + out.filename;
    return true;
}

// The leading decimal digits of a part without their leading zeros ("" for
// a value of 0), so that numbers of any length compare.
std::string_view LeadingDigits(const std::string& part) {
    size_t end = 0;
    while (end < part.size() && part[end] >= '0' && part[end] <= '9') ++end;
    size_t begin = 0;
    while (begin < end && part[begin] == '0') ++begin;
    return std::string_view(part).substr(begin, end - begin);
}

// a - b for digit texts without leading zeros, clamped to the int range.
int ClampedDifference(std::string_view a, std::string_view b) {
    int order = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b);
    if (order == 0) return 0;
    if (order < 0) std::swap(a, b);
    // a > b now: subtract from the last digit on.
    std::string diff(a);
    int borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int d = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        borrow = d < 0 ? 1 : 0;
        diff[a.size() - 1 - i] = static_cast<char>('0' + (d < 0 ? d + 10 : d));
    }
    const std::string_view digits = std::string_view(diff).substr(diff.find_first_not_of('0'));
    if (digits.size() > 10) return order > 0 ? INT_MAX : INT_MIN;
    const int64_t value = order * std::stoll(std::string(digits));
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The first three non-empty dot-separated parts, "" for those missing.
std::vector<std::string> FirstThreeParts(const std::string& text) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (parts.size() < 3 && pos < text.size()) {
        size_t dot = text.find('.', pos);
        if (dot == std::string::npos) dot = text.size();
        if (dot > pos) parts.push_back(text.substr(pos, dot - pos));
        pos = dot + 1;
    }
    parts.resize(3);
    return parts;
}

int CompareDeveloperVersions(const std::string& server, const std::string& client) {
    std::vector<std::string> s = FirstThreeParts(server);
    std::vector<std::string> c = FirstThreeParts(client);
    for (int i = 0; i < 3; ++i) {
        const int diff = ClampedDifference(LeadingDigits(s[i]), LeadingDigits(c[i]));
        if (diff != 0) return diff;
        int order = s[i].compare(c[i]);
        if (order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}

int CompareVersions(const Version& a, const Version& b) {
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
}

std::string FromFourthCharacter(const std::string& text) {
    return text.size() < 3 ? std::string() : text.substr(3);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int CompareStableVersions(const std::string& server, const std::string& client) {
    if (IsDigit(client.back())) {
        if (IsDigit(server.front())) return -1;
        return CompareVersions(Version(FromFourthCharacter(server)), Version(FromFourthCharacter(client)));
    }
    if (!IsDigit(server.front())) return 1;
    int order = CompareVersions(Version(server.substr(0, server.size() - 1)),
                                Version(client.substr(0, client.size() - 1)));
    if (order != 0) return order;
    size_t last = client.size() - 1;
    signed char s = last < server.size() ? static_cast<signed char>(server[last]) : 0;
    signed char c = static_cast<signed char>(client[last]);
    if (s < c) return -1;
    return s > c ? 1 : 0;
}

}  // namespace

void RomInfo::Clear() {
    *this = RomInfo();
}

bool ParseRomInfo(const std::string& json, RomInfo& out) {
    try {
        Json::Value root;
        if (!ParseJson(json, root)) return false;
        return ReadRomInfo(root, out);
    } catch (const std::exception&) {
        return false;
    }
}

bool SerializeRomInfo(const RomInfo& info, std::string& out) {
    Json::Value latest(Json::objectValue);
    latest["codebase"] = info.codebase;
    latest["version"] = info.version;
    latest["baseVersion"] = info.baseVersion;
    latest["description"] = info.description;
    latest["name"] = info.name;
    latest["device"] = info.device;
    latest["md5"] = info.md5;
    latest["filename"] = info.filename;
    Json::Value mirrors(Json::arrayValue);
    mirrors.append(info.url);
    Json::Value root(Json::objectValue);
    root["LatestFullRom"] = latest;
    root["MirrorList"] = mirrors;
    // The styled writer's layout is the file format.
    out = StyledJson(root);
    return true;
}

bool LoadRomInfoFile(const std::string& path, RomInfo& out) {
    std::string text;
    ReadFileToString(path, text);
    return ParseRomInfo(text, out);
}

bool IsStableVersion(const std::string& version) {
    for (char c : version) {
        if (!IsDigit(c) && c != '.') return true;
    }
    return false;
}

int CompareRomVersion(const RomInfo& server, const std::string& clientVersion) {
    std::string client = Trim(clientVersion);
    const std::string& serverVersion = server.version;
    if (!IsStableVersion(serverVersion)) {
        LogPrint(LOG_WARN, "The server stable version is not a stable version %s", serverVersion.c_str());
        if (IsStableVersion(client)) return 1;
        return CompareDeveloperVersions(serverVersion, client);
    }
    if (!IsStableVersion(client)) {
        LogPrint(LOG_TRACE, "Client is a developed Version %s", client.c_str());
        int order = CompareVersions(Version(server.baseVersion), Version(client));
        if (order != 0) return order;
        return IsStableVersion(server.baseVersion) ? 1 : 0;
    }
    LogPrint(LOG_TRACE, "Client is a stable Version %s", client.c_str());
    return CompareStableVersions(serverVersion, client);
}

int CompareRomInfo(const RomInfo& server, const RomInfo& local) {
    if (server.device != local.device) return 1;
    return CompareRomVersion(server, local.version);
}
