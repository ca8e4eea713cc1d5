#pragma once

#include <string>

// Quotes a word for the phone's shell: single quotes, with each ' written as
// '\''. Every outside name put into a shell command goes through this.
std::string ShellQuote(const std::string& word);
