#include "json/writer.h"

#include "json/scan.h"
#include "text/base64.h"
#include "text/hex.h"
#include "text/scan.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quarnel::json {

namespace {

// The escape letter of each byte: 0 for none, 'u' for \u00xx.
constexpr std::array<char, 256> ESCAPES = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table[0x08] = 'b';
    table[0x09] = 't';
    table[0x0A] = 'n';
    table[0x0C] = 'f';
    table[0x0D] = 'r';
    return table;
}();

// How each byte is written escaped, padded to eight bytes so that it is stored in one move; the
// length 0 for a byte written as it stands.
struct Spelling {
    char bytes[8];
    uint8_t length;
};

constexpr std::array<Spelling, 256> SPELLINGS = [] {
    std::array<Spelling, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const char letter = ESCAPES[static_cast<size_t>(c)];
        if (letter == 0)
            continue;
        Spelling& spelling = table[static_cast<size_t>(c)];
        spelling.bytes[0] = '\\';
        spelling.bytes[1] = letter;
        spelling.length = 2;
        if (letter == 'u') {
            spelling.bytes[2] = '0';
            spelling.bytes[3] = '0';
            spelling.bytes[4] = text::hex_digit(static_cast<unsigned>(c) >> 4u);
            spelling.bytes[5] = text::hex_digit(static_cast<unsigned>(c));
            spelling.length = 6;
        }
    }
    return table;
}();

// The capacity of a std::string that holds no memory of its own.
const size_t INLINE_CAPACITY = std::string().capacity();

void comma(JsonWriter& w)
{
    if (w.comma_pending)
        w.buffer.push_back(',');
}

void open(JsonWriter& w, char bracket)
{
    comma(w);
    if (w.buffer.capacity() <= INLINE_CAPACITY)
        w.buffer.reserve(JSONW_FIRST_RESERVE);
    w.buffer.push_back(bracket);
    w.comma_pending = false;
}

// A short text (a key, a name, a word) quoted, with the pending comma before it and `after` (0 for
// none) after it, in one write into the buffer's room: no call per byte or per piece.
constexpr size_t SHORT_QUOTED = 16;

// Whether a text of 4 to 15 bytes holds a byte to escape, told from two overlapping words of it.
bool needs_escape(std::string_view text)
{
    const char* const p = text.data();
    const size_t n = text.size();
    if (n >= 8) {
        const uint64_t first = text::scan::load8(p), last = text::scan::load8(p + n - 8);
        const auto flags = [](uint64_t w) {
            return text::scan::match_byte(w, '"') | text::scan::match_byte(w, '\\') | text::scan::match_control(w);
        };
        return (flags(first) | flags(last)) != 0;
    }
    uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    const uint64_t word = uint64_t{first} | uint64_t{last} << 32;
    return (text::scan::match_byte(word, '"') | text::scan::match_byte(word, '\\') | text::scan::match_control(word)) != 0;
}

void short_quoted(JsonWriter& w, std::string_view text, char after)
{
    const size_t length = w.buffer.size();
    // Room for the comma, the quotes, `after`, every byte at its longest spelling and the last
    // spelling's whole eight-byte store.
    w.buffer.resize_and_overwrite(length + text.size() * 6 + 12, [&](char* const buffer, size_t) {
        char* at = buffer + length;
        if (w.comma_pending)
            *at++ = ',';
        *at++ = '"';
        if (const size_t n = text.size(); n >= 4 && !needs_escape(text)) {
            // Nothing to escape (nearly every key and word): two overlapping moves.
            if (n >= 8) {
                std::memcpy(at, text.data(), 8);
                std::memcpy(at + n - 8, text.data() + n - 8, 8);
            } else {
                std::memcpy(at, text.data(), 4);
                std::memcpy(at + n - 4, text.data() + n - 4, 4);
            }
            at += n;
        } else {
            for (const char c : text) {
                const Spelling& spelling = SPELLINGS[static_cast<unsigned char>(c)];
                if (spelling.length == 0) {
                    *at++ = c;
                    continue;
                }
                std::memcpy(at, spelling.bytes, 8);
                at += spelling.length;
            }
        }
        *at++ = '"';
        if (after != 0)
            *at++ = after;
        return static_cast<size_t>(at - buffer);
    });
}

void quoted(JsonWriter& w, std::string_view text)
{
    w.buffer.push_back('"');
    jsonw_escape_str(w.buffer, text);
    w.buffer.push_back('"');
}

