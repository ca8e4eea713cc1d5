/*
 * Sets the options shared by easy handles and supplies the two write callbacks a transfer can be
 * given for its body.
 */
#include "Foundation/CurlEasy.h"

CURLcode SetCommonOptions(CURL* easy, const std::string& url) {
    CURLcode rc;
    if ((rc = curl_easy_setopt(easy, CURLOPT_URL, url.c_str())) != CURLE_OK) return rc;
    if ((rc = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK) return rc;
    if ((rc = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https")) != CURLE_OK) return rc;
    if ((rc = curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https")) != CURLE_OK) return rc;
    if ((rc = curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L)) != CURLE_OK) return rc;
    return curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
}

// libcurl treats a return value other than size * count as a write error, so both callbacks report
// the whole block as taken.
size_t AppendToString(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}
