#pragma once

#include <json/value.h>

#include <string>

// Reads JSON text with the tolerant reader the services answer for: comments
// allowed, any value as the root. False for text that is not JSON; never
// throws.
bool ParseJson(const std::string& text, Json::Value& root);

// A member's value as text: a string as is, null as "", true and false by
// name. False, leaving `out` alone, for numbers, arrays and objects.
bool ValueToText(const Json::Value& value, std::string& out);

// What Json::StyledWriter writes for `value`: sorted keys, three-blank
// indentation, " : " and a final line feed.
std::string StyledJson(const Json::Value& value);
