#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

// Small pieces every libcurl easy handle of the program uses.

struct EasyCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

inline constexpr long kMaxRedirects = 50;

// Options every handle carries first: the address, http and https only
// (redirects too), at most kMaxRedirects redirects followed, no signals.
// Returns the first failure.
CURLcode SetCommonOptions(CURL* easy, const std::string& url);

// Write callbacks: append to the std::string given as user data, or drop.
size_t AppendToString(char* data, size_t size, size_t count, void* user);
size_t Discard(char* data, size_t size, size_t count, void* user);
