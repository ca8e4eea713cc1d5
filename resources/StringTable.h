#pragma once

#include <string>

// The program's screen and run-record texts, UTF-8.
// Returns "" for an id without a text.
std::string LoadString(int id);
