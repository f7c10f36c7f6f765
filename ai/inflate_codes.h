// ai/inflate_codes.h: the bit reader and the table-driven decoding of DEFLATE's Huffman-coded
// blocks behind inflate_raw; pure functions, any thread.
//
// A code is decoded by looking its next bits up in a table (longer codes in sub-tables), and
// the block's symbols run through a loop that refills 64 bits at a time and copies matches a
// word at a time while input and output room are plentiful. Near either end, and on anything
// unusual, one symbol at a time is decoded by a careful step that checks in the documented
// order, so both ways give the same bytes and the same errors.
#pragma once

#include "ai/deflate.h"

#include <array>
#include <vector>

namespace quarnel::ai {

// What a code's symbols mean: its table entries carry a literal, a length or distance base
// with its extra bits, or the bare symbol (the code-length code of a dynamic block).
enum class InflateCodeKind : uint8_t { Literals, Distances, CodeLengths };

// A code's lookup table for least-significant-bit-first input: the next `root_bits` bits
// index `entries`; codes longer than that continue in sub-tables stored after the first
// `1 << root_bits` entries. Bit sequences that start no code have an entry that says so.
struct InflateLookup {
    unsigned root_bits = 0;
    // For literals: the length of most first-level literal codes (by the share of symbols
    // their lengths stand for), when that share is at least half; else 0. The decoder then
    // guesses where the next codes start.
    unsigned common_bits = 0;
    std::vector<uint32_t> entries;
};

// Fills `lookup` from a canonical code (its storage is reused).
void inflate_lookup_build(InflateLookup& lookup, const HuffmanTable& table, InflateCodeKind kind);

// Loads whole bytes until at least 56 bits are held or the input ends; false when nothing
// was left to load.
bool inflate_refill(InflateBitReader& reader);
// The next `count` bits (at most 32), or Truncated.
std::expected<uint32_t, InflateError> inflate_read_bits(InflateBitReader& reader, unsigned count);
// How many of a dynamic block's code lengths have each value 0 to 15: the first `split` (the
// literal and length code's), and the rest (the distance code's).
struct CodeLengthCounts {
    size_t split = 0;
    std::array<std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1>, 2> of{};
};

// Fills `lengths` with a dynamic block's code lengths, read with its code-length code:
// 0-15 are lengths, 16 repeats the previous one, 17 and 18 give runs of zeros, and adds them
// to `counts`. Block for a repeat with nothing before it or a run past the end; Code for bits
// that start no code within 15 bits; Truncated when the input ends first.
std::expected<void, InflateError> inflate_code_lengths(InflateBitReader& reader, const InflateLookup& code_lengths,
                                                       std::span<uint8_t> lengths, CodeLengthCounts& counts);

// Decodes one compressed block up to and including its end-of-block code, growing the
// output ahead of the decoding; on an error the bytes decoded so far stay appended.
std::expected<void, InflateError> inflate_codes(InflateBitReader& reader, InflateOutput& output,
                                                const InflateLookup& literals, const InflateLookup& distances);

} // namespace quarnel::ai
