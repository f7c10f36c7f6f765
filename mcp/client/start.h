// mcp/client/start.h: starting one described server as a connection, over a child's pipes or
// HTTP: the program's look-up and scrubbed environment, the bearer token and the request headers.
// Nothing is sent; `initialize` goes with the first request. Any thread.
#pragma once

#include "ai/http/message.h"
#include "mcp/client/connection.h"
#include "mcp/client/protocol.h"
#include "mcp/config/server_list.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::mcp {

struct McpStartSettings {
    uint32_t start_timeout_ms = MCP_START_TIMEOUT_MS;
    uint64_t answer_cap = MCP_ANSWER_CAP; // 0 counts as 1
    // The cleaned origin address; asked only when a header uses "{git_origin}".
    std::function<std::optional<std::string>()> git_origin;
};

McpResult<std::unique_ptr<McpConnection>> mcp_connection_start(const McpServerSpec& spec,
                                                              const McpStartSettings& settings);

// The server's bearer token from `token_file` or `token_env`: none without either; a failure is
// the DidNotStart detail.
std::expected<std::optional<std::string>, std::string> mcp_token_read(const McpServerSpec& spec);

// The headers of every POST: accept, the token's authorization, then the server record's header
// lines (a line without a colon, with an unknown origin, or with a line break in its value is
// dropped).
ai::http::HeaderList mcp_request_headers(const McpServerSpec& spec, const std::optional<std::string>& token,
                                         const std::optional<std::string>& origin);

} // namespace quarnel::mcp
