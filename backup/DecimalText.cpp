/*
 * Turns decimal text into integers in two ways. The lenient readers share one template and always
 * give a number, while ParseWholeDecimal rejects text that is not entirely a number.
 */
#include "backup/DecimalText.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

template <typename Int>
Int ReadLeadingDecimal(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (IsSpace(*p)) ++p;
    if (*p == '+') {
        ++p;
        // Without this check "+-5" would be read as -5 instead of 0.
        if (!IsDigit(*p)) return 0;  // from_chars would take a second sign
    }
    const char* end = p + std::strlen(p);
    Int value = 0;
    auto [ptr, ec] = std::from_chars(p, end, value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves value unchanged on overflow, so the sign picks the limit: "3000000000"
        // as int32_t gives 2147483647.
        return *p == '-' ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    }
    if (ec != std::errc()) return 0;
    return value;
}

}  // namespace

int32_t DecimalToInt32(const char* text) {
    return ReadLeadingDecimal<int32_t>(text);
}

int64_t DecimalToInt64(const char* text) {
    return ReadLeadingDecimal<int64_t>(text);
}

bool ParseWholeDecimal(const char* text, int64_t* value) {
    if (text == nullptr || *text == '\0') return false;
    const char* end = text + std::strlen(text);
    int64_t parsed = 0;
    auto [ptr, ec] = std::from_chars(text, end, parsed);
    // Stopping before the end, as in "12a", fails and leaves *value untouched.
    if (ec != std::errc() || ptr != end) return false;
    *value = parsed;
    return true;
}
