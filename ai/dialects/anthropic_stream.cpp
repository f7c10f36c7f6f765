/*
 * Decodes one JSON event of a streamed response into a StreamEvent, keeping nothing between
 * events. anthropic_stream_event_decode walks the top-level object once and holds the nested
 * members as raw slices, because the type that decides how to read them may come after them. It
 * then hands the slices to the reader for that type. Errors travel up as JsonResult values, are
 * moved to offsets in the whole event by Span, and end as a decode-failed event. Unknown members
 * are skipped and unknown event types give an empty event, so additions to the protocol do not
 * stop the stream.
 */
#include "ai/dialects/anthropic_stream.h"

#include "platform/error.h"

#include <optional>

namespace quarnel::ai {

namespace {

using json::JsonError;
using json::JsonErrorKind;
using json::JsonRawStr;
using json::JsonReader;

// Callers peek before they read, so the reported position is that of the offending value.
std::unexpected<JsonError> anthropic_wrong_kind(const JsonReader& r)
{
    return std::unexpected(JsonError{JsonErrorKind::UnexpectedByte, r.position()});
}

// A member the event's type needs is missing.
constexpr JsonError MISSING{JsonErrorKind::UnexpectedEnd, 0};

// Sub-readers read spans of the event's text; their errors are moved to positions in the
// whole text, except the missing-member mark.
struct Span {
    std::string_view data; // the whole event
    std::string_view text; // the member's value inside it

    JsonError rebase(JsonError e) const
    {
        // The mark is recognized by comparing the whole error, so shifting its offset would turn
        // it into an ordinary one.
        if (e == MISSING)
            return e;
        // The subtraction holds only while `text` is a slice of `data`. With the slice starting at
        // byte 20, an error at 5 inside it is reported at 25.
        return JsonError{e.kind, e.offset + static_cast<size_t>(text.data() - data.data())};
    }
};

StreamEvent failed(JsonError e) { return stream_event_decode_failed(e); }

// A counter: an integer, 0 when negative; null leaves it unchanged.
json::JsonResult<void> json_counter_read(JsonReader& r, uint64_t& counter)
{
    // The null still has to be consumed, or the walk over the enclosing object could not go on.
    if (r.peek() == 'n')
        return json::json_read_null(r);
    counter = QUARNEL_TRY(usage_counter_read(r));
    return {};
}

json::JsonResult<JsonRawStr> string_token(JsonReader& r)
{
    // Checked up front so that a number, null or object is reported as the wrong kind of value.
    if (r.peek() != '"')
        return anthropic_wrong_kind(r);
    return json::json_read_string(r);
}

// An object member that may be null; `visit` reads the members of an object.
template <class Visit>
json::JsonResult<void> object_or_null(JsonReader& r, Visit&& visit)
{
    if (r.peek() == 'n')
        return json::json_read_null(r);
    if (r.peek() != '{')
        return anthropic_wrong_kind(r);
    return json::json_each_member(r, visit);
}

// Fills the split of cache writes by lifetime. usage_read settles the total afterwards, since the
// total may come before or after this member.
json::JsonResult<void> anthropic_cache_creation_read(JsonReader& r, Usage& u)
{
    return object_or_null(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        if (key.bytes == "ephemeral_5m_input_tokens")
            return json_counter_read(r, u.cache_write_5m);
        if (key.bytes == "ephemeral_1h_input_tokens")
            return json_counter_read(r, u.cache_write_1h);
        return json::json_skip_value(r);
    });
}

json::JsonResult<void> anthropic_server_tool_use_read(JsonReader& r, Usage& u)
{
    return object_or_null(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        if (key.bytes != "web_search_requests")
            return json::json_skip_value(r);
        // Null leaves both the count and the cost as they were.
        if (r.peek() == 'n')
            return json::json_read_null(r);
        const uint64_t n = QUARNEL_TRY(usage_counter_read(r));
        u.web_search_requests = n;
        // Divides before multiplying, because the product would wrap around in 64 bits. Any count
        // above the quotient is too large, and its cost is held at the maximum.
        const bool overflow = n != 0 && n > UINT64_MAX / WEB_SEARCH_REQUEST_PICODOLLARS;
        u.cost = overflow ? UINT64_MAX : n * WEB_SEARCH_REQUEST_PICODOLLARS;
        return {};
    });
}

