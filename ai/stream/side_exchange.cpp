/*
 * Turns the chunks of a side answer into a capped text and tells a listener about it as it grows.
 * A chunk is decoded into events; each event updates the stream state, and visible text comes back
 * through a callback into the SideStep. That record decides when the exchange is over: a full
 * answer or a refused tool call sets the shared abort flag. Events that still arrive afterwards no
 * longer change the record, though they may still reach the stream state.
 */
#include "ai/stream/side_exchange.h"

#include "ai/amounts.h"
#include "text/white_space.h"

namespace quarnel::ai {

namespace {

void end_exchange(SideStep& step)
{
    step.done = true;
    if (step.abort)
        step.abort->store(true);
}

void react_text(void* context, std::string_view piece) { side_event_react(*static_cast<SideStep*>(context), piece); }

DeliveryOutput side_output(SideSink& sink) { return {&sink.step, react_text, nullptr}; }

} // namespace

void side_answer_append(SideStep& step, std::string_view piece)
{
    if (step.done || piece.empty() || step.tool_attempt)
        return;
    const size_t room = step.answer_cap > step.answer.size() ? step.answer_cap - step.answer.size() : 0;
    size_t take = piece.size();
    // take is below the piece's size here, so piece[take] exists. With room for 2 bytes and a
    // piece of "a" plus a three-byte character, piece[2] is a continuation byte, so take drops to
    // 1.
    if (take > room) {
        take = room;
        while (take > 0 && (static_cast<unsigned char>(piece[take]) & 0xC0) == 0x80)
            --take;
    }
    const std::string_view taken = piece.substr(0, take);
    step.answer.append(taken);
    if (step.listener.receive)
        step.listener.receive(step.listener.context, SideOutputKind::AnswerText, taken);
    // The first condition is needed because a cut at a character boundary can leave the answer
    // below the cap.
    if (take < piece.size() || step.answer.size() >= step.answer_cap)
        end_exchange(step);
}

void side_event_react(SideStep& step, std::string_view piece) { side_answer_append(step, piece); }

void side_event_react(SideStep& step, const StreamEvent& e)
{
    if (step.done || step.tool_attempt)
        return;
    if (e.type == StreamEventType::BlockStart && static_cast<StreamBlockKind>(e.second) == StreamBlockKind::ToolUse
        && !step.tools_allowed) {
        std::string name;
        std::string scratch;
        const bool valid = turn_stream_read_text(name, e.text2, scratch);
        // done stays clear on this path; the recorded name alone makes later text and events
        // return early.
        step.tool_attempt = valid ? name : std::string("a tool");
        if (step.abort)
            step.abort->store(true);
        return;
    }
    if (e.type == StreamEventType::ThinkingDelta && !step.thinking_noticed) {
        step.thinking_noticed = true;
        if (step.listener.receive)
            step.listener.receive(step.listener.context, SideOutputKind::ThinkingNotice, {});
    }
}

void side_stream_deliver(SideSink& sink, const StreamEvent& e)
{
    TurnStreamState& state = sink.state;
    const DeliveryOutput out = side_output(sink);
    switch (e.type) {
    case StreamEventType::TextDelta: stream_delta_deliver(state, e, out); return;
    case StreamEventType::ThinkingDelta:
        if (state.stopped)
            return;
        // Reacts before delivery, so the thinking notice goes out ahead of whatever the delivery
        // does; a stopped state sends none.
        side_event_react(sink.step, e);
        stream_delta_deliver(state, e, out);
        return;
    case StreamEventType::InputJsonDelta:
        if (state.stopped)
            return;
        side_event_react(sink.step, e);
        turn_stream_apply_event(state, e);
        return;
    case StreamEventType::RawBlock:
        side_event_react(sink.step, e);
        // Only the marker path is given the output callback; otherwise the block just goes into
        // the state.
        if (state.markers_enabled)
            stream_raw_block_deliver(state, e, out);
        else
            turn_stream_apply_event(state, e);
        return;
    // Listed without a default, so a compiler that checks switches can point out a new event type.
    // A stopped state is not tested here, so a tool call's start still reaches the guard.
    case StreamEventType::MessageStart:
    case StreamEventType::BlockStart:
    case StreamEventType::SignatureDelta:
    case StreamEventType::Citation:
    case StreamEventType::BlockStop:
    case StreamEventType::MessageDelta:
    case StreamEventType::StreamError:
    case StreamEventType::Skip:
    case StreamEventType::DecodeFailed:
        side_event_react(sink.step, e);
        turn_stream_apply_event(state, e);
        return;
    }
}

void side_stream_decode(SideStreamContext& context, std::string_view chunk)
{
    switch (context.dialect) {
    case WireDialect::GeminiInteractions:
    case WireDialect::OptionPicker:
    case WireDialect::CursorAgent:
    case WireDialect::DevinConnect: return;
    case WireDialect::AnthropicMessages:
    case WireDialect::ChatCompletions:
    case WireDialect::GeminiGenerateContent:
    case WireDialect::OpenAiResponses: break;
    }
    auto deliver = [&context](const StreamEvent& event) { side_stream_deliver(context.sink, event); };
    stream_decode_dispatch(context.decode, context.dialect, chunk, stream_event_sink(deliver));
}

std::string side_question_wrap(std::string_view question)
{
    std::string wrapped(SIDE_QUESTION_BLOCK);
    wrapped.append(text::trim_unicode_white_space(question));
    return wrapped;
}

} // namespace quarnel::ai
