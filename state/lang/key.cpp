/*
 * Mixes the byte length into an FNV-1a hash and scrambles the result, so that English texts get
 * well-spread 64-bit table keys.
 */
#include "state/lang/key.h"

#include "state/hash/fnv.h"

namespace quarnel::state {

uint64_t lang_key(std::string_view english) {
    uint64_t k = fnv1a_64(english) ^ (static_cast<uint64_t>(english.size()) << 32);
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

} // namespace quarnel::state
