// state/hash/xxh64.h: XXH64, the published xxHash 64-bit algorithm, in one-shot and streaming
// form, and the white-space-blind fingerprint built on it; pure, a state per thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel::state {

// A streaming XXH64 state: the digest is the same however the input is cut into pieces.
struct Xxh64State {
    uint64_t seed = 0;
    uint64_t total = 0;
    std::array<uint64_t, 4> lanes{};
    std::array<unsigned char, 32> buffer{};
    size_t buffered = 0;
};

Xxh64State xxh64_start(uint64_t seed = 0);
void xxh64_update(Xxh64State& state, std::string_view bytes);
uint64_t xxh64_digest(const Xxh64State& state);

// XXH64 with seed 0 of the bytes.
uint64_t xxh64_of(std::string_view bytes);

// Whether the byte is one the white-space-blind fingerprint leaves out: tab, line feed, form
// feed, carriage return and space (not vertical tab).
constexpr bool fingerprint_blind_byte(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// XXH64 (seed 0) of the bytes that `fingerprint_blind_byte` does not leave out: two texts
// that differ only in indentation, trailing spaces, line ends or blank lines share it.
uint64_t ws_fingerprint(std::string_view bytes);
// Feeds the bytes to a state with the blind bytes left out (the streaming form of the above).
void ws_fingerprint_update(Xxh64State& state, std::string_view bytes);

} // namespace quarnel::state
