#include "state/hash/xxh64.h"

#include <cstring>

namespace quarnel::state {

namespace {

constexpr uint64_t P1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t P3 = 0x165667B19E3779F9ULL;
constexpr uint64_t P4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t P5 = 0x27D4EB2F165667C5ULL;

constexpr uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian loads, whatever the host's order.
uint64_t read64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
uint32_t read32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint64_t round(uint64_t acc, uint64_t input)
{
    acc += input * P2;
    acc = rotl(acc, 31);
    return acc * P1;
}

uint64_t merge_round(uint64_t acc, uint64_t val)
{
    acc ^= round(0, val);
    return acc * P1 + P4;
}

} // namespace

Xxh64::Xxh64(uint64_t seed) : m_acc{seed + P1 + P2, seed + P2, seed, seed - P1}, m_seed(seed) {}

void Xxh64::update(std::string_view bytes)
{
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t len = bytes.size();
    m_total += len;
    if (m_buffered + len < 32) {
        std::memcpy(m_buffer + m_buffered, p, len);
        m_buffered += uint32_t(len);
        return;
    }
    if (m_buffered > 0) {
        size_t fill = 32 - m_buffered;
        std::memcpy(m_buffer + m_buffered, p, fill);
        for (int i = 0; i < 4; ++i)
            m_acc[i] = round(m_acc[i], read64(m_buffer + 8 * i));
        p += fill;
        len -= fill;
        m_buffered = 0;
    }
    while (len >= 32) {
        for (int i = 0; i < 4; ++i)
            m_acc[i] = round(m_acc[i], read64(p + 8 * i));
        p += 32;
        len -= 32;
    }
    std::memcpy(m_buffer, p, len);
    m_buffered = uint32_t(len);
}

uint64_t Xxh64::digest() const
{
    uint64_t h;
    if (m_total >= 32) {
        h = rotl(m_acc[0], 1) + rotl(m_acc[1], 7) + rotl(m_acc[2], 12) + rotl(m_acc[3], 18);
        for (int i = 0; i < 4; ++i)
            h = merge_round(h, m_acc[i]);
    } else {
        h = m_seed + P5;
    }
    h += m_total;
    const unsigned char* p = m_buffer;
    uint32_t len = m_buffered;
    while (len >= 8) {
        h ^= round(0, read64(p));
        h = rotl(h, 27) * P1 + P4;
        p += 8;
        len -= 8;
    }
    if (len >= 4) {
        h ^= uint64_t(read32(p)) * P1;
        h = rotl(h, 23) * P2 + P3;
        p += 4;
        len -= 4;
    }
    while (len > 0) {
        h ^= (*p) * P5;
        h = rotl(h, 11) * P1;
        ++p;
        --len;
    }
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

uint64_t xxh64_of(std::string_view bytes, uint64_t seed)
{
    Xxh64 state(seed);
    state.update(bytes);
    return state.digest();
}

void WsFingerprint::update(std::string_view bytes)
{
    for (char c : bytes) {
        if (is_fingerprint_blank(c))
            continue;
        m_staging[m_staged++] = c;
        if (m_staged == sizeof m_staging) {
            m_state.update(std::string_view(m_staging, m_staged));
            m_staged = 0;
        }
    }
}

uint64_t WsFingerprint::digest()
{
    m_state.update(std::string_view(m_staging, m_staged));
    m_staged = 0;
    return m_state.digest();
}

uint64_t ws_fingerprint(std::string_view bytes)
{
    WsFingerprint state;
    state.update(bytes);
    return state.digest();
}

} // namespace quarnel::state
