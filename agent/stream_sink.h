// agent/stream_sink.h: the sinks that apply a streamed answer's events to the exchange's
// TurnStreamState and show its visible text to the turn's listener live (or, for side requests,
// to nobody); used on the thread that reads the stream, holding the state exclusively.
#pragma once

#include "ai/stream_event.h"
#include "ai/turn_stream.h"
#include "agent/turn_records.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarnel::agent {

// The context of one live exchange's sink, borrowed for the length of the stream.
struct StreamSink {
    ai::TurnStreamState& state;
    TurnListener& listener;
    bool& stop; // set when the answer is judged a repetition loop
};

// Applies one event and forwards its visible part: kind 2 at a message start (before the event
// is applied), kind 3 for answer text that is not empty, kind 4 for every thinking delta. Once
// the answer is judged degenerate every further event is ignored.
void stream_event_sink_forward(StreamSink& sink, const ai::StreamEvent& event);

// The sink as the decoders take it; `sink` must outlive it.
ai::StreamEventSink stream_sink_events(StreamSink& sink);

// The same rules for a side request's own stream state, forwarding nothing; after a degenerate
// answer its deltas are ignored but usage and the stop reason are still applied.
void side_stream_sink(ai::TurnStreamState& state, const ai::StreamEvent& event);

// The side sink's block switch: block `index` (at `position`) becomes current, the previous
// current block's filter is emptied unseen and passes everything from then on, and a held block
// `index` has its first `length` bytes pushed through its filter, for the filter's state only.
void side_stream_block_switch(ai::TurnStreamState& state, uint32_t index, size_t position, size_t length);

// Shows the first `length` bytes of a block's text, through its tail filter when it has one.
// `length` must fall on a UTF-8 character boundary of the text: anything else is an internal
// fault that stops the program.
void stream_block_release_pending(std::vector<ai::StreamBlock>& blocks, size_t position, size_t length,
                                  ai::StreamEventType event, TurnListener& listener);

// Sends what the filter holds to the listener as one event of the event's kind and empties the
// filter, leaving its pass-through switch as it was.
void answer_tail_filter_flush(ai::MarkerScan& filter, TurnListener& listener, ai::StreamEventType event);

} // namespace quarnel::agent
