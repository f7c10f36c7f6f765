/*
 * Routes each chunk of a streamed answer to the decoder of its wire dialect, and decodes Gemini
 * generateContent chunks itself. Such a chunk is walked member by member: errors and candidates
 * reach the sink during the walk, while model, usage and finish reason are collected and become
 * events after it. Counts that must outlast a chunk sit in the caller's state, so one answer needs
 * the same state throughout. Events already sent are not taken back when a later part of the chunk
 * proves malformed.
 */
#include "ai/stream/decode.h"

#include <algorithm>
#include <optional>

namespace quarnel::ai {

namespace {

// What one Gemini chunk reported besides the events of its candidates.
struct GeminiChunk {
    // Absent differs from all zeros: without it the chunk has no usage of its own to report.
    std::optional<Usage> usage;
    json::JsonRawStr model;
    uint8_t finish = STOP_REASON_NONE;
};

json::JsonResult<void> read_string_into(json::JsonReader& r, json::JsonRawStr& into)
{
    const auto value = json::json_read_string(r);
    if (!value)
        return std::unexpected(value.error());
    into = *value;
    return {};
}

// The "error" member: a StreamError as soon as its object ends.
json::JsonResult<void> gemini_error_read(json::JsonReader& r, StreamEventSink sink)
{
    if (r.peek() != '{')
        return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, r.position()});
    json::JsonRawStr status, message;
    std::optional<json::JsonRawStr> reason;
    auto read = json::json_each_member(r, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        // A status or message that is not a string falls through to the skip below, so it does not
        // cost the rest of the error.
        if (json::json_key_equals(key, "status") && r.peek() == '"')
            return read_string_into(r, status);
        if (json::json_key_equals(key, "message") && r.peek() == '"')
            return read_string_into(r, message);
        if (json::json_key_equals(key, "details")) {
            const auto value = gemini_error_decode(r);
            if (!value)
                return std::unexpected(value.error());
            reason = *value;
            return {};
        }
        return json::json_skip_value(r);
    });
    if (!read)
        return read;
    // Chosen only after the whole object is read, so the order of the members does not matter. The
    // reason from the details counts only when the status is missing or empty; with neither, the
    // kind is empty.
    const json::JsonRawStr kind = !status.bytes.empty() ? status : reason.value_or(json::JsonRawStr{});
    sink(stream_event_error(kind, message));
    return {};
}

json::JsonResult<void> gemini_candidates_read(GeminiStreamState& state, json::JsonReader& r, GeminiChunk& chunk,
                                              StreamEventSink sink)
{
    if (auto begun = json::json_begin_array(r); !begun)
        return begun;
    for (;;) {
        const auto more = json::json_array_has_next(r);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return {};
        const auto finish = gemini_candidates_decode(state, r, sink);
        if (!finish)
            return std::unexpected(finish.error());
        // A candidate without a finish reason does not erase one found earlier in the chunk; among
        // several reasons the last wins.
        if (*finish != STOP_REASON_NONE)
            chunk.finish = *finish;
    }
}

json::JsonResult<void> gemini_members_read(GeminiStreamState& state, json::JsonReader& r, GeminiChunk& chunk,
                                           StreamEventSink sink)
{
    return json::json_each_member(r, [&](const json::JsonRawStr& name) -> json::JsonResult<void> {
        if (json::json_key_equals(name, "error"))
            return gemini_error_read(r, sink);
        if (json::json_key_equals(name, "candidates"))
            return gemini_candidates_read(state, r, chunk, sink);
        if (json::json_key_equals(name, "modelVersion"))
            return read_string_into(r, chunk.model);
        if (json::json_key_equals(name, "usageMetadata")) {
            const auto raw = json::json_read_raw_value(r);
            if (!raw)
                return std::unexpected(raw.error());
            const auto usage = gemini_usage_metadata_decode(*raw);
            if (!usage)
                return std::unexpected(usage.error());
            chunk.usage = *usage;
            return {};
        }
        return json::json_skip_value(r);
    });
}

} // namespace

