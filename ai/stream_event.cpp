/*
 * Builds the decoder-neutral events that turn_stream_apply_event later reads, one function per
 * event shape. Each starts from a default StreamEvent and sets just the fields its type uses, so
 * the rest keep the struct's defaults. Nothing is copied out of the text tokens: an event is valid
 * only while the bytes behind them are.
 */
#include "ai/stream_event.h"

namespace quarnel::ai {

StreamEvent stream_event_message_start(json::JsonRawStr model, const Usage& usage)
{
    StreamEvent e;
    e.type = StreamEventType::MessageStart;
    e.text1 = model;
    e.usage = usage;
    return e;
}

StreamEvent stream_event_block_start(StreamBlockKind kind, uint32_t index, json::JsonRawStr id, json::JsonRawStr name)
{
    StreamEvent e;
    e.type = StreamEventType::BlockStart;
    // The same byte carries a stop reason in MessageDelta, so a reader must look at type before
    // casting it back.
    e.second = static_cast<uint8_t>(kind);
    e.index = index;
    e.text1 = id;
    e.text2 = name;
    return e;
}

// The type is stored unchecked; it decides which string of the block the text ends up in.
StreamEvent stream_event_text(StreamEventType type, uint32_t index, json::JsonRawStr text)
{
    StreamEvent e;
    e.type = type;
    e.index = index;
    e.text1 = text;
    return e;
}

StreamEvent stream_event_raw_block(StreamBlockKind kind, uint32_t index, json::JsonRawStr json)
{
    StreamEvent e;
    e.type = StreamEventType::RawBlock;
    e.second = static_cast<uint8_t>(kind);
    e.index = index;
    e.text1 = json;
    return e;
}

StreamEvent stream_event_block_stop(uint32_t index)
{
    StreamEvent e;
    e.type = StreamEventType::BlockStop;
    e.index = index;
    return e;
}

StreamEvent stream_event_message_delta(uint8_t stop_reason, const Usage& usage, uint64_t cleared_tool_uses,
                                       uint64_t cleared_input_tokens)
{
    StreamEvent e;
    e.type = StreamEventType::MessageDelta;
    // STOP_REASON_NONE here leaves a stop reason already recorded in the turn's state as it was.
    e.second = stop_reason;
    e.usage = usage;
    e.cleared_tool_uses = cleared_tool_uses;
    e.cleared_input_tokens = cleared_input_tokens;
    return e;
}

StreamEvent stream_event_error(json::JsonRawStr kind, json::JsonRawStr message)
{
    StreamEvent e;
    e.type = StreamEventType::StreamError;
    e.text1 = kind;
    e.text2 = message;
    return e;
}

StreamEvent stream_event_decode_failed(json::JsonError failure)
{
    StreamEvent e;
    e.type = StreamEventType::DecodeFailed;
    e.failure = failure;
    return e;
}

} // namespace quarnel::ai
