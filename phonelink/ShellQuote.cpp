/*
 * Makes a word literal for the shell: it's becomes 'it'\''s', and an empty word becomes ''.
 */
#include "phonelink/ShellQuote.h"

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}
