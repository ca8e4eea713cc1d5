#pragma once

#include <string>

// Compares the first `parts` non-empty dot-separated parts of two version
// texts, position by position: first by the numbers their leading digits
// form (of any length; the difference clamped to the int range), then as
// byte texts (-1 or 1). A missing part
// reads as `missing`. 0 when all positions are equal.
int CompareVersionParts(const std::string& a, const std::string& b, int parts,
                        const std::string& missing);
