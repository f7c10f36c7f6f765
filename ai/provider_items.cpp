/*
 * Reads provider items as raw JSON, without building a tree, to collect their readable text,
 * classify them and decide whether they can be sent back. The collectors call each other through
 * collect_value, share one output buffer and carry a base offset so that errors point into the
 * whole item. The classifiers each scan the top-level keys with a JsonReader and often stop at the
 * first deciding key, so key order can affect their answer. Malformed input is an error for the
 * collectors, but just a cautious default for the classifiers.
 */
#include "ai/provider_items.h"

#include <algorithm>
#include <utility>

#include "json/writer.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/utf8.h"

namespace quarnel::ai {

namespace {

using json::JsonError;
using json::JsonReader;
using json::JsonResult;

// How collect_object treats a member: Skip is not entered, Text may record a span, Content passes
// span recording down, and Plain collects text without spans.
enum class Search : uint8_t { Skip, Text, Content, Plain };

// Keys must match exactly, including case. A key that is not listed hides its whole subtree from
// the collected text.
Search member_search(std::string_view key)
{
    static constexpr auto PLAIN = text::pack_texts([] {
        return std::to_array<std::string_view>({
            "web",       "uri",        "url",          "args",         "input",           "title",
            "query",     "action",     "snippet",      "summary",      "sources",         "queries",
            "toolCall",  "response",   "page_age",     "citations",    "error_code",      "annotations",
            "toolResponse", "groundingChunks", "webSearchQueries", "groundingMetadata",
    });
    });
    if (key == "text")
        return Search::Text;
    if (key == "content")
        return Search::Content;
    for (const auto name : PLAIN)
        if (key == name)
            return Search::Plain;
    return Search::Skip;
}

// Readers count from the start of their own slice; adding that slice's position turns the offset
// into one within the item.
JsonError shifted(JsonError error, size_t base) { return {error.kind, error.offset + base}; }

size_t leading_space(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && json::json_is_whitespace(text[i]))
        ++i;
    return i;
}

// One value that starts `base` bytes into the item.
JsonResult<void> collect_value(std::string_view value, size_t base, std::string& buffer, uint32_t depth,
                               std::vector<TextSpan>* spans);

JsonResult<void> collect_string(std::string_view value, size_t base, std::string& buffer)
{
    JsonReader reader(value);
    const auto raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(shifted(raw.error(), base));
    // The string is unescaped apart from the buffer, so a failed or empty one adds neither text
    // nor a separator.
    std::string text;
    // The extra 1 is the opening quote: in {"text":"a"} the value starts at byte 8, but its
    // contents at byte 9.
    if (const auto ok = json::json_unescape_into(raw->bytes, text); !ok)
        return std::unexpected(shifted(ok.error(), base + 1));
    if (text.empty())
        return {};
    if (!buffer.empty())
        buffer.push_back('\n');
    text::utf8_append_lossy(buffer, text);
    return {};
}

JsonResult<void> collect_array(std::string_view value, size_t base, std::string& buffer, uint32_t depth,
                               std::vector<TextSpan>* spans)
{
    JsonReader reader(value);
    if (const auto ok = json::json_begin_array(reader); !ok)
        return std::unexpected(shifted(ok.error(), base));
    while (true) {
        const auto more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(shifted(more.error(), base));
        if (!*more)
            return {};
        // Blanks are skipped before the position is taken, so that `start` is the first byte of
        // the element itself and nested error offsets stay exact.
        reader.skip_whitespace();
        const size_t start = reader.position();
        const auto element = json::json_read_raw_value(reader);
        if (!element)
            return std::unexpected(shifted(element.error(), base));
        // Array elements inherit `spans`, so text blocks in a content array are still recorded one
        // by one.
        if (const auto ok = collect_value(*element, base + start, buffer, depth + 1, spans); !ok)
            return ok;
    }
}

JsonResult<void> collect_object(std::string_view value, size_t base, std::string& buffer, uint32_t depth,
                                std::vector<TextSpan>* spans)
{
    JsonReader reader(value);
    if (const auto ok = json::json_begin_object(reader); !ok)
        return std::unexpected(shifted(ok.error(), base));
    while (true) {
        const auto key = json::json_next_key(reader);
        if (!key)
            return std::unexpected(shifted(key.error(), base));
        if (!*key)
            return {};
        reader.skip_whitespace();
        const size_t start = reader.position();
        const auto member = json::json_read_raw_value(reader);
        if (!member)
            return std::unexpected(shifted(member.error(), base));
        const Search search = member_search((*key)->bytes);
        JsonResult<void> ok;
        // Null is passed down so that text nested inside this value is covered by one span and not
        // recorded again. Without a span list, Text falls through to the last branch and is
        // collected like Plain.
        if (search == Search::Text && spans) {
            const size_t before = buffer.size();
            ok = collect_value(*member, base + start, buffer, depth + 1, nullptr);
            // The span leaves out the newline that collect_string puts before text in a non-empty
            // buffer. With "abc" in the buffer, adding "hi" gives "abc\nhi" and the span 4 to 6;
            // in an empty buffer it is 0 to 2. A value that yields no text records no span.
            if (buffer.size() > before)
                spans->push_back({before + (before != 0 ? 1 : 0), buffer.size()});
        } else if (search == Search::Content) {
            ok = collect_value(*member, base + start, buffer, depth + 1, spans);
        } else if (search != Search::Skip) {
            ok = collect_value(*member, base + start, buffer, depth + 1, nullptr);
        }
        if (!ok)
            return ok;
    }
}

JsonResult<void> collect_value(std::string_view value, size_t base, std::string& buffer, uint32_t depth,
                               std::vector<TextSpan>* spans)
{
    // Reaching the limit is not an error: deeper text is left out and the rest is still collected.
    // The limit bounds both the recursion and the repeated scanning, since every level reads its
    // members whole before descending.
    if (depth >= READABLE_TEXT_MAX_DEPTH)
        return {};
    const size_t space = leading_space(value);
    value.remove_prefix(space);
    base += space;
    if (value.empty())
        return {};
    switch (value.front()) {
    case '"':
        return collect_string(value, base, buffer);
    case '[':
        return collect_array(value, base, buffer, depth, spans);
    case '{':
        return collect_object(value, base, buffer, depth, spans);
    // Numbers, booleans and null hold no readable text and are passed over without an error.
    default:
        return {};
    }
}

// A Gemini tool call or response marks a replayable part only as a server-side search.
bool is_google_search_tool(std::string_view raw)
{
    JsonReader reader(raw);
    if (!json::json_begin_object(reader))
        return false;
    bool search = false;
    bool typed = false;
    while (true) {
        const auto key = json::json_next_key(reader);
        if (!key)
            return false;
        if (!*key)
            break;
        if ((*key)->bytes == "toolType") {
            typed = true;
            if (reader.peek() == '"') {
                const auto value = json::json_read_string(reader);
                if (!value)
                    return false;
                // A repeated toolType overrides the earlier one, so a search type followed by
                // another type gives false.
                search = json::json_key_equals(*value, "GOOGLE_SEARCH_WEB");
                continue;
            }
            search = false;
        }
        if (!json::json_skip_value(reader))
            return false;
    }
    return typed && search;
}

// Works as an allow list: one unknown key makes the whole part not replayable. A part must also
// hold something of substance, so {"thought":true} alone is refused.
bool google_part_replayable(JsonReader& reader)
{
    bool content = false;
    while (true) {
        const auto key = json::json_next_key(reader);
        if (!key)
            return false;
        if (!*key)
            return content;
        const std::string_view name = (*key)->bytes;
        if (name == "text" || name == "thoughtSignature") {
            const auto value = json::json_read_string(reader);
            if (!value)
                return false;
            // An empty text still counts as content, while an empty thoughtSignature is accepted
            // but does not.
            if (name == "text" || !value->bytes.empty())
                content = true;
        } else if (name == "thought" || name == "partMetadata") {
            if (!json::json_skip_value(reader))
                return false;
        } else if (name == "toolCall" || name == "toolResponse") {
            const auto value = json::json_read_raw_value(reader);
            if (!value || !is_google_search_tool(*value))
                return false;
            content = true;
        } else {
            return false;
        }
    }
}

// The strings are views that own nothing, so they must not outlive the item they were read from.
struct ItemFields {
    std::string_view role;
    std::string_view type;
    std::string_view name;
    bool citations = false;
};

std::optional<ItemFields> item_fields_read(JsonReader& reader)
{
    ItemFields fields;
    while (true) {
        const auto key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        if (!*key)
            return fields;
        const std::string_view name = (*key)->bytes;
        if (name == "role" || name == "type" || name == "name") {
            // A role, type or name that is not a string rejects the item, rather than being
            // treated as absent.
            if (reader.peek() != '"')
                return std::nullopt;
            const auto value = json::json_read_string(reader);
            if (!value)
                return std::nullopt;
            if (name == "role")
                fields.role = value->bytes;
            else if (name == "name")
                fields.name = value->bytes;
            else if (!value->bytes.empty() && !fields.type.empty())
                return std::nullopt;
            else if (!value->bytes.empty())
                fields.type = value->bytes;
        } else if (name == "citations") {
            // Anything but an array is an error here, so an item with "citations":null is
            // rejected, while an empty array just leaves the flag false.
            const auto nonempty = json_array_nonempty_read(reader);
            if (!nonempty)
                return std::nullopt;
            fields.citations = *nonempty;
        } else if (!json::json_skip_value(reader)) {
            return std::nullopt;
        }
    }
}

} // namespace

