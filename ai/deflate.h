// ai/deflate.h: raw DEFLATE decoding, the fixed-code symbol writer and a compressor with
// dynamic Huffman codes; pure functions and one-owner objects, any thread.
//
// Huffman codes are decoded through lookup tables built from canonical count and symbol
// tables (ai/inflate_codes.h), and the output buffer itself is the window. Framings (gzip,
// zlib) wrap it and report their own header, checksum and length failures with the same
// error type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

// The numbers are fixed; the variant's name is its display text.
enum class InflateError : uint8_t {
    Truncated = 0, // the input ended before the last block did
    Header = 1,    // a framing's header is not valid
    Block = 2,     // reserved block type, stored length check, bad code counts or runs, no end-of-block code
    Code = 3,      // over-subscribed code, no code within 15 bits, length symbol 286 or 287
    Distance = 4,  // distance symbol above 29, or reaching back past this call's output
    TooLarge = 5,  // the output would pass the caller's limit
    Checksum = 6,  // a framing's checksum does not match
    Length = 7,    // a framing's length field does not match
    Trailing = 8,  // bytes follow the compressed member
};

std::string_view inflate_error_text(InflateError error);

inline constexpr unsigned DEFLATE_MAX_CODE_BITS = 15;
inline constexpr size_t DEFLATE_MAX_SYMBOLS = 288;

// Lengths 3 to 258 and distances 1 to 32,768: the base of each code (length symbols 257
// onwards, distance symbols 0 onwards) and its count of extra bits.
inline constexpr std::array<uint16_t, 29> DEFLATE_LENGTH_BASE = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> DEFLATE_LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<uint16_t, 30> DEFLATE_DISTANCE_BASE = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint8_t, 30> DEFLATE_DISTANCE_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block lists the lengths of the code-length code.
inline constexpr std::array<uint8_t, 19> DEFLATE_CODE_LENGTH_ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10,
                                                                      5,  11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical code: how many codes have each length 1 to 15 (index 0 unused), and the
// symbols ordered by code length, then by symbol value.
struct HuffmanTable {
    std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1> counts{};
    std::array<uint16_t, DEFLATE_MAX_SYMBOLS> symbols{};
};

// Builds the tables from one code length per symbol (at most 288, each 0 to 15).
// Over-subscribed lengths give Code; incomplete codes are accepted.
std::expected<HuffmanTable, InflateError> huffman_table_build(std::span<const uint8_t> lengths);
// The same into a table kept by the caller (no copy of it made); on an error the table holds
// nothing of use.
std::expected<void, InflateError> huffman_table_fill(HuffmanTable& table, std::span<const uint8_t> lengths);

// Bits are taken least significant first. Whole bytes are loaded into `bits` ahead of use,
// so the bytes consumed are `position` less the whole bytes still held. Bits above
// `bit_count` may hold the input's next bits already; they are never taken as held.
struct InflateBitReader {
    std::string_view input;
    size_t position = 0;
    uint64_t bits = 0;
    unsigned bit_count = 0;

    size_t consumed() const { return position - bit_count / 8; }
};

// Where one inflate call appends: bytes before `start` were there before the call and may
// not be referred back to; at most `limit` bytes may be appended after it.
struct InflateOutput {
    std::string& bytes;
    size_t start;
    size_t limit;
};

// Decodes raw DEFLATE data through its final block, appending to `output` (earlier content
// is left alone) at most `limit` bytes. Gives the number of input bytes consumed, up to and
// including the byte that held the last bit used. On an error the bytes appended so far
// stay in `output`.
std::expected<size_t, InflateError> inflate_raw(std::string_view input, std::string& output, size_t limit);

// Bits written least significant first; whole bytes move to `output` as soon as eight bits
// are pending.
struct DeflateBitWriter {
    uint64_t bits = 0;
    unsigned bit_count = 0;
    std::string output;
};

// Appends the low `count` bits of `value` (at most 32), least significant first: block
// headers and extra bits.
void deflate_write_bits(DeflateBitWriter& writer, uint32_t value, unsigned count);
// Appends the fixed code of a literal/length symbol 0 to 287, most significant code bit first.
void deflate_fixed_write_symbol(DeflateBitWriter& writer, uint16_t symbol);
// Pads the pending bits with zeros to a whole byte and moves it to the output.
void deflate_write_flush(DeflateBitWriter& writer);

// A DEFLATE compressor fed in pieces: each position's longest earlier match within the 32 KiB
// window is looked for along a hash chain of bounded length, and the symbols are written in
// blocks of their own Huffman codes, so data without repeats (a photograph's filtered rows)
// still shrinks to about its entropy. Whole bytes come out as they are made: `output()` may be
// read, or emptied, between calls. Memory stays at the window, a piece of input and one block.
class DeflateCompressor {
public:
    DeflateCompressor();
    // Takes more input; what lies far enough before its end is compressed now.
    void write(std::string_view bytes);
    // Compresses the rest and ends the stream with the final block. Nothing may follow.
    void finish();
    std::string& output() { return m_writer.output; }

private:
    void encode(bool all);
    void symbol_push(uint32_t symbol);
    void block_write(bool final_block);
    void window_slide();

    std::string m_input;    // input from absolute position m_base on
    size_t m_base = 0;      // absolute position of m_input[0]
    size_t m_next = 0;      // absolute position of the next byte to encode
    std::vector<size_t> m_head;    // per hash: the last position with it, plus one; 0 for none
    std::vector<size_t> m_chain;   // per window slot: the earlier position of the same hash, plus one
    std::vector<uint32_t> m_symbols; // a literal byte, or a match: bit 31, length << 16, distance - 1
    std::array<uint32_t, 286> m_literal_counts{};
    std::array<uint32_t, 30> m_distance_counts{};
    DeflateBitWriter m_writer;
    bool m_finished = false;
};

} // namespace quarnel::ai
