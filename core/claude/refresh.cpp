#include "core/claude/refresh.h"

namespace quarnel::core {

Result<void> claude_code_refresh_credentials(ClaudeCodeConnection&)
{
    return std::unexpected(Error::not_available("Claude Code credential refresh"));
}

} // namespace quarnel::core
