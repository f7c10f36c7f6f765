#include "ai/deflate.h"

#include "ai/inflate_codes.h"
#include "platform/error.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarnel::ai {

namespace {

template <class T>
using Inflated = std::expected<T, InflateError>;

constexpr unsigned DEFLATE_END_OF_BLOCK = 256;

InflateLookup fixed_lookup(std::span<const uint8_t> lengths, InflateCodeKind kind)
{
    auto table = huffman_table_build(lengths);
    if (!table)
        fatal("the fixed DEFLATE codes are complete");
    InflateLookup lookup;
    inflate_lookup_build(lookup, *table, kind);
    return lookup;
}

const InflateLookup& fixed_literal_lookup()
{
    static const InflateLookup lookup = [] {
        std::array<uint8_t, 288> lengths{};
        for (size_t s = 0; s < 288; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        return fixed_lookup(lengths, InflateCodeKind::Literals);
    }();
    return lookup;
}

const InflateLookup& fixed_distance_lookup()
{
    static const InflateLookup lookup = [] {
        std::array<uint8_t, 30> lengths{};
        lengths.fill(5);
        return fixed_lookup(lengths, InflateCodeKind::Distances);
    }();
    return lookup;
}

// The tables of a dynamic block, kept for the call so later blocks reuse their storage.
struct DynamicLookups {
    InflateLookup code_lengths;
    InflateLookup literals;
    InflateLookup distances;
    HuffmanTable table;
    HuffmanTable second_table;
};

// Whether codes of these lengths fit the code space (an incomplete code is accepted).
bool code_space_holds(const std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1>& counts)
{
    int free_codes = 1;
    for (unsigned length = 1; length <= DEFLATE_MAX_CODE_BITS; ++length) {
        free_codes = free_codes * 2 - counts[length];
        if (free_codes < 0)
            return false;
    }
    return true;
}

// huffman_table_fill with the counts already made, the symbols placed in one pass in symbol
// order.
Inflated<void> huffman_table_place(HuffmanTable& table, std::span<const uint8_t> lengths,
                                   const std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1>& counts)
{
    table.counts = counts;
    table.counts[0] = 0;
    if (!code_space_holds(table.counts))
        return std::unexpected(InflateError::Code);
    std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1> next{};
    uint16_t first = 0;
    for (unsigned length = 1; length <= DEFLATE_MAX_CODE_BITS; ++length) {
        next[length] = first;
        first = static_cast<uint16_t>(first + table.counts[length]);
    }
    constexpr uint64_t LOWS = 0x7f7f7f7f7f7f7f7full;
    const uint8_t* const data = lengths.data();
    const size_t size = lengths.size();
    size_t from = 0;
    for (; from + 8 <= size; from += 8) {
        uint64_t word;
        std::memcpy(&word, data + from, 8);
        for (uint64_t coded = (word | ((word & LOWS) + LOWS)) & ~LOWS; coded != 0; coded &= coded - 1) {
            const size_t symbol = from + (static_cast<size_t>(std::countr_zero(coded)) >> 3);
            table.symbols[next[data[symbol]]++] = static_cast<uint16_t>(symbol);
        }
    }
    for (; from < size; ++from)
        if (data[from] != 0)
            table.symbols[next[data[from]]++] = static_cast<uint16_t>(from);
    return {};
}

// huffman_table_fill with the counts the code-length reading made. Where most of many
// symbols have a code, runs of one length would wait on the place they just took, so the
// table is filled in quarters instead; a distance code's 30 symbols are too few for the
// quarters to pay for themselves.
Inflated<void> huffman_table_fill_counted(HuffmanTable& table, std::span<const uint8_t> lengths,
                                          const std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1>& counts)
{
    constexpr size_t QUARTERS_FROM = 64;
    if (counts[0] * 2 < lengths.size() && lengths.size() >= QUARTERS_FROM)
        return huffman_table_fill(table, lengths);
    return huffman_table_place(table, lengths, counts);
}

Inflated<void> inflate_stored(InflateBitReader& r, InflateOutput& out)
{
    // The rest of the current byte is dropped; the whole bytes still buffered go back to
    // the input so the length fields are read straight from it.
    r.position -= r.bit_count / 8;
    r.bits = 0;
    r.bit_count = 0;
    std::string_view in = r.input;
    if (in.size() - r.position < 4)
        return std::unexpected(InflateError::Truncated);
    auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(in[r.position + i])); };
    unsigned length = byte(0) | byte(1) << 8;
    unsigned complement = byte(2) | byte(3) << 8;
    if (length != (~complement & 0xffff))
        return std::unexpected(InflateError::Block);
    r.position += 4;
    if (in.size() - r.position < length)
        return std::unexpected(InflateError::Truncated);
    const size_t produced = out.bytes.size() - out.start;
    if (produced + length > out.limit)
        return std::unexpected(InflateError::TooLarge);
    // Stored data is mostly followed by more of it: room for all the input left (within the
    // limit) is made once, so each block is one copy and the earlier ones are not moved again.
    if (out.bytes.capacity() - out.bytes.size() < length)
        out.bytes.reserve(out.bytes.size() + std::max<size_t>(length, std::min(in.size() - r.position, out.limit - produced)));
    out.bytes.append(in.substr(r.position, length));
    r.position += length;
    return {};
}

