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

// Path and query of the update-information service (fixed: it does not carry
// the program's version).
inline constexpr const char kUpdateInfoPath[] = "/updates/ny-update.php?v=1.0.0.0&c=4.0&d=Quillet&b=X";

// The update-information query: UpdateServiceAddress(kUpdateInfoPath).
std::string UpdateCheckUrl();
