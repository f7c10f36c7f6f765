// agent/journal/line_steps.h: the steps the journal line reader takes for the values it keeps,
// shared by its record and block readers: texts decoded straight into the field that keeps them,
// integers and booleans read in place, failures as the line's texts; internal, pure, any thread.
#pragma once

#include "agent/journal/journal_line.h"
#include "json/record_steps.h"
#include "text/scan.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent::line {

// A value error: the line's parse text, or one of the record texts.
using Fail = std::unexpected<std::string>;

inline Fail parse_fail(json::JsonError error) { return Fail(journal_parse_error_text(error)); }
inline Fail parse_fail(const json::JsonReader& reader, json::JsonErrorKind kind)
{
    return parse_fail({kind, reader.position()});
}

// The bytes with invalid UTF-8 replaced.
std::string lossy(std::string_view bytes);

// The string value at the reader into `out` (what it held is replaced): escapes undone (a bad one
// fails as InvalidEscape just past the string), invalid UTF-8 replaced. After a failure `out` holds
// nothing of use.
JournalLineResult<void> text_into(json::JsonReader& reader, std::string& out);

// A word a record compares and does not keep, as `text_into` decodes it: where it stands in the
// line when it holds no escape and is valid UTF-8 (no copy), else decoded into `storage`.
JournalLineResult<std::string_view> word_read(json::JsonReader& reader, std::string& storage);

// The bytes of a little-endian word that are not ASCII digits, each flagged in its high half: a
// digit's high half is 3 and adding 6 leaves it so (a carry only ever passes into a byte after the
// first one that is not a digit).
inline uint64_t word_other_than_digits(uint64_t word)
{
    return ((word & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u) |
           (((word + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u);
}

// The value of the first `count` (1 to 7) digits of a word, zeros put before them.
inline uint64_t word_digits_value(uint64_t word, unsigned count)
{
    return json::scan::eight_digits_value(word << (8 * (8 - count)) | 0x3030303030303030u >> (8 * count));
}

// A count or record number right at the cursor as `json_take_short_integer` reads it: in one look
// at a word when 16 bytes stand there and the run is shorter than eight (a record's numbers, most
// counts), in one block look for a longer run, else byte by byte. The value, the cursor past it;
// none, nothing consumed, for any other spelling.
[[gnu::always_inline]] inline std::optional<uint64_t> take_count(json::JsonReader& reader)
{
#if QUARNEL_JSON_SCAN_SSE2
    const std::string_view text = reader.text();
    const size_t i = reader.position();
    if (i + 16 <= text.size()) {
        const char* const p = text.data() + i;
        const uint64_t first = text::scan::load8(p);
        const uint64_t first_other = word_other_than_digits(first);
        unsigned count = 0;
        uint64_t value = 0;
        if (first_other != 0) {
            count = static_cast<unsigned>(std::countr_zero(first_other)) / 8;
            if (count != 0)
                value = word_digits_value(first, count);
        } else {
            // Eight digits or more: the block look.
            const json::scan::DigitRun run = json::scan::digit_run16(p);
            if (run.count >= 16)
                return json::json_take_short_integer(reader); // the byte step's
            count = run.count;
            value = run.value;
        }
        // What the byte step refuses is refused here too: no digit, a leading zero, a fraction or
        // an exponent after it.
        if (count == 0 || (count > 1 && p[0] == '0') || p[count] == '.' || (p[count] | 0x20) == 'e')
            return std::nullopt;
        json::json_advance(reader, count);
        return value;
    }
#endif
    return json::json_take_short_integer(reader);
}

inline JournalLineResult<void> i64_into(json::JsonReader& reader, int64_t& out)
{
    auto value = json::json_read_i64_inline(reader);
    if (!value) [[unlikely]]
        return parse_fail(value.error());
    out = *value;
    return {};
}

inline JournalLineResult<void> bool_into(json::JsonReader& reader, bool& out)
{
    auto value = json::json_read_bool(reader);
    if (!value) [[unlikely]]
        return parse_fail(value.error());
    out = *value;
    return {};
}

inline JournalLineResult<void> skip_value(json::JsonReader& reader)
{
    if (auto skipped = json::json_skip_value(reader); !skipped) [[unlikely]]
        return parse_fail(skipped.error());
    return {};
}

// Walks an object, handing each key to `visit`, which must consume the value.
template <class Visit>
JournalLineResult<void> each_member(json::JsonReader& reader, Visit&& visit)
{
    if (auto begun = json::json_begin_inline(reader, '{'); !begun) [[unlikely]]
        return parse_fail(begun.error());
    for (;;) {
        auto key = json::json_next_key_inline(reader);
        if (!key) [[unlikely]]
            return parse_fail(key.error());
        if (!*key)
            return {};
        if (auto step = visit(**key); !step) [[unlikely]]
            return step;
    }
}

template <class Visit>
JournalLineResult<void> each_element(json::JsonReader& reader, Visit&& visit)
{
    if (auto begun = json::json_begin_inline(reader, '['); !begun) [[unlikely]]
        return parse_fail(begun.error());
    for (;;) {
        auto more = json::json_array_has_next_inline(reader);
        if (!more) [[unlikely]]
            return parse_fail(more.error());
        if (!*more)
            return {};
        if (auto step = visit(); !step) [[unlikely]]
            return step;
    }
}

// The blocks of a message into `blocks` (appended).
JournalLineResult<void> message_blocks_into(json::JsonReader& reader, std::vector<ai::ContentBlock>& blocks);

} // namespace quarnel::agent::line