json::JsonResult<void> json_readable_text_collect(std::string_view json, std::string& buffer, uint32_t depth,
                                                  std::vector<TextSpan>* spans)
{
    return collect_value(json, 0, buffer, depth, spans);
}

std::string json_span_replace_string(std::string_view json, size_t start, size_t length, std::string_view text)
{
    // Both values are clamped to the input. The length is compared with what remains after
    // `start`, as adding the two first could overflow. Replacing 1 byte at 5 in {"a":1} with x
    // gives {"a":"x"}.
    start = std::min(start, json.size());
    length = std::min(length, json.size() - start);
    std::string out;
    // The 2 is for the quotes; escaping can make the text longer, and the string then grows as
    // needed.
    out.reserve(json.size() + text.size() + 2);
    out.append(json.substr(0, start)).push_back('"');
    json::jsonw_escape_str(out, text);
    out.push_back('"');
    out.append(json.substr(start + length));
    return out;
}

// False means that the item is plain text, reasoning or a message; true means that it has to be
// handled as structured JSON. A type decides at once, whatever came before it. Without one,
// {"text":"a"} gives false, but adding groundingMetadata gives true, and so does an object with
// none of the known keys.
bool content_item_json_check(std::string_view item)
{
    JsonReader reader(item);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return true;
    bool text_seen = false;
    bool structure_seen = false;
    while (true) {
        // A broken key ends the scan like the end of the object does, and the keys seen so far
        // decide.
        const auto key = json::json_next_key(reader);
        if (!key || !*key)
            break;
        const std::string_view name = (*key)->bytes;
        if (name == "type") {
            if (reader.peek() != '"')
                return true;
            const auto value = json::json_read_string(reader);
            if (!value)
                return true;
            const bool plain = json::json_key_equals(*value, "text") || json::json_key_equals(*value, "reasoning") ||
                               json::json_key_equals(*value, "message");
            return !plain;
        }
        // These keys fall through to the skip below, so the text is noted even if its value turns
        // out to be malformed.
        if (name == "text" || name == "thought" || name == "thoughtSignature") {
            text_seen = true;
        } else if (name == "toolCall" || name == "toolResponse" || name == "groundingMetadata" ||
                   name == "webSearchQueries" || name == "groundingChunks") {
            if (!json::json_skip_value(reader))
                return true;
            structure_seen = true;
            continue;
        }
        if (!json::json_skip_value(reader))
            break;
    }
    return structure_seen || !text_seen;
}

