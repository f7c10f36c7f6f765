/*
 * Shortens the JSON arguments of a tool call by putting a placeholder with the byte count in place
 * of long strings. One recursive walk reads values and writes them out again, with the level and
 * the count of replacements shared by all depths. The result is used only if the whole text was
 * one object, something was replaced and the output is shorter than the input.
 */
#include "agent/context/fold_arguments.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

namespace {

// Objects and arrays at this depth are copied unread, which bounds the recursion; long strings
// inside them stay. The outermost object has depth 0.
constexpr uint32_t RAW_FROM_DEPTH = 16;
// The exemption covers a string directly under such a key. Strings in an array under "path" can
// still be replaced.
constexpr auto EXEMPT_KEYS = text::pack_texts([] {
    return std::array<std::string_view, 9>{"to", "id", "key", "path", "host", "name", "limit", "offset", "symbol"};
});

bool exempt_key(std::string_view key) { return std::ranges::find(EXEMPT_KEYS, key) != EXEMPT_KEYS.end(); }

// Sizes are compared on the decoded text, so an escape such as \n counts as one byte.
json::JsonResult<void> decode(const json::JsonRawStr& raw, std::string& out)
{
    out.clear();
    if (!raw.has_backslash) {
        out.assign(raw.bytes);
        return {};
    }
    return json::json_unescape_into(raw.bytes, out);
}

json::JsonResult<void> copy_raw(json::JsonReader& reader, json::JsonWriter& writer)
{
    auto raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    json::jsonw_raw(writer, *raw);
    return {};
}

// After a comma that stands right before "]", the reader leaves the bracket unread; it is taken
// here by going on over the rest of the text. Only then: after a plain end the bracket seen next
// belongs to an enclosing array.
void take_closing_bracket(json::JsonReader& reader, bool after_comma)
{
    if (after_comma && reader.peek() == ']')
        reader = json::JsonReader(reader.text().substr(reader.position() + 1));
}

} // namespace

std::string fold_placeholder(uint64_t bytes) { return "<omitted:" + std::to_string(bytes) + "B>"; }

// On an error the writer holds half-written output, which the caller must discard.
json::JsonResult<void> fold_omit_large(json::JsonReader& reader, json::JsonWriter& writer, FoldOmitCounters& counters,
                                       uint32_t depth, bool exempt)
{
    const int next = reader.peek();
    if (next == '"') {
        auto raw = json::json_read_string(reader);
        if (!raw)
            return std::unexpected(raw.error());
        std::string text;
        if (auto decoded = decode(*raw, text); !decoded)
            return decoded;
        // A string exactly at the level is replaced: with level 100, 99 bytes stay and 100 bytes
        // become <omitted:100B>.
        if (exempt || text.size() < counters.level) {
            json::jsonw_string(writer, text);
        } else {
            json::jsonw_string(writer, fold_placeholder(text.size()));
            ++counters.replaced;
        }
        return {};
    }
    if (depth >= RAW_FROM_DEPTH || (next != '{' && next != '['))
        return copy_raw(reader, writer);
    if (next == '{') {
        if (auto begun = json::json_begin_object(reader); !begun)
            return begun;
        json::jsonw_begin_object(writer);
        std::string key;
        for (;;) {
            auto raw_key = json::json_next_key(reader);
            if (!raw_key)
                return std::unexpected(raw_key.error());
            if (!*raw_key)
                break;
            if (auto decoded = decode(**raw_key, key); !decoded)
                return decoded;
            json::jsonw_key(writer, key);
            if (auto value = fold_omit_large(reader, writer, counters, depth + 1, exempt_key(key)); !value)
                return value;
        }
        json::jsonw_end_object(writer);
        return {};
    }
    if (auto begun = json::json_begin_array(reader); !begun)
        return begun;
    json::jsonw_begin_array(writer);
    bool after_comma = false;
    for (;;) {
        // Has to be looked at before the call below moves the reader past the comma.
        after_comma = reader.peek() == ',';
        auto more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            break;
        if (auto value = fold_omit_large(reader, writer, counters, depth + 1, false); !value)
            return value;
    }
    take_closing_bracket(reader, after_comma);
    json::jsonw_end_array(writer);
    return {};
}

// No value means that the arguments stay as they are.
std::optional<std::string> fold_shrink_arguments(std::string_view arguments, uint64_t level)
{
    // A text shorter than the level cannot hold a string that reaches it, since decoding does not
    // lengthen a string.
    if (arguments.size() < level)
        return std::nullopt;
    // For text that cannot be read as a single object: the oldest level puts a fixed text in its
    // place, the others leave it alone.
    const auto fallback = [&]() -> std::optional<std::string> {
        if (level == FOLD_LEVEL_OLD)
            return std::string(CLEARED_ARGUMENTS);
        return std::nullopt;
    };
    json::JsonReader reader(arguments);
    if (reader.peek() != '{')
        return fallback();
    json::JsonWriter writer;
    FoldOmitCounters counters{.level = level};
    if (!fold_omit_large(reader, writer, counters, 0, false))
        return fallback();
    // Anything but white space after the object means the text was not one JSON value, so the
    // shortened output is dropped.
    reader.skip_whitespace();
    if (!reader.at_end())
        return fallback();
    // A placeholder can be longer than what it replaces: at level 10, a 10-byte string would
    // become the 13 bytes of <omitted:10B>.
    if (counters.replaced > 0 && writer.buffer.size() < arguments.size())
        return std::move(writer.buffer);
    return std::nullopt;
}

} // namespace quarnel::agent