// Shortest round-trip digits laid out positionally: 1.5e-07 becomes 0.00000015.
void append_positional(std::string& out, double value)
{
    char shortest[64];
    auto [end, ec] = std::to_chars(shortest, shortest + sizeof shortest, value);
    (void)ec; // 64 bytes hold any double in its shortest form
    std::string_view text(shortest, static_cast<size_t>(end - shortest));
    // A fraction in fixed form is already shortest; a large integer in fixed form
    // holds all of its exact digits, so it is laid out from the scientific form.
    if (text.find('.') != std::string_view::npos && text.find('e') == std::string_view::npos) {
        out.append(text);
        return;
    }
    end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
    text = std::string_view(shortest, static_cast<size_t>(end - shortest));
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    size_t e = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
    char digits[32];
    size_t count = 0;
    for (char c : text.substr(0, e))
        if (c != '.')
            digits[count++] = c;
    // Digits before the point.
    long point = static_cast<long>(exponent) + 1;
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-point), '0');
        out.append(digits, count);
    } else if (static_cast<size_t>(point) >= count) {
        out.append(digits, count);
        out.append(static_cast<size_t>(point) - count, '0');
    } else {
        out.append(digits, static_cast<size_t>(point));
        out.push_back('.');
        out.append(digits + point, count - static_cast<size_t>(point));
    }
}

} // namespace

void jsonw_escape_char(std::string& out, unsigned char byte)
{
    char letter = ESCAPES[byte];
    if (letter == 0) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    if (letter != 'u') {
        char pair[2] = {'\\', letter};
        out.append(pair, 2);
        return;
    }
    char seq[6] = {'\\', 'u', '0', '0', text::hex_digit(byte >> 4u), text::hex_digit(byte)};
    out.append(seq, 6);
}

#if QUARNEL_JSON_SCAN_SSE2
namespace {

// Bit j set when byte j of the block must be escaped: a quote, a backslash or a control byte.
uint32_t escape_mask(__m128i block)
{
    const __m128i quotes = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    const __m128i backslashes = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quotes, backslashes), controls)));
}

// A text of 16 bytes or more, written straight into the buffer's room a piece at a time: each block
// is stored as it stands, and after each byte to escape in it its spelling and the rest of the
// block are stored again, so a plain run costs no call. A piece's room holds it with every byte at
// its longest spelling and one block's store past that; the room is cut to what it took.
void escape_blocks(std::string& out, const char* const data, const size_t n)
{
    constexpr size_t PIECE = 1024; // whole blocks: only the text's last piece ends inside one
    constexpr size_t LONGEST = 6;
    size_t i = 0;
    while (i < n) {
        const size_t piece_end = std::min(n, i + PIECE);
        const size_t length = out.size();
        out.resize_and_overwrite(length + (piece_end - i) * LONGEST + 16, [&](char* const buffer, size_t) {
            char* at = buffer + length;
            for (; i + 16 <= piece_end; i += 16) {
                const __m128i block = scan::load16(data + i);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at), block);
                uint32_t mask = escape_mask(block);
                if (mask == 0) {
                    at += 16;
                    continue;
                }
                unsigned done = 0; // the block's bytes before this one are written
                do {
                    const unsigned place = static_cast<unsigned>(std::countr_zero(mask));
                    at += place - done;
                    const Spelling& spelling = SPELLINGS[static_cast<unsigned char>(data[i + place])];
                    std::memcpy(at, spelling.bytes, 8);
                    at += spelling.length;
                    done = place + 1;
                    mask &= mask - 1;
                    if (i + done + 16 <= n)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), scan::load16(data + i + done));
                    else
                        std::memcpy(at, data + i + done, 16 - done);
                } while (mask != 0);
                at += 16 - done;
            }
            if (i < piece_end) {
                // The text's last bytes, fewer than a block, written as a block is from a copy of
                // the text's last block with room after it: no load reads past the text's end.
                const size_t rest = piece_end - i;
                alignas(16) char last[32] = {};
                const __m128i block = scan::load16(data + n - 16);
                _mm_store_si128(reinterpret_cast<__m128i*>(last), block);
                const char* const tail = last + (16 - rest);
                uint32_t mask = escape_mask(block) >> (16 - rest);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at), scan::load16(tail));
                unsigned done = 0;
                while (mask != 0) {
                    const unsigned place = static_cast<unsigned>(std::countr_zero(mask));
                    at += place - done;
                    const Spelling& spelling = SPELLINGS[static_cast<unsigned char>(tail[place])];
                    std::memcpy(at, spelling.bytes, 8);
                    at += spelling.length;
                    done = place + 1;
                    mask &= mask - 1;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), scan::load16(tail + done));
                }
                at += rest - done;
                i = piece_end;
            }
            return static_cast<size_t>(at - buffer);
        });
    }
}

} // namespace
#endif

