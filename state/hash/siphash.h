// state/hash/siphash.h: SipHash-1-3, fed in pieces (Python's hash of bytes under
// PYTHONHASHSEED=0 with the zero key); pure, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::state {

// The same bytes in any split give the same digest.
class SipHash13 {
public:
    SipHash13(uint64_t k0 = 0, uint64_t k1 = 0);
    void update(std::string_view bytes);
    void update_byte(uint8_t byte);
    uint64_t digest() const;

private:
    void block(uint64_t m);
    uint64_t m_v[4];
    uint64_t m_tail = 0;
    uint64_t m_total = 0;
};

} // namespace quarnel::state
