// ai/stream/decode.h: the one entry through which a chunk of a provider's streamed answer is
// decoded by the connection's wire dialect into stream events; one decode state per answer, used
// on the thread that reads the answer, never re-entered.
#pragma once

#include "ai/dialects/anthropic_stream.h"
#include "ai/dialects/chat_stream.h"
#include "ai/dialects/gemini_stream.h"
#include "ai/dialects/interactions_stream.h"
#include "ai/dialects/responses_stream.h"
#include "ai/stream/deliver.h"
#include "ai/stream/devin_connect.h"
#include "ai/stream/wire_dialect.h"
#include "ai/stream_event.h"
#include "ai/turn_stream.h"

#include <string_view>

namespace quarnel::ai {

// The decode state of one streamed answer, created empty with it and dropped with it; only the
// member of the connection's dialect is used.
struct StreamDecodeState {
    ChatStreamState chat;
    InteractionsStreamState interactions;
    GeminiStreamState gemini;
    ResponsesDecoderState responses;
    DevinStreamState devin;
};
using StreamDecoderState = StreamDecodeState;

// Decodes one chunk (one server-sent event's data, or for DevinConnect any piece of the body)
// and hands every event to the sink in order. Nothing is returned: malformed input ends the
// decoding of the chunk quietly, and provider errors arrive as StreamError events.
void stream_decode_dispatch(StreamDecodeState& state, WireDialect dialect, std::string_view chunk,
                            StreamEventSink sink);

// The turn's path: every event goes through stream_event_deliver into `turn` and to `listener`.
void stream_decode_dispatch(StreamDecodeState& state, WireDialect dialect, std::string_view chunk,
                            TurnStreamState& turn, TurnListener listener);

// One Gemini generateContent chunk (a JSON object): its error, candidates, model version and
// usage, followed by the answer's MessageStart (once), the closing BlockStop and the MessageDelta.
void gemini_chunk_decode(GeminiStreamState& state, std::string_view chunk, StreamEventSink sink);

} // namespace quarnel::ai
