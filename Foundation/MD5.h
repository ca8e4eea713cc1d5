#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// One running MD5 computation (RFC 1321).
struct MD5Context {
    uint32_t bitCount[2];  // message bits so far, low word first
    uint32_t state[4];     // chaining values A, B, C, D
    uint8_t buffer[64];    // bytes of the block not yet transformed
    uint8_t digest[16];    // the result, set by Final

    void Init();
    void Update(const void* data, size_t size);
    // Pads, appends the bit count and writes `digest`.
    void Final();
};

// An MD5 digest value; all zero when new.
class MD5Digest {
public:
    MD5Digest() = default;

    // The digest written as 32 hex digits (either case). Each pair is read up
    // to its first non-hex character; a pair that starts with one gives 0.
    // Any other length logs an error and leaves the digest all zero.
    explicit MD5Digest(const std::string& hex);

    // The MD5 of the file's bytes into `out`; false, leaving `out` unchanged,
    // when the file cannot be opened. A read error ends the data like its end.
    static bool DigestFile(const std::string& path, MD5Digest& out);

    // The MD5 of the text's bytes into `out`; always true.
    static bool DigestString(const std::string& data, MD5Digest& out);

    bool operator==(const MD5Digest& other) const = default;

    // 32 lower-case hex digits in byte order.
    std::string ToString() const;

    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

private:
    std::array<uint8_t, 16> bytes_{};
};
