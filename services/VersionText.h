#pragma once

#include <string>

// Compares the first `parts` non-empty dot-separated parts of two version
// texts, position by position: first by the numbers their leading digits
// form (of any length), then as byte texts. A missing part reads as
// `missing`. -1 when `a` is older, 1 when it is newer, 0 when all positions
// are equal.
int CompareVersionParts(const std::string& a, const std::string& b, int parts,
                        const std::string& missing);