Inflated<void> inflate_dynamic(InflateBitReader& r, InflateOutput& out, DynamicLookups& lookups)
{
    // The three counts in one read, the code-length code's lengths in two: the input ends
    // within them or it does not, whichever way they are read.
    const uint32_t sizes = QUARNEL_TRY(inflate_read_bits(r, 14));
    const uint32_t hlit = sizes & 31;
    const uint32_t hdist = (sizes >> 5) & 31;
    const uint32_t hclen = sizes >> 10;
    if (hlit > 29 || hdist > 29)
        return std::unexpected(InflateError::Block);
    size_t literal_count = hlit + 257;
    size_t total = literal_count + hdist + 1;

    std::array<uint8_t, 19> code_length_lengths{};
    std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1> code_length_counts{};
    const size_t listed = hclen + 4;
    for (size_t from = 0; from < listed; from += 10) {
        const size_t part = std::min<size_t>(listed - from, 10);
        uint32_t three_bits = QUARNEL_TRY(inflate_read_bits(r, static_cast<unsigned>(3 * part)));
        for (size_t i = from; i < from + part; ++i, three_bits >>= 3) {
            code_length_lengths[DEFLATE_CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(three_bits & 7);
            ++code_length_counts[three_bits & 7];
        }
    }
    QUARNEL_TRY(huffman_table_place(lookups.table, code_length_lengths, code_length_counts));
    inflate_lookup_build(lookups.code_lengths, lookups.table, InflateCodeKind::CodeLengths);

    std::array<uint8_t, 286 + 30> lengths{};
    CodeLengthCounts counts{.split = literal_count};
    QUARNEL_TRY(inflate_code_lengths(r, lookups.code_lengths, std::span(lengths.data(), total), counts));
    if (lengths[DEFLATE_END_OF_BLOCK] == 0)
        return std::unexpected(InflateError::Block);

    // Both codes are checked before either lookup is built.
    QUARNEL_TRY(huffman_table_fill_counted(lookups.table, std::span(lengths.data(), literal_count), counts.of[0]));
    HuffmanTable& distances = lookups.second_table;
    QUARNEL_TRY(huffman_table_fill_counted(distances, std::span(lengths.data() + literal_count, hdist + 1), counts.of[1]));
    inflate_lookup_build(lookups.literals, lookups.table, InflateCodeKind::Literals);
    inflate_lookup_build(lookups.distances, distances, InflateCodeKind::Distances);
    return inflate_codes(r, out, lookups.literals, lookups.distances);
}

// Hands every symbol with a code to `each(way, symbol, length)`: the four quarters side by
// side a symbol at a time, every quarter's symbols in order, so that a run of one length
// raises four counters in turn rather than waiting on one. (Tables where most symbols have
// no code are placed by huffman_table_place instead.)
template <class Each>
[[gnu::always_inline]] inline void table_quarters_each(std::span<const uint8_t> lengths, Each&& each)
{
    const uint8_t* const data = lengths.data();
    const size_t size = lengths.size();
    const size_t quarter = (size + 3) / 4;
    for (size_t i = 0; i < quarter; ++i) {
        for (size_t way = 0; way < 4; ++way) {
            const size_t symbol = way * quarter + i;
            if (symbol < size && data[symbol] != 0)
                each(way, symbol, data[symbol]);
        }
    }
}

} // namespace

std::string_view inflate_error_text(InflateError error)
{
    switch (error) {
    case InflateError::Truncated: return "Truncated";
    case InflateError::Header: return "Header";
    case InflateError::Block: return "Block";
    case InflateError::Code: return "Code";
    case InflateError::Distance: return "Distance";
    case InflateError::TooLarge: return "TooLarge";
    case InflateError::Checksum: return "Checksum";
    case InflateError::Length: return "Length";
    case InflateError::Trailing: return "Trailing";
    }
    return "Block";
}

