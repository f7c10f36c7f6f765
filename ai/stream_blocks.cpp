#include "ai/stream_blocks.h"

#include "ai/provider_items.h"
#include "json/reader.h"
#include "json/text.h"
#include "json/writer.h"
#include "text/utf8.h"

#include <utility>
#include <vector>

namespace quarnel::ai {

namespace {

using json::JsonRawStr;
using json::JsonReader;

// A stretch [start, end) of a JSON text.
struct Range {
    size_t start = 0;
    size_t end = 0;
};

bool is_object_text(std::string_view text)
{
    JsonReader r(text);
    return r.peek() == '{' && json::json_text_is_valid(text);
}

// One value of a walk: where it starts in the text walked, and its own JSON text.
struct Slot {
    size_t start = 0;
    std::string_view value;
};

// Reads the value at the reader; nothing when it is malformed.
std::optional<Slot> slot_read(JsonReader& r)
{
    r.skip_whitespace();
    const size_t start = r.position();
    const auto value = json::json_read_raw_value(r);
    if (!value)
        return std::nullopt;
    return Slot{start, *value};
}

// Walks the members of the object `object`: `visit(key, slot)` gets each member's key as written
// and its value, and answers whether to go on. False when the text is not an object or breaks
// off before the walk ends.
template <class Visit>
bool members_walk(std::string_view object, Visit&& visit)
{
    JsonReader r(object);
    if (!json::json_begin_object(r))
        return false;
    for (;;) {
        const auto k = json::json_next_key(r);
        if (!k)
            return false;
        if (!*k)
            return true;
        const auto slot = slot_read(r);
        if (!slot)
            return false;
        if (!visit((*k)->bytes, *slot))
            return true;
    }
}

// Walks the elements of the array `array` as `members_walk` walks an object's members.
template <class Visit>
bool elements_walk(std::string_view array, Visit&& visit)
{
    JsonReader r(array);
    if (!json::json_begin_array(r))
        return false;
    for (;;) {
        const auto more = json::json_array_has_next(r);
        if (!more)
            return false;
        if (!*more)
            return true;
        const auto slot = slot_read(r);
        if (!slot)
            return false;
        if (!visit(*slot))
            return true;
    }
}

Range slot_range(const Slot& slot, size_t base = 0)
{
    return Range{base + slot.start, base + slot.start + slot.value.size()};
}

// The value of the top-level member `key` of an object (the first one of the name).
std::optional<Range> member_value_range(std::string_view object, std::string_view key)
{
    std::optional<Range> found;
    (void)members_walk(object, [&](std::string_view k, const Slot& slot) {
        if (k == key)
            found = slot_range(slot);
        return !found;
    });
    return found;
}

std::string splice(std::string_view text, Range range, std::string_view with)
{
    std::string out;
    out.reserve(text.size() - (range.end - range.start) + with.size());
    out.append(text.substr(0, range.start)).append(with).append(text.substr(range.end));
    return out;
}

// The first "text" member a person reads in the item: the object's own "text" member, or the
// "text" of the first element of a "content" array that has one; a string value each.
std::optional<Range> first_text_range(std::string_view item)
{
    std::optional<Range> found;
    bool malformed = false;
    const bool walked = members_walk(item, [&](std::string_view key, const Slot& member) {
        if (key == "text" && member.value.starts_with('"')) {
            found = slot_range(member);
            return false;
        }
        if (key != "content" || !member.value.starts_with('['))
            return true;
        malformed = !elements_walk(member.value, [&](const Slot& element) {
            if (!element.value.starts_with('{'))
                return true;
            const size_t at = member.start + element.start;
            if (const auto inner = member_value_range(element.value, "text"); inner && element.value[inner->start] == '"')
                found = Range{at + inner->start, at + inner->end};
            return !found;
        });
        return !found && !malformed;
    });
    if (!walked || malformed)
        return std::nullopt;
    return found;
}

std::string citations_joined(const std::vector<std::string>& citations)
{
    std::string out;
    for (const std::string& c : citations) {
        if (!out.empty())
            out += ',';
        out += c;
    }
    return out;
}

// Adds the block's citations to the item: at the end of its "citations" array, or as a last
// member "citations"; nothing when the item has a "citations" member that is not an array.
std::optional<std::string> citations_add(std::string item, const std::vector<std::string>& citations)
{
    const std::string joined = citations_joined(citations);
    if (const auto range = member_value_range(item, "citations")) {
        const std::string_view value = std::string_view(item).substr(range->start, range->end - range->start);
        if (!value.starts_with('['))
            return std::nullopt;
        JsonReader r(value);
        const auto nonempty = json_array_nonempty_read(r);
        if (!nonempty)
            return std::nullopt;
        const size_t close = range->end - 1;
        return splice(item, Range{close, close}, (*nonempty ? "," : "") + joined);
    }
    const size_t close = item.rfind('}');
    if (close == std::string::npos)
        return std::nullopt;
    size_t before = close;
    while (before > 0 && json::json_is_whitespace(item[before - 1]))
        --before;
    // An object without members takes no comma before its first one.
    const bool first = before > 0 && item[before - 1] == '{';
    item.resize(close);
    item += first ? "\"citations\":[" : ",\"citations\":[";
    item += joined;
    item += "]}";
    return item;
}

// One "text" member that adds to what a person reads: where its string stands and its text.
struct TextPiece {
    Range range;
    std::string text;
};

// The "text" members reached through objects, arrays and "content" members, in order.
void text_pieces_collect(std::string_view value, size_t base, uint32_t depth, std::vector<TextPiece>& out)
{
    if (depth >= READABLE_TEXT_MAX_DEPTH)
        return;
    // A malformed stretch ends the walk of its own array or object; what was collected stays.
    const int first = JsonReader(value).peek();
    if (first == '[') {
        (void)elements_walk(value, [&](const Slot& element) {
            text_pieces_collect(element.value, base + element.start, depth + 1, out);
            return true;
        });
        return;
    }
    if (first != '{')
        return;
    (void)members_walk(value, [&](std::string_view key, const Slot& member) {
        if (key == "content") {
            text_pieces_collect(member.value, base + member.start, depth + 1, out);
        } else if (key == "text" && member.value.starts_with('"')) {
            std::string decoded;
            if (!json::json_unescape_into(member.value.substr(1, member.value.size() - 2), decoded))
                return true;
            TextPiece piece{slot_range(member, base), {}};
            text::utf8_append_lossy(piece.text, decoded);
            if (!piece.text.empty())
                out.push_back(std::move(piece));
        }
        return true;
    });
}

size_t char_boundary_back(std::string_view text, size_t at)
{
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// Runs the filter over the item's readable text and cuts what it removed out of the item's JSON
// as well; answers the filtered text.
std::string filter_into_item(std::string& item, const AnswerFilter& filter)
{
    std::vector<TextPiece> pieces;
    text_pieces_collect(item, 0, 0, pieces);
    std::string unfiltered;
    for (const TextPiece& piece : pieces)
        unfiltered += piece.text;
    std::string filtered = unfiltered;
    filter(filtered);
    if (filtered.size() >= unfiltered.size())
        return filtered;
    const size_t removed = unfiltered.size() - filtered.size();
    size_t prefix = 0;
    while (prefix < filtered.size() && unfiltered[prefix] == filtered[prefix])
        ++prefix;
    prefix = char_boundary_back(unfiltered, std::min(prefix, unfiltered.size() - removed));
    const size_t cut_start = prefix;
    const size_t cut_end = prefix + removed;
    // From the last piece backwards, so the places of the earlier ones stay valid.
    size_t piece_end = unfiltered.size();
    for (size_t i = pieces.size(); i > 0; --i) {
        TextPiece& piece = pieces[i - 1];
        const size_t piece_start = piece_end - piece.text.size();
        const size_t a = std::max(cut_start, piece_start);
        const size_t b = std::min(cut_end, piece_end);
        if (a < b) {
            piece.text.erase(a - piece_start, b - a);
            item = json_span_replace_string(item, piece.range.start, piece.range.end - piece.range.start, piece.text);
        }
        piece_end = piece_start;
    }
    return filtered;
}

std::optional<std::string> item_json(const StreamBlock& block)
{
    if (block.raw_json.empty()) {
        if (block.citations.empty())
            return std::nullopt;
        std::string item = R"({"type":"text","text":")";
        json::jsonw_escape_str(item, block.text);
        item += R"(","citations":[)" + citations_joined(block.citations) + "]}";
        return item;
    }
    if (!block.has_display_text) {
        if (block.text.empty())
            return block.raw_json;
        // Arguments streamed for a server tool replace the item's empty "input".
        if (!is_object_text(block.text))
            return std::nullopt;
        const auto input = member_value_range(block.raw_json, "input");
        if (!input)
            return std::nullopt;
        return splice(block.raw_json, *input, block.text);
    }
    std::string item = block.raw_json;
    if (block.has_text_delta) {
        if (const auto text = first_text_range(item))
            item = json_span_replace_string(item, text->start, text->end - text->start, block.text);
    }
    if (block.citations.empty())
        return item;
    return citations_add(std::move(item), block.citations);
}

} // namespace

