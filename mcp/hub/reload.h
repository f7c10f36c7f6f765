// mcp/hub/reload.h: following mcp.toml while a session runs, and `/mcp restart`: a changed file
// re-describes, adds or removes servers by raising their generations; a restart starts chosen
// servers afresh on the threads "quarnel-mcp-restart" and "quarnel-mcp-reload". Any thread.
#pragma once

#include "mcp/hub/hub.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::mcp {

struct McpReloadResult {
    std::vector<std::shared_ptr<McpChildSlot>> children;
    std::vector<McpStampedConnection> connections;
    std::optional<std::string> person_text;
};

enum class McpTellListener { No, Yes };

// Looks at mcp.toml; when it changed, applies the new list to the hub (notices for the model,
// the listener told). The caller puts the children down and closes the connections.
McpReloadResult mcp_reload_check(McpHub& hub, McpTellListener tell);

struct McpRestartAnswer {
    bool ok = true;
    std::string text;
};

// `/mcp restart [NAME|all]`: answers at once; `done` gets the final text from the restart thread
// once every chosen server's start has ended.
McpRestartAnswer mcp_restart(const std::shared_ptr<McpHub>& hub, std::string_view argument,
                             std::function<void(std::string)> done);

} // namespace quarnel::mcp
