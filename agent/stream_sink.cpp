#include "agent/stream_sink.h"

#include "agent/turn_event.h"
#include "ai/stream/deliver.h"
#include "platform/error.h"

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

void drop_delta(void*, const ai::TurnDelta&) {}

void drop_text(void*, std::string_view) {}

void send_text(void* context, std::string_view piece)
{
    if (!piece.empty())
        static_cast<TurnListener*>(context)->on_event(TurnEvent::text(piece));
}

void send_thinking(void* context, std::string_view piece)
{
    static_cast<TurnListener*>(context)->on_event(TurnEvent::thinking(piece));
}

bool utf8_boundary(std::string_view text, size_t at)
{
    return at == 0 || at == text.size()
        || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

} // namespace

void stream_event_sink_forward(StreamSink& sink, const ai::StreamEvent& event)
{
    if (sink.state.stopped)
        return;
    ai::StreamDelivery delivery{sink.state, ai::TurnListener{&sink.listener, forward_delta}};
    ai::stream_event_deliver(delivery, event);
    if (sink.state.stopped)
        sink.stop = true;
}

ai::StreamEventSink stream_sink_events(StreamSink& sink)
{
    return {&sink, [](void* context, const ai::StreamEvent& event) {
                stream_event_sink_forward(*static_cast<StreamSink*>(context), event);
            }};
}

void side_stream_sink(ai::TurnStreamState& state, const ai::StreamEvent& event)
{
    // The delivery step itself skips deltas and tool-call pieces once the answer is degenerate
    // and applies every other event.
    ai::StreamDelivery delivery{state, ai::TurnListener{nullptr, drop_delta}};
    ai::stream_event_deliver(delivery, event);
}

void side_stream_block_switch(ai::TurnStreamState& state, uint32_t index, size_t position, size_t length)
{
    if (position >= state.blocks.size() || length > state.blocks[position].text.size()
        || !utf8_boundary(state.blocks[position].text, length))
        fatal("a held block is released inside a character");
    const ai::DeliveryOutput unseen{nullptr, drop_text, drop_text};
    ai::stream_text_block_switch(state, index, position, length, unseen);
}

void stream_block_release_pending(std::vector<ai::StreamBlock>& blocks, size_t position, size_t length,
                                  ai::StreamEventType event, TurnListener& listener)
{
    if (position >= blocks.size() || length > blocks[position].text.size()
        || !utf8_boundary(blocks[position].text, length))
        fatal("a held block is released inside a character");
    const ai::DeliveryOutput out{&listener, send_text, send_thinking};
    const auto forward =
        event == ai::StreamEventType::ThinkingDelta ? ai::ForwardClass::Thinking : ai::ForwardClass::Text;
    ai::stream_block_replay(blocks, position, length, forward, out);
}

void answer_tail_filter_flush(ai::MarkerScan& filter, TurnListener& listener, ai::StreamEventType event)
{
    if (!filter.pending.empty()) {
        if (event == ai::StreamEventType::ThinkingDelta)
            listener.on_event(TurnEvent::thinking(filter.pending));
        else if (event == ai::StreamEventType::TextDelta)
            listener.on_event(TurnEvent::text(filter.pending));
    }
    const bool pass_through = filter.pass_through;
    ai::turn_markers_reset(filter);
    filter.pass_through = pass_through;
    filter.block_state = ai::FollowUpsState::Start;
    filter.block_ended_in_string = false;
    filter.blank_since_marker = false;
    filter.current_line = 0;
    filter.block_content = 0;
}

} // namespace quarnel::agent