std::optional<ContentBlock> provider_item_content(const StreamBlock& block, const AnswerFilter* filter)
{
    std::optional<std::string> item = item_json(block);
    if (!item)
        return std::nullopt;
    std::string display;
    if (filter && *filter && (block.has_display_text || !content_item_json_check(*item))) {
        display = filter_into_item(*item, *filter);
    } else {
        // A malformed tail leaves what was read before it.
        (void)json_readable_text_collect(*item, display, 0, nullptr);
    }
    return RawJsonBlock{std::string(), std::move(*item), std::move(display)};
}

std::optional<ContentBlock> stream_block_to_content(const StreamBlock& block, const AnswerFilter* filter)
{
    switch (block.kind) {
    case StreamBlockKind::Thinking:
        if (block.text.empty() && block.signature.empty())
            return std::nullopt;
        return ThinkingBlock{block.text, block.signature, std::string()};
    case StreamBlockKind::ToolUse:
        if (block.name.empty())
            return std::nullopt;
        return ToolUseBlock{block.id, block.name, block.text.empty() ? std::string("{}") : block.text, block.signature};
    case StreamBlockKind::Other: return std::nullopt;
    case StreamBlockKind::Raw: return provider_item_content(block, filter);
    case StreamBlockKind::Text: break;
    }
    if (!block.citations.empty())
        return provider_item_content(block, filter);
    if (block.text.empty())
        return std::nullopt;
    std::string text = block.text;
    if (filter && *filter) {
        (*filter)(text);
        if (text.empty())
            return std::nullopt;
    }
    return TextBlock{std::move(text)};
}

