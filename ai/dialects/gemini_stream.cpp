/*
 * Turns the JSON of one candidate into block events on a sink. gemini_candidates_decode walks the
 * candidate and hands its content to read_content, which passes each part to read_part; that
 * gathers the whole part before it picks the events to send. Between parts at most one text or
 * thinking block is open, and GeminiStreamState remembers it along with the index counter, so the
 * chunks of an answer must come in order with the same state. The last such block stays open on
 * return, which lets the next chunk add to it. The usage, error and finish word functions touch no
 * stream state.
 */
#include "ai/dialects/gemini_stream.h"

#include "platform/error.h"
#include "text/packed_rows.h"

#include <algorithm>

namespace quarnel::ai {

namespace {

using json::JsonRawStr;
using json::JsonReader;

constexpr uint8_t TEXT = static_cast<uint8_t>(StreamBlockKind::Text);
constexpr uint8_t THINKING = static_cast<uint8_t>(StreamBlockKind::Thinking);

// Reports the reader's current position; callers use it after a peek, before the value of the
// wrong kind has been read.
std::unexpected<json::JsonError> unexpected_at(const JsonReader& r)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, r.position()});
}

// Null is none; a string is taken; anything else is an error.
json::JsonResult<std::optional<JsonRawStr>> optional_string(JsonReader& r)
{
    if (r.peek() == 'n') {
        QUARNEL_TRY(json::json_read_null(r));
        return std::optional<JsonRawStr>();
    }
    return std::optional<JsonRawStr>(QUARNEL_TRY(json::json_read_string(r)));
}

JsonRawStr raw_text(std::string_view bytes) { return {bytes, false}; }

// Post-increment plus 2 gives 2 on the first call, then 3, 4 and so on. An index is used up once
// taken, so take one only when events for it follow.
uint32_t take_counted(GeminiStreamState& s) { return s.counted_blocks++ + 2; }

// Safe to call with nothing open: it then sends no event. Every block with a counted index that is
// sent whole calls this first, so that its events don't fall inside an open text or thinking
// block.
void close_open(GeminiStreamState& s, StreamEventSink sink)
{
    if (s.open_block_kind == GEMINI_OPEN_NONE)
        return;
    sink(stream_event_block_stop(s.open_block_index));
    s.open_block_kind = GEMINI_OPEN_NONE;
}

// Consecutive parts of the same kind share one block, and a change of kind stops the old block
// before the new one starts. With counted_indices unset, thinking gets 0 and text 1; once it is
// set, a new block takes the next counted index, such as 3 after a raw block at 2.
uint32_t text_block_ensure(GeminiStreamState& s, uint8_t kind, StreamEventSink sink)
{
    if (s.open_block_kind == kind)
        return s.open_block_index;
    close_open(s, sink);
    const uint32_t index = s.counted_indices ? take_counted(s) : (kind == THINKING ? 0 : 1);
    s.open_block_kind = kind;
    s.open_block_index = index;
    sink(stream_event_block_start(static_cast<StreamBlockKind>(kind), index));
    return index;
}

// The first metadata gets a raw block of its own, which is stopped at once. Later metadata is sent
// to that same index with no second stop, and leaves an open text block open, so the answer has a
// single grounding block however many chunks carry metadata.
void grounding_block_emit(GeminiStreamState& s, std::string_view raw, StreamEventSink sink)
{
    if (s.grounding_block) {
        sink(stream_event_raw_block(StreamBlockKind::Raw, *s.grounding_block, raw_text(raw)));
        return;
    }
    close_open(s, sink);
    // Set before later text can open a block: that text then gets an index above the grounding
    // block's instead of the fixed 0 or 1.
    s.counted_indices = true;
    const uint32_t index = take_counted(s);
    sink(stream_event_raw_block(StreamBlockKind::Raw, index, raw_text(raw)));
    sink(stream_event_block_stop(index));
    s.grounding_block = index;
}

// Collects the members of one part, because they may come in any order and the choice of events
// depends on several of them together. An empty text, signature, id or name stands for a missing
// or null one.
struct Part {
    JsonRawStr text;
    bool thought = false;
    JsonRawStr signature;
    bool function_call = false;
    JsonRawStr call_id;
    JsonRawStr call_name;
    // A call without "args" still yields an input delta holding an empty JSON object.
    std::string_view call_args = "{}";
    bool server_search = false;
};

