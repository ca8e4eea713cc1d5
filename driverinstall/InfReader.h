#pragma once

#include <string>
#include <vector>

// The INF the installer reads, relative to the current directory.
inline constexpr const char* kInfPath = "driver/android_winusb.inf";

// Collects the hardware IDs of `section` (e.g. L"[Google.NTx86]") from INF
// bytes, in file order, duplicates kept. Each byte is one character; one CR
// before an LF is dropped. Reading stops at a line longer than 4095
// characters, and a last line without a line end is not looked at.
// Returns the number of IDs in `out`.
int ParseInfHardwareIds(const std::string& bytes, const std::wstring& section,
                        std::vector<std::wstring>& out);

// Reads kInfPath and parses it; 0 when the file cannot be read.
int ReadInfHardwareIds(const std::wstring& section, std::vector<std::wstring>& out);

// ASCII case-insensitive equality of two wide texts.
bool EqualsIgnoreAsciiCase(const std::wstring& a, const std::wstring& b);
