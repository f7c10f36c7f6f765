/*
 * Packs bytes into one gzip member and unpacks one member into a string. gzip_compress writes a
 * fixed header, a single DEFLATE block from deflate_fixed_block, then the CRC-32 and length of the
 * input. gzip_member_read goes the other way: gzip_header_end finds where the data starts,
 * inflate_raw expands it, and the trailer is checked against the bytes produced. Both directions
 * use the same CRC table, built at compile time.
 */
#include "ai/gzip.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ai/deflate.h"

#include "platform/error.h"

namespace quarnel::ai {

namespace {

// Entry n is the CRC-32 remainder of the byte n after eight single-bit steps, so crc32_update
// needs one lookup for each byte.
constexpr std::array<uint32_t, 256> CRC_TABLE = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// In the DEFLATE alphabet 0 to 255 are literal bytes, 256 ends the block and 257 upwards are match
// lengths.
constexpr uint16_t GZIP_END_OF_BLOCK = 256;
constexpr uint16_t FIRST_LENGTH_SYMBOL = 257;
constexpr uint32_t KEY_MULTIPLIER = 506832829u;
constexpr unsigned KEY_SHIFT = 19; // 32 - 13 bits: one of 8,192 entries
// Position 0 is a real match candidate, so an empty table entry needs another value.
constexpr size_t NO_POSITION = SIZE_MAX;

// key_at gives values below 2 to the power 13; a smaller table would be indexed past its end.
static_assert((size_t(1) << (32 - KEY_SHIFT)) == GZIP_TABLE_ENTRIES);

// char may be signed; without the cast, bytes from 0x80 up would spread ones into the higher bits.
uint8_t byte_at(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

// Reads three bytes, so callers first compare the bytes left with GZIP_MIN_MATCH. Different
// triples can share a key, which is why the match loop compares the bytes themselves.
size_t key_at(std::string_view bytes, size_t i)
{
    const uint32_t three =
        (uint32_t(byte_at(bytes, i)) << 16) | (uint32_t(byte_at(bytes, i + 1)) << 8) | byte_at(bytes, i + 2);
    return (three * KEY_MULTIPLIER) >> KEY_SHIFT;
}

// The index of the last base not above `value`: the code whose range holds it.
template <size_t N>
size_t code_index(const std::array<uint16_t, N>& bases, size_t value)
{
    // Needs ascending bases and a value not below the first one.
    size_t index = 0;
    while (index + 1 < N && bases[index + 1] <= value)
        ++index;
    return index;
}

void write_pair(DeflateBitWriter& writer, size_t length, size_t distance)
{
    // Length 20 falls in the range 19 to 22: index 12, symbol 269, then the remainder 1 in two
    // extra bits.
    const size_t length_index = code_index(DEFLATE_LENGTH_BASE, length);
    deflate_fixed_write_symbol(writer, static_cast<uint16_t>(FIRST_LENGTH_SYMBOL + length_index));
    deflate_write_bits(writer, static_cast<uint32_t>(length - DEFLATE_LENGTH_BASE[length_index]),
                       DEFLATE_LENGTH_EXTRA[length_index]);

    const size_t distance_index = code_index(DEFLATE_DISTANCE_BASE, distance);
    // Distance codes are five bits, sent most significant bit first like every Huffman code.
    uint32_t reversed = 0;
    // Distance 10 has code 6, binary 00110, which is sent as 01100, or 12. The extra bits after it
    // are a plain number and are not reversed.
    for (unsigned bit = 0; bit < 5; ++bit)
        reversed |= ((distance_index >> bit) & 1u) << (4 - bit);
    deflate_write_bits(writer, reversed, 5);
    deflate_write_bits(writer, static_cast<uint32_t>(distance - DEFLATE_DISTANCE_BASE[distance_index]),
                       DEFLATE_DISTANCE_EXTRA[distance_index]);
}

void append_le32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The raw DEFLATE data of `bytes`: one final block with fixed codes.
std::string deflate_fixed_block(std::string_view bytes)
{
    DeflateBitWriter writer;
    writer.output.reserve(bytes.size() / 2 + 16);
    deflate_write_bits(writer, 1, 1); // final block
    deflate_write_bits(writer, 1, 2); // fixed codes

    std::vector<size_t> table(GZIP_TABLE_ENTRIES, NO_POSITION);
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size) {
        // Too few bytes are left for a match, and key_at would read past the end, so the tail goes
        // out as literals.
        if (size - i < GZIP_MIN_MATCH) {
            deflate_fixed_write_symbol(writer, byte_at(bytes, i));
            ++i;
            continue;
        }
        const size_t key = key_at(bytes, i);
        const size_t candidate = table[key];
        // Each key holds just its newest position, so there is one candidate to try, and the
        // nearest one recorded.
        table[key] = i;
        size_t length = 0;
        if (candidate != NO_POSITION && candidate < i && i - candidate <= GZIP_WINDOW_BYTES) {
            // The match may run past i into the bytes it is producing: "aaaaaa" becomes one
            // literal and a pair of length 5, distance 1.
            const size_t most = std::min(GZIP_MAX_MATCH, size - i);
            while (length < most && bytes[candidate + length] == bytes[i + length])
                ++length;
        }
        if (length < GZIP_MIN_MATCH) {
            deflate_fixed_write_symbol(writer, byte_at(bytes, i));
            ++i;
            continue;
        }
        write_pair(writer, length, i - candidate);
        // Positions covered by the match are recorded too, so that later matches can start inside
        // it.
        for (size_t inside = i + 1; inside < i + length && size - inside >= GZIP_MIN_MATCH; ++inside)
            table[key_at(bytes, inside)] = inside;
        i += length;
    }
    // Written for empty input too, which gives a block holding this symbol alone.
    deflate_fixed_write_symbol(writer, GZIP_END_OF_BLOCK);
    deflate_write_flush(writer);
    return std::move(writer.output);
}

} // namespace

uint32_t crc32_update(uint32_t crc, std::string_view bytes)
{
    // The inversions on entry and exit cancel between calls, so passing one call's result to the
    // next gives the CRC of the joined bytes.
    crc = ~crc;
    for (char c : bytes)
        crc = CRC_TABLE[(crc ^ static_cast<uint8_t>(c)) & 0xff] ^ (crc >> 8);
    return ~crc;
}

std::string gzip_compress(std::string_view bytes)
{
    // The gzip signature, method 8 (DEFLATE), no flags, a zero time and an unknown system: equal
    // input gives equal output.
    static constexpr char HEADER[GZIP_HEADER_BYTES] = {'\x1f', '\x8b', '\x08', '\x00', '\x00',
                                                        '\x00', '\x00', '\x00', '\x00', '\xff'};
    std::string out(HEADER, GZIP_HEADER_BYTES);
    out += deflate_fixed_block(bytes);
    append_le32(out, crc32(bytes));
    // The format stores the length modulo 2 to the power 32, so the cast drops the higher bits on
    // purpose.
    append_le32(out, static_cast<uint32_t>(bytes.size()));
    return out;
}

} // namespace quarnel::ai

