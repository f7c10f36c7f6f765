#include "ai/h2/hpack.h"

#include "ai/h2/hpack_tables.h"
#include "platform/error.h"

namespace quarnel::ai::h2 {

namespace {

std::unexpected<http::TransportError> failure(std::string_view text)
{
    return std::unexpected(http::TransportError::network(std::string(text)));
}

constexpr std::string_view LIST_CAP = "decoded header list exceeds its cap";
constexpr size_t STATIC_COUNT = 61;
constexpr size_t INTEGER_MAX_CONTINUATIONS = 4;

std::string_view span_text(const std::string& store, uint32_t offset, uint32_t length)
{
    return std::string_view(store).substr(offset, length);
}

http::HttpResult<HeaderField> table_lookup(const HpackTable& table, uint32_t index)
{
    if (index == 0)
        return failure("HPACK index zero is invalid");
    if (index <= STATIC_COUNT) {
        const auto& entry = HPACK_STATIC_TABLE[index - 1];
        return HeaderField{entry.name, entry.value};
    }
    if (index - STATIC_COUNT - 1 >= table.count())
        return failure("HPACK dynamic index is out of range");
    return table.entry(index - STATIC_COUNT - 1);
}

// Copies a name or value out of the tables into the list's store.
http::HttpResult<HpackString> copy_into_list(HeaderList& list, std::string_view text)
{
    if (list.store.size() + text.size() > HEADER_LIST_MAX_BYTES)
        return failure(LIST_CAP);
    HpackString at{static_cast<uint32_t>(list.store.size()), static_cast<uint32_t>(text.size())};
    list.store.append(text);
    return at;
}

http::HttpResult<void> append_field(HeaderList& list, HpackString name, HpackString value)
{
    if (list.entries.size() >= HEADER_LIST_MAX_ENTRIES || list.store.size() > HEADER_LIST_MAX_BYTES)
        return failure(LIST_CAP);
    list.entries.push_back({name.offset, name.length, value.offset, value.length});
    return {};
}

// Bit by bit, most significant first, through the canonical code: the codes of one length
// are consecutive, starting at `first`, and their symbols sit at `index` onwards.
http::HttpResult<void> huffman_decode(std::string_view bytes, std::string& store)
{
    const HpackHuffmanCode& code = hpack_huffman_code();
    int value = 0;
    int first = 0;
    int index = 0;
    unsigned length = 0;
    uint32_t pending = 0;
    for (char c : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            int b = (static_cast<unsigned char>(c) >> bit) & 1;
            pending = pending << 1 | static_cast<uint32_t>(b);
            value |= b;
            ++length;
            int count = code.counts[length];
            if (value - first < count) {
                unsigned symbol = code.symbols[static_cast<size_t>(index + (value - first))];
                if (symbol == HPACK_HUFFMAN_EOS)
                    return failure("HPACK Huffman EOS in a header string");
                if (store.size() >= HEADER_LIST_MAX_BYTES)
                    return failure("Huffman header output exceeds 16 KiB");
                store.push_back(static_cast<char>(symbol));
                value = first = index = 0;
                length = 0;
                pending = 0;
                continue;
            }
            if (length == HPACK_HUFFMAN_MAX_BITS)
                return failure("invalid HPACK Huffman code");
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
    }
    // What is left must be a prefix of end-of-string: at most seven 1 bits.
    if (length > 7 || pending != (uint32_t(1) << length) - 1)
        return failure("invalid HPACK Huffman padding");
    return {};
}

http::HttpResult<void> decode_literal(HpackTable& table, std::string_view block, size_t& position, HeaderList& list,
                            unsigned prefix_bits, bool indexing)
{
    uint32_t name_index = QUARNEL_TRY(hpack_integer_decode(block, position, prefix_bits));
    HpackString name;
    if (name_index == 0) {
        name = QUARNEL_TRY(hpack_string_decode(block, position, list));
    } else {
        HeaderField known = QUARNEL_TRY(table_lookup(table, name_index));
        name = QUARNEL_TRY(copy_into_list(list, known.name));
    }
    HpackString value = QUARNEL_TRY(hpack_string_decode(block, position, list));
    QUARNEL_TRY(append_field(list, name, value));
    if (indexing) {
        HeaderField field = list.field(list.size() - 1);
        table.insert(field.name, field.value);
    }
    return {};
}

} // namespace

HeaderField HpackTable::entry(size_t i) const
{
    const HpackSpan& s = m_entries[i];
    return {span_text(m_store, s.name_offset, s.name_length), span_text(m_store, s.value_offset, s.value_length)};
}

void HpackTable::drop_oldest()
{
    const HpackSpan& s = m_entries.back();
    m_size -= s.name_length + s.value_length + HPACK_ENTRY_OVERHEAD;
    m_entries.pop_back();
}

void HpackTable::compact()
{
    std::string store;
    store.reserve(m_max_size);
    for (HpackSpan& s : m_entries) {
        uint32_t name_offset = static_cast<uint32_t>(store.size());
        store.append(span_text(m_store, s.name_offset, s.name_length));
        uint32_t value_offset = static_cast<uint32_t>(store.size());
        store.append(span_text(m_store, s.value_offset, s.value_length));
        s.name_offset = name_offset;
        s.value_offset = value_offset;
    }
    m_store = std::move(store);
}

void HpackTable::insert(std::string_view name, std::string_view value)
{
    uint64_t entry_size = uint64_t(name.size()) + value.size() + HPACK_ENTRY_OVERHEAD;
    if (entry_size > m_max_size) {
        m_entries.clear();
        m_store.clear();
        m_size = 0;
        return;
    }
    while (!m_entries.empty() && (m_size + entry_size > m_max_size || m_entries.size() >= HPACK_TABLE_MAX_ENTRIES))
        drop_oldest();
    compact();
    HpackSpan s;
    s.name_offset = static_cast<uint32_t>(m_store.size());
    s.name_length = static_cast<uint32_t>(name.size());
    m_store.append(name);
    s.value_offset = static_cast<uint32_t>(m_store.size());
    s.value_length = static_cast<uint32_t>(value.size());
    m_store.append(value);
    m_entries.insert(m_entries.begin(), s);
    m_size += static_cast<uint32_t>(entry_size);
}

void HpackTable::set_max_size(uint32_t max_size)
{
    if (max_size > HPACK_TABLE_MAX_SIZE)
        fatal("HpackTable::set_max_size: above the agreed maximum");
    m_max_size = max_size;
    while (!m_entries.empty() && m_size > m_max_size)
        drop_oldest();
    compact();
}

HeaderField HeaderList::field(size_t i) const
{
    const HpackSpan& s = entries[i];
    return {span_text(store, s.name_offset, s.name_length), span_text(store, s.value_offset, s.value_length)};
}

void HeaderList::clear()
{
    store.clear();
    entries.clear();
}

std::optional<uint16_t> header_list_status(const HeaderList& list)
{
    for (size_t i = list.size(); i-- > 0;) {
        HeaderField f = list.field(i);
        if (f.name != ":status")
            continue;
        if (f.value.size() != 3)
            return std::nullopt;
        uint16_t status = 0;
        for (char c : f.value) {
            if (c < '0' || c > '9')
                return std::nullopt;
            status = static_cast<uint16_t>(status * 10 + (c - '0'));
        }
        return status;
    }
    return std::nullopt;
}

http::HttpResult<uint32_t> hpack_integer_decode(std::string_view block, size_t& position, unsigned prefix_bits)
{
    if (position >= block.size())
        return failure("truncated HPACK integer");
    uint32_t prefix_max = (uint32_t(1) << prefix_bits) - 1;
    uint32_t value = static_cast<unsigned char>(block[position++]) & prefix_max;
    if (value < prefix_max)
        return value;
    for (size_t i = 0; i < INTEGER_MAX_CONTINUATIONS; ++i) {
        if (position >= block.size())
            return failure("truncated HPACK integer continuation");
        auto byte = static_cast<unsigned char>(block[position++]);
        value += uint32_t(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80))
            return value;
    }
    if (position < block.size())
        return failure("HPACK integer overflow");
    return failure("truncated HPACK integer continuation");
}

