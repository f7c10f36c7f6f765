/*
 * Decodes one chunk of a Chat Completions stream in a single forward pass and hands the resulting
 * events to a sink. Text, thinking and tool events go out while the chunk is still being read,
 * whereas the finish reason and usage are collected and sent as one message delta at the end. The
 * state passed in lives across chunks: it knows which text or thinking block is open, which tool
 * calls have started and the latest rate limits. Chunks must therefore be decoded in stream order
 * with the same state.
 */
#include "ai/dialects/chat_stream.h"

#include "ai/amounts.h"
#include "platform/error.h"

#include <algorithm>
#include <limits>

namespace quarnel::ai {

namespace {

using json::JsonRawStr;
using json::JsonReader;

// A value of the wrong kind ends the chunk like a reader error.
std::unexpected<json::JsonError> chat_wrong_kind(const JsonReader& r)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, r.position()});
}

// Starts a tool call's block once; bounded so a hostile stream cannot grow the set forever.
constexpr size_t MAX_HIGH_TOOLS = 4096;

// Answers true the first time an index is seen. Indexes 0 to 63 are bits of one word, so index 3
// sets the value 8 and a second call with 3 answers false; higher ones go into a set.
bool mark_tool_started(ChatStreamState& state, uint64_t index)
{
    if (index < 64) {
        const uint64_t bit = uint64_t{1} << index;
        const bool fresh = (state.started_tools & bit) == 0;
        state.started_tools |= bit;
        return fresh;
    }
    // Once the set is full the answer is false for new indexes too, so they get no block start.
    if (state.started_high_tools.size() >= MAX_HIGH_TOOLS)
        return false;
    return state.started_high_tools.insert(index).second;
}

uint32_t tool_block(uint64_t index)
{
    // A huge provider index must not wrap onto the text and thinking blocks.
    constexpr uint64_t last = std::numeric_limits<uint32_t>::max() - CHAT_FIRST_TOOL_BLOCK;
    // The index is capped before the addition, so the sum cannot exceed the 32-bit range. Index 0
    // gives the first tool block, and all indexes from the cap upwards share the highest number.
    return static_cast<uint32_t>(std::min(index, last) + CHAT_FIRST_TOOL_BLOCK);
}

// Null does nothing (none), a string is taken, anything else stops.
json::JsonResult<std::optional<JsonRawStr>> chat_optional_string(JsonReader& r)
{
    const int next = r.peek();
    if (next == 'n') {
        QUARNEL_TRY(json::json_read_null(r));
        return std::optional<JsonRawStr>();
    }
    if (next != '"')
        return chat_wrong_kind(r);
    return std::optional<JsonRawStr>(QUARNEL_TRY(json::json_read_string(r)));
}

// Each entry is read to its end before anything is sent, because its members may come in any order
// and the block number depends on "index".
json::JsonResult<void> read_tool_calls(ChatStreamState& state, JsonReader& r, StreamEventSink sink)
{
    QUARNEL_TRY(json::json_begin_array(r));
    while (QUARNEL_TRY(json::json_array_has_next(r))) {
        QUARNEL_TRY(json::json_begin_object(r));
        JsonRawStr id;
        JsonRawStr name;
        std::optional<JsonRawStr> arguments;
        uint64_t index = 0;
        while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r))) {
            if (key->bytes == "id") {
                if (auto s = QUARNEL_TRY(chat_optional_string(r)))
                    id = *s;
            } else if (key->bytes == "index") {
                const int64_t n = QUARNEL_TRY(json::json_read_i64(r));
                // A negative index counts as 0, the same as a missing one.
                index = n < 0 ? 0 : static_cast<uint64_t>(n);
            } else if (key->bytes == "function") {
                QUARNEL_TRY(json::json_begin_object(r));
                while (const std::optional<JsonRawStr> fkey = QUARNEL_TRY(json::json_next_key(r))) {
                    if (fkey->bytes == "name") {
                        if (auto s = QUARNEL_TRY(chat_optional_string(r)))
                            name = *s;
                    } else if (fkey->bytes == "arguments") {
                        arguments = QUARNEL_TRY(chat_optional_string(r));
                    } else {
                        QUARNEL_TRY(json::json_skip_value(r));
                    }
                }
            } else {
                QUARNEL_TRY(json::json_skip_value(r));
            }
        }
        const uint32_t block = tool_block(index);
        // Id and name travel only with the start event. Later fragments of a call usually bring
        // just its index and more argument text, which goes to the same block.
        if (mark_tool_started(state, index))
            sink(stream_event_block_start(StreamBlockKind::ToolUse, block, id, name));
        if (arguments && !arguments->bytes.empty())
            sink(stream_event_text(StreamEventType::InputJsonDelta, block, *arguments));
    }
    return {};
}

