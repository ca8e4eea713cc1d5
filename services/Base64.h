#pragma once

#include <string>

// RFC 4648 Base64 with the standard alphabet, "=" padding and no line
// breaks: 4 * ceil(length / 3) characters.
std::string Base64Encode(const void* data, int length);
std::string Base64Encode(const std::string& data);

// Strict decoding: the standard alphabet only, a length that is a multiple
// of 4, padding as the encoder writes it, no blanks. False, with `out`
// unchanged, for anything else.
bool Base64Decode(const std::string& text, std::string& out);
