#include "ai/dialects/responses_stream.h"

#include "ai/dialects/responses_items.h"
#include "platform/error.h"

#include <algorithm>
#include <limits>

namespace quarnel::ai {

namespace {

using json::JsonRawStr;
using json::JsonReader;

std::unexpected<json::JsonError> wrong_kind(const JsonReader& r)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, r.position()});
}

StreamBlockKind block_kind(ResponsesItemKind kind)
{
    switch (kind) {
    case ResponsesItemKind::Message: return StreamBlockKind::Text;
    case ResponsesItemKind::Reasoning: return StreamBlockKind::Thinking;
    case ResponsesItemKind::ToolCall: return StreamBlockKind::ToolUse;
    case ResponsesItemKind::WebSearchCall: return StreamBlockKind::Raw;
    case ResponsesItemKind::Other: break;
    }
    return StreamBlockKind::Other;
}

// The members of one event that the decoder reads.
struct EventMembers {
    JsonRawStr type;
    bool has_type = false;
    uint32_t output_index = 0;
    JsonRawStr delta;
    std::optional<std::string_view> item;
    std::optional<std::string_view> response;
};

json::JsonResult<EventMembers> event_members_read(std::string_view data)
{
    JsonReader r(data);
    EventMembers m;
    QUARNEL_TRY(json::json_begin_object(r));
    while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r))) {
        const std::string_view k = key->bytes;
        if (k == "type") {
            m.type = QUARNEL_TRY(json::json_read_string(r));
            m.has_type = true;
        } else if (k == "output_index") {
            if (r.peek() == 'n') {
                QUARNEL_TRY(json::json_read_null(r));
                m.output_index = 0;
            } else {
                const int64_t n = QUARNEL_TRY(json::json_read_i64(r));
                constexpr int64_t top = std::numeric_limits<uint32_t>::max();
                m.output_index = n < 0 ? 0 : static_cast<uint32_t>(std::min(n, top));
            }
        } else if (k == "delta") {
            m.delta = QUARNEL_TRY(json_string_null_empty_read(r));
        } else if (k == "item") {
            m.item = QUARNEL_TRY(json::json_read_raw_value(r));
        } else if (k == "response") {
            m.response = QUARNEL_TRY(json::json_read_raw_value(r));
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    return m;
}

// Counters of a "usage" object; the web search count is kept apart from Usage.
struct CompletionUsage {
    Usage usage;
    uint64_t web_search_calls = 0;
};

// Reads an object member by member; null stands for an absent object.
template <class Visit>
json::JsonResult<void> nullable_object_read(JsonReader& r, Visit&& visit)
{
    if (r.peek() == 'n')
        return json::json_read_null(r);
    if (r.peek() != '{')
        return wrong_kind(r);
    return json::json_each_member(r, visit);
}

json::JsonResult<void> usage_object_read(JsonReader& r, CompletionUsage& out)
{
    Usage& u = out.usage;
    // One nested object whose single counter of interest goes to `target`.
    const auto counter_in = [&r](std::string_view name, uint64_t& target) {
        return nullable_object_read(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
            if (key.bytes == name) {
                target = QUARNEL_TRY(usage_counter_read(r));
                return {};
            }
            return json::json_skip_value(r);
        });
    };
    return json::json_each_member(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        const std::string_view k = key.bytes;
        if (k == "input_tokens") {
            u.input = QUARNEL_TRY(usage_counter_read(r));
        } else if (k == "output_tokens") {
            u.output = QUARNEL_TRY(usage_counter_read(r));
        } else if (k == "input_tokens_details") {
            QUARNEL_TRY(nullable_object_read(r, [&](const JsonRawStr& inner) -> json::JsonResult<void> {
                if (inner.bytes == "cached_tokens")
                    u.cache_read = QUARNEL_TRY(usage_counter_read(r));
                else if (inner.bytes == "cache_write_tokens")
                    u.cache_write = QUARNEL_TRY(usage_counter_read(r));
                else
                    QUARNEL_TRY(json::json_skip_value(r));
                return {};
            }));
        } else if (k == "output_tokens_details") {
            QUARNEL_TRY(counter_in("reasoning_tokens", u.reasoning));
        } else if (k == "server_side_tool_usage") {
            QUARNEL_TRY(counter_in("web_search_calls", out.web_search_calls));
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
        return {};
    });
}

