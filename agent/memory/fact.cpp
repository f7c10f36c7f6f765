/*
 * Turns one JSON line of a memory file into a MemoryLine, and that into a MemoryFact with word
 * sets built from its key, text and source. Small readers each consume one value and report
 * failure without a reason; the failure travels up through QUARNEL_TRY until the whole line is
 * refused. Unknown members do not fail a line: they are kept raw in `extra`. The order of members
 * does not matter, so the file stamp, which needs two of them, is assembled only after the object
 * has ended.
 */
#include "agent/memory/fact.h"

#include "json/reader.h"
#include "json/text.h"
#include "platform/error.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

using json::JsonReader;

// A failed read of one value; the whole line is then invalid.
struct LineInvalid {};
template <class T>
using Read = std::expected<T, LineInvalid>;

Read<std::string> fact_read_text(JsonReader& reader)
{
    std::optional<std::string> out = json::json_read_strict_string(reader);
    if (!out)
        return std::unexpected(LineInvalid{});
    return std::move(*out);
}

Read<int64_t> fact_read_integer(JsonReader& reader)
{
    const auto value = json::json_read_i64(reader);
    if (!value)
        return std::unexpected(LineInvalid{});
    return *value;
}

// Goes through the signed reader, so the accepted range is 0 to the signed 64-bit maximum, and a
// larger number makes the line invalid.
Read<uint64_t> fact_read_count(JsonReader& reader)
{
    const Read<int64_t> value = fact_read_integer(reader);
    if (!value || *value < 0)
        return std::unexpected(LineInvalid{});
    return uint64_t(*value);
}

// [path, size, time, ...]: elements after the third are skipped.
Read<MemoryStampEntry> fact_read_stamp_entry(JsonReader& reader)
{
    if (!json::json_begin_array(reader))
        return std::unexpected(LineInvalid{});
    MemoryStampEntry entry;
    // Merges a broken array with one that ended too early, since both are fatal while the three
    // required elements are being read.
    const auto next = [&]() -> bool {
        const auto more = json::json_array_has_next(reader);
        return more && *more;
    };
    if (!next())
        return std::unexpected(LineInvalid{});
    entry.path = QUARNEL_TRY(fact_read_text(reader));
    if (!next())
        return std::unexpected(LineInvalid{});
    entry.size = QUARNEL_TRY(fact_read_count(reader));
    if (!next())
        return std::unexpected(LineInvalid{});
    entry.modified_ms = QUARNEL_TRY(fact_read_count(reader));
    // Extra elements must still be well-formed JSON, and the loop has to reach the closing bracket
    // so that the reader stands after this entry when the enclosing array goes on.
    for (;;) {
        const auto more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(LineInvalid{});
        if (!*more)
            return entry;
        if (!json::json_skip_value(reader))
            return std::unexpected(LineInvalid{});
    }
}

// Walks an array, calling `element` for each; false from it or a broken array ends with invalid.
template <class Element>
Read<void> fact_each_element(JsonReader& reader, Element&& element)
{
    if (!json::json_begin_array(reader))
        return std::unexpected(LineInvalid{});
    for (;;) {
        const auto more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(LineInvalid{});
        if (!*more)
            return {};
        if (Read<void> step = element(); !step)
            return step;
    }
}

Read<MemoryAnchorRange> fact_read_range(JsonReader& reader)
{
    uint64_t numbers[3] = {};
    size_t count = 0;
    QUARNEL_TRY(fact_each_element(reader, [&]() -> Read<void> {
        // Checked before the store into `numbers`, so a fourth element ends the read instead of
        // writing past the array.
        if (count == 3)
            return std::unexpected(LineInvalid{});
        numbers[count++] = QUARNEL_TRY(fact_read_count(reader));
        return {};
    }));
    if (count != 3)
        return std::unexpected(LineInvalid{});
    return MemoryAnchorRange{numbers[0], numbers[1], numbers[2]};
}