void gemini_chunk_decode(GeminiStreamState& state, std::string_view text, StreamEventSink sink)
{
    json::JsonReader r(text);
    if (r.peek() != '{')
        return;
    GeminiChunk chunk;
    // Returns before `started` is set, so after a malformed first chunk the next good one still
    // sends the MessageStart.
    if (!gemini_members_read(state, r, chunk, sink))
        return;
    if (!state.started) {
        state.started = true;
        sink(stream_event_message_start(chunk.model, chunk.usage.value_or(Usage{})));
    }
    if (chunk.usage) {
        // Maxima keep a later, smaller count from lowering a total: input 120 followed by 0 stays
        // 120.
        state.max_input = std::max(state.max_input, chunk.usage->input);
        state.max_output = std::max(state.max_output, chunk.usage->output);
        state.max_reasoning = std::max(state.max_reasoning, chunk.usage->reasoning);
        state.max_cache_read = std::max(state.max_cache_read, chunk.usage->cache_read);
    }
    const bool finished = chunk.finish != STOP_REASON_NONE;
    if (finished && state.open_block_kind != GEMINI_OPEN_NONE) {
        // Cleared so that a second finishing chunk does not stop the same block again.
        state.open_block_kind = GEMINI_OPEN_NONE;
        sink(stream_event_block_stop(state.open_block_index));
    }
    // The larger of the two counts, not their sum: 2 and 3 give 3.
    const uint64_t searches = std::max(state.search_tool_queries, state.grounding_queries_max);
    // A continued answer reports its usage once, with its last segment.
    const std::optional<Usage> reported = state.continuation ? std::nullopt : chunk.usage;
    // With no usage to report, an unfinished chunk stays silent unless searches were counted, and
    // a continuation sends just its finish reason and searches. A finish without usage outside a
    // continuation goes on below, where the stored maxima stand in.
    if (!reported && (!finished || state.continuation)) {
        if (!finished && searches == 0)
            return;
        sink(stream_event_message_delta(chunk.finish, Usage{.web_search_requests = searches}));
        return;
    }
    Usage usage = reported.value_or(Usage{});
    usage.input = state.max_input;
    usage.cache_read = state.max_cache_read;
    // With max_output 40 and carried_output 100, a finish that brings no usage reports 140; a
    // chunk with its own output count uses that count in place of the 40.
    usage.output = saturating_add(reported ? reported->output : state.max_output, state.carried_output);
    usage.reasoning = saturating_add(reported ? reported->reasoning : state.max_reasoning, state.carried_reasoning);
    usage.web_search_requests = searches;
    sink(stream_event_message_delta(chunk.finish, usage));
}

void stream_decode_dispatch(StreamDecodeState& state, WireDialect dialect, std::string_view chunk,
                            StreamEventSink sink)
{
    switch (dialect) {
    case WireDialect::AnthropicMessages: {
        // This decoder returns its single event instead of calling the sink, so events that carry
        // nothing are filtered here.
        const StreamEvent event = anthropic_stream_event_decode(chunk);
        if (event.type != StreamEventType::Skip && event.type != StreamEventType::DecodeFailed)
            sink(event);
        return;
    }
    case WireDialect::ChatCompletions: chat_stream_chunk_decode(state.chat, chunk, sink); return;
    case WireDialect::GeminiGenerateContent: gemini_chunk_decode(state.gemini, chunk, sink); return;
    case WireDialect::GeminiInteractions: gemini_interactions_event_decode(state.interactions, chunk, sink); return;
    case WireDialect::OpenAiResponses: responses_stream_event_decode(state.responses, chunk, sink); return;
    case WireDialect::OptionPicker:
    case WireDialect::CursorAgent: return;
    case WireDialect::DevinConnect: devin_connect_decode(state.devin, chunk, sink); return;
    }
}

void stream_decode_dispatch(StreamDecodeState& state, WireDialect dialect, std::string_view chunk,
                            TurnStreamState& turn, TurnListener listener)
{
    // The sink points at this local object, so it must not be kept beyond the call.
    StreamDelivery delivery{turn, listener};
    stream_decode_dispatch(state, dialect, chunk, stream_delivery_sink(delivery));
}

} // namespace quarnel::ai
