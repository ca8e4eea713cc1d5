#pragma once

namespace SystemUtility {

// Writes "Assertion failed: <text>, file <unit>, line <line>" to stderr and aborts.
[[noreturn]] void AssertionFailed(const char* text, const char* unit, int line);

}  // namespace SystemUtility

// Always on, also under NDEBUG. When `cond` is false, ends the program with
// `text` (the library's assertion text) and the source unit's name.
#define SU_ASSERT(cond, text, unit)                                          \
    do {                                                                     \
        if (!(cond)) ::SystemUtility::AssertionFailed(text, unit, __LINE__); \
    } while (0)
