// session/run/setup/mcp_extension_host.h: the session's MCP extension as the tool-call batch sees
// it: `mcp_tools` and `mcp_call` served by the extension, in one batch per run of calls. The
// batch calls it from the agent's thread, one batch at a time.
#pragma once

#include "mcp/hub/extension.h"
#include "turn/extension_host.h"

#include <memory>

namespace quarnel::session {

// The host over the extension; dropping the last holder puts the session's servers down.
std::shared_ptr<turn::ExtensionHost> mcp_extension_host_new(std::shared_ptr<mcp::McpExtension> extension);

} // namespace quarnel::session
