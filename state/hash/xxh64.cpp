/*
 * Computes XXH64 over input that arrives in pieces, and on top of it a hash that ignores certain
 * white space. A state from xxh64_start takes bytes through xxh64_update, which runs whole 32-byte
 * stripes through four lanes and keeps the remainder in the buffer. xxh64_digest then joins the
 * lanes, folds in the remainder and mixes the result, leaving the state as it was. Between calls
 * the buffer holds fewer than 32 bytes, which both the update and the digest rely on.
 */
#include "state/hash/xxh64.h"

#include <array>
#include <bit>
#include <cstring>

namespace quarnel::state {

namespace {

constexpr uint64_t PRIME1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t PRIME2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t PRIME3 = 0x165667B19E3779F9ULL;
constexpr uint64_t PRIME4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t PRIME5 = 0x27D4EB2F165667C5ULL;

constexpr uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian loads, whatever the machine's byte order: one load where the machine is
// little-endian (a byte at a time, the hash of a file read whole cost nine instructions a byte).
uint64_t load64(const unsigned char* p)
{
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = std::byteswap(v);
    return v;
}

uint32_t load32(const unsigned char* p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = std::byteswap(v);
    return v;
}

uint64_t round(uint64_t acc, uint64_t input)
{
    acc += input * PRIME2;
    acc = rotl(acc, 31);
    return acc * PRIME1;
}

uint64_t merge_round(uint64_t acc, uint64_t value)
{
    acc ^= round(0, value);
    return acc * PRIME1 + PRIME4;
}

void consume_stripe(Xxh64State& state, const unsigned char* p)
{
    for (size_t i = 0; i < 4; ++i)
        state.lanes[i] = round(state.lanes[i], load64(p + 8 * i));
}

} // namespace

Xxh64State xxh64_start(uint64_t seed)
{
    Xxh64State state;
    state.seed = seed;
    // Unsigned arithmetic wraps modulo 2^64, so a seed smaller than PRIME1 is fine in the last
    // lane.
    state.lanes = {seed + PRIME1 + PRIME2, seed + PRIME2, seed, seed - PRIME1};
    return state;
}

void xxh64_update(Xxh64State& state, std::string_view bytes)
{
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t size = bytes.size();
    state.total += size;
    // Too few bytes for a stripe: they are stored and the lanes stay untouched.
    if (state.buffered + size < 32) {
        std::memcpy(state.buffer.data() + state.buffered, p, size);
        state.buffered += size;
        return;
    }
    if (state.buffered > 0) {
        // Completes the stored stripe first, so stripes fall at the same input offsets however the
        // input was cut. With 20 bytes stored and 50 new ones, fill is 12, one more stripe comes
        // from the remaining 38, and 6 bytes are stored.
        const size_t fill = 32 - state.buffered;
        std::memcpy(state.buffer.data() + state.buffered, p, fill);
        consume_stripe(state, state.buffer.data());
        p += fill;
        size -= fill;
        state.buffered = 0;
    }
    // The lanes stay in registers over the whole stripes.
    uint64_t v0 = state.lanes[0], v1 = state.lanes[1], v2 = state.lanes[2], v3 = state.lanes[3];
    for (; size >= 32; p += 32, size -= 32) {
        v0 = round(v0, load64(p));
        v1 = round(v1, load64(p + 8));
        v2 = round(v2, load64(p + 16));
        v3 = round(v3, load64(p + 24));
    }
    state.lanes = {v0, v1, v2, v3};
    std::memcpy(state.buffer.data(), p, size);
    state.buffered = size;
}

uint64_t xxh64_digest(const Xxh64State& state)
{
    uint64_t h;
    // Below 32 bytes in total no stripe has run, so the lanes hold nothing of the input and the
    // seed stands in for them.
    if (state.total >= 32) {
        const auto& v = state.lanes;
        h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
        for (uint64_t lane : v)
            h = merge_round(h, lane);
    } else {
        h = state.seed + PRIME5;
    }
    h += state.total;
    const unsigned char* p = state.buffer.data();
    size_t left = state.buffered;
    // The remainder is taken in steps of 8, 4 and 1 bytes: a 45-byte input leaves 13 here, used as
    // one 8-byte word, one 4-byte word and one single byte.
    while (left >= 8) {
        h ^= round(0, load64(p));
        h = rotl(h, 27) * PRIME1 + PRIME4;
        p += 8;
        left -= 8;
    }
    if (left >= 4) {
        h ^= uint64_t(load32(p)) * PRIME1;
        h = rotl(h, 23) * PRIME2 + PRIME3;
        p += 4;
        left -= 4;
    }
    while (left > 0) {
        h ^= uint64_t(*p) * PRIME5;
        h = rotl(h, 11) * PRIME1;
        ++p;
        --left;
    }
    h ^= h >> 33;
    h *= PRIME2;
    h ^= h >> 29;
    h *= PRIME3;
    h ^= h >> 32;
    return h;
}

uint64_t xxh64_of(std::string_view bytes)
{
    Xxh64State state = xxh64_start(0);
    xxh64_update(state, bytes);
    return xxh64_digest(state);
}

void ws_fingerprint_update(Xxh64State& state, std::string_view bytes)
{
    // Kept bytes go to the state in groups so the hash's per-call cost stays small.
    char group[256];
    size_t used = 0;
    for (char c : bytes) {
        if (fingerprint_blind_byte(c))
            continue;
        group[used++] = c;
        if (used == sizeof group) {
            xxh64_update(state, std::string_view(group, used));
            used = 0;
        }
    }
    // Nothing stays behind in the group when the call ends, so a text may be fed over several
    // calls and digested after any of them.
    if (used > 0)
        xxh64_update(state, std::string_view(group, used));
}

uint64_t ws_fingerprint(std::string_view bytes)
{
    Xxh64State state = xxh64_start(0);
    ws_fingerprint_update(state, bytes);
    return xxh64_digest(state);
}

} // namespace quarnel::state
