// state/hash/fnv.h: FNV-1a 64-bit hashing of bytes; pure, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::state {

inline constexpr uint64_t FNV1A_64_OFFSET_BASIS = 0xcbf29ce484222325ULL;
inline constexpr uint64_t FNV1A_64_PRIME = 0x100000001b3ULL;

// FNV-1a 64 of the bytes.
uint64_t fnv1a_64(std::string_view bytes);
// Continues a hash over more bytes: fnv1a_64(a + b) == fnv1a_64_extend(fnv1a_64(a), b).
uint64_t fnv1a_64_extend(uint64_t hash, std::string_view bytes);

} // namespace quarnel::state