namespace quarnel::ai {

namespace {

uint32_t le32_at(std::string_view bytes, size_t at)
{
    return uint32_t(byte_at(bytes, at)) | (uint32_t(byte_at(bytes, at + 1)) << 8) |
           (uint32_t(byte_at(bytes, at + 2)) << 16) | (uint32_t(byte_at(bytes, at + 3)) << 24);
}

std::string_view inflate_failure_text(InflateError error)
{
    switch (error) {
    case InflateError::Truncated: return "gzip body is truncated";
    case InflateError::Header: return "gzip header is invalid";
    case InflateError::Block: return "gzip DEFLATE block is invalid";
    case InflateError::Code: return "gzip Huffman code is invalid";
    case InflateError::Distance: return "gzip back-reference is out of range";
    case InflateError::TooLarge: return "gzip body exceeds the decompressed cap";
    case InflateError::Checksum: return "gzip checksum mismatch";
    case InflateError::Length: return "gzip length mismatch";
    case InflateError::Trailing: return "bytes after the gzip member";
    }
    return "gzip DEFLATE block is invalid";
}

// Where the compressed data starts, past the optional header parts.
std::expected<size_t, InflateError> gzip_header_end(std::string_view member)
{
    constexpr uint8_t FHCRC = 2, FEXTRA = 4, FNAME = 8, FCOMMENT = 16, RESERVED = 0xe0;
    if (member.size() < GZIP_HEADER_BYTES)
        return std::unexpected(InflateError::Truncated);
    if (byte_at(member, 0) != 31 || byte_at(member, 1) != 139 || byte_at(member, 2) != 8)
        return std::unexpected(InflateError::Header);
    const uint8_t flags = byte_at(member, 3);
    // An unknown flag could announce a field that moves the start of the data, so it is refused.
    if (flags & RESERVED)
        return std::unexpected(InflateError::Header);
    size_t at = GZIP_HEADER_BYTES;
    if (flags & FEXTRA) {
        if (member.size() < at + 2)
            return std::unexpected(InflateError::Truncated);
        // The length is little-endian: bytes 05 01 mean 261 bytes to skip.
        const size_t extra = size_t(byte_at(member, at)) | (size_t(byte_at(member, at + 1)) << 8);
        at += 2;
        if (member.size() < at + extra)
            return std::unexpected(InflateError::Truncated);
        at += extra;
    }
    // The format fixes this order, name before comment; each text is skipped up to and including
    // its zero byte.
    for (const uint8_t text_flag : {FNAME, FCOMMENT}) {
        if (!(flags & text_flag))
            continue;
        const size_t end = member.find('\0', at);
        if (end == std::string_view::npos)
            return std::unexpected(InflateError::Truncated);
        at = end + 1;
    }
    if (flags & FHCRC) {
        if (member.size() < at + 2)
            return std::unexpected(InflateError::Truncated);
        // The low 16 bits of the CRC-32 over all header bytes before this field; a mismatch counts
        // as a bad header, not as a bad checksum.
        const uint32_t crc = crc32(member.substr(0, at)) & 0xffffu;
        if (crc != (uint32_t(byte_at(member, at)) | (uint32_t(byte_at(member, at + 1)) << 8)))
            return std::unexpected(InflateError::Header);
        at += 2;
    }
    return at;
}

std::expected<void, InflateError> gzip_member_inflate(std::string_view member, std::string& out, size_t limit)
{
    const size_t start = QUARNEL_TRY(gzip_header_end(member));
    // out may already hold text; the checks below cover only what this call appended. A failure
    // there does not cut out back to this size.
    const size_t before = out.size();
    const size_t used = QUARNEL_TRY(inflate_raw(member.substr(start), out, limit));
    const size_t trailer = start + used;
    if (member.size() < trailer + GZIP_TRAILER_BYTES)
        return std::unexpected(InflateError::Truncated);
    const std::string_view produced = std::string_view(out).substr(before);
    if (le32_at(member, trailer) != crc32(produced))
        return std::unexpected(InflateError::Checksum);
    if (le32_at(member, trailer + 4) != static_cast<uint32_t>(produced.size()))
        return std::unexpected(InflateError::Length);
    // Exactly one member is accepted: a second one directly behind it is refused as trailing
    // bytes.
    if (member.size() != trailer + GZIP_TRAILER_BYTES)
        return std::unexpected(InflateError::Trailing);
    return {};
}

} // namespace

std::expected<void, std::string_view> gzip_member_read(std::string_view member, std::string& out, size_t limit)
{
    auto read = gzip_member_inflate(member, out, limit);
    // The messages are string literals, so the returned view stays valid after the call.
    if (!read)
        return std::unexpected(inflate_failure_text(read.error()));
    return {};
}

} // namespace quarnel::ai
