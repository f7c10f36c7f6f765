// session/worker/transcript_tail.cpp: the transcript tail's walk from the newest message back.
#include "session/worker/transcript_tail.h"

namespace quarnel::session {

namespace {

// What the transcript shows of a message: texts, thinking and the calls' names and arguments.
size_t displayed_size(const ai::ChatMessage& message)
{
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
        --oldest;
        sum += displayed_size(messages[oldest]);
        ++added;
    }
    if (oldest == 0)
        return 0;
    for (size_t i = oldest; i < messages.size(); ++i)
        if (messages[i].role == ai::Role::User && !holds_tool_result(messages[i]))
            return i;
    return oldest;
}

} // namespace quarnel::session
