// text/scan.h: word-at-a-time byte tests (eight bytes per step) for the hot text loops; pure,
// any thread.
#pragma once

#include "platform/cpu_features.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarnel::text::scan {

#if defined(__x86_64__) && defined(__GNUC__)
#define QUARNEL_TEXT_SCAN_AVX2 1
// Whether the processor (and its system's saved state) runs AVX2, for the searches that take 32
// bytes a step where it does: `if (HAS_AVX2)`. Read on first use, from what the C library found
// while loading the program, so no constructor asks the processor at every start.
struct Avx2Support {
    explicit operator bool() const
    {
        static const bool runs = platform::cpu_runs_avx2();
        return runs;
    }
};
inline constexpr Avx2Support HAS_AVX2{};
#endif

inline constexpr uint64_t ONES = 0x0101010101010101ull;
inline constexpr uint64_t HIGHS = 0x8080808080808080ull;

inline uint64_t load8(const char* p)
{
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// High bit set in each byte of `word` equal to `byte`. Bits above the first match
// may be spurious (borrows), so only the first match is exact.
inline uint64_t match_byte(uint64_t word, unsigned char byte)
{
    uint64_t x = word ^ (ONES * byte);
    return (x - ONES) & ~x & HIGHS;
}

// High bit set in each byte below 0x20; bytes with the high bit set never match.
// Exact for the first match only, as above.
inline uint64_t match_control(uint64_t word) { return (word - ONES * 0x20) & ~word & HIGHS; }

// Index of the first flagged byte of a nonzero mask, in memory order.
inline size_t first_flagged(uint64_t mask)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<size_t>(std::countr_zero(mask)) / 8;
    else
        return static_cast<size_t>(std::countl_zero(mask)) / 8;
}

} // namespace quarnel::text::scan