json::JsonResult<Usage> usage_read(JsonReader& r)
{
    Usage u;
    if (r.peek() != '{')
        return anthropic_wrong_kind(r);
    QUARNEL_TRY(json::json_each_member(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        const std::string_view k = key.bytes;
        if (k == "input_tokens")
            return json_counter_read(r, u.input);
        if (k == "output_tokens")
            return json_counter_read(r, u.output);
        if (k == "cache_read_input_tokens")
            return json_counter_read(r, u.cache_read);
        if (k == "cache_creation_input_tokens")
            return json_counter_read(r, u.cache_write);
        if (k == "cache_creation")
            return anthropic_cache_creation_read(r, u);
        if (k == "server_tool_use")
            return anthropic_server_tool_use_read(r, u);
        if (k == "thinking_tokens") {
            QUARNEL_TRY(json_counter_read(r, u.reasoning));
            // A count of zero does not set the flag.
            if (u.reasoning > 0)
                u.reasoning_reported = true;
            return {};
        }
        if (k == "output_unmetered") {
            // True sets the same flag without a count. False does not clear it, because a thinking
            // count may have set it already; the two members can come in either order.
            if (QUARNEL_TRY(json::json_read_bool(r)))
                u.reasoning_reported = true;
            return {};
        }
        return json::json_skip_value(r);
    }));
    // Uses the split only when the total is missing or zero: 300 and 200 without a total give 500.
    // A nonzero total is kept even if the split adds up differently.
    if (u.cache_write == 0 && (u.cache_write_5m != 0 || u.cache_write_1h != 0))
        u.cache_write = saturating_add(u.cache_write_5m, u.cache_write_1h);
    // The API counts cached tokens apart from input_tokens, while Usage::input holds all of them:
    // 100 fresh, 500 written and 2000 read give 2600. This must follow the step above, which may
    // still change cache_write.
    u.input = saturating_add(saturating_add(u.input, u.cache_write), u.cache_read);
    return u;
}

// Reads the object to its end even once the type is known, so a caller walking an array of
// citations can go on to the next element.
json::JsonResult<bool> citation_is_web(JsonReader& r)
{
    if (r.peek() != '{')
        return anthropic_wrong_kind(r);
    bool web = false;
    QUARNEL_TRY(json::json_each_member(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        if (key.bytes != "type")
            return json::json_skip_value(r);
        // A type that is not a string is passed over and leaves the answer at false, not at an
        // error.
        if (r.peek() != '"')
            return json::json_skip_value(r);
        web = json::json_key_equals(QUARNEL_TRY(json::json_read_string(r)), "web_search_result_location");
        return {};
    }));
    return web;
}

