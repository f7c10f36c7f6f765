// ai/stream/deliver.h: applies each decoded stream event to the exchange's TurnStreamState and
// forwards what the person should see while the answer streams (one running text, thinking, the
// start of the answer); used on the thread that reads the exchange's stream, without locks.
#pragma once

#include "ai/stream_event.h"
#include "ai/turn_stream.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarnel::ai {

// The kinds of TurnDelta this layer sends; the turn driver adds kinds of its own.
enum class TurnDeltaKind : uint64_t {
    Started = 2,  // the answer has begun; no text
    Text = 3,     // a piece of visible answer text
    Thinking = 4, // a piece of thinking text
};

// What a turn's listener receives while an answer streams. The text is lent for the call only.
struct TurnDelta {
    TurnDeltaKind kind = TurnDeltaKind::Started;
    std::string_view text;
};

// Called synchronously, once per forwarded piece; it must not call back into delivery.
struct TurnListener {
    void* context = nullptr;
    void (*receive)(void* context, const TurnDelta& delta) = nullptr;

    void operator()(const TurnDelta& delta) const { receive(context, delta); }
};

// Where visible pieces go. The main path turns them into TurnDelta records; side exchanges
// gather them into their own answer. A missing `thinking` drops thinking text.
struct DeliveryOutput {
    void* context = nullptr;
    void (*text)(void* context, std::string_view piece) = nullptr;
    void (*thinking)(void* context, std::string_view piece) = nullptr;
};

enum class ForwardClass : uint8_t { Text, Thinking };

// The delivery context of one exchange.
struct StreamDelivery {
    TurnStreamState& state;
    TurnListener listener;
};

// Applies one event and forwards its visible part. Events of the decoders' own kinds (Skip,
// DecodeFailed) change nothing.
void stream_event_deliver(StreamDelivery& delivery, const StreamEvent& event);

// A sink delivering every event it receives; `delivery` must outlive it.
StreamEventSink stream_delivery_sink(StreamDelivery& delivery);

// Forwards the first `length` bytes of a block's text, through its marker scanner when it has
// one.
void stream_block_replay(std::vector<StreamBlock>& blocks, size_t position, size_t length, ForwardClass forward,
                         const DeliveryOutput& out);

// The steps shared by every path that shows an answer live.
// A TextDelta or ThinkingDelta: appended, checked for repetition, forwarded.
void stream_delta_deliver(TurnStreamState& state, const StreamEvent& delta, const DeliveryOutput& out);
// A RawBlock while markers are enabled: applied, and its display text shown once.
void stream_raw_block_deliver(TurnStreamState& state, const StreamEvent& raw, const DeliveryOutput& out);
// Makes the block at `position` (with `index`) the current text block: the previous one shows
// what its scanner holds, and a held block shows its first `replay_length` bytes.
void stream_text_block_switch(TurnStreamState& state, uint32_t index, size_t position, size_t replay_length,
                              const DeliveryOutput& out);

} // namespace quarnel::ai
