#include "turn/extension_set.h"

namespace quarnel::turn {

namespace {

std::optional<std::string> joined_lines(std::optional<std::string> joined, std::optional<std::string> text)
{
    if (!text)
        return joined;
    if (!joined)
        return text;
    *joined += '\n';
    *joined += *text;
    return joined;
}

} // namespace

std::string extension_no_tool_text(std::string_view name)
{
    std::string text = "no tool `";
    text += name;
    text += '`';
    return text;
}

ExtensionSet::ExtensionSet(std::vector<std::shared_ptr<ExtensionHost>> members) : m_members(std::move(members))
{
    for (size_t member = 0; member < m_members.size(); ++member)
        for (ai::OfferedToolRow& row : m_members[member]->tool_rows()) {
            m_index.emplace_back(row.name, member);
            m_rows.push_back(std::move(row));
        }
}

std::optional<size_t> ExtensionSet::member_of(std::string_view name) const
{
    for (const auto& [tool, member] : m_index)
        if (tool == name)
            return member;
    return std::nullopt;
}

std::vector<ai::OfferedToolRow> ExtensionSet::tool_rows()
{
    return m_rows;
}

std::vector<std::optional<ExtensionHost::Answer>> ExtensionSet::run_batch(
    std::span<const std::string> ids, std::span<const std::pair<std::string, std::string>> calls,
    const std::function<bool(size_t index)>& cancel_check,
    const std::function<void(size_t index, std::string_view payload)>& progress)
{
    const bool with_context = ids.size() == calls.size();
    std::vector<std::optional<Answer>> answers;
    answers.reserve(calls.size());
    size_t at = 0;
    while (at < calls.size()) {
        const std::optional<size_t> member = member_of(calls[at].first);
        if (!member) {
            answers.push_back(Answer{true, extension_no_tool_text(calls[at].first)});
            ++at;
            continue;
        }
        size_t end = at + 1;
        while (end < calls.size() && member_of(calls[end].first) == member)
            ++end;
        const size_t start = at;
        const auto shifted_cancel = [&cancel_check, start](size_t index) { return cancel_check(start + index); };
        const auto shifted_progress = [&progress, start](size_t index, std::string_view payload) {
            progress(start + index, payload);
        };
        std::vector<std::optional<Answer>> part = m_members[*member]->run_batch(
            with_context ? ids.subspan(start, end - start) : std::span<const std::string>(),
            calls.subspan(start, end - start), shifted_cancel, shifted_progress);
        // A member that answers fewer calls leaves only its own ones unanswered, never the
        // next member's.
        part.resize(end - start);
        for (std::optional<Answer>& answer : part)
            answers.push_back(answer ? std::move(answer) : Answer{true, std::string(TEXT_EXTENSION_NO_ANSWER)});
        at = end;
    }
    return answers;
}

void ExtensionSet::set_byte_limit(uint64_t bytes)
{
    for (const std::shared_ptr<ExtensionHost>& member : m_members)
        member->set_byte_limit(bytes);
}

std::optional<std::string> ExtensionSet::take_notices()
{
    std::optional<std::string> joined;
    for (const std::shared_ptr<ExtensionHost>& member : m_members)
        joined = joined_lines(std::move(joined), member->take_notices());
    return joined;
}

std::optional<std::string> ExtensionSet::prompt_text()
{
    std::optional<std::string> joined;
    for (const std::shared_ptr<ExtensionHost>& member : m_members)
        joined = joined_lines(std::move(joined), member->prompt_text());
    return joined;
}

} // namespace quarnel::turn
