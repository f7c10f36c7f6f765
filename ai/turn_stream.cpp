/*
 * Grows one streamed answer inside a TurnStreamState as events arrive. turn_stream_apply_event
 * switches on the event type, gets the block through turn_stream_block_slot, which finds or
 * appends it, and decodes borrowed text into strings the state owns. Block lookups go through a
 * map from block index to position, with a scan of the blocks as fallback. The state carries one
 * scratch buffer, shared by the decoding calls, so it must not be changed from two threads at
 * once.
 */
#include "ai/turn_stream.h"

#include "json/text.h"
#include "text/utf8.h"

namespace quarnel::ai {

namespace {

// The first "text" member of a raw block's JSON object, decoded, when it is a valid string.
std::optional<std::string> raw_block_display_text(std::string_view raw)
{
    json::JsonReader r(raw);
    if (r.peek() != '{' || !json::json_begin_object(r))
        return std::nullopt;
    for (;;) {
        const auto key = json::json_next_key(r);
        // Both a read error and the end of the object finish the search without a text.
        if (!key || !*key)
            return std::nullopt;
        if (!json::json_key_equals(**key, "text")) {
            if (!json::json_skip_value(r))
                return std::nullopt;
            continue;
        }
        // The first "text" member decides: if it holds an object or null, no later member is
        // tried.
        if (r.peek() != '"')
            return std::nullopt;
        const auto value = json::json_read_string(r);
        if (!value)
            return std::nullopt;
        std::string text;
        // Invalid UTF-8 is refused here, not replaced; the block then has no display text but
        // keeps its JSON.
        if (!json::json_unescape_into(value->bytes, text) || !text::utf8_is_valid(text))
            return std::nullopt;
        return text;
    }
}

std::string lossy(std::string_view bytes)
{
    std::string out;
    text::utf8_append_lossy(out, bytes);
    return out;
}

// Whether every block has its entry; the index holds one entry per block index, and blocks only
// gain distinct indexes through turn_stream_block_slot.
bool positions_current(const TurnStreamState& state) { return state.block_positions.size() == state.blocks.size(); }

std::optional<size_t> first_block_scan(const TurnStreamState& state, uint32_t index)
{
    for (size_t i = 0; i < state.blocks.size(); ++i)
        if (state.blocks[i].index == index)
            return i;
    return std::nullopt;
}

} // namespace

std::optional<size_t> turn_stream_block_find(const TurnStreamState& state, uint32_t index)
{
    if (positions_current(state)) {
        const auto found = state.block_positions.find(index);
        if (found == state.block_positions.end())
            return std::nullopt;
        // Equal sizes do not prove that the map matches, since a block may have been swapped or
        // moved. The entry is therefore checked against the block itself, and a mismatch falls
        // through to the scan.
        if (found->second < state.blocks.size() && state.blocks[found->second].index == index)
            return found->second;
    }
    return first_block_scan(state, index);
}

size_t turn_stream_block_slot(TurnStreamState& state, uint32_t index, StreamBlockKind kind)
{
    if (!positions_current(state)) {
        state.block_positions.clear();
        // try_emplace keeps the first position of a repeated index, matching the scan: indexes 4,
        // 7, 4 give 4 at 0 and 7 at 1. The sizes then still differ, so lookups go on using the
        // scan.
        for (size_t i = 0; i < state.blocks.size(); ++i)
            state.block_positions.try_emplace(state.blocks[i].index, i);
    }
    if (const auto found = turn_stream_block_find(state, index))
        return *found;
    StreamBlock block;
    block.index = index;
    block.kind = kind;
    if (state.markers_enabled && (kind == StreamBlockKind::Text || kind == StreamBlockKind::Raw))
        block.marker_scan = marker_scan_new();
    // Appending may move the blocks in memory, so references taken before this call can dangle.
    // That is why a position is returned, and why callers index `blocks` only afterwards.
    state.blocks.push_back(std::move(block));
    state.block_positions[index] = state.blocks.size() - 1;
    return state.blocks.size() - 1;
}

// Appends, so pieces of one text can arrive over many events; a caller that wants a fresh value
// clears `target` first. `target` and `scratch` must be different strings, because scratch is
// emptied before unescaping.
bool turn_stream_read_text(std::string& target, json::JsonRawStr text, std::string& scratch)
{
    std::string_view bytes = text.bytes;
    // Without a backslash the borrowed bytes are already the final text, and the pass through
    // scratch is skipped.
    if (text.has_backslash) {
        scratch.clear();
        if (!json::json_unescape_into(text.bytes, scratch))
            return false;
        bytes = scratch;
    }
    if (text::utf8_is_valid(bytes)) {
        target.append(bytes);
        return true;
    }
    text::utf8_append_lossy(target, bytes);
    return false;
}

void turn_stream_apply_event(TurnStreamState& state, const StreamEvent& e)
{
    switch (e.type) {
    case StreamEventType::MessageStart:
        state.model.clear();
        turn_stream_read_text(state.model, e.text1, state.unescape_scratch);
        usage_merge_max(state.usage, e.usage);
        return;
    case StreamEventType::BlockStart: {
        const auto kind = static_cast<StreamBlockKind>(e.second);
        StreamBlock& block = state.blocks[turn_stream_block_slot(state, e.index, kind)];
        // An earlier delta may have created the block with a kind inferred from the delta's type;
        // the start event's kind wins.
        block.kind = kind;
        turn_stream_read_text(block.id, e.text1, state.unescape_scratch);
        turn_stream_read_text(block.name, e.text2, state.unescape_scratch);
        return;
    }
    case StreamEventType::TextDelta:
    case StreamEventType::ThinkingDelta:
    case StreamEventType::BlockStop:
    case StreamEventType::Skip:
    case StreamEventType::DecodeFailed: return;
    case StreamEventType::InputJsonDelta: {
        StreamBlock& block = state.blocks[turn_stream_block_slot(state, e.index, StreamBlockKind::ToolUse)];
        turn_stream_read_text(block.text, e.text1, state.unescape_scratch);
        return;
    }
    case StreamEventType::SignatureDelta: {
        StreamBlock& block = state.blocks[turn_stream_block_slot(state, e.index, StreamBlockKind::Thinking)];
        turn_stream_read_text(block.signature, e.text1, state.unescape_scratch);
        return;
    }
    case StreamEventType::RawBlock: {
        StreamBlock& block = state.blocks[turn_stream_block_slot(state, e.index, StreamBlockKind::Raw)];
        block.kind = StreamBlockKind::Raw;
        // Kept as JSON with its escapes intact, unlike the other texts; only invalid UTF-8 is
        // replaced.
        block.raw_json = lossy(e.text1.bytes);
        // A raw block arrives whole, so it replaces whatever was gathered under this index instead
        // of adding to it.
        block.text.clear();
        block.signature.clear();
        block.citations.clear();
        block.has_text_delta = false;
        std::optional<std::string> display = raw_block_display_text(block.raw_json);
        // Recorded separately from the text, so that an empty "text" member still differs from
        // none at all.
        block.has_display_text = display.has_value();
        if (display)
            block.text = std::move(*display);
        return;
    }
    case StreamEventType::Citation: {
        StreamBlock& block = state.blocks[turn_stream_block_slot(state, e.index, StreamBlockKind::Text)];
        block.citations.push_back(lossy(e.text1.bytes));
        return;
    }
    case StreamEventType::MessageDelta:
        // A delta without a stop reason must not erase one that came earlier.
        if (e.second != STOP_REASON_NONE)
            state.stop_reason = e.second;
        usage_merge_max(state.usage, e.usage);
        // Unlike usage, these counts are overwritten by each MessageDelta, even with a smaller
        // value.
        state.cleared_tool_uses = e.cleared_tool_uses;
        state.cleared_input_tokens = e.cleared_input_tokens;
        return;
    case StreamEventType::StreamError: {
        std::pair<std::string, std::string> error;
        turn_stream_read_text(error.first, e.text1, state.unescape_scratch);
        turn_stream_read_text(error.second, e.text2, state.unescape_scratch);
        state.error = std::move(error);
        return;
    }
    }
}

} // namespace quarnel::ai
