// ai/relay/sha1.cpp: SHA-1 over 64-byte blocks, big-endian words, the message padded with 0x80,
// zeros and its bit length.
#include "ai/relay/sha1.h"

#include <bit>
#include <cstring>

namespace quarnel::ai::relay {

namespace {

// The running hash, which starts from the standard's initial words. Blocks must be fed in message
// order, as each one builds on the result of the one before.
struct Sha1State {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

    void block(const uint8_t* p)
    {
        uint32_t w[80];
        // Words are put together byte by byte, so the result does not depend on the byte order of
        // the machine.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
        for (int i = 16; i < 80; ++i)
            w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = std::rotl(b, 30);
            b = a;
            a = t;
        }
        // The block's result is added to the old state, not stored over it; unsigned wrap-around
        // is intended.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
};

} // namespace

std::array<uint8_t, 20> sha1_digest(std::string_view bytes)
{
    Sha1State state;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // Full blocks are hashed in place: of 130 bytes, 128 are read directly and 2 go into the tail.
    size_t whole = bytes.size() / 64 * 64;
    for (size_t i = 0; i < whole; i += 64)
        state.block(data + i);

    // The tail, 0x80, zeros, and the length in bits as 64-bit big-endian: one or two blocks.
    uint8_t last[128] = {};
    const size_t rest = bytes.size() - whole;
    // An empty view may have a null data pointer, which memcpy must not be given.
    if (rest != 0)
        std::memcpy(last, data + whole, rest);
    last[rest] = 0x80;
    // The tail needs room for 0x80 and 8 length bytes: 55 bytes left over fill exactly one block,
    // 56 need two.
    const size_t blocks = rest + 1 + 8 <= 64 ? 1 : 2;
    const uint64_t bits = uint64_t(bytes.size()) * 8;
    // Written backwards from the end of the last block, lowest byte last.
    for (int i = 0; i < 8; ++i)
        last[blocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t i = 0; i < blocks; ++i)
        state.block(last + 64 * i);

    std::array<uint8_t, 20> digest;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(state.h[i] >> (24 - 8 * j));
    return digest;
}

} // namespace quarnel::ai::relay
