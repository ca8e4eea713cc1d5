#pragma once

#include <string>

// Path and query of the ROM-information service; %s is the device code.
inline constexpr const char kRomInfoUrlFormat[] = "/updates/ny-update-full-rom.php?d=%s&b=S";

// The update services' base URL setting (scheme and host, no trailing
// slash) followed by `pathAndQuery`.
std::string UpdateServiceAddress(const std::string& pathAndQuery);

// The ROM-information query for one phone family; the device code is
// percent-encoded outside the URL's unreserved characters.
std::string RomInfoQueryUrl(const std::string& deviceCode);
