// state/hash/xxh64.h: the published XXH64 hash (streaming and in one call) and the
// whitespace-blind content fingerprint built on it; pure, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::state {

// The streaming state: feeding bytes in any number of pieces gives the same digest as one call.
class Xxh64 {
public:
    explicit Xxh64(uint64_t seed = 0);
    void update(std::string_view bytes);
    uint64_t digest() const;

private:
    uint64_t m_acc[4];
    uint64_t m_seed;
    uint64_t m_total = 0;
    unsigned char m_buffer[32];
    uint32_t m_buffered = 0;
};

// XXH64 of the bytes with the seed (0 for the content fingerprints of the file tools).
uint64_t xxh64_of(std::string_view bytes, uint64_t seed = 0);

// The bytes the whitespace-blind fingerprint leaves out: tab, line feed, form feed, carriage
// return and space (0x0B is kept).
constexpr bool is_fingerprint_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Feeds only the bytes that are not `is_fingerprint_blank` into a state, so that two texts that
// differ only in indentation, line ends or blank lines feed the same sequence.
class WsFingerprint {
public:
    void update(std::string_view bytes);
    uint64_t digest();

private:
    Xxh64 m_state{0};
    char m_staging[256];
    uint32_t m_staged = 0;
};

// XXH64 (seed 0) of the bytes without tab, line feed, form feed, carriage return and space.
uint64_t ws_fingerprint(std::string_view bytes);

} // namespace quarnel::state
