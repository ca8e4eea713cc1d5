#pragma once

#include <string>

namespace platform {

// 'A'..'Z' to 'a'..'z'; every other character, bytes of UTF-8 included, stays.
template <class Char>
constexpr Char AsciiLower(Char c) {
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
std::basic_string<Char> AsciiLower(std::basic_string<Char> text) {
    for (Char& c : text) c = AsciiLower(c);
    return text;
}

// 'a'..'z' to 'A'..'Z'; every other character stays.
template <class Char>
constexpr Char AsciiUpper(Char c) {
    return (c >= Char('a') && c <= Char('z')) ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <class Char>
std::basic_string<Char> AsciiUpper(std::basic_string<Char> text) {
    for (Char& c : text) c = AsciiUpper(c);
    return text;
}

// Equal when they differ only in the case of ASCII letters.
template <class Char>
bool EqualsIgnoringAsciiCase(const std::basic_string<Char>& a, const std::basic_string<Char>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace platform
