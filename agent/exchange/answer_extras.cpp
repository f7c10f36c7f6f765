// agent/exchange/answer_extras.cpp: the follow-up list and the stream failure of an answer.
#include "agent/exchange/answer_extras.h"

#include "ai/followups.h"

#include <algorithm>
#include <variant>

namespace quarnel::agent {

std::optional<std::vector<std::string>> follow_ups_result_parse(const std::vector<ai::ContentBlock>& content)
{
    const ai::TextBlock* last = nullptr;
    for (const ai::ContentBlock& block : content)
        if (const auto* text = std::get_if<ai::TextBlock>(&block))
            last = text;
    if (!last)
        return std::nullopt;
    const std::string_view text = last->text;
    // The tagged block first: a list that fails it may still be a bare array on the last line.
    if (const std::optional<ai::FollowUpsRange> range = ai::follow_ups_block_find(text)) {
        // Marker lines may follow the closing tag; the list ends there.
        const size_t end = std::max(ai::follow_ups_block_parse(text, range->start).end, range->start);
        const std::string_view block = text.substr(range->start, end - range->start);
        const auto breaks = range->start == 0 ? ai::LineBreaks::Allowed : ai::LineBreaks::Refused;
        if (auto prompts = ai::follow_ups_tag_line_parse(block, breaks))
            return prompts;
    }
    if (const std::optional<ai::FollowUpsRange> range = ai::follow_ups_block_find_tail(text))
        return ai::follow_ups_parse_list(text.substr(range->start, range->end - range->start));
    return std::nullopt;
}

StreamFailure stream_failure_classify(std::string_view code, std::string_view message, ai::WireDialect, std::string_view)
{
    return StreamFailure{std::string(code), std::string(message)};
}

} // namespace quarnel::agent
