#pragma once

#include <curl/curl.h>

#include <string>

// Small pieces every libcurl easy handle of the program uses; the owners
// of the handles are in Foundation/Deleters.h.

inline constexpr long kMaxRedirects = 50;

// Options every handle carries first: the address, http and https only
// (redirects too), at most kMaxRedirects redirects followed, no signals.
// Returns the first failure.
CURLcode SetCommonOptions(CURL* easy, const std::string& url);

// Write callbacks: append to the std::string given as user data, or drop.
size_t AppendToString(char* data, size_t size, size_t count, void* user);
size_t Discard(char* data, size_t size, size_t count, void* user);