// Fills the call fields of `part` and sends nothing; read_part sends the events once all members
// are known. A null id or name leaves the field as it was, and the arguments are kept as raw JSON
// text.
json::JsonResult<void> read_function_call(JsonReader& r, Part& part)
{
    part.function_call = true;
    QUARNEL_TRY(json::json_begin_object(r));
    while (const auto key = QUARNEL_TRY(json::json_next_key(r))) {
        if (key->bytes == "id") {
            if (auto s = QUARNEL_TRY(optional_string(r)))
                part.call_id = *s;
        } else if (key->bytes == "name") {
            if (auto s = QUARNEL_TRY(optional_string(r)))
                part.call_name = *s;
        } else if (key->bytes == "args") {
            part.call_args = QUARNEL_TRY(json::json_read_raw_value(r));
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    return {};
}

// "toolCall" (with `count` set, its search queries are counted) and "toolResponse".
json::JsonResult<void> read_tool_part(GeminiStreamState& s, JsonReader& r, Part& part, bool count)
{
    QUARNEL_TRY(json::json_begin_object(r));
    bool search = false;
    // Held back as raw text because "args" may come before "toolType". For
    // {"args":{"queries":["a","b"]},"toolType":"GOOGLE_SEARCH_WEB"} the 2 queries are added only
    // after the loop, when the type is known.
    std::optional<std::string_view> args;
    while (const auto key = QUARNEL_TRY(json::json_next_key(r))) {
        if (key->bytes == "toolType") {
            const auto type = QUARNEL_TRY(optional_string(r));
            // A null type, or any other tool, leaves the part unmarked, and its queries are not
            // counted.
            search = type && type->bytes == "GOOGLE_SEARCH_WEB";
        } else if (count && key->bytes == "args") {
            args = QUARNEL_TRY(json::json_read_raw_value(r));
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    if (search) {
        part.server_search = true;
        // A null is passed over here because json_array_member_count fails on anything but an
        // object.
        if (args && *args != "null")
            s.search_tool_queries = saturating_add(s.search_tool_queries, QUARNEL_TRY(json_array_member_count(*args, "queries")));
    }
    return {};
}

// Reads the part twice: first as one raw slice, which the replay blocks need word for word, then
// member by member through a second reader over that slice. The outer reader is thus already past
// the part when its members are decoded.
json::JsonResult<void> read_part(GeminiStreamState& s, JsonReader& r, StreamEventSink sink)
{
    if (r.peek() != '{')
        return unexpected_at(r);
    const std::string_view raw = QUARNEL_TRY(json::json_read_raw_value(r));
    JsonReader p(raw);
    Part part;
    QUARNEL_TRY(json::json_begin_object(p));
    while (const auto key = QUARNEL_TRY(json::json_next_key(p))) {
        const std::string_view k = key->bytes;
        if (k == "text") {
            if (auto t = QUARNEL_TRY(optional_string(p)))
                part.text = *t;
        } else if (k == "thought") {
            part.thought = QUARNEL_TRY(json::json_read_bool(p));
        } else if (k == "thoughtSignature") {
            if (auto t = QUARNEL_TRY(optional_string(p)))
                part.signature = *t;
        } else if (k == "functionCall") {
            QUARNEL_TRY(read_function_call(p, part));
        } else if (k == "toolCall") {
            QUARNEL_TRY(read_tool_part(s, p, part, true));
        } else if (k == "toolResponse") {
            QUARNEL_TRY(read_tool_part(s, p, part, false));
        } else {
            QUARNEL_TRY(json::json_skip_value(p));
        }
    }

    const bool signed_part = !part.signature.bytes.empty();
    const StreamEventType delta = part.thought ? StreamEventType::ThinkingDelta : StreamEventType::TextDelta;
    // The order of these cases matters, as the first match decides alone. A server search is kept
    // whole as raw JSON even if it is signed, and a function call sends its own signature, so
    // neither may reach the signed cases below.
    if (part.server_search) {
        close_open(s, sink);
        s.counted_indices = true;
        const uint32_t index = take_counted(s);
        sink(stream_event_raw_block(StreamBlockKind::Raw, index, raw_text(raw)));
        sink(stream_event_block_stop(index));
    } else if (part.function_call) {
        close_open(s, sink);
        // Takes a counted index but leaves counted_indices as it is, unlike the raw blocks. Start,
        // arguments, optional signature and stop all go out here, since a call arrives complete in
        // one part.
        const uint32_t index = take_counted(s);
        sink(stream_event_block_start(StreamBlockKind::ToolUse, index, part.call_id, part.call_name));
        sink(stream_event_text(StreamEventType::InputJsonDelta, index, raw_text(part.call_args)));
        if (signed_part)
            sink(stream_event_text(StreamEventType::SignatureDelta, index, part.signature));
        sink(stream_event_block_stop(index));
    } else if (signed_part && part.thought && s.open_block_kind == THINKING) {
        const uint32_t index = s.open_block_index;
        if (!part.text.bytes.empty())
            sink(stream_event_text(StreamEventType::ThinkingDelta, index, part.text));
        sink(stream_event_text(StreamEventType::SignatureDelta, index, part.signature));
        sink(stream_event_block_stop(index));
        s.open_block_kind = GEMINI_OPEN_NONE;
    } else if (signed_part) {
        // The signature binds the part as sent, so the whole part is kept for replay.
        close_open(s, sink);
        // Text after this part must not go back to block 1. With text in block 1 and this part at
        // 2, the next plain text opens block 3.
        s.counted_indices = true;
        const uint32_t index = take_counted(s);
        // Sent even when the text is empty, as with a part that holds just a signature.
        sink(stream_event_text(delta, index, part.text));
        sink(stream_event_raw_block(StreamBlockKind::Raw, index, raw_text(raw)));
        sink(stream_event_block_stop(index));
    } else if (!part.text.bytes.empty()) {
        const uint32_t index = text_block_ensure(s, part.thought ? THINKING : TEXT, sink);
        sink(stream_event_text(delta, index, part.text));
    }
    return {};
}

// Members other than "parts" are skipped, and an empty array sends nothing. A null content or null
// "parts" is an error, not an empty answer.
json::JsonResult<void> read_content(GeminiStreamState& s, JsonReader& r, StreamEventSink sink)
{
    if (r.peek() != '{')
        return unexpected_at(r);
    QUARNEL_TRY(json::json_begin_object(r));
    while (const auto key = QUARNEL_TRY(json::json_next_key(r))) {
        if (key->bytes != "parts") {
            QUARNEL_TRY(json::json_skip_value(r));
            continue;
        }
        if (r.peek() != '[')
            return unexpected_at(r);
        QUARNEL_TRY(json::json_begin_array(r));
        while (QUARNEL_TRY(json::json_array_has_next(r)))
            QUARNEL_TRY(read_part(s, r, sink));
    }
    return {};
}

// One finish word and the stop reason it maps to.
struct FinishWord {
    std::string_view word;
    StopReason reason;
};

// Hands over the text field of a row; the packing and the view below must both use this same
// visitor.
constexpr auto each_finish_word_text = [](FinishWord& row, auto&& text) { text(row.word); };
// Row order is free, as the lookup compares whole words and no word is listed twice.
// "CONTINUATION" has no row: gemini_candidates_decode handles it before the lookup.
constexpr auto FINISH_WORDS_PACKED = text::pack_rows([] { return std::to_array<FinishWord>({
    {"STOP", StopReason::EndTurn},
    {"MAX_TOKENS", StopReason::MaxTokens},
    {"SAFETY", StopReason::Refusal},
    {"RECITATION", StopReason::Refusal},
    {"BLOCKLIST", StopReason::Refusal},
    {"PROHIBITED_CONTENT", StopReason::Refusal},
    {"SPII", StopReason::Refusal},
    {"IMAGE_SAFETY", StopReason::Refusal},
    {"IMAGE_PROHIBITED_CONTENT", StopReason::Refusal},
    {"IMAGE_RECITATION", StopReason::Refusal},
    {"MODEL_ARMOR", StopReason::Refusal},
    {"MALFORMED_FUNCTION_CALL", StopReason::MalformedToolCall},
    {"UNEXPECTED_TOOL_CALL", StopReason::MalformedToolCall},
    {"TOO_MANY_TOOL_CALLS", StopReason::MalformedToolCall},
}); }, each_finish_word_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<FINISH_WORDS_PACKED, decltype(each_finish_word_text)>> FINISH_WORDS{};

} // namespace

// The match is exact, including case; an unknown or empty word gives StopReason::Other, so a new
// provider word is not an error.
StopReason gemini_finish_reason_map(std::string_view word)
{
    for (const FinishWord& entry : FINISH_WORDS)
        if (entry.word == word)
            return entry.reason;
    return StopReason::Other;
}

json::JsonResult<uint64_t> json_array_member_count(std::string_view object, std::string_view name)
{
    JsonReader r(object);
    if (r.peek() != '{')
        return unexpected_at(r);
    QUARNEL_TRY(json::json_begin_object(r));
    uint64_t count = 0;
    while (const auto key = QUARNEL_TRY(json::json_next_key(r))) {
        if (key->bytes != name) {
            QUARNEL_TRY(json::json_skip_value(r));
            continue;
        }
        // Starts over for a repeated member, so the last one counts:
        // {"queries":["a","b"],"queries":null} gives 0, not 2.
        count = 0;
        const int next = r.peek();
        if (next == 'n') {
            QUARNEL_TRY(json::json_read_null(r));
            continue;
        }
        if (next != '[')
            return unexpected_at(r);
        QUARNEL_TRY(json::json_begin_array(r));
        while (QUARNEL_TRY(json::json_array_has_next(r))) {
            QUARNEL_TRY(json::json_skip_value(r));
            ++count;
        }
    }
    return count;
}

// Members take effect in the order they stand, so grounding metadata placed after the content
// closes the text block which that content opened.
json::JsonResult<uint8_t> gemini_candidates_decode(GeminiStreamState& s, JsonReader& r, StreamEventSink sink)
{
    if (r.peek() != '{')
        return unexpected_at(r);
    QUARNEL_TRY(json::json_begin_object(r));
    uint8_t stop = STOP_REASON_NONE;
    while (const auto key = QUARNEL_TRY(json::json_next_key(r))) {
        const std::string_view k = key->bytes;
        if (k == "content") {
            QUARNEL_TRY(read_content(s, r, sink));
        } else if (k == "finishReason") {
            const auto word = QUARNEL_TRY(optional_string(r));
            if (!word)
                continue;
            // A cut answer sets the flag and reports no stop reason, so the caller can tell it
            // from a finished one. Any other word clears the flag, and a null changes nothing.
            if (word->bytes == "CONTINUATION") {
                s.continuation = true;
            } else {
                s.continuation = false;
                stop = static_cast<uint8_t>(gemini_finish_reason_map(word->bytes));
            }
        } else if (k == "continuationToken") {
            const auto token = QUARNEL_TRY(optional_string(r));
            if (!token)
                continue;
            // A new token replaces the old one, while a null leaves the old one in place. It is
            // stored unescaped, unlike the raw strings passed to the sink.
            s.continuation_token.clear();
            QUARNEL_TRY(json::json_unescape_into(token->bytes, s.continuation_token));
        } else if (k == "groundingMetadata") {
            const std::string_view raw = QUARNEL_TRY(json::json_read_raw_value(r));
            // Empty metadata must not create a grounding block or close the open text.
            if (raw == "{}" || raw == "null")
                continue;
            const uint64_t queries = QUARNEL_TRY(json_array_member_count(raw, "webSearchQueries"));
            // Takes the largest count rather than the sum, so metadata repeated across chunks
            // isn't counted twice: 2 queries and then 3 give 3. Counting also comes before the
            // block is sent, so malformed metadata fails without an event.
            s.grounding_queries_max = std::max(s.grounding_queries_max, queries);
            grounding_block_emit(s, raw, sink);
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    return stop;
}

json::JsonResult<Usage> gemini_usage_metadata_decode(std::string_view text)
{
    JsonReader r(text);
    if (r.peek() != '{')
        return unexpected_at(r);
    QUARNEL_TRY(json::json_begin_object(r));
    Usage usage;
    // A negative count becomes 0; cast directly, it would turn into a huge unsigned number.
    const auto counter = [&r]() -> json::JsonResult<uint64_t> {
        const int64_t n = QUARNEL_TRY(json::json_read_i64(r));
        return n < 0 ? 0 : static_cast<uint64_t>(n);
    };
    while (const auto key = QUARNEL_TRY(json::json_next_key(r))) {
        const std::string_view k = key->bytes;
        if (k == "promptTokenCount") {
            usage.input = QUARNEL_TRY(counter());
        } else if (k == "candidatesTokenCount") {
            // Output includes thinking, and adding in both branches makes the order of the members
            // irrelevant: 10 candidate tokens and 5 thought tokens give output 15 and reasoning 5
            // either way.
            usage.output = saturating_add(usage.output, QUARNEL_TRY(counter()));
        } else if (k == "thoughtsTokenCount") {
            usage.reasoning = QUARNEL_TRY(counter());
            usage.output = saturating_add(usage.output, usage.reasoning);
        } else if (k == "cachedContentTokenCount") {
            usage.cache_read = QUARNEL_TRY(counter());
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    return usage;
}

// Reads the value to its end even after a reason is found, so the reader is left behind it and the
// caller can go on with the next member.
json::JsonResult<std::optional<JsonRawStr>> gemini_error_decode(JsonReader& r)
{
    if (r.peek() != '[') {
        QUARNEL_TRY(json::json_skip_value(r));
        return std::optional<JsonRawStr>();
    }
    QUARNEL_TRY(json::json_begin_array(r));
    std::optional<JsonRawStr> found;
    while (QUARNEL_TRY(json::json_array_has_next(r))) {
        // Once a reason is found the remaining elements are skipped:
        // [{"reason":""},{"reason":"A"},{"reason":"B"}] gives A. Elements that aren't objects are
        // passed over without an error.
        if (found || r.peek() != '{') {
            QUARNEL_TRY(json::json_skip_value(r));
            continue;
        }
        QUARNEL_TRY(json::json_begin_object(r));
        while (const auto key = QUARNEL_TRY(json::json_next_key(r))) {
            if (key->bytes == "reason" && r.peek() == '"') {
                const JsonRawStr reason = QUARNEL_TRY(json::json_read_string(r));
                if (!reason.bytes.empty())
                    found = reason;
            } else {
                QUARNEL_TRY(json::json_skip_value(r));
            }
        }
    }
    return found;
}

} // namespace quarnel::ai