struct CompletionFacts {
    CompletionUsage counters;
    bool incomplete = false;
};

json::JsonResult<CompletionFacts> completion_facts_read(std::string_view response)
{
    JsonReader r(response);
    CompletionFacts facts;
    if (r.peek() != '{')
        return wrong_kind(r);
    QUARNEL_TRY(json::json_each_member(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        const std::string_view k = key.bytes;
        if (k == "status") {
            if (QUARNEL_TRY(json::json_read_raw_value(r)) == "\"incomplete\"")
                facts.incomplete = true;
        } else if (k == "incomplete_details") {
            if (QUARNEL_TRY(json::json_read_raw_value(r)) != "null")
                facts.incomplete = true;
        } else if (k == "usage") {
            if (r.peek() == 'n')
                return json::json_read_null(r);
            if (r.peek() != '{')
                return wrong_kind(r);
            QUARNEL_TRY(usage_object_read(r, facts.counters));
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
        return {};
    }));
    return facts;
}

} // namespace

bool OutputIndexSet::contains(uint32_t index) const
{
    if (index < 64)
        return (low >> index) & 1;
    return std::binary_search(high.begin(), high.end(), index);
}

void OutputIndexSet::insert(uint32_t index)
{
    if (index < 64) {
        low |= uint64_t{1} << index;
        return;
    }
    const auto at = std::lower_bound(high.begin(), high.end(), index);
    if (at == high.end() || *at != index)
        high.insert(at, index);
}

json::JsonResult<JsonRawStr> responses_model_read(std::string_view response)
{
    JsonReader r(response);
    JsonRawStr model;
    QUARNEL_TRY(json::json_each_member(r, [&](const JsonRawStr& key) -> json::JsonResult<void> {
        if (key.bytes == "model")
            model = QUARNEL_TRY(json_string_null_empty_read(r));
        else
            QUARNEL_TRY(json::json_skip_value(r));
        return {};
    }));
    return model;
}

void responses_item_added(ResponsesDecoderState& state, std::string_view text, uint32_t index, StreamEventSink sink)
{
    const auto item = responses_output_item_read(text);
    if (!item)
        return;
    const ResponsesItemKind kind = responses_item_kind(item->type.bytes);
    if (kind == ResponsesItemKind::Reasoning)
        state.thinking_seen = true;
    if (kind == ResponsesItemKind::ToolCall)
        state.tool_call_seen = true;
    sink(stream_event_block_start(block_kind(kind), index, item->call_id, item->name));
}

void responses_item_done(ResponsesDecoderState& state, std::string_view text, uint32_t index, StreamEventSink sink)
{
    const auto item = responses_output_item_read(text);
    if (!item)
        return;
    const ResponsesItemKind kind = responses_item_kind(item->type.bytes);
    if (kind == ResponsesItemKind::Reasoning)
        state.thinking_seen = true;
    if (!item->encrypted_content.bytes.empty())
        sink(stream_event_text(StreamEventType::SignatureDelta, index, item->encrypted_content));
    // Arguments that came only with the finished item must not be lost, nor sent twice.
    if (kind == ResponsesItemKind::ToolCall && !state.streamed_arguments.contains(index)
        && !item->arguments.bytes.empty())
        sink(stream_event_text(StreamEventType::InputJsonDelta, index, item->arguments));
    const JsonRawStr whole{text, false};
    switch (kind) {
    case ResponsesItemKind::Message:
        if (item->role.bytes == "assistant" || !item->phase.bytes.empty())
            sink(stream_event_raw_block(StreamBlockKind::Text, index, whole));
        break;
    case ResponsesItemKind::Reasoning: sink(stream_event_raw_block(StreamBlockKind::Thinking, index, whole)); break;
    case ResponsesItemKind::WebSearchCall: {
        state.web_search_calls_seen = saturating_add(state.web_search_calls_seen, 1);
        Usage usage;
        usage.web_search_requests = state.web_search_calls_seen;
        sink(stream_event_message_delta(STOP_REASON_NONE, usage));
        sink(stream_event_raw_block(StreamBlockKind::Raw, index, whole));
        break;
    }
    case ResponsesItemKind::ToolCall:
    case ResponsesItemKind::Other: break;
    }
    sink(stream_event_block_stop(index));
}

