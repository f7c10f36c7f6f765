// ai/stream_event.h: the dialect-neutral event that every provider stream decoder yields, and
// the sink that receives them; plain values, used on the thread that reads the stream.
#pragma once

#include "ai/usage.h"
#include "json/reader.h"

#include <cstdint>

namespace quarnel::ai {

enum class StreamEventType : uint8_t {
    MessageStart = 0,   // text1 = the model name the provider reports; usage
    BlockStart = 1,     // kind, index, text1 = tool-use id, text2 = tool name
    TextDelta = 2,      // index, text1 = a piece of answer text
    ThinkingDelta = 3,  // index, text1 = a piece of thinking text
    InputJsonDelta = 4, // index, text1 = a piece of a tool call's JSON arguments
    SignatureDelta = 5, // index, text1 = a piece of a thinking block's signature
    RawBlock = 6,       // kind, index, text1 = the whole JSON object of a server-side block
    Citation = 7,       // index, text1 = one citation as raw JSON
    BlockStop = 8,      // index
    MessageDelta = 9,   // stop reason, the cleared counts, usage
    StreamError = 10,   // text1 = error type, text2 = error message
    // Decoder results that are never applied to a turn's state.
    Skip = 11,         // nothing of interest: a keep-alive, an event type not handled
    DecodeFailed = 12, // the event's JSON cannot be read: failure holds the reader's error
};

enum class StreamBlockKind : uint8_t {
    Text = 0,
    Thinking = 1,
    ToolUse = 2,
    Raw = 3,   // a block the provider runs itself, kept as its JSON
    Other = 4, // a block type the decoder does not know
};

// One event. Its texts borrow the bytes of the chunk being decoded, escapes and all, and live
// only for the call that hands the event over; consumers unescape them with
// json_unescape_into.
struct StreamEvent {
    StreamEventType type = StreamEventType::Skip;
    // The block kind (a StreamBlockKind) of BlockStart and RawBlock; the stop reason of
    // MessageDelta (a StopReason, or STOP_REASON_NONE).
    uint8_t second = 0;
    uint32_t index = 0;
    json::JsonRawStr text1;
    json::JsonRawStr text2;
    Usage usage;
    uint64_t cleared_tool_uses = 0;
    uint64_t cleared_input_tokens = 0;
    json::JsonError failure{json::JsonErrorKind::UnexpectedByte, 0};

    bool operator==(const StreamEvent&) const = default;
};

StreamEvent stream_event_message_start(json::JsonRawStr model, const Usage& usage);
StreamEvent stream_event_block_start(StreamBlockKind kind, uint32_t index, json::JsonRawStr id = {},
                                     json::JsonRawStr name = {});
// TextDelta, ThinkingDelta, InputJsonDelta, SignatureDelta, Citation: an index and one text.
StreamEvent stream_event_text(StreamEventType type, uint32_t index, json::JsonRawStr text);
StreamEvent stream_event_raw_block(StreamBlockKind kind, uint32_t index, json::JsonRawStr json);
StreamEvent stream_event_block_stop(uint32_t index);
StreamEvent stream_event_message_delta(uint8_t stop_reason, const Usage& usage, uint64_t cleared_tool_uses = 0,
                                       uint64_t cleared_input_tokens = 0);
StreamEvent stream_event_error(json::JsonRawStr kind, json::JsonRawStr message);
StreamEvent stream_event_decode_failed(json::JsonError failure);

// The receiver of a decoder's events: one call per event, in order. The event is lent for the
// duration of the call. A plain context and function, so a decoder allocates nothing to call it.
struct StreamEventSink {
    void* context = nullptr;
    void (*deliver)(void* context, const StreamEvent& event) = nullptr;

    void operator()(const StreamEvent& event) const { deliver(context, event); }
};

// A sink calling `receiver(event)`; the receiver must outlive the sink.
template <class F>
StreamEventSink stream_event_sink(F& receiver)
{
    return {&receiver, [](void* context, const StreamEvent& event) { (*static_cast<F*>(context))(event); }};
}

} // namespace quarnel::ai