void jsonw_escape_str(std::string& out, std::string_view text)
{
    const char* data = text.data();
    const size_t n = text.size();
#if QUARNEL_JSON_SCAN_SSE2
    if (n >= 16) {
        escape_blocks(out, data, n);
        return;
    }
#endif
    size_t run = 0, i = 0;
    auto escape_at = [&](size_t j) {
        out.append(data + run, j - run);
        jsonw_escape_char(out, static_cast<unsigned char>(data[j]));
        run = j + 1;
    };
    if (n >= 32) {
        while (i + 8 <= n) {
            uint64_t word = text::scan::load8(data + i);
            uint64_t mask = text::scan::match_byte(word, '"') | text::scan::match_byte(word, '\\') |
                            text::scan::match_control(word);
            if (!mask) {
                i += 8;
                continue;
            }
            size_t j = i + text::scan::first_flagged(mask);
            escape_at(j);
            i = j + 1;
        }
    }
    for (; i < n; ++i)
        if (ESCAPES[static_cast<unsigned char>(data[i])])
            escape_at(i);
    out.append(data + run, n - run);
}

void jsonw_begin_object(JsonWriter& w) { open(w, '{'); }
void jsonw_begin_array(JsonWriter& w) { open(w, '['); }

void jsonw_end_object(JsonWriter& w)
{
    w.buffer.push_back('}');
    w.comma_pending = true;
}

void jsonw_end_array(JsonWriter& w)
{
    w.buffer.push_back(']');
    w.comma_pending = true;
}

void jsonw_key(JsonWriter& w, std::string_view key)
{
    if (key.size() < SHORT_QUOTED) {
        short_quoted(w, key, ':');
        w.comma_pending = false;
        return;
    }
    comma(w);
    quoted(w, key);
    w.buffer.push_back(':');
    w.comma_pending = false;
}

void jsonw_string(JsonWriter& w, std::string_view text)
{
    if (text.size() < SHORT_QUOTED) {
        short_quoted(w, text, 0);
        w.comma_pending = true;
        return;
    }
    comma(w);
    quoted(w, text);
    w.comma_pending = true;
}

void jsonw_string_bytes(JsonWriter& w, std::string_view bytes)
{
    comma(w);
    w.buffer.push_back('"');
    size_t i = 0;
    while (i < bytes.size()) {
        size_t valid = text::utf8_valid_prefix(bytes.substr(i));
        jsonw_escape_str(w.buffer, bytes.substr(i, valid));
        i += valid;
        if (i == bytes.size())
            break;
        i += text::utf8_decode_at(bytes, i).length;
        w.buffer.append("\xEF\xBF\xBD");
    }
    w.buffer.push_back('"');
    w.comma_pending = true;
}

void jsonw_raw(JsonWriter& w, std::string_view json)
{
    comma(w);
    w.buffer.append(json);
    w.comma_pending = true;
}

namespace {

template <class Integer>
void write_integer(JsonWriter& w, Integer value)
{
    comma(w);
    char digits[20];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec; // 20 digits hold any 64-bit value
    w.buffer.append(digits, static_cast<size_t>(end - digits));
    w.comma_pending = true;
}

} // namespace

void jsonw_i64(JsonWriter& w, int64_t value) { write_integer(w, value); }
void jsonw_u64(JsonWriter& w, uint64_t value) { write_integer(w, value); }

void jsonw_f64(JsonWriter& w, double value)
{
    if (!std::isfinite(value)) {
        jsonw_null(w);
        return;
    }
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        jsonw_i64(w, static_cast<int64_t>(value));
        return;
    }
    comma(w);
    append_positional(w.buffer, value);
    w.comma_pending = true;
}

void jsonw_bool(JsonWriter& w, bool value)
{
    comma(w);
    w.buffer.append(value ? "true" : "false");
    w.comma_pending = true;
}

void jsonw_null(JsonWriter& w)
{
    comma(w);
    w.buffer.append("null");
    w.comma_pending = true;
}

void jsonw_base64(JsonWriter& w, std::string_view bytes)
{
    comma(w);
    w.buffer.reserve(w.buffer.size() + text::base64_encoded_size(bytes.size()) + 2);
    w.buffer.push_back('"');
    text::base64_encode(w.buffer, bytes);
    w.buffer.push_back('"');
    w.comma_pending = true;
}

void jsonw_data_url(JsonWriter& w, std::string_view media_type, std::string_view bytes)
{
    comma(w);
    w.buffer.reserve(w.buffer.size() + media_type.size() + text::base64_encoded_size(bytes.size()) + 15);
    w.buffer.append("\"data:");
    jsonw_escape_str(w.buffer, media_type);
    w.buffer.append(";base64,");
    text::base64_encode(w.buffer, bytes);
    w.buffer.push_back('"');
    w.comma_pending = true;
}

void jsonw_comma_if_pending(JsonWriter& w) { comma(w); }

void jsonw_reset(JsonWriter& w)
{
    w.buffer.clear();
    w.comma_pending = false;
    w.messages_start = 0;
    w.last_message_start = 0;
    w.messages_end = 0;
    if (w.buffer.capacity() > JSONW_TRIM_ABOVE) {
        std::string smaller;
        smaller.reserve(JSONW_TRIM_TO);
        w.buffer.swap(smaller);
    }
}

} // namespace quarnel::json
