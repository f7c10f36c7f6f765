// tools/index/format.h: the layout of the code index file `index.v4.bin`, the one statement that
// its writer and reader follow byte for byte: a 256-byte header, eleven sections back to back,
// little-endian, unpadded, guarded by two XXH64 checksums. Also the order of its paths and the
// trigram key. Pure; any thread.
#pragma once

#include "platform/error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::tools {

inline constexpr std::string_view INDEX_MAGIC = "quarneli";
inline constexpr uint32_t INDEX_VERSION = 4;
inline constexpr std::string_view INDEX_FILE_NAME = "index.v4.bin";
inline constexpr size_t INDEX_HEADER_SIZE = 256;
inline constexpr size_t INDEX_SECTION_COUNT = 11;
inline constexpr size_t INDEX_HEADER_CHECKSUM_AT = 216;
inline constexpr size_t INDEX_CONTENT_CHECKSUM_AT = 224;
inline constexpr size_t INDEX_SECTION_TABLE_AT = 40;

inline constexpr size_t FILE_RECORD_SIZE = 24;
inline constexpr size_t GRAM_ENTRY_SIZE = 12;
inline constexpr size_t SYMBOL_ENTRY_SIZE = 14;
inline constexpr size_t TERM_ENTRY_SIZE = 12;
inline constexpr size_t GRAM_FENCE_EVERY = 128;
inline constexpr size_t SYMBOL_FENCE_EVERY = 64;
inline constexpr size_t TERM_FENCE_EVERY = 128;
inline constexpr size_t INDEX_PATH_MAX = 65535;

// Section numbers.
enum IndexSection : uint8_t {
    SECTION_FILES = 0,
    SECTION_PATHS = 1,
    SECTION_DICTIONARY = 2,
    SECTION_POSTINGS = 3,
    SECTION_SYMBOLS = 4,
    SECTION_NAMES = 5,
    SECTION_GRAM_FENCE = 6,
    SECTION_FENCE_NAMES = 7,
    SECTION_TERMS = 8,
    SECTION_TERM_POSTINGS = 9,
    SECTION_TERM_FENCE = 10,
};
// The order in which the sections stand in the file.
inline constexpr std::array<uint8_t, INDEX_SECTION_COUNT> INDEX_FILE_ORDER = {0, 1, 2, 3, 4, 5, 8, 9, 6, 7, 10};
// The sections the header checksum covers (loaded on open) and those of the content checksum.
inline constexpr std::array<uint8_t, 5> HEADER_CHECKED_SECTIONS = {0, 1, 6, 7, 10};
inline constexpr std::array<uint8_t, 6> CONTENT_CHECKED_SECTIONS = {2, 3, 4, 5, 8, 9};

struct IndexSectionSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
};
using IndexDigests = std::array<uint64_t, INDEX_SECTION_COUNT>;

// The header's fields.
struct CodeIndexHeader {
    uint32_t file_count = 0;
    uint32_t gram_count = 0;
    uint32_t symbol_count = 0;
    uint64_t build_time_ms = 0;
    uint64_t total_indexed_bytes = 0;
    std::array<IndexSectionSpan, INDEX_SECTION_COUNT> sections{};
    uint64_t header_checksum = 0;
    uint64_t content_checksum = 0;
};
// The 256 header bytes with magic, version, counts, times and section table (checksums 0).
std::array<char, INDEX_HEADER_SIZE> index_header_encode(const CodeIndexHeader& header);
// The checksum over the header's first 216 bytes and the digests of sections 0, 1, 6, 7, 10.
uint64_t code_index_header_checksum(std::span<const char, INDEX_HEADER_SIZE> header, const IndexDigests& digests);
// The checksum over the digests of sections 2, 3, 4, 5, 8, 9.
uint64_t code_index_content_checksum(const IndexDigests& digests);

// Little-endian readers and writers.
inline uint16_t le16(const char* p)
{
    return uint16_t(uint8_t(p[0]) | uint16_t(uint8_t(p[1])) << 8);
}
inline uint32_t le32(const char* p)
{
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}
inline uint64_t le64(const char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
void put_le16(std::string& out, uint16_t v);
void put_le32(std::string& out, uint32_t v);
void put_le64(std::string& out, uint64_t v);
void store_le64(char* at, uint64_t v);

// One decoded varint: the value and the bytes it took; none when cut off by the end.
struct Leb128Step {
    uint64_t value = 0;
    size_t length = 0;
};
bool leb128_read(std::string_view bytes, size_t pos, Leb128Step& step);

// The order of the table of files: components split at '/', compared bytewise one by one, a
// shorter list first when it is a prefix. "a/b" orders before "a-b".
int path_order_compare(std::string_view a, std::string_view b);

// The 24-bit trigram key of three bytes, ASCII capitals folded to small letters.
constexpr uint8_t gram_fold(uint8_t b) { return b >= 'A' && b <= 'Z' ? uint8_t(b + 0x20) : b; }
constexpr uint32_t gram_key(uint8_t b0, uint8_t b1, uint8_t b2)
{
    return uint32_t(gram_fold(b0)) << 16 | uint32_t(gram_fold(b1)) << 8 | gram_fold(b2);
}

// A damaged-file error: invalid data, "the code index: " and the message.
Error code_index_error(std::string_view message);
// Whether an error of opening or reading the index means the file must be rebuilt.
bool code_index_error_is_damage(const Error& error);

} // namespace quarnel::tools
