/*
 * Turns the index header into its fixed bytes, computes the two checksums that guard the file, and
 * holds the small encoders, the varint reader and the path order. The header checksum is taken
 * over encoded header bytes, so encoding comes first. Those bytes stop short of both checksum
 * fields, which can therefore be filled in afterwards without changing the result. Section
 * contents enter the checksums only through their digests, looked up by section number.
 */
#include "tools/index/format.h"

#include "state/hash/xxh64.h"

#include <algorithm>
#include <cstring>

namespace quarnel::tools {

// Eleven spans of 16 bytes from offset 40 end at 216, where the checksums begin.
static_assert(INDEX_SECTION_TABLE_AT + 16 * INDEX_SECTION_COUNT == INDEX_HEADER_CHECKSUM_AT);
static_assert(INDEX_CONTENT_CHECKSUM_AT + 8 + 24 == INDEX_HEADER_SIZE);

namespace {

constexpr std::string_view FORMAT_ERROR_PREFIX = "the code index: ";

// Hashing the section number with its digest ties each digest to its section, so two exchanged
// digests change the checksum.
void format_digest_pair(state::Xxh64State& state, uint64_t section, uint64_t digest)
{
    char bytes[16];
    store_le64(bytes, section);
    store_le64(bytes + 8, digest);
    state::xxh64_update(state, std::string_view(bytes, 16));
}

} // namespace

void put_le16(std::string& out, uint16_t v)
{
    out += char(v & 0xff);
    out += char(v >> 8);
}

void put_le32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xff);
}

void put_le64(std::string& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += char((v >> (8 * i)) & 0xff);
}

void store_le64(char* at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        at[i] = char((v >> (8 * i)) & 0xff);
}

std::array<char, INDEX_HEADER_SIZE> index_header_encode(const CodeIndexHeader& header)
{
    std::string out;
    out.reserve(INDEX_HEADER_SIZE);
    out += INDEX_MAGIC;
    put_le32(out, INDEX_VERSION);
    put_le32(out, header.file_count);
    put_le32(out, header.gram_count);
    put_le32(out, header.symbol_count);
    put_le64(out, header.build_time_ms);
    put_le64(out, header.total_indexed_bytes);
    for (const IndexSectionSpan& span : header.sections) {
        put_le64(out, span.offset);
        put_le64(out, span.length);
    }
    put_le64(out, header.header_checksum);
    put_le64(out, header.content_checksum);
    // The fields end at byte 232; the zeros fill the rest, which the copy below reads.
    out.resize(INDEX_HEADER_SIZE, '\0');
    std::array<char, INDEX_HEADER_SIZE> bytes{};
    std::memcpy(bytes.data(), out.data(), INDEX_HEADER_SIZE);
    return bytes;
}

uint64_t code_index_header_checksum(std::span<const char, INDEX_HEADER_SIZE> header, const IndexDigests& digests)
{
    state::Xxh64State state = state::xxh64_start(0);
    state::xxh64_update(state, std::string_view(header.data(), INDEX_HEADER_CHECKSUM_AT));
    for (uint8_t section : HEADER_CHECKED_SECTIONS)
        format_digest_pair(state, section, digests[section]);
    return state::xxh64_digest(state);
}

uint64_t code_index_content_checksum(const IndexDigests& digests)
{
    state::Xxh64State state = state::xxh64_start(0);
    for (uint8_t section : CONTENT_CHECKED_SECTIONS)
        format_digest_pair(state, section, digests[section]);
    return state::xxh64_digest(state);
}

// Low groups of seven bits come first: bytes 0xAC 0x02 give 44 + (2 << 7) = 300, length 2. Ten
// bytes at most keep the shift at 63 or less. On failure `step` is left untouched.
bool leb128_read(std::string_view bytes, size_t pos, Leb128Step& step)
{
    uint64_t value = 0;
    for (size_t i = 0; pos + i < bytes.size() && i < 10; ++i) {
        const uint8_t b = uint8_t(bytes[pos + i]);
        value |= uint64_t(b & 0x7f) << (7 * i);
        if ((b & 0x80) == 0) {
            step = {value, i + 1};
            return true;
        }
    }
    return false;
}

int path_order_compare(std::string_view a, std::string_view b)
{
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        // Past the end means beyond size, not at it: "a/" still has an empty last component at
        // index 2, so "a" orders before "a/".
        const bool a_end = i > a.size();
        const bool b_end = j > b.size();
        if (a_end || b_end)
            return a_end == b_end ? 0 : a_end ? -1 : 1;
        const size_t a_slash = std::min(a.find('/', i), a.size());
        const size_t b_slash = std::min(b.find('/', j), b.size());
        const int cmp = a.substr(i, a_slash - i).compare(b.substr(j, b_slash - j));
        if (cmp != 0)
            return cmp < 0 ? -1 : 1;
        i = a_slash + 1;
        j = b_slash + 1;
    }
}

Error code_index_error(std::string_view message)
{
    return Error(ErrorKind::Invalid, std::string(FORMAT_ERROR_PREFIX) + std::string(message));
}

bool code_index_error_is_damage(const Error& error)
{
    // Invalid is the kind code_index_error gives; the other kinds say the file could not be read,
    // not that its bytes are wrong.
    switch (error.kind()) {
    case ErrorKind::Invalid:
        return true;
    case ErrorKind::Io:
    case ErrorKind::NotFound:
    case ErrorKind::AlreadyExists:
    case ErrorKind::PermissionDenied:
    case ErrorKind::TimedOut:
    case ErrorKind::Cancelled:
    case ErrorKind::NotAvailable:
        return false;
    }
    return false;
}

} // namespace quarnel::tools