http::HttpResult<HpackString> hpack_string_decode(std::string_view block, size_t& position, HeaderList& list)
{
    bool huffman = position < block.size() && (static_cast<unsigned char>(block[position]) & 0x80);
    uint32_t length = QUARNEL_TRY(hpack_integer_decode(block, position, 7));
    if (length > block.size() - position)
        return failure("truncated HPACK string payload");
    std::string_view payload = block.substr(position, length);
    position += length;
    HpackString at{static_cast<uint32_t>(list.store.size()), 0};
    if (huffman) {
        QUARNEL_TRY(huffman_decode(payload, list.store));
    } else {
        if (list.store.size() + payload.size() > HEADER_LIST_MAX_BYTES)
            return failure("decoded header list exceeds 16 KiB");
        list.store.append(payload);
    }
    at.length = static_cast<uint32_t>(list.store.size() - at.offset);
    return at;
}

http::HttpResult<void> hpack_block_decode(HpackTable& table, std::string_view block, HeaderList& list)
{
    list.clear();
    size_t position = 0;
    bool field_seen = false;
    int size_updates = 0;
    while (position < block.size()) {
        auto first = static_cast<unsigned char>(block[position]);
        if (first & 0x80) {
            uint32_t index = QUARNEL_TRY(hpack_integer_decode(block, position, 7));
            HeaderField known = QUARNEL_TRY(table_lookup(table, index));
            HpackString name = QUARNEL_TRY(copy_into_list(list, known.name));
            HpackString value = QUARNEL_TRY(copy_into_list(list, known.value));
            QUARNEL_TRY(append_field(list, name, value));
            field_seen = true;
        } else if ((first & 0xc0) == 0x40) {
            QUARNEL_TRY(decode_literal(table, block, position, list, 6, true));
            field_seen = true;
        } else if ((first & 0xe0) == 0x20) {
            if (field_seen || size_updates == 2)
                return failure("misplaced or repeated HPACK table resize");
            ++size_updates;
            uint32_t max_size = QUARNEL_TRY(hpack_integer_decode(block, position, 5));
            if (max_size > HPACK_TABLE_MAX_SIZE)
                return failure("HPACK dynamic table exceeds 4096 bytes");
            table.set_max_size(max_size);
        } else {
            // Without indexing (0000) or never indexed (0001): the same for a receiver.
            QUARNEL_TRY(decode_literal(table, block, position, list, 4, false));
            field_seen = true;
        }
    }
    return {};
}

