#include "agent/journal/line_steps.h"

#include "json/scan.h"
#include "json/text.h"
#include "text/utf8.h"

#include <bit>
#include <optional>

namespace quarnel::agent::line {

std::string lossy(std::string_view bytes)
{
    std::string out;
    text::utf8_append_lossy(out, bytes);
    return out;
}

namespace {

// A line's rest that a text standing in it is read from in one pass (a turn's texts); a longer
// rest goes the general way at once.
constexpr size_t SHORT_TEXT_ROOM = 1024;

// A string right at the reader that the rest of the line holds within SHORT_TEXT_ROOM bytes,
// made of ASCII bytes and one-letter escapes only (nearly every text of a turn): decoded into
// `out` in one pass that looks for its closing quote, its escapes and any byte from 0x80 on at
// once, the reader then past it. False, nothing consumed and `out` as it was, for any other
// string, which the general steps then read. ASCII is valid UTF-8 and a one-letter escape decodes
// to one ASCII byte, so the general steps would make the same text of such a string.
bool take_short_text(json::JsonReader& reader, std::string& out)
{
#if QUARNEL_JSON_SCAN_SSE2
    const std::string_view text = reader.text();
    const char* const data = text.data();
    const size_t n = text.size();
    const size_t i = reader.position();
    if (i >= n || data[i] != '"' || n - i > SHORT_TEXT_ROOM)
        return false;
    const auto keep = [&](const char* from, size_t size) {
        out.resize_and_overwrite(size, [&](char* to, size_t) {
            __builtin_memcpy(to, from, size);
            return size;
        });
    };
    // Up to the first stop the text is the line's own bytes.
    size_t at = i + 1;
    uint32_t high = 0; // the bytes from 0x80 on passed so far, by their place in their block
    for (;; at += 16) {
        if (at + 16 > n)
            return false; // the line's last bytes: the general steps'
        const __m128i block = json::scan::load16(data + at);
        const uint32_t bytes_high = static_cast<uint32_t>(_mm_movemask_epi8(block));
        if (const uint32_t stops = json::scan::quote_or_backslash_mask(block); stops != 0) {
            const unsigned place = static_cast<unsigned>(std::countr_zero(stops));
            high |= bytes_high & ((1u << place) - 1);
            at += place;
            break;
        }
        high |= bytes_high;
    }
    if (data[at] == '"') {
        if (high != 0)
            return false;
        keep(data + i + 1, at - i - 1);
        json::json_advance(reader, at + 1 - i);
        return true;
    }
    // An escape: the text is put together in room of its own, each block stored whole.
    char room[SHORT_TEXT_ROOM + 16];
    size_t made = at - i - 1;
    __builtin_memcpy(room, data + i + 1, made);
    for (;;) {
        // `at` is on a backslash.
        const json::JsonResult<json::DecodedEscape> escape = json::json_decode_escape(text, at, json::EscapeMode::Lenient);
        if (!escape || escape->next != at + 2)
            return false; // a bad escape or a longer one: the general steps'
        room[made++] = static_cast<char>(escape->code_point);
        at += 2;
        for (;;) {
            if (at + 16 > n)
                return false;
            const __m128i block = json::scan::load16(data + at);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(room + made), block);
            const uint32_t bytes_high = static_cast<uint32_t>(_mm_movemask_epi8(block));
            if (const uint32_t stops = json::scan::quote_or_backslash_mask(block); stops != 0) {
                const unsigned place = static_cast<unsigned>(std::countr_zero(stops));
                high |= bytes_high & ((1u << place) - 1);
                made += place;
                at += place;
                break;
            }
            high |= bytes_high;
            made += 16;
            at += 16;
        }
        if (data[at] == '"')
            break;
    }
    if (high != 0)
        return false;
    keep(room, made);
    json::json_advance(reader, at + 1 - i);
    return true;
#else
    (void)reader;
    (void)out;
    return false;
#endif
}

} // namespace

JournalLineResult<void> text_into(json::JsonReader& reader, std::string& out)
{
    if (take_short_text(reader, out)) [[likely]]
        return {};
    auto read = json::json_read_string_inline(reader);
    if (!read) [[unlikely]]
        return parse_fail(read.error());
    const json::JsonRawStr raw = *read;
    // Most texts hold no escape and are valid as they stand: one copy, no second pass.
    if (!raw.has_backslash) {
        if (text::utf8_is_valid(raw.bytes)) [[likely]]
            out.assign(raw.bytes);
        else
            out = lossy(raw.bytes);
        return {};
    }
    // Decoded straight into the field, which is copied again only when the decoded bytes are not
    // valid UTF-8.
    out.clear();
    if (!json::json_unescape_into(raw.bytes, out)) [[unlikely]]
        return parse_fail(reader, json::JsonErrorKind::InvalidEscape);
    if (!text::utf8_is_valid(out)) [[unlikely]]
        out = lossy(out);
    return {};
}

JournalLineResult<std::string_view> word_read(json::JsonReader& reader, std::string& storage)
{
    auto raw = json::json_read_string_inline(reader);
    if (!raw)
        return parse_fail(raw.error());
    if (!raw->has_backslash && text::utf8_is_valid(raw->bytes))
        return raw->bytes;
    std::optional<std::string> owned = json::json_string_to_owned(raw->bytes);
    if (!owned)
        return parse_fail(reader, json::JsonErrorKind::InvalidEscape);
    storage = std::move(*owned);
    return std::string_view(storage);
}

} // namespace quarnel::agent::line
