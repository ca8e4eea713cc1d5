/*
 * Builds the update services' request addresses from the base URL in the settings and fixed paths,
 * percent-encoding the device code on its way into the query.
 */
#include "services/ServiceUrl.h"

#include <cstdio>

#include "Foundation/Settings.h"

namespace {

std::string PercentEncode(const std::string& text) {
    std::string out;
    // Bytes are taken as unsigned because a negative char would print as more than two hex digits
    // and be cut off in `escaped`. A space becomes "%20".
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace

// Trailing slashes are dropped because the paths begin with their own.
std::string UpdateServiceAddress(const std::string& pathAndQuery) {
    std::string base = GetSettings().updateServiceUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + pathAndQuery;
}

std::string RomInfoQueryUrl(const std::string& deviceCode) {
    std::string format = kRomInfoUrlFormat;
    size_t slot = format.find("%s");
    return UpdateServiceAddress(format.replace(slot, 2, PercentEncode(deviceCode)));
}

std::string UpdateCheckUrl() {
    return UpdateServiceAddress(kUpdateInfoPath);
}
