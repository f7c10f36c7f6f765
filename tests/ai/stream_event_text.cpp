/*
 * Builds a line for a stream event from its type name and the fields that matter to that type. A
 * switch on the type picks the fields, and string tokens are printed undecoded inside brackets, so
 * an empty one still shows as []. In a MessageDelta line the counters appear only when nonzero,
 * and fields the line has no words for share one marker at its end.
 */
#include "tests/ai/stream_event_text.h"

namespace quarnel::ai::test {

namespace {

std::string kind_name(uint8_t kind)
{
    // The kind's number is the position here, so the order must follow the numbering of block
    // kinds: 2 gives "ToolUse". From 5 upwards the result is "?" instead of a read past the array.
    const char* names[] = {"Text", "Thinking", "ToolUse", "Raw", "Other"};
    return kind < 5 ? names[kind] : "?";
}

std::string raw(const json::JsonRawStr& t) { return "[" + std::string(t.bytes) + "]"; }

// "MessageStart", "BlockStart", ...
std::string_view stream_event_type_name(StreamEventType type)
{
    switch (type) {
    case StreamEventType::MessageStart: return "MessageStart";
    case StreamEventType::BlockStart: return "BlockStart";
    case StreamEventType::TextDelta: return "TextDelta";
    case StreamEventType::ThinkingDelta: return "ThinkingDelta";
    case StreamEventType::InputJsonDelta: return "InputJsonDelta";
    case StreamEventType::SignatureDelta: return "SignatureDelta";
    case StreamEventType::RawBlock: return "RawBlock";
    case StreamEventType::Citation: return "Citation";
    case StreamEventType::BlockStop: return "BlockStop";
    case StreamEventType::MessageDelta: return "MessageDelta";
    case StreamEventType::StreamError: return "StreamError";
    case StreamEventType::Skip: return "Skip";
    case StreamEventType::DecodeFailed: return "DecodeFailed";
    }
    // Reached only by a value outside the cases above.
    return "Skip";
}

} // namespace

std::string stream_event_text(const StreamEvent& e)
{
    std::string s(stream_event_type_name(e.type));
    switch (e.type) {
    case StreamEventType::BlockStart:
        s += " " + kind_name(e.second) + " " + std::to_string(e.index) + " " + raw(e.text1) + " " + raw(e.text2);
        break;
    case StreamEventType::TextDelta:
    case StreamEventType::ThinkingDelta:
    case StreamEventType::InputJsonDelta:
    case StreamEventType::SignatureDelta:
    case StreamEventType::RawBlock:
    case StreamEventType::Citation: s += " " + std::to_string(e.index) + " " + raw(e.text1); break;
    case StreamEventType::BlockStop: s += " " + std::to_string(e.index); break;
    case StreamEventType::MessageDelta: {
        // For this type second holds a stop reason, not a block kind. The "none" value is tested
        // first so that it never reaches the cast.
        s += e.second == STOP_REASON_NONE ? " none" : " " + std::string(stop_reason_word(static_cast<StopReason>(e.second)));
        const Usage& u = e.usage;
        const std::pair<const char*, uint64_t> counters[] = {
            {"in", u.input}, {"out", u.output}, {"reasoning", u.reasoning}, {"cr", u.cache_read}, {"cw", u.cache_write}};
        for (auto [name, value] : counters)
            if (value != 0)
                s += std::string(" ") + name + "=" + std::to_string(value);
        // billed is optional, so a billed amount of 0 is printed, unlike a counter of 0.
        if (u.billed)
            s += " billed=" + std::to_string(*u.billed);
        if (u.reasoning_reported)
            s += " reasoning_reported";
        // A test that expects a plain line fails when one of these is set. cost counts even at 0,
        // because its presence is what is tested.
        if (e.cleared_tool_uses != 0 || e.cleared_input_tokens != 0 || u.cost || u.cache_write_5m || u.cache_write_1h
            || u.web_search_requests || u.cost_partial)
            s += " unexpected";
        break;
    }
    case StreamEventType::StreamError: s += " " + raw(e.text1) + " " + raw(e.text2); break;
    case StreamEventType::MessageStart: s += " " + raw(e.text1); break;
    case StreamEventType::Skip:
    case StreamEventType::DecodeFailed: break;
    }
    return s;
}

} // namespace quarnel::ai::test
