#include "ai/stream/devin_connect.h"

#include "ai/protobuf.h"

namespace quarnel::ai {

namespace {

// Protobuf texts carry no JSON escapes.
json::JsonRawStr plain(std::string_view bytes) { return {bytes, false}; }

uint32_t open_block(DevinStreamState& s, std::optional<uint32_t>& slot, StreamBlockKind kind, StreamEventSink sink)
{
    if (!slot) {
        slot = s.next_index++;
        sink(stream_event_block_start(kind, *slot));
    }
    return *slot;
}

void data_frame(DevinStreamState& s, std::string_view message, StreamEventSink sink)
{
    if (!s.started) {
        s.started = true;
        const std::string_view model = devin::stream_proto_field_7_9(message).value_or(std::string_view());
        sink(stream_event_message_start(plain(model), Usage{}));
    }
    std::optional<std::string_view> signature, signature_lead;
    size_t position = 0;
    for (;;) {
        const ProtoField f = protobuf_skip_field(message, position);
        if (f.kind == ProtoFieldKind::None)
            break;
        const bool bytes = f.kind == ProtoFieldKind::Bytes;
        switch (f.number) {
        case devin::STREAM_FIELD_TEXT:
            if (bytes && !f.bytes.empty()) {
                const uint32_t index = open_block(s, s.text_block, StreamBlockKind::Text, sink);
                sink(stream_event_text(StreamEventType::TextDelta, index, plain(f.bytes)));
            }
            break;
        case devin::STREAM_FIELD_THINKING:
            if (bytes && !f.bytes.empty()) {
                const uint32_t index = open_block(s, s.thinking_block, StreamBlockKind::Thinking, sink);
                sink(stream_event_text(StreamEventType::ThinkingDelta, index, plain(f.bytes)));
            }
            break;
        case devin::STREAM_FIELD_STOP:
            if (f.kind == ProtoFieldKind::Varint)
                s.stop_reason = static_cast<uint8_t>(devin::devin_stop_reason(f.value));
            break;
        case devin::STREAM_FIELD_TOOL_CALL: {
            if (!bytes)
                break;
            const devin::DevinToolCallPiece call = devin::devin_tool_call_read(f.bytes);
            if (!call.name.empty()) {
                if (s.tool_block)
                    sink(stream_event_block_stop(*s.tool_block));
                s.tool_block = s.next_index++;
                s.tool_use_seen = true;
                sink(stream_event_block_start(StreamBlockKind::ToolUse, *s.tool_block, plain(call.id), plain(call.name)));
            }
            if (s.tool_block && !call.arguments.empty())
                sink(stream_event_text(StreamEventType::InputJsonDelta, *s.tool_block, plain(call.arguments)));
            break;
        }
        case devin::STREAM_FIELD_SIGNATURE:
            if (bytes)
                signature = f.bytes;
            break;
        case devin::STREAM_FIELD_SIGNATURE_LEAD:
            if (bytes)
                signature_lead = f.bytes;
            break;
        case devin::STREAM_FIELD_USAGE:
            if (bytes)
                devin::devin_stream_usage_decode(s.usage, f.bytes);
            break;
        default: break;
        }
    }
    if (!signature)
        return;
    const std::optional<uint32_t> target = s.thinking_block ? s.thinking_block : s.tool_block;
    if (!target)
        return;
    static constexpr char SEPARATOR[1] = {devin::SIGNATURE_SEPARATOR};
    if (signature_lead) {
        sink(stream_event_text(StreamEventType::SignatureDelta, *target, plain(*signature_lead)));
        sink(stream_event_text(StreamEventType::SignatureDelta, *target, plain(std::string_view(SEPARATOR, 1))));
    }
    sink(stream_event_text(StreamEventType::SignatureDelta, *target, plain(*signature)));
}

void end_frame(DevinStreamState& s, std::string_view json_text, StreamEventSink sink)
{
    if (const auto error = devin::stream_error_object_extract(json_text))
        sink(stream_event_error(error->code, error->message));
    if (!s.started) {
        s.started = true;
        sink(stream_event_message_start({}, Usage{}));
    }
    if (s.tool_block) {
        sink(stream_event_block_stop(*s.tool_block));
        s.tool_block.reset();
    }
    uint8_t stop = s.stop_reason == STOP_REASON_NONE ? static_cast<uint8_t>(StopReason::EndTurn) : s.stop_reason;
    if (s.tool_use_seen)
        stop = static_cast<uint8_t>(StopReason::ToolUse);
    s.stop_reason = STOP_REASON_NONE;
    sink(stream_event_message_delta(stop, devin::devin_usage_report(s.usage)));
}

} // namespace

void devin_connect_decode(DevinStreamState& s, std::string_view chunk, StreamEventSink sink)
{
    if (s.broken)
        return;
    s.frame_buffer.erase(0, s.consumed);
    s.consumed = 0;
    s.frame_buffer.append(chunk);
    while (s.frame_buffer.size() - s.consumed >= 5) {
        const std::string_view head = std::string_view(s.frame_buffer).substr(s.consumed, 5);
        const uint8_t flags = static_cast<uint8_t>(head[0]);
        uint64_t length = 0;
        for (size_t i = 1; i < 5; ++i)
            length = (length << 8) | static_cast<unsigned char>(head[i]);
        if (length > CONNECT_FRAME_LIMIT) {
            // The framing is lost: reading on would take arbitrary bytes for envelope heads.
            s.frame_buffer.clear();
            s.consumed = 0;
            s.broken = true;
            sink(stream_event_error(plain(CONNECT_OVERSIZE_KIND), plain(CONNECT_OVERSIZE_TEXT)));
            return;
        }
        if (s.frame_buffer.size() - s.consumed - 5 < length)
            return;
        const std::string_view payload = std::string_view(s.frame_buffer).substr(s.consumed + 5, length);
        s.consumed += 5 + length;
        if (flags & 1)
            sink(stream_event_error(plain(CONNECT_COMPRESSED_KIND), plain(CONNECT_COMPRESSED_TEXT)));
        else if (flags & 2)
            end_frame(s, payload, sink);
        else
            data_frame(s, payload, sink);
    }
}

} // namespace quarnel::ai