StreamEvent anthropic_delta_read(Span delta, uint32_t index)
{
    JsonRawStr type, text, thinking, signature, partial_json;
    // The flags tell a missing member from an empty string: "text":"" still gives an event, while
    // no text at all is a failure.
    bool has_type = false, has_text = false, has_thinking = false, has_signature = false, has_partial = false;
    std::optional<std::string_view> citation;
    JsonReader r(delta.text);
    const auto walked = json::json_each_member(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        const std::string_view k = key.bytes;
        const auto take = [&r](JsonRawStr& target, bool& seen) -> json::JsonResult<void> {
            target = QUARNEL_TRY(string_token(r));
            seen = true;
            return {};
        };
        if (k == "type")
            return take(type, has_type);
        if (k == "text")
            return take(text, has_text);
        if (k == "thinking")
            return take(thinking, has_thinking);
        if (k == "signature")
            return take(signature, has_signature);
        if (k == "partial_json")
            return take(partial_json, has_partial);
        if (k == "citation") {
            // Kept as a raw slice because it is examined for its kind first and then passed on
            // whole.
            citation = QUARNEL_TRY(json::json_read_raw_value(r));
            return {};
        }
        return json::json_skip_value(r);
    });
    if (!walked)
        return failed(delta.rebase(walked.error()));
    if (!has_type)
        return failed(MISSING);
    // A known delta type without its own payload fails to decode; a text_delta that carries just
    // partial_json is such a case.
    const auto needs = [index](bool present, StreamEventType kind, JsonRawStr value) {
        return present ? stream_event_text(kind, index, value) : failed(MISSING);
    };
    if (json::json_key_equals(type, "citations_delta")) {
        if (!citation)
            return failed(MISSING);
        JsonReader cr(*citation);
        const auto web = citation_is_web(cr);
        // `web` holds either an error or the answer, so it is tested twice: here for a citation
        // that could not be read, below for one of another kind, which gives an empty event.
        if (!web)
            return failed(Span{delta.data, *citation}.rebase(web.error()));
        if (!*web)
            return StreamEvent{};
        return stream_event_text(StreamEventType::Citation, index, JsonRawStr{*citation, false});
    }
    if (json::json_key_equals(type, "text_delta"))
        return needs(has_text, StreamEventType::TextDelta, text);
    if (json::json_key_equals(type, "input_json_delta"))
        return needs(has_partial, StreamEventType::InputJsonDelta, partial_json);
    if (json::json_key_equals(type, "thinking_delta"))
        return needs(has_thinking, StreamEventType::ThinkingDelta, thinking);
    if (json::json_key_equals(type, "signature_delta"))
        return needs(has_signature, StreamEventType::SignatureDelta, signature);
    return StreamEvent{};
}

// Unlike a delta, a block is not refused for a missing member: the kind stays Other, and the id or
// name stays as it was initialized.
StreamEvent anthropic_content_block_read(Span block, uint32_t index)
{
    JsonRawStr id, name, type;
    bool web_citation = false;
    JsonReader r(block.text);
    const auto walked = json::json_each_member(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        const std::string_view k = key.bytes;
        if (k == "id")
            id = QUARNEL_TRY(string_token(r));
        else if (k == "name")
            name = QUARNEL_TRY(string_token(r));
        else if (k == "type")
            type = QUARNEL_TRY(string_token(r));
        else if (k == "citations") {
            QUARNEL_TRY(json::json_begin_array(r));
            // One web citation is enough, but the loop runs on, because the array must be read to
            // its end before the next member.
            while (QUARNEL_TRY(json::json_array_has_next(r)))
                if (QUARNEL_TRY(citation_is_web(r)))
                    web_citation = true;
        } else
            QUARNEL_TRY(json::json_skip_value(r));
        return {};
    });
    if (!walked)
        return failed(block.rebase(walked.error()));
    StreamBlockKind kind = StreamBlockKind::Other;
    if (json::json_key_equals(type, "text"))
        kind = StreamBlockKind::Text;
    else if (json::json_key_equals(type, "thinking"))
        kind = StreamBlockKind::Thinking;
    else if (json::json_key_equals(type, "tool_use"))
        kind = StreamBlockKind::ToolUse;
    // Blocks the provider ran itself are kept whole, to be sent back as they came.
    const bool raw = json::json_key_equals(type, "web_search_tool_result")
                  || json::json_key_equals(type, "redacted_thinking")
                  || (kind == StreamBlockKind::Text && web_citation)
                  || (json::json_key_equals(type, "server_tool_use") && json::json_key_equals(name, "web_search"));
    // A raw block carries its full JSON, a normal start just the id and name. The kind is passed
    // either way: text with web citations stays Text. A server_tool_use block with a name other
    // than web_search takes the normal path as Other.
    if (raw)
        return stream_event_raw_block(kind, index, JsonRawStr{block.text, false});
    return stream_event_block_start(kind, index, id, name);
}

