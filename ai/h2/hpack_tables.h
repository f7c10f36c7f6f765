// ai/h2/hpack_tables.h: the fixed tables of HTTP/2 header compression (static table, Huffman code); constant data, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel::ai::h2 {

struct HpackStaticEntry {
    std::string_view name;
    std::string_view value;
};

// Indexes 1 to 61 of the header tables; index 1 is element 0. The texts are kept by place in one
// block rather than as a table of views, which the loader would write at every start.
class HpackStaticTable {
public:
    static constexpr size_t size() { return 61; }
    HpackStaticEntry operator[](size_t i) const;
};
inline constexpr HpackStaticTable HPACK_STATIC_TABLE{};

inline constexpr unsigned HPACK_HUFFMAN_EOS = 256;
inline constexpr unsigned HPACK_HUFFMAN_MAX_BITS = 30;

// The Huffman code is canonical: codes of one length are consecutive and follow the
// symbol order, so the bit length of each of the 257 symbols (the 256 byte values, then
// end-of-string) fixes every code.
extern const std::array<uint8_t, 257> HPACK_HUFFMAN_LENGTHS;

// Decoding tables derived from the lengths: how many codes have each length 1 to 30
// (index 0 unused), and the symbols ordered by code length, then by symbol.
struct HpackHuffmanCode {
    std::array<uint16_t, HPACK_HUFFMAN_MAX_BITS + 1> counts{};
    std::array<uint16_t, 257> symbols{};
};

const HpackHuffmanCode& hpack_huffman_code();

} // namespace quarnel::ai::h2
