#include "state/hash/fnv.h"

namespace quarnel::state {

uint64_t fnv1a_64_extend(uint64_t hash, std::string_view bytes) {
    // Request bodies of megabytes are hashed: the loop is unrolled so each byte costs its load,
    // exclusive or and multiplication alone.
#pragma GCC unroll 8
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= FNV1A_64_PRIME;
    }
    return hash;
}

uint64_t fnv1a_64(std::string_view bytes) { return fnv1a_64_extend(FNV1A_64_OFFSET_BASIS, bytes); }

} // namespace quarnel::state