// The model and the usage may each be missing or null, and then keep their initial values.
StreamEvent anthropic_message_start_read(Span message)
{
    JsonRawStr model;
    Usage usage;
    JsonReader r(message.text);
    const auto walked = json::json_each_member(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        if (key.bytes == "model") {
            if (r.peek() == 'n')
                return json::json_read_null(r);
            model = QUARNEL_TRY(string_token(r));
        } else if (key.bytes == "usage") {
            if (r.peek() == 'n')
                return json::json_read_null(r);
            usage = QUARNEL_TRY(usage_read(r));
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
        return {};
    });
    if (!walked)
        return failed(message.rebase(walked.error()));
    return stream_event_message_start(model, usage);
}

// Every member must be an object when present.
json::JsonResult<JsonReader> object_reader(std::string_view text)
{
    JsonReader r(text);
    if (r.peek() != '{')
        return anthropic_wrong_kind(r);
    // Peeking leaves the reader at the opening brace, where json_each_member has to start.
    return r;
}

// Raw slices of one message_delta event, unset when the member is absent. The usage and the
// context management stand beside the delta at the top level, not inside it.
struct MessageDeltaParts {
    std::optional<std::string_view> delta;
    std::optional<std::string_view> usage;
    std::optional<std::string_view> context_management;
};

// Reads the parts one after another, each on its own reader. The first that fails ends the
// decoding, so no event goes out with half of its numbers.
StreamEvent anthropic_message_delta_read(std::string_view data, const MessageDeltaParts& parts)
{
    // Stays at this value when the delta or its stop_reason is missing or null.
    uint8_t stop = STOP_REASON_NONE;
    if (parts.delta) {
        const Span span{data, *parts.delta};
        auto r = object_reader(span.text);
        if (!r)
            return failed(span.rebase(r.error()));
        const auto walked = json::json_each_member(*r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
            if (key.bytes != "stop_reason")
                return json::json_skip_value(*r);
            if (r->peek() == 'n')
                return json::json_read_null(*r);
            stop = static_cast<uint8_t>(stop_reason_parse(QUARNEL_TRY(string_token(*r)).bytes));
            return {};
        });
        if (!walked)
            return failed(span.rebase(walked.error()));
    }
    Usage usage;
    if (parts.usage) {
        const Span span{data, *parts.usage};
        JsonReader r(span.text);
        auto read = usage_read(r);
        if (!read)
            return failed(span.rebase(read.error()));
        usage = *read;
    }
    uint64_t cleared_tool_uses = 0;
    uint64_t cleared_input_tokens = 0;
    if (parts.context_management) {
        const Span span{data, *parts.context_management};
        auto r = object_reader(span.text);
        if (!r)
            return failed(span.rebase(r.error()));
        const auto walked = json::json_each_member(*r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
            if (key.bytes != "applied_edits")
                return json::json_skip_value(*r);
            QUARNEL_TRY(json::json_begin_array(*r));
            while (QUARNEL_TRY(json::json_array_has_next(*r))) {
                // Declared inside the loop so that an edit without a counter adds 0 and not the
                // number of the edit before it.
                uint64_t tools = 0;
                uint64_t tokens = 0;
                QUARNEL_TRY(json::json_each_member(*r, [&](const JsonRawStr& edit_key) -> json::JsonResult<void> {
                    if (edit_key.bytes == "cleared_tool_uses")
                        return json_counter_read(*r, tools);
                    if (edit_key.bytes == "cleared_input_tokens")
                        return json_counter_read(*r, tokens);
                    return json::json_skip_value(*r);
                }));
                // Totals over all edits: two that cleared 3 and 4 tool uses give 7. The sum stops
                // at the maximum where it would otherwise wrap around.
                cleared_tool_uses = saturating_add(cleared_tool_uses, tools);
                cleared_input_tokens = saturating_add(cleared_input_tokens, tokens);
            }
            return {};
        });
        if (!walked)
            return failed(span.rebase(walked.error()));
    }
    return stream_event_message_delta(stop, usage, cleared_tool_uses, cleared_input_tokens);
}

