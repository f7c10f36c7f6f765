/*
 * Feeds each stream event through ai::stream_event_deliver, which updates the exchange's state and
 * hands visible deltas to forward_delta, which turns them into listener events.
 */
#include "agent/stream_sink.h"

#include "agent/turn_event.h"
#include "ai/stream/deliver.h"

namespace quarnel::agent {

namespace {

void forward_delta(void* context, const ai::TurnDelta& delta)
{
    TurnListener& listener = *static_cast<TurnListener*>(context);
    switch (delta.kind) {
    case ai::TurnDeltaKind::Started: listener.on_event(TurnEvent::message_started()); return;
    case ai::TurnDeltaKind::Text:
        if (!delta.text.empty())
            listener.on_event(TurnEvent::text(delta.text));
        return;
    case ai::TurnDeltaKind::Thinking: listener.on_event(TurnEvent::thinking(delta.text)); return;
    }
}

} // namespace

void stream_event_sink_forward(StreamSink& sink, const ai::StreamEvent& event)
{
    if (sink.state.stopped)
        return;
    // The delivery's context is the listener itself, which forward_delta casts back.
    ai::StreamDelivery delivery{sink.state, ai::TurnListener{&sink.listener, forward_delta}};
    ai::stream_event_deliver(delivery, event);
    if (sink.state.stopped)
        sink.stop = true;
}

ai::StreamEventSink stream_sink_events(StreamSink& sink)
{
    // The lambda captures nothing, so the sink travels only as the raw context pointer.
    return {&sink, [](void* context, const ai::StreamEvent& event) {
                stream_event_sink_forward(*static_cast<StreamSink*>(context), event);
            }};
}

} // namespace quarnel::agent
