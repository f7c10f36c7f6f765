// ai/stream/side_request.h: the consumer of a side request's answer (follow-up suggestions,
// next steps, compaction text): decodes its chunks, applies every event to the side request's
// TurnStreamState and shows its answer text, without thinking, capped and stopped when it
// repeats itself; used on the thread that reads the answer.
#pragma once

#include "ai/stream/decode.h"
#include "ai/stream/deliver.h"
#include "ai/stream/wire_dialect.h"
#include "ai/stream_event.h"
#include "ai/turn_stream.h"

#include <cstdint>
#include <string_view>

namespace quarnel::ai {

// Past this many bytes of text, tool arguments and raw blocks, a side request takes no more
// content.
inline constexpr uint64_t SIDE_REQUEST_TEXT_CAP = 4194304;

struct SideTextCounter {
    uint64_t total = 0; // saturating
    bool over_cap = false;
};

// What a stream reader hands over: a raw chunk with the answer's decode state, or an event that
// a stream decoding by itself produced.
struct StreamChunkItem {
    StreamDecodeState* decode = nullptr;
    std::string_view bytes;
    const StreamEvent* event = nullptr;
};
inline StreamChunkItem stream_chunk_raw(StreamDecodeState& decode, std::string_view bytes) { return {&decode, bytes, nullptr}; }
inline StreamChunkItem stream_chunk_event(const StreamEvent& event) { return {nullptr, {}, &event}; }

// One side request's consumer; it refers to what the side request owns. The listener receives
// Started and Text records, never Thinking.
struct SideRequestSink {
    SideTextCounter& counter;
    TurnStreamState& state;
    TurnListener listener;
    WireDialect dialect;
};

// The consumer's one operation, called once per chunk item.
void side_request_stream_sink(SideRequestSink& sink, const StreamChunkItem& item);

// Applies one event. `over_cap` is the counter's flag as it stood when the event's chunk arrived
// (for a decoded event, as it stands now): the rest of the chunk that crossed the cap still
// counts.
void side_stream_event_apply(const StreamEvent& event, TurnStreamState& state, TurnListener listener,
                             SideTextCounter& counter, bool over_cap);

// True when the JSON text is an object that is a thinking item: a "thought" member that is
// true, or a first "type" member of "reasoning" (the first "type" member ends the scan).
bool json_item_is_thought(std::string_view json_text);

} // namespace quarnel::ai