// Neither the type nor the message is required, so a provider error with little detail still
// arrives as an error event and not as a decoding failure.
StreamEvent anthropic_error_read(Span error)
{
    JsonRawStr type, message;
    auto r = object_reader(error.text);
    if (!r)
        return failed(error.rebase(r.error()));
    const auto walked = json::json_each_member(*r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        JsonRawStr* target = key.bytes == "type" ? &type : key.bytes == "message" ? &message : nullptr;
        if (!target)
            return json::json_skip_value(*r);
        if (r->peek() == 'n')
            return json::json_read_null(*r);
        *target = QUARNEL_TRY(string_token(*r));
        return {};
    });
    if (!walked)
        return failed(error.rebase(walked.error()));
    return stream_event_error(type, message);
}

} // namespace

StreamEvent anthropic_stream_event_decode(std::string_view data)
{
    JsonReader r(data);
    if (r.peek() != '{')
        return failed(JsonError{JsonErrorKind::UnexpectedByte, r.position()});
    JsonRawStr type;
    bool has_type = false;
    // Events without an index report block 0.
    uint32_t index = 0;
    std::optional<std::string_view> delta, error, usage, message, content_block, context_management;
    const auto walked = json::json_each_member(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        const std::string_view k = key.bytes;
        // Points at the slot for the current member, or stays null for one to skip. A repeated
        // member replaces the earlier slice. Held slices are not looked into unless the event's
        // type calls for them.
        std::optional<std::string_view>* held = nullptr;
        if (k == "type") {
            type = QUARNEL_TRY(string_token(r));
            has_type = true;
            return {};
        }
        if (k == "index") {
            // Only the low 32 bits name a block.
            index = static_cast<uint32_t>(QUARNEL_TRY(json::json_read_i64(r)));
            return {};
        }
        if (k == "delta")
            held = &delta;
        else if (k == "error")
            held = &error;
        else if (k == "usage")
            held = &usage;
        else if (k == "message")
            held = &message;
        else if (k == "content_block")
            held = &content_block;
        else if (k == "context_management")
            held = &context_management;
        if (!held)
            return json::json_skip_value(r);
        *held = QUARNEL_TRY(json::json_read_raw_value(r));
        return {};
    });
    // This reader ran over the whole event, so its offsets need no shift.
    if (!walked)
        return failed(walked.error());
    if (!has_type)
        return failed(MISSING);
    const auto needed = [](const std::optional<std::string_view>& member) { return member.has_value(); };

    if (json::json_key_equals(type, "content_block_delta"))
        return needed(delta) ? anthropic_delta_read(Span{data, *delta}, index) : failed(MISSING);
    if (json::json_key_equals(type, "content_block_start")) {
        if (!needed(content_block))
            return failed(MISSING);
        const Span span{data, *content_block};
        // anthropic_content_block_read starts walking members at once, so a value that is not an
        // object is turned away here, at the slice's first byte.
        if (JsonReader(span.text).peek() != '{')
            return failed(span.rebase(JsonError{JsonErrorKind::UnexpectedByte, 0}));
        return anthropic_content_block_read(span, index);
    }
    if (json::json_key_equals(type, "content_block_stop"))
        return stream_event_block_stop(index);
    if (json::json_key_equals(type, "message_start"))
        return needed(message) ? anthropic_message_start_read(Span{data, *message}) : failed(MISSING);
    // No member is required here, unlike the events that fail without theirs; a missing part
    // leaves its numbers at their defaults.
    if (json::json_key_equals(type, "message_delta"))
        return anthropic_message_delta_read(data, MessageDeltaParts{delta, usage, context_management});
    if (json::json_key_equals(type, "error"))
        return needed(error) ? anthropic_error_read(Span{data, *error}) : failed(MISSING);
    // Types not handled above, such as the keep-alive "ping", end here as an empty event and not
    // as a failure.
    return StreamEvent{};
}

} // namespace quarnel::ai
