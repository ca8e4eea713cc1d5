/*
 * Turns the JSON description of a ROM package into a RomInfo and back, and decides whether a
 * server's package counts as newer than a given version or record. Parsing runs through one table
 * that ties JSON keys to fields, then builds the download address from the fields just read.
 * Comparison first sorts both version texts into stable or developer, since each pairing is
 * ordered by its own rule, and yields 1, 0 or -1.
 */
#include "services/RomInfo.h"

#include <json/json.h>

#include <string>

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

// Fields are written as they are read and the address last, so a false result can leave `out` with
// some new fields beside its old url.
bool ReadRomInfo(const Json::Value& root, RomInfo& out) {
    if (!root.isObject() || !root.isMember("LatestFullRom") || !root.isMember("MirrorList"))
        return false;
    const Json::Value& latest = root["LatestFullRom"];
    const Json::Value& mirrors = root["MirrorList"];
    if (!mirrors.isArray() || mirrors.empty()) return false;
    if (!latest.isObject() || latest.empty()) return false;

    for (const Member& member : kMembers) {
        if (!latest.isMember(member.key)) {
            // An absent optional member leaves the field as the caller passed it in, so a reused
            // record keeps its earlier value.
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

int CompareDeveloperVersions(const std::string& server, const std::string& client) {
    return CompareVersionParts(server, client, 3, "");
}

int CompareVersions(const Version& a, const Version& b) {
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
}

// The size check is needed because substr throws when the start lies beyond the end.
std::string FromFourthCharacter(const std::string& text) {
    return text.size() < 3 ? std::string() : text.substr(3);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Both texts must be non-empty, since front() and back() are read unchecked; CompareRomVersion
// ensures it by passing only texts with a character other than digits and dots. The client's last
// character picks the scheme: after a digit three leading characters are skipped, otherwise one
// trailing character is split off.
int CompareStableVersions(const std::string& server, const std::string& client) {
    if (IsDigit(client.back())) {
        if (IsDigit(server.front())) return -1;
        return CompareVersions(Version(FromFourthCharacter(server)),
                               Version(FromFourthCharacter(client)));
    }
    if (!IsDigit(server.front())) return 1;
    // For server "2.3.7b" and client "2.3.7a" both sides become "2.3.7", so the tie falls to 'b'
    // against 'a' and gives 1.
    int order = CompareVersions(Version(server.substr(0, server.size() - 1)),
                                Version(client.substr(0, client.size() - 1)));
    if (order != 0) return order;
    size_t last = client.size() - 1;
    // The server is read at the client's last index, and a shorter server text counts as 0 there.
    // The explicit signed type keeps the order the same where plain char is unsigned.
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
    // The read's result is not checked; the parse alone decides whether the load succeeds.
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
        LogPrint(LOG_WARN, "The server stable version is not a stable version %s",
                 serverVersion.c_str());
        if (IsStableVersion(client)) return 1;
        return CompareDeveloperVersions(serverVersion, client);
    }
    if (!IsStableVersion(client)) {
        LogPrint(LOG_TRACE, "Client is a developed Version %s", client.c_str());
        // A stable server ROM is measured against a developer client by its baseVersion; on a tie
        // it still counts as newer if that baseVersion is itself a stable text.
        int order = CompareVersions(Version(server.baseVersion), Version(client));
        if (order != 0) return order;
        return IsStableVersion(server.baseVersion) ? 1 : 0;
    }
    LogPrint(LOG_TRACE, "Client is a stable Version %s", client.c_str());
    return CompareStableVersions(serverVersion, client);
}

int CompareRomInfo(const RomInfo& server, const RomInfo& local) {
    // Another device code wins over any version, so even a lower server version gives 1.
    if (server.device != local.device) return 1;
    return CompareRomVersion(server, local.version);
}
