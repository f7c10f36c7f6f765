// agent/journal/line_steps.h: the steps the journal line reader takes for the values it keeps,
// shared by its record and block readers: texts decoded straight into the field that keeps them,
// integers and booleans read in place, failures as the line's texts; internal, pure, any thread.
#pragma once

#include "agent/journal/journal_line.h"
#include "json/record_steps.h"

#include <cstdint>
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