// Whichever comes first decides: a true `thought`, or any `type`. So
// {"type":"text","thought":true} gives false, whereas {"thought":false,"type":"reasoning"} gives
// true.
bool content_item_is_thought(std::string_view item)
{
    JsonReader reader(item);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return false;
    while (true) {
        const auto key = json::json_next_key(reader);
        if (!key || !*key)
            return false;
        const std::string_view name = (*key)->bytes;
        // A value that does not start with t, such as false or a number, is skipped below and the
        // scan goes on.
        if (name == "thought" && reader.peek() == 't') {
            const auto value = json::json_read_bool(reader);
            if (!value)
                return false;
            if (*value)
                return true;
            continue;
        }
        if (name == "type") {
            if (reader.peek() != '"')
                return false;
            const auto value = json::json_read_string(reader);
            return value && json::json_key_equals(*value, "reasoning");
        }
        if (!json::json_skip_value(reader))
            return false;
    }
}

// The spellings must stay the same as those provider_item_phase compares with, or a written phase
// would not be read back.
std::string_view item_phase_text(ItemPhase phase)
{
    switch (phase) {
    case ItemPhase::Commentary:
        return "commentary";
    case ItemPhase::FinalAnswer:
        return "final_answer";
    }
    // Reached only by a value outside the enumeration, which gives an empty view.
    return {};
}

