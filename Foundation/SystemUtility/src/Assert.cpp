/*
 * Reports a failed assertion and ends the process, flushing stderr first because abort need not
 * flush streams.
 */
#include "Foundation/SystemUtility/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace SystemUtility {

void AssertionFailed(const char* text, const char* unit, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, unit, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace SystemUtility
