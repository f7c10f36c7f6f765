/*
 * Measures conversations in bytes, with attachments weighed by a token guess times 4, and makes
 * reduced forms of them. The block estimate feeds the message, history and token totals, which
 * saturate; a separate count for request bodies also takes in ids, signatures and raw JSON. Both
 * thinking normalisers share one filter that may rewrite a block before judging it. The summary
 * copy loses thinking and attachment bytes first, then has tool results shortened, oldest first,
 * until it meets the budget. The closing functions choose the fold threshold and derive a side
 * request's settings from one.
 */
#include "agent/context/history_size.h"

#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>

namespace quarnel::agent {

namespace {

constexpr uint64_t IMAGE_MAX_TOKENS = 1600;
constexpr uint64_t DOCUMENT_PAGE_TOKENS = 2000;
constexpr uint64_t DROPPED_ATTACHMENT_BYTES = 64;
constexpr size_t RESULT_HEAD_BYTES = 160;

// An unsigned sum that wraps is smaller than either operand, so one comparison finds the overflow;
// a huge history then can't pass for a small one.
uint64_t sat_add(uint64_t a, uint64_t b)
{
    const uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

// One token for each 750 pixels: 1000 by 750 gives 1000, and from 1.2 million pixels on the figure
// stays at 1600. An image with a zero dimension counts as the largest.
uint64_t image_tokens(const ai::ImageBlock& image)
{
    const uint64_t area = static_cast<uint64_t>(image.width) * image.height;
    if (area == 0)
        return IMAGE_MAX_TOKENS;
    return std::clamp<uint64_t>(area / 750, 1, IMAGE_MAX_TOKENS);
}

// `keep` gets each block by mutable reference and may replace it before answering. Messages that
// end up without blocks are erased, as are those that had none before, so indices into the history
// may shift.
template <class Keep>
void blocks_filter(std::vector<ai::ChatMessage>& history, Keep keep)
{
    for (ai::ChatMessage& message : history) {
        std::vector<ai::ContentBlock> kept;
        kept.reserve(message.blocks.size());
        for (ai::ContentBlock& block : message.blocks)
            if (keep(block))
                kept.push_back(std::move(block));
        message.blocks = std::move(kept);
    }
    std::erase_if(history, [](const ai::ChatMessage& m) { return m.blocks.empty(); });
}

// The first line of a result (without its line ending), at most 160 bytes, cut on a character.
std::string_view result_head(std::string_view content)
{
    std::string_view head = content.substr(0, content.find('\n'));
    if (!head.empty() && head.back() == '\r')
        head.remove_suffix(1);
    if (head.size() > RESULT_HEAD_BYTES) {
        size_t cut = RESULT_HEAD_BYTES;
        while (cut > 0 && !text::utf8_is_char_boundary(head, cut))
            --cut;
        head = head.substr(0, cut);
    }
    return head;
}

} // namespace

uint64_t block_size_estimate(const ai::ContentBlock& block)
{
    // The factor 4 on attachments cancels the division in `history_token_estimate`: a held 3-page
    // document counts 2000 * 3 * 4 = 24000 bytes, so 6000 tokens. A page count of 0 is taken as
    // one page.
    struct Visit {
        uint64_t operator()(const ai::TextBlock& b) const { return b.text.size(); }
        uint64_t operator()(const ai::RawJsonBlock& b) const { return b.display_text.size(); }
        uint64_t operator()(const ai::ThinkingBlock& b) const { return b.text.size(); }
        uint64_t operator()(const ai::ToolUseBlock& b) const { return b.name.size() + b.arguments.size(); }
        uint64_t operator()(const ai::ToolResultBlock& b) const { return b.content.size(); }
        uint64_t operator()(const ai::ImageBlock& b) const
        {
            return b.bytes ? image_tokens(b) * 4 : b.name.size() + DROPPED_ATTACHMENT_BYTES;
        }
        uint64_t operator()(const ai::DocumentBlock& b) const
        {
            return b.bytes ? DOCUMENT_PAGE_TOKENS * std::max<uint64_t>(b.pages, 1) * 4
                           : b.name.size() + DROPPED_ATTACHMENT_BYTES;
        }
    };
    return std::visit(Visit{}, block);
}

uint64_t message_size_estimate(const ai::ChatMessage& message)
{
    uint64_t total = 0;
    for (const ai::ContentBlock& block : message.blocks)
        total = sat_add(total, block_size_estimate(block));
    return total;
}

// The unsigned subtraction folds two bounds into one test: 0x21 to 0x7E pass, while a space (0x20)
// wraps to a huge value and goes on to the trim. An empty text counts as blank.
bool blank_text_block(const ai::ContentBlock& block)
{
    const auto* text = std::get_if<ai::TextBlock>(&block);
    if (!text)
        return false;
    // A text that opens with a printable ASCII character, nearly every one, is not blank.
    if (!text->text.empty() && static_cast<unsigned char>(text->text[0]) - 0x21u < 0x5Eu)
        return false;
    // All white space when nothing is left past the leading white space: the end need not be read.
    return text::trim_unicode_white_space_start(text->text).empty();
}

size_t block_text_bytes(const ai::ContentBlock& block)
{
    return std::visit(
        [](const auto& b) -> size_t {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, ai::TextBlock>)
                return b.text.size();
            else if constexpr (std::is_same_v<B, ai::RawJsonBlock>)
                return b.json.size() + b.display_text.size();
            else if constexpr (std::is_same_v<B, ai::ThinkingBlock>)
                return b.text.size() + b.signature.size();
            else if constexpr (std::is_same_v<B, ai::ToolUseBlock>)
                return b.id.size() + b.name.size() + b.arguments.size() + b.signature.size();
            else if constexpr (std::is_same_v<B, ai::ToolResultBlock>)
                return b.tool_use_id.size() + b.content.size();
            else
                return b.name.size() + b.path.size();
        },
        block);
}

// A message with one 100-byte text comes to 64 + 96 + 100 = 260.
uint64_t message_body_bytes(const ai::ChatMessage& message)
{
    uint64_t bytes = MESSAGE_BODY_WORDS;
    for (const ai::ContentBlock& block : message.blocks)
        bytes += BLOCK_BODY_WORDS + block_text_bytes(block);
    return bytes;
}

size_t blank_texts_in(std::span<const ai::ContentBlock> blocks)
{
    return static_cast<size_t>(std::ranges::count_if(blocks, blank_text_block));
}

uint64_t history_size_estimate(std::span<const ai::ChatMessage> history)
{
    uint64_t total = 0;
    for (const ai::ChatMessage& message : history)
        total = sat_add(total, message_size_estimate(message));
    return total;
}

uint64_t history_token_estimate(std::span<const ai::ChatMessage> history) { return history_size_estimate(history) / 4; }

void history_strip_thinking(std::vector<ai::ChatMessage>& history)
{
    blocks_filter(history, [](ai::ContentBlock& block) {
        if (auto* server = std::get_if<ai::RawJsonBlock>(&block)) {
            // A provider block with nothing to show would become an empty text, which some
            // providers refuse; it goes like the thinking.
            if (server->display_text.empty())
                return false;
            // The text is moved out first, because assigning to `block` destroys the server block
            // that owns it.
            std::string text = std::move(server->display_text);
            block = ai::TextBlock{std::move(text)};
        }
        return !std::holds_alternative<ai::ThinkingBlock>(block);
    });
}

void history_thinking_to_text(std::vector<ai::ChatMessage>& history)
{
    // The rewrite comes before the test, so a former thought passes as text. A thought without
    // text stays as an empty Text block.
    blocks_filter(history, [](ai::ContentBlock& block) {
        if (auto* thought = std::get_if<ai::ThinkingBlock>(&block)) {
            std::string text = std::move(thought->text);
            block = ai::TextBlock{std::move(text)};
        }
        return !std::holds_alternative<ai::RawJsonBlock>(block);
    });
}

std::vector<ai::ChatMessage> summary_copy_of_history(std::span<const ai::ChatMessage> history, uint64_t budget)
{
    std::vector<ai::ChatMessage> copy(history.begin(), history.end());
    history_strip_thinking(copy);
    for (ai::ChatMessage& message : copy)
        for (ai::ContentBlock& block : message.blocks) {
            if (auto* image = std::get_if<ai::ImageBlock>(&block))
                image->bytes.reset();
            else if (auto* document = std::get_if<ai::DocumentBlock>(&block))
                document->bytes.reset();
        }
    // Measured after the attachment bytes are gone, so that each attachment counts as its name
    // plus 64; its full weight would cause needless cuts.
    uint64_t total = history_size_estimate(copy);
    for (ai::ChatMessage& message : copy)
        for (ai::ContentBlock& block : message.blocks) {
            // Checked before each block, so cutting stops as soon as the copy fits and later
            // results stay whole.
            if (total <= budget)
                return copy;
            auto* result = std::get_if<ai::ToolResultBlock>(&block);
            if (!result || result->content.size() <= RESULT_HEAD_BYTES)
                continue;
            const std::string_view head = result_head(result->content);
            std::string shortened(head);
            shortened += "\n[\xE2\x80\xA6 ";
            shortened += std::to_string(result->content.size() - head.size());
            shortened += " more bytes of this output were left out so that the summary request fits the window]";
            // The note takes over 90 bytes, so a cut can lengthen a result: a single line of 200
            // bytes would become 160 + 93 = 253 and is left alone. The test also keeps the
            // subtraction from wrapping.
            if (shortened.size() < result->content.size()) {
                total -= result->content.size() - shortened.size();
                result->content = std::move(shortened);
            }
        }
    return copy;
}

uint64_t fold_threshold_tokens(uint64_t configured, bool window_known, uint64_t window, std::string_view provider)
{
    if (configured != FOLD_THRESHOLD_DEFAULT)
        return configured;
    // With a known window of 200000, `claude-code` gets 70 percent, 140000, and a provider without
    // its own branch 60 percent, 120000. A `google` window of 1000000 gives 600000, lowered to the
    // fallback of 280000.
    uint64_t fallback = FOLD_THRESHOLD_DEFAULT;
    uint64_t percent = 60;
    if (provider == "google" || provider == "antigravity") {
        fallback = 280000;
    } else if (provider == "claude-code") {
        fallback = 200000;
        percent = 70;
    }
    if (!window_known || window == 0)
        return fallback;
    uint64_t cap = window > std::numeric_limits<uint64_t>::max() / percent ? std::numeric_limits<uint64_t>::max()
                                                                           : window * percent;
    cap /= 100;
    // At least 1, because a tiny window would round down to 0, and 0 turns folding off.
    return std::min(std::max<uint64_t>(cap, 1), fallback);
}

std::optional<SideFoldSettings> side_request_fold_settings(uint64_t threshold,
                                                           std::span<const ai::OfferedToolRow> offered_tools)
{
    if (threshold == 0)
        return std::nullopt;
    SideFoldSettings settings;
    if (std::ranges::any_of(offered_tools, [](const ai::OfferedToolRow& row) { return row.name == "task"; }))
        settings.excluded_tools.emplace_back("task");
    settings.trigger_tokens = threshold;
    // A threshold of 120000 gives 30000 here.
    settings.clear_at_least_tokens = threshold / 4;
    return settings;
}

} // namespace quarnel::agent
