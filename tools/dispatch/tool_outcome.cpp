/*
 * Builds the common tool results, each error helper resting on the simpler one before it, and
 * recognises the placeholder text of omitted output.
 */
#include "tools/dispatch/tool_outcome.h"

#include "text/white_space.h"

namespace quarnel::tools {

ToolOutcome::ToolOutcome() = default;
ToolOutcome::ToolOutcome(const ToolOutcome&) = default;
ToolOutcome::ToolOutcome(ToolOutcome&&) noexcept = default;
ToolOutcome& ToolOutcome::operator=(const ToolOutcome&) = default;
ToolOutcome& ToolOutcome::operator=(ToolOutcome&&) noexcept = default;
ToolOutcome::~ToolOutcome() = default;
bool ToolOutcome::operator==(const ToolOutcome&) const = default;

ToolOutcome tool_text(std::string text)
{
    ToolOutcome outcome;
    outcome.text = std::move(text);
    return outcome;
}

ToolOutcome tool_error(std::string text)
{
    ToolOutcome outcome;
    outcome.text = std::move(text);
    outcome.is_error = true;
    return outcome;
}

ToolOutcome tool_malformed(std::string text)
{
    // Built on tool_error, so a malformed call also counts as an error.
    ToolOutcome outcome = tool_error(std::move(text));
    outcome.malformed_call = true;
    return outcome;
}

ToolOutcome tool_missing_argument(std::string_view what)
{
    std::string text = "a required argument is missing: ";
    text += what;
    return tool_malformed(std::move(text));
}

// Accepts the marker with decimal digits alone between its ends, ignoring white space around it:
// `<omitted:2048B>` passes, `<omitted:2 KB>` does not.
bool is_cleared_placeholder(std::string_view text)
{
    constexpr std::string_view OPEN = "<omitted:";
    constexpr std::string_view CLOSE = "B>";
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    // The ends take 9 and 2 characters, so a length of 11 or less means no digits, and
    // `<omitted:B>` is refused.
    if (!trimmed.starts_with(OPEN) || !trimmed.ends_with(CLOSE) || trimmed.size() <= OPEN.size() + CLOSE.size())
        return false;
    const std::string_view digits = trimmed.substr(OPEN.size(), trimmed.size() - OPEN.size() - CLOSE.size());
    for (const char c : digits)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace quarnel::tools
