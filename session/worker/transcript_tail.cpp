// session/worker/transcript_tail.cpp: the transcript tail's walk from the newest message back.
#include "session/worker/transcript_tail.h"

#include <algorithm>

#include "agent/exchange_helpers.h"

namespace quarnel::session {

namespace {

// What the transcript shows of a message: texts, thinking and the calls' names and arguments.
size_t displayed_size(const ai::ChatMessage& message)
{
    // Only lengths in bytes are added up. Tool results, images and other blocks count nothing
    // here, so a message that holds just a large tool result adds 0 to the tail's sum.
    size_t size = 0;
    for (const ai::ContentBlock& block : message.blocks) {
        if (const auto* text = std::get_if<ai::TextBlock>(&block))
            size += text->text.size();
        else if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&block))
            size += thinking->text.size();
        else if (const auto* use = std::get_if<ai::ToolUseBlock>(&block))
            size += use->name.size() + use->arguments.size();
    }
    return size;
}

// Tool results come in messages of the User role too, so the role alone does not tell a person's
// message; the tail's start must not fall on one of these.
bool holds_tool_result(const ai::ChatMessage& message)
{
    for (const ai::ContentBlock& block : message.blocks)
        if (std::holds_alternative<ai::ToolResultBlock>(block))
            return true;
    return false;
}

} // namespace

size_t history_tail_start(const std::vector<ai::ChatMessage>& messages)
{
    size_t added = 0;
    size_t sum = 0;
    size_t oldest = messages.size();
    while (oldest > 0) {
        // The message that crosses the line is still taken when the sum was within it.
        if (added == TAIL_MESSAGES_MAX || sum > TAIL_BYTES_LIMIT)
            break;
        // Stepped down before the read, since `oldest` starts one past the last message. The
        // loop's condition keeps the unsigned index from wrapping below 0.
        --oldest;
        sum += displayed_size(messages[oldest]);
        ++added;
    }
    // The walk took in everything (or the history is empty), so nothing is cut and the first
    // message's role does not matter.
    if (oldest == 0)
        return 0;
    // The start only moves forward, so the limits still hold. With 200 short messages the walk
    // stops at 72; if 72 and 73 are a tool result and an answer and 74 is a person's message, 74
    // is returned.
    for (size_t i = oldest; i < messages.size(); ++i)
        if (messages[i].role == ai::Role::User && !holds_tool_result(messages[i]))
            return i;
    return oldest;
}

uint64_t block_estimated_bytes(const ai::ContentBlock& block)
{
    if (const auto* text = std::get_if<ai::TextBlock>(&block))
        return text->text.size();
    if (const auto* raw = std::get_if<ai::RawJsonBlock>(&block))
        return raw->display_text.size();
    if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&block))
        return thinking->text.size();
    if (const auto* use = std::get_if<ai::ToolUseBlock>(&block))
        return use->name.size() + use->arguments.size();
    if (const auto* result = std::get_if<ai::ToolResultBlock>(&block))
        return result->content.size();
    if (const auto* image = std::get_if<ai::ImageBlock>(&block)) {
        // Both must be 0 to count as unknown. With just one of them 0 the area is 0 and the image
        // counts as 1600 tokens.
        if (image->width == 0 && image->height == 0)
            return image->byte_size + 64;
        // About one token per 750 pixels, within the bounds a provider bills an image at.
        const uint64_t area = uint64_t(image->width) * image->height;
        // 1000 by 750 pixels give 750000 / 750 = 1000 tokens, returned as 4000 bytes because the
        // turn's summary divides bytes by 4 again.
        const uint64_t tokens = area == 0 ? 1600 : std::clamp<uint64_t>(area / 750, 1, 1600);
        return 4 * tokens;
    }
    if (const auto* document = std::get_if<ai::DocumentBlock>(&block)) {
        if (document->pages == 0)
            return document->byte_size + 64;
        // Three pages count as 24000 bytes, so 6000 tokens after the division by 4.
        return 8000 * uint64_t(document->pages);
    }
    return 0;
}

TurnResultSummary turn_result_summary(const agent::AgentState& agent, uint64_t turn_word, AppEventSender app,
                                      std::optional<std::vector<ai::ChatMessage>> output, bool stopped,
                                      uint8_t flags, std::optional<std::string> text)
{
    TurnResultSummary summary;
    summary.turn_word = turn_word;
    summary.app = std::move(app);
    summary.flags = flags;
    summary.text = std::move(text);
    // This early return keeps the text whatever the turn's word, and guards the `size() - 1`
    // further down from wrapping.
    if (!output || output->empty()) {
        summary.status = stopped ? TURN_SUMMARY_STOPPED : TURN_SUMMARY_NO_OUTPUT;
        return summary;
    }
    summary.status = TURN_SUMMARY_OUTPUT;
    // Without the items (no collector installed) the gauge goes on the messages alone.
    if (Result<std::vector<agent::CompositionRow>> items = agent::agent_context_items(agent, false))
        for (const agent::CompositionRow& row : *items)
            summary.context_tokens += (row.bytes + 3) / 4 + row.tokens;
    uint64_t bytes = 0;
    for (size_t i = 1; i < output->size(); ++i)
        for (const ai::ContentBlock& block : (*output)[i].blocks)
            bytes += block_estimated_bytes(block);
    // Divided once, after the sum: two blocks of 3 bytes give 6 / 4 = 1, where dividing each would
    // give 0.
    summary.added_tokens = bytes / 4;
    if (turn_word != 0)
        summary.text.reset();
    summary.added_messages = output->size() - 1;
    output.reset();
    return summary;
}

} // namespace quarnel::session