std::expected<HuffmanTable, InflateError> huffman_table_build(std::span<const uint8_t> lengths)
{
    HuffmanTable table;
    QUARNEL_TRY(huffman_table_fill(table, lengths));
    return table;
}

std::expected<void, InflateError> huffman_table_fill(HuffmanTable& table, std::span<const uint8_t> lengths)
{
    if (lengths.size() > DEFLATE_MAX_SYMBOLS)
        fatal("huffman_table_build: more than 288 code lengths");
    // Four quarters of the symbols are counted and placed side by side: runs of one length
    // would otherwise wait on the counter they just raised.
    constexpr size_t WAYS = 4;
    std::array<std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1>, WAYS> counts{};
    uint64_t seen = 0;
    table_quarters_each(lengths, [&](size_t way, size_t, uint8_t length) {
        seen |= length;
        ++counts[way][length & DEFLATE_MAX_CODE_BITS];
    });
    if (seen > DEFLATE_MAX_CODE_BITS)
        fatal("huffman_table_build: code length above 15");

    table.counts[0] = 0;
    for (unsigned length = 1; length <= DEFLATE_MAX_CODE_BITS; ++length)
        table.counts[length] =
            static_cast<uint16_t>(counts[0][length] + counts[1][length] + counts[2][length] + counts[3][length]);

    if (!code_space_holds(table.counts))
        return std::unexpected(InflateError::Code);

    // Symbols of one length in symbol order: each quarter's after the quarters before it.
    std::array<std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1>, WAYS> next{};
    uint16_t first = 0;
    for (unsigned length = 1; length <= DEFLATE_MAX_CODE_BITS; ++length) {
        for (size_t way = 0; way < WAYS; ++way) {
            next[way][length] = first;
            first = static_cast<uint16_t>(first + counts[way][length]);
        }
    }
    table_quarters_each(lengths, [&](size_t way, size_t symbol, uint8_t length) {
        table.symbols[next[way][length]++] = static_cast<uint16_t>(symbol);
    });
    return {};
}

std::expected<size_t, InflateError> inflate_raw(std::string_view input, std::string& output, size_t limit)
{
    InflateBitReader reader{.input = input};
    InflateOutput out{output, output.size(), limit};
    // Kept per thread: a small answer's dynamic block would otherwise pay for three table
    // allocations, as much as a fifth of its decoding.
    thread_local DynamicLookups lookups;
    // Every block consumes at least ten bits, so the loop ends with the input.
    for (;;) {
        auto header = inflate_read_bits(reader, 3);
        if (!header)
            return std::unexpected(header.error());
        bool final_block = (*header & 1) != 0;
        Inflated<void> block;
        switch (*header >> 1) {
        case 0: block = inflate_stored(reader, out); break;
        case 1: block = inflate_codes(reader, out, fixed_literal_lookup(), fixed_distance_lookup()); break;
        case 2: block = inflate_dynamic(reader, out, lookups); break;
        default: return std::unexpected(InflateError::Block);
        }
        if (!block)
            return std::unexpected(block.error());
        if (final_block)
            return reader.consumed();
    }
}

void deflate_write_bits(DeflateBitWriter& writer, uint32_t value, unsigned count)
{
    if (count > 32)
        fatal("deflate_write_bits: more than 32 bits");
    if (count < 32)
        value &= (uint32_t(1) << count) - 1;
    writer.bits |= uint64_t(value) << writer.bit_count;
    writer.bit_count += count;
    while (writer.bit_count >= 8) {
        writer.output.push_back(static_cast<char>(writer.bits & 0xff));
        writer.bits >>= 8;
        writer.bit_count -= 8;
    }
}

void deflate_fixed_write_symbol(DeflateBitWriter& writer, uint16_t symbol)
{
    uint32_t code;
    unsigned length;
    if (symbol < 144) {
        code = 48 + symbol;
        length = 8;
    } else if (symbol < 256) {
        code = 400 + (symbol - 144);
        length = 9;
    } else if (symbol < 280) {
        code = symbol - 256;
        length = 7;
    } else if (symbol < 288) {
        code = 192 + (symbol - 280);
        length = 8;
    } else {
        fatal("deflate_fixed_write_symbol: symbol above 287");
    }
    // Huffman codes go most significant bit first into the low-bit-first stream.
    uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i)
        reversed |= ((code >> i) & 1) << (length - 1 - i);
    deflate_write_bits(writer, reversed, length);
}

void deflate_write_flush(DeflateBitWriter& writer)
{
    if (writer.bit_count > 0)
        deflate_write_bits(writer, 0, 8 - writer.bit_count);
}

} // namespace quarnel::ai
