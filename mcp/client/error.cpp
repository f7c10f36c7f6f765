/*
 * Gives client errors their readable text and supplies the two stop-token operations that waits
 * rely on: testing a token, and narrowing its deadline for one call.
 */
#include "mcp/client/error.h"

namespace quarnel::mcp {

std::string McpError::display() const
{
    switch (kind) {
    case McpErrorKind::DidNotStart:
        return "the server did not start: " + detail;
    case McpErrorKind::LinkBroke:
        return "the link to the server broke: " + detail;
    case McpErrorKind::Unintelligible:
        return "an unintelligible answer from the server: " + detail;
    case McpErrorKind::Refused:
        return "the server refused: " + detail;
    case McpErrorKind::NoAnswer:
        return "the server did not answer: " + detail;
    case McpErrorKind::Interrupted:
        // The detail is left out here, even if one was set.
        return "the call was interrupted";
    }
    return detail;
}

std::optional<McpError> mcp_stop_check(const McpStopToken& token)
{
    // The stop is tested before the deadline, so a token that is both stopped and expired reports
    // Interrupted.
    if (token.is_stopped())
        return mcp_error(McpErrorKind::Interrupted);
    if (token.deadline && std::chrono::steady_clock::now() >= *token.deadline)
        return mcp_error(McpErrorKind::NoAnswer);
    return std::nullopt;
}

McpStopToken mcp_deadline_merge(const McpStopToken& token, std::optional<std::chrono::nanoseconds> timeout)
{
    McpStopToken merged = token;
    if (timeout) {
        const auto own = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(*timeout);
        // A timeout can only shorten the wait: with 5 seconds left, a timeout of 30 keeps the 5
        // and one of 2 gives 2.
        if (!merged.deadline || own < *merged.deadline)
            merged.deadline = own;
    }
    return merged;
}

} // namespace quarnel::mcp