http::HttpResult<void> hpack_block_feed(HpackDecoder& decoder, std::string_view fragment, bool end_headers)
{
    if (decoder.block.size() + fragment.size() > HPACK_BLOCK_CAP)
        return failure("HPACK header block exceeds 16 KiB");
    decoder.block.append(fragment);
    if (!end_headers) {
        decoder.expecting_continuation = true;
        return {};
    }
    auto decoded = hpack_block_decode(decoder.table, decoder.block, decoder.headers);
    decoder.expecting_continuation = false;
    decoder.block.clear();
    if (!decoded) {
        decoder.headers.clear();
        return decoded;
    }
    if (!decoder.response_head_received) {
        if (!header_list_status(decoder.headers)) {
            decoder.headers.clear();
            return failure("initial HEADERS has no valid :status");
        }
        decoder.response_head_received = true;
    }
    return {};
}

http::HttpResult<void> hpack_integer_encode(std::string& block, uint8_t pattern, unsigned prefix_bits, uint32_t value)
{
    uint32_t prefix_max = (uint32_t(1) << prefix_bits) - 1;
    if (value < prefix_max) {
        block.push_back(static_cast<char>(pattern | value));
        return {};
    }
    block.push_back(static_cast<char>(pattern | prefix_max));
    value -= prefix_max;
    for (;;) {
        if (block.size() >= HPACK_BLOCK_CAP)
            return failure("HPACK integer is too long");
        if (value < 0x80) {
            block.push_back(static_cast<char>(value));
            return {};
        }
        block.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
}

http::HttpResult<void> hpack_encode_field(std::string& block, uint32_t static_name_index, std::string_view name,
                                std::string_view value)
{
    // Leaves room for the prefixes, so every block fits one 16384-byte frame.
    if (block.size() + name.size() + value.size() >= HPACK_BLOCK_CAP - 15)
        return failure("request header block exceeds 16 KiB");
    auto raw_string = [&](std::string_view text) -> http::HttpResult<void> {
        QUARNEL_TRY(hpack_integer_encode(block, 0x00, 7, static_cast<uint32_t>(text.size())));
        block.append(text);
        return {};
    };
    if (static_name_index != 0) {
        QUARNEL_TRY(hpack_integer_encode(block, 0x00, 4, static_name_index));
    } else {
        block.push_back('\0');
        QUARNEL_TRY(raw_string(name));
    }
    return raw_string(value);
}

} // namespace quarnel::ai::h2