// The members of one "delta" or "message" object.
json::JsonResult<void> read_content(ChatStreamState& state, JsonReader& r, StreamEventSink sink)
{
    QUARNEL_TRY(json::json_begin_object(r));
    // Allows for a delta that carries its reasoning under both names: only the first non-empty one
    // is sent. Null or empty text does not count, so a null "reasoning" followed by
    // "reasoning_content" of "x" still sends "x".
    bool reasoning_taken = false;
    while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r))) {
        const std::string_view k = key->bytes;
        if (k == "content") {
            const std::optional<JsonRawStr> text = QUARNEL_TRY(chat_optional_string(r));
            if (text && !text->bytes.empty()) {
                const uint32_t block = chat_text_block_switch(state, StreamBlockKind::Text, sink);
                sink(stream_event_text(StreamEventType::TextDelta, block, *text));
            }
        } else if (k == "reasoning" || k == "reasoning_content") {
            if (reasoning_taken) {
                QUARNEL_TRY(json::json_skip_value(r));
                continue;
            }
            const std::optional<JsonRawStr> text = QUARNEL_TRY(chat_optional_string(r));
            if (text && !text->bytes.empty()) {
                const uint32_t block = chat_text_block_switch(state, StreamBlockKind::Thinking, sink);
                sink(stream_event_text(StreamEventType::ThinkingDelta, block, *text));
                reasoning_taken = true;
            }
        } else if (k == "tool_calls") {
            QUARNEL_TRY(read_tool_calls(state, r, sink));
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    return {};
}

// One choice; answers its finish reason, STOP_REASON_NONE when it gave none.
json::JsonResult<uint8_t> read_choice(ChatStreamState& state, JsonReader& r, StreamEventSink sink)
{
    QUARNEL_TRY(json::json_begin_object(r));
    uint8_t finish = STOP_REASON_NONE;
    while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r))) {
        if (key->bytes == "finish_reason") {
            // A null, usual until the last chunk of a choice, leaves the reason at none.
            if (auto word = QUARNEL_TRY(chat_optional_string(r)))
                finish = static_cast<uint8_t>(stop_reason_parse(word->bytes));
        } else if (key->bytes == "delta" || key->bytes == "message") {
            QUARNEL_TRY(read_content(state, r, sink));
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    return finish;
}

// The event is sent once the whole object has been read; a type or message that is null or absent
// keeps its default. An error that is not an object, such as a bare string, ends the chunk.
json::JsonResult<void> read_error(JsonReader& r, StreamEventSink sink)
{
    if (r.peek() != '{')
        return chat_wrong_kind(r);
    QUARNEL_TRY(json::json_begin_object(r));
    JsonRawStr type;
    JsonRawStr message;
    while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r))) {
        if (key->bytes == "type") {
            if (auto s = QUARNEL_TRY(chat_optional_string(r)))
                type = *s;
        } else if (key->bytes == "message") {
            if (auto s = QUARNEL_TRY(chat_optional_string(r)))
                message = *s;
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    sink(stream_event_error(type, message));
    return {};
}

bool is_subscription_type(std::string_view raw)
{
    return raw == "subscription_usage" || raw == "response.subscription_usage";
}

} // namespace

