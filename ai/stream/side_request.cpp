/*
 * Feeds a side request's answer into its stream state, leaving thinking out and limiting the
 * content. A chunk item holds either a ready event or raw bytes that decode into several; both end
 * in the same step, which drops thinking, counts content bytes, then applies the cap and delivers.
 */
#include "ai/stream/side_request.h"

namespace quarnel::ai {

namespace {

bool counts_toward_cap(StreamEventType type)
{
    return type == StreamEventType::TextDelta || type == StreamEventType::InputJsonDelta
        || type == StreamEventType::RawBlock;
}

} // namespace

// Member order matters: a "thought" of true before "type" gives true, but after a "type" of "text"
// it is never reached. A "thought" of false is skipped and the scan goes on.
bool json_item_is_thought(std::string_view json_text)
{
    json::JsonReader r(json_text);
    if (r.peek() != '{' || !json::json_begin_object(r))
        return false;
    for (;;) {
        const auto key = json::json_next_key(r);
        if (!key || !*key)
            return false;
        if (json::json_key_equals(**key, "type")) {
            if (r.peek() != '"')
                return false;
            const auto type = json::json_read_string(r);
            return type && json::json_key_equals(*type, "reasoning");
        }
        if (json::json_key_equals(**key, "thought") && r.peek() == 't') {
            const auto value = json::json_read_bool(r);
            if (value && *value)
                return true;
            if (!value)
                return false;
            continue;
        }
        if (!json::json_skip_value(r))
            return false;
    }
}

void side_stream_event_apply(const StreamEvent& e, TurnStreamState& state, TurnListener listener,
                             SideTextCounter& counter, bool over_cap)
{
    if (e.type == StreamEventType::ThinkingDelta || e.type == StreamEventType::SignatureDelta)
        return;
    if (e.type == StreamEventType::RawBlock && json_item_is_thought(e.text1.bytes))
        return;
    if (counts_toward_cap(e.type)) {
        // Saturating, so a huge total cannot wrap round. Exactly 4194304 bytes is still within the
        // cap.
        counter.total = saturating_add(counter.total, e.text1.bytes.size());
        if (counter.total > SIDE_REQUEST_TEXT_CAP)
            counter.over_cap = true;
    }
    if (over_cap && e.type != StreamEventType::MessageStart && e.type != StreamEventType::MessageDelta
        && e.type != StreamEventType::StreamError)
        return;
    // Thinking never gets this far, so the turn's own delivery steps serve as they are.
    StreamDelivery delivery{state, listener};
    stream_event_deliver(delivery, e);
}

void side_request_stream_sink(SideRequestSink& sink, const StreamChunkItem& item)
{
    if (item.event) {
        side_stream_event_apply(*item.event, sink.state, sink.listener, sink.counter, sink.counter.over_cap);
        return;
    }
    if (!item.decode)
        return;
    // Copied before decoding, because the events of this chunk may set the flag: if the second of
    // three crosses the cap, the third is still delivered and the next chunk's content is dropped.
    const bool over_cap = sink.counter.over_cap;
    auto apply = [&sink, over_cap](const StreamEvent& event) {
        side_stream_event_apply(event, sink.state, sink.listener, sink.counter, over_cap);
    };
    stream_decode_dispatch(*item.decode, sink.dialect, item.bytes, stream_event_sink(apply));
}

} // namespace quarnel::ai
