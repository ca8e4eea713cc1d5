#pragma once

#include <cstdint>
#include <string>

// The number formed by the leading decimal digits of `part` (0 without
// any), saturated at INT64_MAX.
int64_t LeadingNumber(const std::string& part);

// Compares the first `parts` non-empty dot-separated parts of two version
// texts, position by position: first by LeadingNumber (the difference
// clamped to the int range), then as byte texts (-1 or 1). A missing part
// reads as `missing`. 0 when all positions are equal.
int CompareVersionParts(const std::string& a, const std::string& b, int parts, const std::string& missing);
