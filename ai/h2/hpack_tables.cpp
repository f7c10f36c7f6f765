/*
 * Supplies two kinds of constant data for header compression: the 61 predefined fields, read by
 * position, and the tables that decode Huffman strings. The fields are written as pairs and packed
 * at compile time into a column of names and a column of values, which the index operator joins
 * again. For Huffman only the code lengths are stored; the decoding tables are worked out from
 * them on the first call and shared by later callers.
 */
#include "ai/h2/hpack_tables.h"

#include "text/packed_texts.h"

namespace quarnel::ai::h2 {

namespace {

// As written; read only while compiling, into the packed columns below.
constexpr std::array<HpackStaticEntry, HpackStaticTable::size()> STATIC_ENTRIES = {{
    {":authority", ""},
    {":method", "GET"},
    {":method", "POST"},
    {":path", "/"},
    {":path", "/index.html"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "200"},
    {":status", "204"},
    {":status", "206"},
    {":status", "304"},
    {":status", "400"},
    {":status", "404"},
    {":status", "500"},
    {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"},
    {"accept-language", ""},
    {"accept-ranges", ""},
    {"accept", ""},
    {"access-control-allow-origin", ""},
    {"age", ""},
    {"allow", ""},
    {"authorization", ""},
    {"cache-control", ""},
    {"content-disposition", ""},
    {"content-encoding", ""},
    {"content-language", ""},
    {"content-length", ""},
    {"content-location", ""},
    {"content-range", ""},
    {"content-type", ""},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"expect", ""},
    {"expires", ""},
    {"from", ""},
    {"host", ""},
    {"if-match", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"if-range", ""},
    {"if-unmodified-since", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"max-forwards", ""},
    {"proxy-authenticate", ""},
    {"proxy-authorization", ""},
    {"range", ""},
    {"referer", ""},
    {"refresh", ""},
    {"retry-after", ""},
    {"server", ""},
    {"set-cookie", ""},
    {"strict-transport-security", ""},
    {"transfer-encoding", ""},
    {"user-agent", ""},
    {"vary", ""},
    {"via", ""},
    {"www-authenticate", ""},
}};

// Both columns are packed from the same array in the same order, so one position picks a matching
// pair. The order is fixed by the protocol: moving a row would change what a received index means.
// Too few rows would still compile and leave empty entries at the end.
constexpr auto STATIC_NAMES = text::pack_texts([] { return text::texts_of(STATIC_ENTRIES, &HpackStaticEntry::name); });
constexpr auto STATIC_VALUES = text::pack_texts([] {
    return text::texts_of(STATIC_ENTRIES, &HpackStaticEntry::value);
});

} // namespace

// Positions start at 0 while header indexes start at 1, so index 2 is i = 1 and gives ":method",
// "GET". The position must be below 61.
HpackStaticEntry HpackStaticTable::operator[](size_t i) const { return {STATIC_NAMES[i], STATIC_VALUES[i]}; }

// The position is the symbol and the number its code length in bits: 'a' is 0x61, the second
// number in its row, so its code has 5 bits.
constinit const std::array<uint8_t, 257> HPACK_HUFFMAN_LENGTHS = {
    13, 23, 28, 28, 28, 28, 28, 28, 28, 24, 30, 28, 28, 30, 28, 28, // 0x00
    28, 28, 28, 28, 28, 28, 30, 28, 28, 28, 28, 28, 28, 28, 28, 28, // 0x10
    6,  10, 10, 12, 13, 6,  8,  11, 10, 10, 8,  11, 8,  6,  6,  6,  // ' ' to '/'
    5,  5,  5,  6,  6,  6,  6,  6,  6,  6,  7,  8,  15, 6,  12, 10, // '0' to '?'
    13, 6,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  // '@' to 'O'
    7,  7,  7,  7,  7,  7,  7,  7,  8,  7,  8,  13, 19, 13, 14, 6,  // 'P' to '_'
    15, 5,  6,  5,  6,  5,  6,  6,  6,  5,  7,  7,  6,  6,  6,  5,  // '`' to 'o'
    6,  7,  6,  5,  5,  6,  7,  7,  7,  7,  7,  15, 11, 14, 13, 28, // 'p' to 0x7f
    20, 22, 20, 20, 22, 22, 22, 23, 22, 23, 23, 23, 23, 23, 24, 23, // 0x80
    24, 24, 22, 23, 24, 23, 23, 23, 23, 21, 22, 23, 22, 23, 23, 24, // 0x90
    22, 21, 20, 22, 22, 23, 23, 21, 23, 22, 22, 24, 21, 22, 23, 23, // 0xa0
    21, 21, 22, 21, 23, 22, 23, 23, 20, 22, 22, 22, 23, 22, 22, 23, // 0xb0
    26, 26, 20, 19, 22, 23, 22, 25, 26, 26, 26, 27, 27, 26, 24, 25, // 0xc0
    19, 21, 26, 27, 27, 26, 27, 24, 21, 21, 26, 26, 28, 27, 27, 27, // 0xd0
    20, 24, 20, 21, 22, 21, 21, 23, 22, 22, 25, 25, 24, 24, 26, 23, // 0xe0
    26, 27, 26, 26, 27, 27, 27, 27, 27, 28, 27, 27, 27, 27, 27, 26, // 0xf0
    30,                                                             // end of string
};

const HpackHuffmanCode& hpack_huffman_code()
{
    // A local static is initialised once even when several threads arrive together, so callers
    // need no lock.
    static const HpackHuffmanCode code = [] {
        HpackHuffmanCode c;
        // Ten symbols have 5 bits ('0' to '2', a, c, e, i, o, s, t), so counts[5] becomes 10.
        for (uint8_t length : HPACK_HUFFMAN_LENGTHS)
            ++c.counts[length];
        // next[n] is the first slot in symbols for codes of n bits. The two extra places are
        // needed because the loop also writes next[31]. With no code shorter than 5 bits, next[5]
        // is 0 and next[6] is 10.
        std::array<uint16_t, HPACK_HUFFMAN_MAX_BITS + 2> next{};
        for (unsigned length = 1; length <= HPACK_HUFFMAN_MAX_BITS; ++length)
            next[length + 1] = static_cast<uint16_t>(next[length] + c.counts[length]);
        // Walking the symbols upwards keeps those of equal length in symbol order, as the
        // canonical code requires: '0' takes slot 0, '1' slot 1, and the space, the first 6-bit
        // symbol, slot 10.
        for (unsigned symbol = 0; symbol < HPACK_HUFFMAN_LENGTHS.size(); ++symbol)
            c.symbols[next[HPACK_HUFFMAN_LENGTHS[symbol]]++] = static_cast<uint16_t>(symbol);
        return c;
    }();
    return code;
}

} // namespace quarnel::ai::h2