// [path, [[first, last, hash], ...], [symbol, ...]]
Read<MemoryAnchor> fact_read_anchor(JsonReader& reader)
{
    MemoryAnchor anchor;
    size_t index = 0;
    QUARNEL_TRY(fact_each_element(reader, [&]() -> Read<void> {
        // The position alone decides the meaning, and `index` moves on before the element is read.
        // A fourth element is refused by the default case, and the check after the walk refuses
        // fewer than three, so an anchor without symbols still needs an empty array.
        switch (index++) {
        case 0:
            anchor.path = QUARNEL_TRY(fact_read_text(reader));
            return {};
        case 1:
            return fact_each_element(reader, [&]() -> Read<void> {
                anchor.ranges.push_back(QUARNEL_TRY(fact_read_range(reader)));
                return {};
            });
        case 2:
            return fact_each_element(reader, [&]() -> Read<void> {
                anchor.symbols.push_back(QUARNEL_TRY(fact_read_text(reader)));
                return {};
            });
        default:
            return std::unexpected(LineInvalid{});
        }
    }));
    if (index != 3)
        return std::unexpected(LineInvalid{});
    return anchor;
}

// Handles one member and leaves the reader after its value. A repeated member replaces the earlier
// value. `size` and `modified` are passed separately because either of them alone makes no stamp.
Read<void> fact_read_member(JsonReader& reader, const json::JsonRawStr& key, MemoryLine& line,
                            std::optional<uint64_t>& size, std::optional<uint64_t>& modified)
{
    const auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
    if (is("k")) {
        // Keys are compared trimmed and ASCII-lowered: a hand-edited "Build.Musl" is the fact
        // that `build.musl` finds, edits and deletes, not a second one beside it.
        line.key = text::ascii_lower(text::trim_unicode_white_space(QUARNEL_TRY(fact_read_text(reader))));
    } else if (is("t")) {
        line.text = QUARNEL_TRY(fact_read_text(reader));
    } else if (is("s")) {
        line.source = QUARNEL_TRY(fact_read_text(reader));
    } else if (is("r")) {
        const uint64_t revision = QUARNEL_TRY(fact_read_count(reader));
        // Without this check 4294967296 would narrow to revision 0 and make a new fact look like
        // the oldest.
        if (revision > UINT32_MAX)
            return std::unexpected(LineInvalid{});
        line.revision = uint32_t(revision);
    } else if (is("p")) {
        // Flags are stored as numbers: 0 is false and any positive number is true, while a
        // negative one invalidates the line.
        line.pinned = QUARNEL_TRY(fact_read_count(reader)) != 0;
    } else if (is("x")) {
        line.deleted = QUARNEL_TRY(fact_read_count(reader)) != 0;
    } else if (is("c")) {
        // The kind is decoded leniently, unlike the strict strings above, because losing the kind
        // is better than losing the fact. Unescaping is needed only when the raw bytes hold a
        // backslash.
        const auto raw = json::json_read_string(reader);
        if (!raw)
            return std::unexpected(LineInvalid{});
        std::string word;
        if (!raw->has_backslash)
            word.assign(raw->bytes);
        else if (!json::json_unescape_into(raw->bytes, word))
            word.clear(); // an undecodable kind is no kind, the line stays
        line.kind = word.empty() ? FACT_KIND_NONE : parse_fact_kind(word);
    } else if (is("at")) {
        line.at = QUARNEL_TRY(fact_read_count(reader));
    } else if (is("sz") || is("mt") || is("va")) {
        const int64_t value = QUARNEL_TRY(fact_read_integer(reader));
        // A negative number means the value is absent, not that the line is bad: an "sz" of -1
        // leaves no size, so no file stamp is made later.
        const std::optional<uint64_t> kept = value < 0 ? std::nullopt : std::optional(uint64_t(value));
        (is("sz") ? size : is("mt") ? modified : line.va) = kept;
    } else if (is("ms")) {
        // Emptied first, so a repeated member does not append to the entries of the one before it.
        line.ms.clear();
        QUARNEL_TRY(fact_each_element(reader, [&]() -> Read<void> {
            line.ms.push_back(QUARNEL_TRY(fact_read_stamp_entry(reader)));
            return {};
        }));
    } else if (is("an")) {
        line.an.clear();
        QUARNEL_TRY(fact_each_element(reader, [&]() -> Read<void> {
            line.an.push_back(QUARNEL_TRY(fact_read_anchor(reader)));
            return {};
        }));
    } else if (!json::json_append_raw_value(line.extra, key.bytes, reader)) {
        return std::unexpected(LineInvalid{});
    }
    return {};
}

} // namespace

