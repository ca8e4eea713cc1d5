/*
 * Computes MD5 digests of strings and files and converts them to and from 32 hex digits.
 * DigestString and DigestFile both take a local MD5Context through Init, Update and Final, then
 * copy out its 16 bytes. Update collects partial blocks in the context's buffer and hands whole
 * ones to Transform, which mixes them into the state in four rounds. Final pads through Update as
 * well, so a context needs Init again before it can take another message.
 */
#include "Foundation/MD5.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "platform/Deleters.h"

namespace {

// `n` must lie between 1 and 31, since a shift by 32 is undefined; the rounds use 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Shifts give the same bytes on any machine: 0x67452301 is stored as 01 23 45 67.
inline void StoreLittleEndian(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Word i of a block, read in place as little-endian.
inline uint32_t BlockWord(const uint8_t* block, int i) {
    uint32_t v;
    // memcpy because the block may be unaligned: Update passes pointers into the caller's data.
    memcpy(&v, block + 4 * i, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// F, H and I in their forms with the fewest operations.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expects a variable named `block` where it is used. The sums wrap modulo 2^32, which the
// algorithm relies on, so the operands must stay uint32_t.
#define MD5_STEP(f, a, b, c, d, i, s, ac)                     \
    do {                                                      \
        (a) += f((b), (c), (d)) + BlockWord(block, i) + (ac); \
        (a) = RotateLeft((a), (s)) + (b);                     \
    } while (0)

// G = (b & d) | (c & ~d): the two terms share no bit, so they are added one
// by one and neither waits for the other.
#define MD5_STEP_G(a, b, c, d, i, s, ac)                  \
    do {                                                  \
        (a) += ((c) & ~(d)) + BlockWord(block, i) + (ac); \
        (a) += (b) & (d);                                 \
        (a) = RotateLeft((a), (s)) + (b);                 \
    } while (0)

// Round 1: F over the words in order.
[[gnu::always_inline]] inline void Round1(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                          const uint8_t* block) {
    // The four variables change places from step to step, so each is updated once in every four
    // steps. Each step uses the result of the one before, so the order cannot be changed.
    MD5_STEP(MD5_F, a, b, c, d, 0, 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, 1, 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, 2, 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, 3, 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, 4, 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, 5, 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, 6, 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, 7, 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, 8, 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, 9, 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, 10, 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, 11, 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, 12, 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, 13, 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, 14, 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, 15, 22, 0x49b40821);
}

// Round 2: G over words 1, 6, 11, ... (5i + 1 mod 16).
[[gnu::always_inline]] inline void Round2(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                          const uint8_t* block) {
    // The word index wraps: the fourth step (i = 3) gives 5 * 3 + 1 = 16, so it reads word 0.
    MD5_STEP_G(a, b, c, d, 1, 5, 0xf61e2562);
    MD5_STEP_G(d, a, b, c, 6, 9, 0xc040b340);
    MD5_STEP_G(c, d, a, b, 11, 14, 0x265e5a51);
    MD5_STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa);
    MD5_STEP_G(a, b, c, d, 5, 5, 0xd62f105d);
    MD5_STEP_G(d, a, b, c, 10, 9, 0x02441453);
    MD5_STEP_G(c, d, a, b, 15, 14, 0xd8a1e681);
    MD5_STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8);
    MD5_STEP_G(a, b, c, d, 9, 5, 0x21e1cde6);
    MD5_STEP_G(d, a, b, c, 14, 9, 0xc33707d6);
    MD5_STEP_G(c, d, a, b, 3, 14, 0xf4d50d87);
    MD5_STEP_G(b, c, d, a, 8, 20, 0x455a14ed);
    MD5_STEP_G(a, b, c, d, 13, 5, 0xa9e3e905);
    MD5_STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8);
    MD5_STEP_G(c, d, a, b, 7, 14, 0x676f02d9);
    MD5_STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a);
}

// Round 3: H over words 5, 8, 11, ... (3i + 5 mod 16).
[[gnu::always_inline]] inline void Round3(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                          const uint8_t* block) {
    // Here the fifth step (i = 4) is the first to wrap: 3 * 4 + 5 = 17 gives word 1.
    MD5_STEP(MD5_H, a, b, c, d, 5, 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, 8, 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, 11, 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, 14, 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, 1, 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, 10, 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, 13, 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, 0, 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, 3, 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, 6, 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, 9, 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, 12, 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, 2, 23, 0xc4ac5665);
}

// Round 4: I over words 0, 7, 14, ... (7i mod 16).
[[gnu::always_inline]] inline void Round4(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                          const uint8_t* block) {
    // The fourth step (i = 3) gives 7 * 3 = 21, so it reads word 5.
    MD5_STEP(MD5_I, a, b, c, d, 0, 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, 7, 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, 14, 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, 5, 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, 12, 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, 10, 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, 1, 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, 8, 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, 6, 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, 13, 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, 4, 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, 11, 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, 9, 21, 0xeb86d391);
}

// The basic MD5 step on `count` consecutive 64-byte blocks; the chaining
// values stay in locals from the first block to the last.
void Transform(uint32_t state[4], const uint8_t* block, size_t count) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count > 0; --count, block += 64) {
        // The values from before the block are added back after the four rounds, so each block's
        // result depends on all blocks before it.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        Round1(a, b, c, d, block);
        Round2(a, b, c, d, block);
        Round3(a, b, c, d, block);
        Round4(a, b, c, d, block);
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_STEP_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

// The value of one hex digit, or -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 65536 bytes, a multiple of the 64-byte block, so full reads leave no partial block waiting in
// the context between them.
constexpr size_t kReadBlock = 64 << 10;

}  // namespace

