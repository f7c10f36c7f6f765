#include "session/run/setup/agent_tool_services.h"

namespace quarnel::session {

Result<bool> SessionAgentToolServices::book_tools_apply()
{
    if (!books_)
        return false;
    return !tools::books::books_collect_libraries(*books_).empty();
}

} // namespace quarnel::session