const char* memory_scope_word(MemoryScope scope)
{
    switch (scope) {
    case MemoryScope::Project: return "project";
    case MemoryScope::Global: return "global";
    }
    // Reached only when the value matches no enumerator, as after a cast from a bad number.
    return "global";
}

// Matches without regard to ASCII case or surrounding white space, so " Rule " gives 0. A new kind
// is found only if its number is below FACT_KIND_NONE and its name in fact_kind_name is lower
// case, since the word is lowered before comparing.
uint8_t parse_fact_kind(std::optional<std::string_view> word)
{
    if (!word)
        return FACT_KIND_NONE;
    const std::string lower = text::ascii_lower(text::trim_unicode_white_space(*word));
    for (uint8_t kind = 0; kind < FACT_KIND_NONE; ++kind)
        if (lower == fact_kind_name(kind))
            return kind;
    return FACT_KIND_NONE;
}

std::string_view fact_kind_name(uint8_t kind)
{
    switch (kind) {
    case 0: return "rule";
    case 1: return "pitfall";
    case 2: return "snapshot";
    default: return {};
    }
}

// Returns none for a line that does not start an object, breaks off, has a bad member or ends
// without a usable key.
std::optional<MemoryLine> memory_line_parse(std::string_view text)
{
    size_t start = 0;
    // Form feed is left out because JSON does not count it as white space, although the ASCII
    // helper does.
    while (start < text.size() && text::is_ascii_white_space(text[start]) && text[start] != '\f')
        ++start;
    if (start == text.size() || text[start] != '{')
        return std::nullopt;
    JsonReader reader(text.substr(start));
    MemoryLine line;
    std::optional<uint64_t> size, modified;
    if (!json::json_begin_object(reader))
        return std::nullopt;
    for (;;) {
        const auto key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        if (!*key)
            break;
        if (!fact_read_member(reader, **key, line, size, modified))
            return std::nullopt;
    }
    // The key was trimmed while reading, so one made only of spaces is refused here as well.
    if (line.key.empty())
        return std::nullopt;
    // A stamp takes both numbers; with just one of them the fact keeps no stamp rather than a
    // half-filled one.
    if (size && modified)
        line.file_stamp = MemoryFileStamp{*size, *modified};
    return line;
}

MemoryFact memory_fact_from_line(MemoryLine line, MemoryScope scope)
{
    MemoryFact fact;
    // Moves the parsed line into the fact's base part in one step. `line` is moved from after
    // this, so everything below reads from `fact`.
    static_cast<MemoryLine&>(fact) = std::move(line);
    fact.scope = scope;
    // A deleted fact keeps its key and revision but gets no word sets, so its words are not there
    // to be matched.
    if (fact.deleted)
        return fact;
    fact.key_words = word_set_build({fact.key});
    fact.text_words = word_set_build({fact.text});
    // The source is first turned into text suited to word splitting, while key and text go in as
    // they are.
    const std::string source_words = memory_source_word_text(fact.source);
    fact.source_words = word_set_build({source_words});
    return fact;
}

} // namespace quarnel::agent