void MD5Context::Init() {
    // bitCount is one 64-bit count of message bits, low word first.
    bitCount[0] = bitCount[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    memset(buffer, 0, sizeof buffer);
    memset(digest, 0, sizeof digest);
}

void MD5Context::Update(const void* data, size_t size) {
    const uint8_t* input = static_cast<const uint8_t*>(data);
    // Bytes already waiting in the buffer, from 0 to 63: after 100 bytes bitCount[0] is 800, 800
    // >> 3 is 100, and 100 & 63 is 36. The low word is enough because 2^32 bits are a whole number
    // of blocks.
    size_t index = (bitCount[0] >> 3) & 0x3f;
    // Added in 64 bits so that a carry out of the low word reaches the high one.
    uint64_t bits =
        (static_cast<uint64_t>(bitCount[1]) << 32 | bitCount[0]) + (static_cast<uint64_t>(size) << 3);
    bitCount[0] = static_cast<uint32_t>(bits);
    bitCount[1] = static_cast<uint32_t>(bits >> 32);

    size_t partLen = 64 - index;
    size_t i = 0;
    // Input that cannot fill the buffer is only stored. Otherwise the buffer is completed and
    // transformed first, to keep the bytes in order, and further whole blocks are read in place.
    // With 36 bytes waiting and 200 new ones, 28 complete the buffer, 172 / 64 = 2 blocks follow,
    // and i = 28 + 128 = 156.
    if (size >= partLen) {
        memcpy(buffer + index, input, partLen);
        Transform(state, buffer, 1);
        const size_t whole = (size - partLen) / 64;
        Transform(state, input + partLen, whole);
        i = partLen + whole * 64;
        index = 0;
    }
    // Keeps the rest for the next call, 44 bytes in that example. Fewer than 64 are ever left, so
    // the buffer always has room for at least one more byte.
    memcpy(buffer + index, input + i, size - i);
}

void MD5Context::Final() {
    uint8_t bits[8];
    // The length is saved before padding, because the Update calls below add the padding to
    // bitCount too.
    StoreLittleEndian(bits, bitCount[0]);
    StoreLittleEndian(bits + 4, bitCount[1]);

    static const uint8_t kPadding[64] = {0x80};
    size_t index = (bitCount[0] >> 3) & 0x3f;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 3 bytes waiting, 53
    // are added; with 60, there is no room left, so 120 - 60 = 60 run into another block. The
    // result lies between 1 and 64, so kPadding is long enough and its 0x80 is always included.
    size_t padLen = index < 56 ? 56 - index : 120 - index;
    Update(kPadding, padLen);
    Update(bits, 8);

    for (int i = 0; i < 4; ++i) StoreLittleEndian(digest + 4 * i, state[i]);
    // Clears the tail of the message from the context; the digest stays readable.
    memset(buffer, 0, sizeof buffer);
}

// A text of the wrong length is logged and sets no bytes. In a text of 32 characters a bad digit
// raises no error: "g7" gives 0, and "7g" gives 7, the first digit alone.
MD5Digest::MD5Digest(const std::string& hex) {
    if (hex.size() != 32) {
        LogPrint(LOG_ERROR, "Not allowed construct MD5Digest from  %s[Len:%d]", hex.c_str(),
                 static_cast<int>(hex.size()));
        return;
    }
    for (size_t i = 0; i < 16; ++i) {
        int high = HexValue(hex[2 * i]);
        int low = HexValue(hex[2 * i + 1]);
        if (high < 0) {
            bytes_[i] = 0;
        } else if (low < 0) {
            bytes_[i] = static_cast<uint8_t>(high);
        } else {
            // The first digit is the high half: "a5" gives 10 * 16 + 5 = 165.
            bytes_[i] = static_cast<uint8_t>(high * 16 + low);
        }
    }
}

bool MD5Digest::DigestFile(const std::string& path, MD5Digest& out) {
    platform::FilePtr f(fopen(GetAbsolutePath(path).c_str(), "rbe"));
    // `out` is left untouched when the file cannot be opened.
    if (!f) return false;
    // Unbuffered: each large read goes straight into `block`, with no copy
    // through a stream buffer.
    setvbuf(f.get(), nullptr, _IONBF, 0);

    MD5Context context;
    context.Init();
    // On the heap, to keep 64 KB off the caller's stack.
    std::unique_ptr<uint8_t[]> block(new uint8_t[kReadBlock]);
    size_t n;
    while ((n = fread(block.get(), 1, kReadBlock, f.get())) > 0) context.Update(block.get(), n);
    context.Final();
    memcpy(out.bytes_.data(), context.digest, 16);
    return true;
}

bool MD5Digest::DigestString(const std::string& data, MD5Digest& out) {
    MD5Context context;
    context.Init();
    // The size is passed along, so zero bytes inside the string are hashed like any others.
    context.Update(data.data(), data.size());
    context.Final();
    memcpy(out.bytes_.data(), context.digest, 16);
    return true;
}

// The inverse of the constructor: the high half comes first, in lower case, so 165 gives "a5".
std::string MD5Digest::ToString() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        text[2 * i] = kDigits[bytes_[i] >> 4];
        text[2 * i + 1] = kDigits[bytes_[i] & 0xf];
    }
    return text;
}
