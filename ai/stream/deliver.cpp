/*
 * Applies stream events to the turn's state and passes the visible part of them on to the
 * listener. A text or thinking delta is first decoded onto the end of its block, then checked for
 * a repetition loop, and only then shown, either directly or through the block's marker scanner.
 * With markers enabled one text block is current at a time; a different block that opens with
 * white space is held back until it has something to show or another block takes its place. Most
 * other events only change the state.
 */
#include "ai/stream/deliver.h"

#include "ai/stream/repetition.h"

#include <optional>

namespace quarnel::ai {

namespace {

// A block is examined for loops only once it has 1536 bytes and 32 deltas, and again only after
// 2048 more bytes: after a check at 3000 bytes the next one waits for 5048. This keeps the search
// from running over the whole text at every delta.
constexpr size_t CHECK_MIN_LENGTH = 1536;
constexpr uint64_t CHECK_MIN_DELTAS = 32;
constexpr size_t CHECK_GROWTH = 2048;

bool all_space(std::string_view text)
{
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r')
            return false;
    return true;
}

void emit_text(const DeliveryOutput& out, std::string_view piece) { out.text(out.context, piece); }

MarkerOutput marker_output(const DeliveryOutput& out) { return {out.context, out.text}; }

// Shows what the block's scanner holds and lets the rest of its text through unchanged.
void flush_scanner(TurnStreamState& state, uint32_t index, const DeliveryOutput& out)
{
    const auto position = turn_stream_block_find(state, index);
    if (!position || !state.blocks[*position].marker_scan)
        return;
    MarkerScan& scan = *state.blocks[*position].marker_scan;
    if (!scan.pending.empty())
        emit_text(out, scan.pending);
    turn_markers_reset(scan);
}

// Changing the current block flushes the scanner of the one left behind, so text it was still
// holding appears before any text of the new block. Naming the block that is already current does
// nothing.
void make_current(TurnStreamState& state, uint32_t index, const DeliveryOutput& out)
{
    const std::optional<uint32_t> previous = state.current_text_block;
    if (previous == index)
        return;
    state.current_text_block = index;
    if (previous)
        flush_scanner(state, *previous, out);
}

// Delivers nothing more for this delta once a loop is found.
bool repetition_stops(TurnStreamState& state, StreamBlock& block)
{
    if (!state.repetition_check)
        return false;
    const size_t length = block.text.size();
    if (length < CHECK_MIN_LENGTH || block.delta_count < CHECK_MIN_DELTAS)
        return false;
    // A text shorter than at the last check counts as no growth; the bare subtraction would wrap
    // to a huge number.
    const size_t growth = length >= block.checked_len ? length - block.checked_len : 0;
    if (growth < CHECK_GROWTH)
        return false;
    block.checked_len = length;
    if (!stream_detect_repetition_loop(block.text).found)
        return false;
    // The flag outlives this delta: later text, thinking and tool input deltas are dropped too,
    // while the other events are still applied. The delta that revealed the loop is already in the
    // block's text but is not shown.
    state.stopped = true;
    return true;
}

// Settles which text block is current before a decoded piece of block `index` is shown; false
// when the block is held back for now.
bool settle_current_block(TurnStreamState& state, uint32_t index, size_t position, size_t old_length,
                          const DeliveryOutput& out)
{
    // The first text block becomes current at once, even when it starts with white space; holding
    // back concerns only a block that would displace another.
    if (!state.current_text_block || *state.current_text_block == index) {
        state.current_text_block = index;
        return true;
    }
    const StreamBlock& block = state.blocks[position];
    if (all_space(std::string_view(block.text).substr(old_length))) {
        if (old_length == 0) {
            // Only one block is held at a time. The earlier one becomes current and its whole text
            // is shown before this one takes its place, which keeps the blocks in order.
            if (state.held_block && *state.held_block != index) {
                const uint32_t released = *state.held_block;
                make_current(state, released, out);
                state.held_block.reset();
                const auto at = turn_stream_block_find(state, released);
                if (at && state.blocks[*at].kind == StreamBlockKind::Text)
                    stream_block_replay(state.blocks, *at, state.blocks[*at].text.size(), ForwardClass::Text, out);
            }
            state.held_block = index;
            return false;
        }
        // More white space for a held block stays hidden too; it is already in the block's text
        // and comes out with the replay.
        if (state.held_block == index)
            return false;
    }
    stream_text_block_switch(state, index, position, old_length, out);
    return true;
}

} // namespace

// `replay_length` is the block's length before the newest piece, because the caller shows that
// piece itself. If a held block contains a line feed and "Hi" arrives, the length is 1: the line
// feed is replayed here and "Hi" follows. Replaying the full text would show "Hi" twice.
void stream_text_block_switch(TurnStreamState& state, uint32_t index, size_t position, size_t replay_length,
                              const DeliveryOutput& out)
{
    make_current(state, index, out);
    if (state.held_block == index) {
        state.held_block.reset();
        stream_block_replay(state.blocks, position, replay_length, ForwardClass::Text, out);
    }
}

void stream_block_replay(std::vector<StreamBlock>& blocks, size_t position, size_t length, ForwardClass forward,
                         const DeliveryOutput& out)
{
    if (length == 0)
        return;
    StreamBlock& block = blocks[position];
    const std::string_view head = std::string_view(block.text).substr(0, length);
    // Replayed text takes the same way as fresh text, so a marker that begins in the held part can
    // still be completed by the next piece.
    if (block.marker_scan) {
        turn_markers_parse(*block.marker_scan, head, marker_output(out));
        return;
    }
    if (forward == ForwardClass::Text)
        emit_text(out, head);
    else if (out.thinking)
        out.thinking(out.context, head);
}

void stream_delta_deliver(TurnStreamState& state, const StreamEvent& e, const DeliveryOutput& out)
{
    if (state.stopped)
        return;
    const bool thinking = e.type == StreamEventType::ThinkingDelta;
    const size_t position =
        turn_stream_block_slot(state, e.index, thinking ? StreamBlockKind::Thinking : StreamBlockKind::Text);
    StreamBlock& block = state.blocks[position];
    if (!thinking)
        block.has_text_delta = true;
    // Marks where the new piece begins: everything from here to the end of the text is what this
    // delta added.
    const size_t old_length = block.text.size();
    const bool ok = turn_stream_read_text(block.text, e.text1, state.unescape_scratch);
    if (block.text.size() > old_length)
        ++block.delta_count;
    if (repetition_stops(state, block))
        return;
    // A delta with no bytes must not change which block is current, and thinking takes no part in
    // that choice.
    const bool settles = !thinking && state.markers_enabled && !e.text1.bytes.empty();
    // When decoding fails the new piece is not shown, but text held from before is not lost: the
    // block's held white space is replayed first, then whatever its scanner still holds is shown.
    if (!ok) {
        if (settles) {
            make_current(state, e.index, out);
            if (state.held_block == e.index) {
                state.held_block.reset();
                stream_block_replay(state.blocks, position, old_length, ForwardClass::Text, out);
            }
        }
        if (!thinking && state.blocks[position].marker_scan)
            flush_scanner(state, e.index, out);
        return;
    }
    if (settles && !settle_current_block(state, e.index, position, old_length, out))
        return;
    StreamBlock& shown = state.blocks[position];
    const std::string_view piece = std::string_view(shown.text).substr(old_length);
    if (thinking) {
        if (out.thinking)
            out.thinking(out.context, piece);
    } else if (shown.marker_scan) {
        turn_markers_parse(*shown.marker_scan, piece, marker_output(out));
    } else if (!piece.empty()) {
        emit_text(out, piece);
    }
}

void stream_raw_block_deliver(TurnStreamState& state, const StreamEvent& e, const DeliveryOutput& out)
{
    // Applied first, because the tests below read the block's scanner, display text and flags as
    // this event leaves them.
    turn_stream_apply_event(state, e);
    const size_t position = turn_stream_block_slot(state, e.index, StreamBlockKind::Raw);
    if (!state.blocks[position].marker_scan)
        return;
    if (state.blocks[position].has_display_text && !state.blocks[position].text.empty()
        && state.current_text_block != e.index)
        make_current(state, e.index, out);
    StreamBlock& block = state.blocks[position];
    // A scanner that was already fed has had this block's text through deltas; parsing the whole
    // text again would show it twice.
    if (block.marker_scan->fed || !block.has_display_text)
        return;
    turn_markers_parse(*block.marker_scan, block.text, marker_output(out));
}

namespace {

// The context must be the address of a TurnListener, as stream_event_deliver sets it; the cast
// cannot check that.
void forward_text(void* context, std::string_view piece)
{
    (*static_cast<TurnListener*>(context))({TurnDeltaKind::Text, piece});
}

void forward_thinking(void* context, std::string_view piece)
{
    (*static_cast<TurnListener*>(context))({TurnDeltaKind::Thinking, piece});
}

} // namespace

void stream_event_deliver(StreamDelivery& delivery, const StreamEvent& e)
{
    TurnStreamState& state = delivery.state;
    const DeliveryOutput out{&delivery.listener, forward_text, forward_thinking};
    // There is no default case, so a new event type without a case of its own would be dropped
    // without a trace.
    switch (e.type) {
    case StreamEventType::MessageStart:
        // Sent even when the turn is already stopped, and before the state changes.
        delivery.listener({TurnDeltaKind::Started, {}});
        turn_stream_apply_event(state, e);
        return;
    case StreamEventType::InputJsonDelta:
        if (!state.stopped)
            turn_stream_apply_event(state, e);
        return;
    case StreamEventType::RawBlock:
        if (state.markers_enabled)
            stream_raw_block_deliver(state, e, out);
        else
            turn_stream_apply_event(state, e);
        return;
    case StreamEventType::TextDelta:
    case StreamEventType::ThinkingDelta: stream_delta_deliver(state, e, out); return;
    case StreamEventType::BlockStart:
    case StreamEventType::SignatureDelta:
    case StreamEventType::Citation:
    case StreamEventType::BlockStop:
    case StreamEventType::MessageDelta:
    case StreamEventType::StreamError:
    case StreamEventType::Skip:
    case StreamEventType::DecodeFailed: turn_stream_apply_event(state, e); return;
    }
}

StreamEventSink stream_delivery_sink(StreamDelivery& delivery)
{
    // The lambda captures nothing and reaches the delivery through the context pointer, so the
    // delivery must outlive every use of the sink.
    return {&delivery, [](void* context, const StreamEvent& event) {
                stream_event_deliver(*static_cast<StreamDelivery*>(context), event);
            }};
}

} // namespace quarnel::ai
