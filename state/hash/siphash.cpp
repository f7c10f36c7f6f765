// state/hash/siphash.cpp: SipHash-1-3 with one compression round and three finalisation rounds.
#include "state/hash/siphash.h"

namespace quarnel::state {

namespace {

constexpr uint64_t sip_rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(uint64_t* v)
{
    v[0] += v[1];
    v[1] = sip_rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = sip_rotl(v[0], 32);
    v[2] += v[3];
    v[3] = sip_rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = sip_rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = sip_rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = sip_rotl(v[2], 32);
}

} // namespace

SipHash13::SipHash13(uint64_t k0, uint64_t k1)
    : m_v{0x736f6d6570736575ull ^ k0, 0x646f72616e646f6dull ^ k1, 0x6c7967656e657261ull ^ k0,
          0x7465646279746573ull ^ k1}
{
}

// The word enters lane 3 before the round and lane 0 after it; digest() repeats this pattern on
// its copy for the last word.
void SipHash13::block(uint64_t m)
{
    m_v[3] ^= m;
    sip_round(m_v);
    m_v[0] ^= m;
}

void SipHash13::update_byte(uint8_t byte)
{
    // Bytes fill the word from the low end and are OR-ed in, so the tail must be zero when a new
    // word starts.
    m_tail |= uint64_t(byte) << (8 * (m_total % 8));
    ++m_total;
    if (m_total % 8 == 0) {
        block(m_tail);
        m_tail = 0;
    }
}

void SipHash13::update(std::string_view bytes)
{
    for (char c : bytes)
        update_byte(static_cast<uint8_t>(c));
}

uint64_t SipHash13::digest() const
{
    uint64_t v[4] = {m_v[0], m_v[1], m_v[2], m_v[3]};
    // The last word has the byte count modulo 256 on top of the at most seven tail bytes: after 9
    // bytes, 0x09 in the top byte and the ninth byte at the bottom.
    const uint64_t b = (m_total << 56) | m_tail;
    v[3] ^= b;
    sip_round(v);
    v[0] ^= b;
    v[2] ^= 0xff;
    for (int i = 0; i < 3; ++i)
        sip_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

} // namespace quarnel::state
