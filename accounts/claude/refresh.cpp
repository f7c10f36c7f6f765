/*
 * Answers a credential refresh with a not-available error and leaves the connection untouched.
 */
#include "accounts/claude/refresh.h"

namespace quarnel::accounts {

Result<void> claude_code_refresh_credentials(ClaudeCodeConnection&)
{
    return std::unexpected(Error::not_available("Claude Code credential refresh"));
}

} // namespace quarnel::accounts