// At most one of the two blocks is open at a time. If Text is open and Thinking arrives, the sink
// gets the stop of the text block and then the start of the thinking block; with neither open it
// gets only the start. Going back to Text starts the same block number again.
uint32_t chat_text_block_switch(ChatStreamState& state, StreamBlockKind kind, StreamEventSink sink)
{
    const uint32_t block = kind == StreamBlockKind::Thinking ? CHAT_THINKING_BLOCK : CHAT_TEXT_BLOCK;
    const uint8_t wanted = static_cast<uint8_t>(kind);
    if (state.open_kind == wanted)
        return block;
    const uint8_t previous = state.open_kind;
    state.open_kind = wanted;
    if (previous == static_cast<uint8_t>(StreamBlockKind::Text))
        sink(stream_event_block_stop(CHAT_TEXT_BLOCK));
    else if (previous == static_cast<uint8_t>(StreamBlockKind::Thinking))
        sink(stream_event_block_stop(CHAT_THINKING_BLOCK));
    sink(stream_event_block_start(kind, block));
    return block;
}

namespace {

// What one chunk gathers for use after it has been read in full. The pending flag means that a
// finish reason or a usage object came, so a chunk of plain text sends no message delta.
struct ChunkTotals {
    uint8_t stop_reason = STOP_REASON_NONE;
    bool pending = false;
    Usage usage;
    bool subscription = false;
};

json::JsonResult<void> read_chunk(ChatStreamState& state, JsonReader& r, StreamEventSink sink, ChunkTotals& t)
{
    QUARNEL_TRY(json::json_begin_object(r));
    while (const std::optional<JsonRawStr> key = QUARNEL_TRY(json::json_next_key(r))) {
        const std::string_view k = key->bytes;
        if (k == "type") {
            // The string is read on the left of the "or" on purpose: with the flag first, a true
            // flag would skip the read and leave the value unconsumed.
            if (r.peek() == '"')
                t.subscription = is_subscription_type(QUARNEL_TRY(json::json_read_string(r)).bytes) || t.subscription;
            else
                QUARNEL_TRY(json::json_skip_value(r));
        } else if (k == "choices") {
            QUARNEL_TRY(json::json_begin_array(r));
            while (QUARNEL_TRY(json::json_array_has_next(r))) {
                const uint8_t finish = QUARNEL_TRY(read_choice(state, r, sink));
                // With several choices in a chunk, the last one that gives a reason wins.
                if (finish != STOP_REASON_NONE) {
                    t.stop_reason = finish;
                    t.pending = true;
                }
            }
        } else if (k == "usage") {
            // Null usage is normal on chunks before the final one and must not cause a message
            // delta.
            if (r.peek() == 'n') {
                QUARNEL_TRY(json::json_read_null(r));
            } else {
                t.usage = QUARNEL_TRY(chat_usage_read(r));
                t.pending = true;
            }
        } else if (k == "error") {
            QUARNEL_TRY(read_error(r, sink));
        } else if (k == "subscription" || k == "subscription_usage") {
            // Only the presence is noted here, because subscription_usage_read goes over the whole
            // chunk again later.
            QUARNEL_TRY(json::json_skip_value(r));
            t.subscription = true;
        } else {
            QUARNEL_TRY(json::json_skip_value(r));
        }
    }
    return {};
}

} // namespace

void chat_stream_chunk_decode(ChatStreamState& state, std::string_view chunk, StreamEventSink sink)
{
    JsonReader r(chunk);
    // Data that is not an object is ignored without an event, such as the closing [DONE] line,
    // which starts with a bracket.
    if (r.peek() != '{')
        return;
    ChunkTotals totals;
    // Events already sent before a reading error stay sent; only the gathered totals and limits
    // are dropped.
    if (!read_chunk(state, r, sink, totals))
        return;
    if (totals.subscription) {
        RateLimitSnapshot snapshot = subscription_usage_read(chunk);
        // An empty snapshot does not overwrite the limits kept from an earlier chunk.
        if (!snapshot.empty())
            state.limits = snapshot;
    }
    // Comes after the chunk's content events. When the reason and the usage arrive in separate
    // chunks there are two deltas, the second with no stop reason.
    if (totals.pending)
        sink(stream_event_message_delta(totals.stop_reason, totals.usage));
}

} // namespace quarnel::ai