void responses_completion_read(ResponsesDecoderState& state, std::optional<std::string_view> response,
                               StreamEventSink sink)
{
    CompletionFacts facts;
    if (response) {
        auto read = completion_facts_read(*response);
        if (!read)
            return;
        facts = *read;
    }
    state.incomplete |= facts.incomplete;
    Usage usage = facts.counters.usage;
    usage.web_search_requests = std::max(facts.counters.web_search_calls, state.web_search_calls_seen);
    usage.reasoning_reported = state.thinking_seen || usage.reasoning > 0;
    StopReason stop = StopReason::EndTurn;
    if (state.tool_call_seen)
        stop = StopReason::ToolUse;
    else if (state.incomplete)
        stop = StopReason::MaxTokens;
    sink(stream_event_message_delta(static_cast<uint8_t>(stop), usage));
}

void responses_stream_event_decode(ResponsesDecoderState& state, std::string_view data, StreamEventSink sink)
{
    JsonReader probe(data);
    if (probe.peek() != '{')
        return;
    const auto read = event_members_read(data);
    if (!read || !read->has_type)
        return;
    const EventMembers& m = *read;
    const uint32_t i = m.output_index;
    const auto is = [&m](std::string_view type) { return json::json_key_equals(m.type, type); };

    if (is("response.created")) {
        if (!m.response || JsonReader(*m.response).peek() != '{')
            return;
        if (const auto model = responses_model_read(*m.response))
            sink(stream_event_message_start(*model, Usage{}));
    } else if (is("response.output_item.added")) {
        if (m.item)
            responses_item_added(state, *m.item, i, sink);
    } else if (is("response.output_text.delta")) {
        sink(stream_event_text(StreamEventType::TextDelta, i, m.delta));
    } else if (is("response.reasoning_text.delta") || is("response.reasoning_summary_text.delta")) {
        state.thinking_seen = true;
        sink(stream_event_text(StreamEventType::ThinkingDelta, i, m.delta));
    } else if (is("response.reasoning_summary_part.added")) {
        state.thinking_seen = true;
        // Summary parts of one reasoning item are kept apart by a blank line.
        if (state.summary_parts_seen.contains(i))
            sink(stream_event_text(StreamEventType::ThinkingDelta, i, JsonRawStr{"\n\n", false}));
        state.summary_parts_seen.insert(i);
    } else if (is("response.function_call_arguments.delta")) {
        state.streamed_arguments.insert(i);
        sink(stream_event_text(StreamEventType::InputJsonDelta, i, m.delta));
    } else if (is("response.output_item.done")) {
        if (m.item)
            responses_item_done(state, *m.item, i, sink);
    } else if (is("response.completed") || is("response.incomplete")) {
        responses_completion_read(state, m.response, sink);
    } else if (is("response.failed")) {
        if (m.response) {
            const auto error = responses_response_error_read(*m.response);
            if (!error)
                return;
            sink(*error);
        }
        responses_completion_read(state, m.response, sink);
    } else if (is("error")) {
        if (const auto error = responses_error_object_read(data))
            sink(*error);
    }
}

} // namespace quarnel::ai
