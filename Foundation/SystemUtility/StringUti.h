#pragma once

#include <exception>
#include <string>
#include <vector>

namespace SystemUtility {

// `s` without blanks, tabs, carriage returns and line feeds at either end;
// "" when it holds nothing else.
std::string Trim(const std::string& s);

// Appends the tokens of `text`, separated by any character of `delimiters`,
// to `out` (which is never cleared). Empty tokens are dropped. A part in
// double or single quotes belongs to the current token and keeps delimiters
// and the other quote; a backslash before a quote stands for that quote.
// Returns false when a quote is still open at the end (the rest of the text
// is then the last token).
bool Split(std::vector<std::string>& out, const std::string& text, const std::string& delimiters);

// ASCII-only helpers: bytes from 0x80 up are neither letters nor digits and
// keep their case.
bool IsAlpha(char c);
bool IsDigit(char c);
std::string ToUpper(const std::string& s);
std::string ToLower(const std::string& s);

// The texts of `parts` with `separator` between neighbours.
std::string Join(const std::vector<std::string>& parts, const std::string& separator);

// printf-style formatting into 1024 bytes: at most 1023 characters, longer
// output is cut.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

enum ConversionResult : int {
    ConversionOK = 0,     // the whole source was converted
    SourceExhausted = 1,  // the source ends inside a character
    TargetExhausted = 2,  // no room in the target for the next character
    SourceIllegal = 3,    // ill-formed source, or a value the target cannot hold
};

enum ConversionFlags : int {
    StrictConversion = 0,
    // A surrogate code point (and, towards UTF-16, a value above U+10FFFF)
    // becomes U+FFFD instead of failing.
    LenientConversion = 1,
};

// Buffer conversions. Each converts from *source up to sourceEnd into
// *target up to targetEnd and advances both cursors over what it converted;
// on TargetExhausted and SourceIllegal they stand at the start of the
// character that failed.

// Always lenient: a lone surrogate is written as it stands (three bytes); a
// high surrogate as the last unit gives SourceExhausted.
ConversionResult ConvertUtf16ToUtf8(const char16_t** source, const char16_t* sourceEnd, char** target,
                                    char* targetEnd);
// Characters above U+FFFF become surrogate pairs.
ConversionResult ConvertUtf8ToUtf16(const char** source, const char* sourceEnd, char16_t** target,
                                    char16_t* targetEnd, ConversionFlags flags);
ConversionResult ConvertUtf32ToUtf8(const char32_t** source, const char32_t* sourceEnd, char** target,
                                    char* targetEnd, ConversionFlags flags);
ConversionResult ConvertUtf8ToUtf32(const char** source, const char* sourceEnd, char32_t** target,
                                    char32_t* targetEnd, ConversionFlags flags);

// Whether the `length` bytes at `source` are exactly one well-formed UTF-8
// sequence (shortest form, no surrogate, at most U+10FFFF).
bool IsLegalUtf8(const char* source, int length);
// Whether [begin, end) is a run of complete, well-formed sequences; true when empty.
bool IsLegalUtf8(const char* begin, const char* end);

// Thrown by WideToUtf8 and Utf8ToWide. Not derived from Exception.
class UTFConversionException : public std::exception {
public:
    explicit UTFConversionException(bool illegal) : illegal_(illegal) {}
    const char* what() const noexcept override;
    // True for an ill-formed source, false for one that ends inside a character.
    bool IsIllegal() const { return illegal_; }

private:
    bool illegal_;
};

// UTF-16 to UTF-8; throws UTFConversionException on failure.
std::string WideToUtf8(const std::u16string& text);
// UTF-8 to UTF-16; throws UTFConversionException on failure.
std::u16string Utf8ToWide(const std::string& text, ConversionFlags flags);

}  // namespace SystemUtility
