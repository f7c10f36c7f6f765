// agent/stream_sink.h: the sink that applies a streamed answer's events to the exchange's
// TurnStreamState and shows its visible text to the turn's listener live; used on the thread that
// reads the stream, holding the state exclusively.
#pragma once

#include "ai/stream_event.h"
#include "ai/turn_stream.h"
#include "agent/turn_records.h"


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

} // namespace quarnel::agent
