/*
 * Checks a goal's text after trimming it, so surrounding white space neither counts towards the
 * limit nor hides an empty goal.
 */
#include "agent/goals/goal_text_rule.h"

#include "state/lang/lines.h"
#include "text/white_space.h"

namespace quarnel::agent {

Result<std::string> validate_goal_text(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    if (trimmed.empty())
        return std::unexpected(Error::invalid(std::string(
            state::translate_text_lines("a goal needs its condition: `/goal all tests in crates/auth pass`").view())));
    // The size is in bytes, not characters: 4096 bytes pass and 4097 are refused.
    if (trimmed.size() > GOAL_TEXT_MAX)
        return std::unexpected(
            Error::invalid("a goal is a condition, not a spec: at most " + std::to_string(GOAL_TEXT_MAX / 1024) + " KiB"));
    return std::string(trimmed);
}

} // namespace quarnel::agent
