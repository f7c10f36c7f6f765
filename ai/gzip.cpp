#include "ai/gzip.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ai/deflate.h"

namespace quarnel::ai {

namespace {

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

constexpr uint16_t GZIP_END_OF_BLOCK = 256;
constexpr uint16_t FIRST_LENGTH_SYMBOL = 257;
constexpr uint32_t KEY_MULTIPLIER = 506832829u;
constexpr unsigned KEY_SHIFT = 19; // 32 - 13 bits: one of 8,192 entries
constexpr size_t NO_POSITION = SIZE_MAX;

static_assert((size_t(1) << (32 - KEY_SHIFT)) == GZIP_TABLE_ENTRIES);

uint8_t byte_at(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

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
    size_t index = 0;
    while (index + 1 < N && bases[index + 1] <= value)
        ++index;
    return index;
}

void write_pair(DeflateBitWriter& writer, size_t length, size_t distance)
{
    const size_t length_index = code_index(DEFLATE_LENGTH_BASE, length);
    deflate_fixed_write_symbol(writer, static_cast<uint16_t>(FIRST_LENGTH_SYMBOL + length_index));
    deflate_write_bits(writer, static_cast<uint32_t>(length - DEFLATE_LENGTH_BASE[length_index]),
                       DEFLATE_LENGTH_EXTRA[length_index]);

    const size_t distance_index = code_index(DEFLATE_DISTANCE_BASE, distance);
    // Distance codes are five bits, sent most significant bit first like every Huffman code.
    uint32_t reversed = 0;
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
        if (size - i < GZIP_MIN_MATCH) {
            deflate_fixed_write_symbol(writer, byte_at(bytes, i));
            ++i;
            continue;
        }
        const size_t key = key_at(bytes, i);
        const size_t candidate = table[key];
        table[key] = i;
        size_t length = 0;
        if (candidate != NO_POSITION && candidate < i && i - candidate <= GZIP_WINDOW_BYTES) {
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
        for (size_t inside = i + 1; inside < i + length && size - inside >= GZIP_MIN_MATCH; ++inside)
            table[key_at(bytes, inside)] = inside;
        i += length;
    }
    deflate_fixed_write_symbol(writer, GZIP_END_OF_BLOCK);
    deflate_write_flush(writer);
    return std::move(writer.output);
}

} // namespace

uint32_t crc32_update(uint32_t crc, std::string_view bytes)
{
    crc = ~crc;
    for (char c : bytes)
        crc = CRC_TABLE[(crc ^ static_cast<uint8_t>(c)) & 0xff] ^ (crc >> 8);
    return ~crc;
}

std::string gzip_compress(std::string_view bytes)
{
    static constexpr char HEADER[GZIP_HEADER_BYTES] = {'\x1f', '\x8b', '\x08', '\x00', '\x00',
                                                        '\x00', '\x00', '\x00', '\x00', '\xff'};
    std::string out(HEADER, GZIP_HEADER_BYTES);
    out += deflate_fixed_block(bytes);
    append_le32(out, crc32(bytes));
    append_le32(out, static_cast<uint32_t>(bytes.size()));
    return out;
}

} // namespace quarnel::ai
