// ai/h2/hpack.h: HTTP/2 header compression for a one-stream client; one thread per connection.
//
// A full decoder (static and dynamic tables, Huffman strings) held to small fixed limits,
// and a minimal encoder that never indexes and never Huffman-codes. Every failure is a
// Network transport error; the first one ends the block and the request.
#pragma once

#include "ai/http/transport_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai::h2 {

inline constexpr size_t HPACK_BLOCK_CAP = 16384;
inline constexpr uint32_t HPACK_TABLE_MAX_SIZE = 4096;
inline constexpr size_t HPACK_TABLE_MAX_ENTRIES = 128;
inline constexpr size_t HEADER_LIST_MAX_ENTRIES = 64;
inline constexpr size_t HEADER_LIST_MAX_BYTES = 16384;
// Every table entry counts its name and value plus this.
inline constexpr uint32_t HPACK_ENTRY_OVERHEAD = 32;

// Where a field's name and value lie in a byte store.
struct HpackSpan {
    uint32_t name_offset = 0;
    uint32_t name_length = 0;
    uint32_t value_offset = 0;
    uint32_t value_length = 0;
};

struct HeaderField {
    std::string_view name;
    std::string_view value;

    bool operator==(const HeaderField&) const = default;
};

// The receiving side's dynamic table: names and values back to back in one store, entries
// newest first. The store holds only live entries: it is compacted after every change.
class HpackTable {
public:
    size_t count() const { return m_entries.size(); }
    // Names and values of all entries, each plus 32.
    uint32_t size() const { return m_size; }
    uint32_t max_size() const { return m_max_size; }
    // Entry 0 is the newest (index 62).
    HeaderField entry(size_t i) const;

    // Drops the oldest entries until the entry fits (and while 128 are held); an entry
    // larger than the maximum size empties the table and is not added.
    void insert(std::string_view name, std::string_view value);
    // At most HPACK_TABLE_MAX_SIZE; the caller checks. Drops the oldest entries until the
    // current size fits.
    void set_max_size(uint32_t max_size);

private:
    void drop_oldest();
    void compact();

    std::string m_store;
    std::vector<HpackSpan> m_entries;
    uint32_t m_size = 0;
    uint32_t m_max_size = HPACK_TABLE_MAX_SIZE;
};

// The decoded header list of one block, in arrival order; names and values are raw bytes.
// At most 64 entries and 16384 bytes of names and values together.
struct HeaderList {
    std::string store;
    std::vector<HpackSpan> entries;

    size_t size() const { return entries.size(); }
    HeaderField field(size_t i) const;
    void clear();
};

// The value of the last `:status` field when it is exactly three ASCII digits.
std::optional<uint16_t> header_list_status(const HeaderList& list);

// What the connection keeps for header blocks it receives.
struct HpackDecoder {
    std::string block;                   // fragments of a block not yet ended
    HeaderList headers;                  // the last complete block
    HpackTable table;
    bool expecting_continuation = false;
    bool response_head_received = false; // a block with a valid :status was decoded
};

// Adds a HEADERS or CONTINUATION fragment. Without end of headers it is only stored. With
// it the whole block is decoded into `decoder.headers`, replacing the previous list (which
// is left empty on a failure); the first complete block must hold a valid `:status`.
http::HttpResult<void> hpack_block_feed(HpackDecoder& decoder, std::string_view fragment, bool end_headers);

// Decodes one complete block into `list` (emptied first), updating the dynamic table.
http::HttpResult<void> hpack_block_decode(HpackTable& table, std::string_view block, HeaderList& list);

// An integer with an N-bit prefix at `position`, which moves past it. At most four
// continuation bytes: the largest value is the prefix maximum plus 2^28 - 1.
http::HttpResult<uint32_t> hpack_integer_decode(std::string_view block, size_t& position, unsigned prefix_bits);

// One string literal at `position`, decoded straight into the list's store; gives where it lies.
struct HpackString {
    uint32_t offset = 0;
    uint32_t length = 0;
};
http::HttpResult<HpackString> hpack_string_decode(std::string_view block, size_t& position, HeaderList& list);

// Appends an integer whose first byte carries `pattern` above the N-bit prefix.
http::HttpResult<void> hpack_integer_encode(std::string& block, uint8_t pattern, unsigned prefix_bits, uint32_t value);

// Appends one request field as a literal without indexing: with the static table's name
// index when it is not 0, else with the name as a raw string; the value always raw.
http::HttpResult<void> hpack_encode_field(std::string& block, uint32_t static_name_index, std::string_view name,
                                std::string_view value);

} // namespace quarnel::ai::h2
