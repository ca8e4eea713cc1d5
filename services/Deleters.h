/*
 * Frees OpenSSL digest contexts and keys through unique_ptr, so an early return releases them with
 * the matching call.
 */
#pragma once

#include <openssl/evp.h>

#include <memory>

// Owners of OpenSSL objects.
struct EvpMdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;
