// ai/dialects/responses_stream.h: decodes the server-sent events of a streamed OpenAI Responses
// answer into stream events; one state per answer, used on the thread that reads the stream.
#pragma once

#include "ai/stream_event.h"
#include "json/reader.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::ai {

// A set of output indices: a bit each below 64, a sorted list above, so an item at index 64
// is never taken for the one at index 0.
struct OutputIndexSet {
    uint64_t low = 0;
    std::vector<uint32_t> high;

    bool contains(uint32_t index) const;
    void insert(uint32_t index);
};

// What one event reports and a later one needs. Zero at the start of an exchange and never
// reset within it; the flags are sticky, so the final stop reason reflects the whole answer.
struct ResponsesDecoderState {
    uint64_t web_search_calls_seen = 0; // finished web search call items
    OutputIndexSet streamed_arguments;  // function calls whose arguments came as deltas
    OutputIndexSet summary_parts_seen;  // reasoning items that had a summary part
    bool tool_call_seen = false;
    bool incomplete = false;
    bool thinking_seen = false;
};

// Decodes one event's data (a JSON object) and hands each event it yields to the sink, in
// order; the output index of an item is the block index of its events. Reports nothing: an
// unreadable event delivers nothing, or only what came before the fault.
void responses_stream_event_decode(ResponsesDecoderState& state, std::string_view data, StreamEventSink sink);

// The "model" of a response object; empty when absent or null.
json::JsonResult<json::JsonRawStr> responses_model_read(std::string_view response);

// The parts of the decoder, each for one kind of event at output index `index`.
void responses_item_added(ResponsesDecoderState& state, std::string_view item, uint32_t index, StreamEventSink sink);
void responses_item_done(ResponsesDecoderState& state, std::string_view item, uint32_t index, StreamEventSink sink);
// The end of the answer: one MessageDelta with the stop reason and usage, read from a response
// object, or from the state alone when there is no response. Nothing when the response cannot be read.
void responses_completion_read(ResponsesDecoderState& state, std::optional<std::string_view> response,
                               StreamEventSink sink);

} // namespace quarnel::ai