std::optional<ItemPhase> provider_item_phase(std::string_view item)
{
    JsonReader reader(item);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    while (true) {
        const auto key = json::json_next_key(reader);
        if (!key || !*key)
            return std::nullopt;
        // The first phase key settles the result; an unknown or non-string value gives none, and
        // later keys are not read.
        if ((*key)->bytes != "phase") {
            if (!json::json_skip_value(reader))
                return std::nullopt;
            continue;
        }
        if (reader.peek() != '"')
            return std::nullopt;
        const auto value = json::json_read_string(reader);
        if (!value)
            return std::nullopt;
        if (value->bytes == "final_answer")
            return ItemPhase::FinalAnswer;
        if (value->bytes == "commentary")
            return ItemPhase::Commentary;
        return std::nullopt;
    }
}

// Compares the whole string without regard to case: "IMAGE/PNG" gives Png, but "image/png; q=1"
// and "image/jpg" both give Other.
AttachmentKind attachment_kind_from_media_type(std::string_view media_type)
{
    static constexpr auto each_kinds_text = [](auto& row, auto&& text) { text(row.first); };
    static constexpr auto KINDS_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, AttachmentKind>>({
                {"image/png", AttachmentKind::Png},
                {"image/jpeg", AttachmentKind::Jpeg},
                {"image/gif", AttachmentKind::Gif},
                {"image/webp", AttachmentKind::Webp},
                {"image/heic", AttachmentKind::Heic},
                {"image/heif", AttachmentKind::Heif},
                {"application/pdf", AttachmentKind::Pdf},
            });
        },
        each_kinds_text);
    static constexpr text::RowsView<text::packed_rows<KINDS_PACKED, decltype(each_kinds_text)>> KINDS{};
    for (const auto& [name, kind] : KINDS)
        if (text::ascii_equal_nocase(media_type, name))
            return kind;
    return AttachmentKind::Other;
}

// Reads to the end of the array even after the first element, because the caller goes on with the
// next key from where the reader stops. It also means that a malformed later element is reported.
json::JsonResult<bool> json_array_nonempty_read(json::JsonReader& reader)
{
    if (const auto ok = json::json_begin_array(reader); !ok)
        return std::unexpected(ok.error());
    bool any = false;
    while (true) {
        const auto more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return any;
        any = true;
        if (const auto ok = json::json_skip_value(reader); !ok)
            return std::unexpected(ok.error());
    }
}

// Families other than google, anthropic and responses are never replayable. For anthropic, a text
// item qualifies only with a non-empty citations array, so {"type":"text","text":"a"} gives false.
bool raw_item_replayable(std::string_view item, std::string_view family)
{
    JsonReader reader(item);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return false;
    bool result = false;
    if (family == "google") {
        result = google_part_replayable(reader);
    } else {
        const auto fields = item_fields_read(reader);
        if (!fields)
            return false;
        if (family == "anthropic")
            result = (fields->type == "server_tool_use" && fields->name == "web_search") ||
                     fields->type == "web_search_tool_result" || fields->type == "redacted_thinking" ||
                     (fields->type == "text" && fields->citations);
        else if (family == "responses")
            result = fields->type == "reasoning" || fields->type == "web_search_call" ||
                     (fields->type == "message" && fields->role == "assistant");
    }
    // Only blanks may follow the object.
    return result && reader.peek() == -1;
}

} // namespace quarnel::ai
