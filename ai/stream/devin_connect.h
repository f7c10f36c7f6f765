// ai/stream/devin_connect.h: reads the Connect envelopes of a streamed Devin answer (any piece of
// the body at a time) into stream events; one state per answer, used on the thread that reads
// the answer.
#pragma once

#include "ai/devin/stream_messages.h"
#include "ai/stream_event.h"
#include "ai/usage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::ai {

// The largest envelope payload the reader takes.
inline constexpr size_t CONNECT_FRAME_LIMIT = 16777216;

inline constexpr std::string_view CONNECT_COMPRESSED_KIND = "compressed";
inline constexpr std::string_view CONNECT_COMPRESSED_TEXT = "the service sent a compressed frame it was not asked for";
inline constexpr std::string_view CONNECT_OVERSIZE_KIND = "frame_too_large";
inline constexpr std::string_view CONNECT_OVERSIZE_TEXT =
    "the service sent a frame larger than 16 MiB; the rest of the answer was not read";

struct DevinStreamState {
    std::string frame_buffer; // received bytes; those before `consumed` are done with
    size_t consumed = 0;
    std::optional<uint32_t> text_block;
    std::optional<uint32_t> thinking_block;
    // The tool call whose arguments may still grow.
    std::optional<uint32_t> tool_block;
    uint32_t next_index = 0;
    devin::DevinUsageCounters usage;
    bool started = false;
    bool tool_use_seen = false;
    // An oversize envelope ended the answer: its framing is lost, so nothing later is read.
    bool broken = false;
    uint8_t stop_reason = STOP_REASON_NONE;
};

// Appends one piece of the body and hands the events of every complete envelope to the sink.
void devin_connect_decode(DevinStreamState& state, std::string_view chunk, StreamEventSink sink);

} // namespace quarnel::ai