namespace {

// The block's content with its texts moved out rather than copied: the state is cleared right
// after, so a long answer is not held twice while its message is made.
std::optional<ContentBlock> stream_block_take_content(StreamBlock& block)
{
    switch (block.kind) {
    case StreamBlockKind::Thinking:
        if (block.text.empty() && block.signature.empty())
            return std::nullopt;
        return ThinkingBlock{std::move(block.text), std::move(block.signature), std::string()};
    case StreamBlockKind::ToolUse:
        if (block.name.empty())
            return std::nullopt;
        return ToolUseBlock{std::move(block.id), std::move(block.name),
                            block.text.empty() ? std::string("{}") : std::move(block.text), std::move(block.signature)};
    case StreamBlockKind::Text:
        if (!block.citations.empty())
            break;
        if (block.text.empty())
            return std::nullopt;
        return TextBlock{std::move(block.text)};
    case StreamBlockKind::Other:
    case StreamBlockKind::Raw: break;
    }
    return stream_block_to_content(block);
}

} // namespace

ChatMessage turn_stream_into_blocks(TurnStreamState& state)
{
    ChatMessage message{Role::Assistant, {}};
    if (state.content_prepared) {
        message.blocks = std::move(state.prepared_content);
    } else {
        message.blocks.reserve(4);
        for (StreamBlock& block : state.blocks)
            if (std::optional<ContentBlock> content = stream_block_take_content(block))
                message.blocks.push_back(std::move(*content));
    }
    state.content_prepared = false;
    state.stopped = false;
    state.current_text_block.reset();
    state.held_block.reset();
    state.blocks.clear();
    state.block_positions.clear();
    state.model.clear();
    state.usage = Usage{};
    state.stop_reason = STOP_REASON_NONE;
    state.error.reset();
    state.prepared_content.clear();
    return message;
}

} // namespace quarnel::ai
