#pragma once

#include <cstdint>

// Decimal text read the way a stream extraction reads it: leading white space
// skipped, an optional '+' or '-', then the digits up to the first other
// character. Text without digits gives 0; a value out of range saturates.
// A null pointer gives 0.
int32_t DecimalToInt32(const char* text);
int64_t DecimalToInt64(const char* text);

// True when `text` is wholly an optional '-' and decimal digits whose value
// fits in int64; the value goes to *value.
bool ParseWholeDecimal(const char* text, int64_t* value);
