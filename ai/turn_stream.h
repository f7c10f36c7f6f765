// ai/turn_stream.h: one streamed provider answer as it grows from stream events (its blocks,
// usage, stop reason and error); changed only by the thread that reads the exchange's stream.
#pragma once

#include "ai/content_block.h"
#include "ai/stream/markers.h"
#include "ai/stream_event.h"
#include "ai/usage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarnel::ai {

// One content block of the answer. The state owns copies of everything it keeps.
struct StreamBlock {
    std::string id;
    std::string name;
    // Answer text, thinking text, a tool call's accumulated JSON arguments, or a raw block's
    // display text.
    std::string text;
    std::string signature;
    std::string raw_json;
    std::vector<std::string> citations;
    // Text and raw blocks of a turn with markers enabled hold back their trailer through this.
    std::optional<MarkerScan> marker_scan;
    uint64_t delta_count = 0;
    uint64_t checked_len = 0;
    uint32_t index = 0;
    bool has_display_text = false;
    bool has_text_delta = false;
    StreamBlockKind kind = StreamBlockKind::Text;
};

struct TurnStreamState {
    Usage usage;
    std::vector<StreamBlock> blocks; // in order of first appearance
    // The position in `blocks` of each block index, so an event finds its block in constant time
    // however many blocks the answer has. Kept by turn_stream_block_slot; rebuilt when `blocks`
    // was changed behind its back.
    std::unordered_map<uint32_t, size_t> block_positions;
    std::string model;
    // An answer a back end delivers already converted, read instead of `blocks`.
    std::vector<ContentBlock> prepared_content;
    std::string unescape_scratch;
    std::optional<std::pair<std::string, std::string>> error; // kind, message
    std::optional<uint32_t> current_text_block;
    std::optional<uint32_t> held_block;
    uint64_t cleared_tool_uses = 0;
    uint64_t cleared_input_tokens = 0;
    bool markers_enabled = false;
    bool content_prepared = false;
    bool repetition_check = true;
    bool stopped = false;
    uint8_t stop_reason = STOP_REASON_NONE;
};

// Applies every event but the text and thinking deltas, which the delivery step appends itself.
// Skip and DecodeFailed have no effect.
void turn_stream_apply_event(TurnStreamState& state, const StreamEvent& event);

// The position of the first block with this index, or of a new block of `kind` appended for it.
size_t turn_stream_block_slot(TurnStreamState& state, uint32_t index, StreamBlockKind kind);

// The position of the first block with this index, if there is one.
std::optional<size_t> turn_stream_block_find(const TurnStreamState& state, uint32_t index);

// Appends the token's decoded text to `target`; invalid UTF-8 is replaced and answers false. A
// token whose escapes do not decode appends nothing and answers false.
bool turn_stream_read_text(std::string& target, json::JsonRawStr text, std::string& scratch);

} // namespace quarnel::ai
