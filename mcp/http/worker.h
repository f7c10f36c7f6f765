// mcp/http/worker.h: an MCP server over HTTP: each message POSTed in turn by one worker thread per
// connection, the answer's JSON or server-sent events put back as messages, the server's
// `mcp-session-id` kept, and every failed request answered with an error so no wait is left
// hanging. The send runs on the connection holder's thread.
#pragma once

#include "ai/http/client.h"
#include "mcp/client/connection.h"
#include "mcp/client/error.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::mcp {

inline constexpr size_t MCP_HTTP_BODY_MAX = 8u << 20;

// Starts the worker thread "mcp-http-NAME" over the client, sending `headers` with every POST;
// DidNotStart with the system's text when the thread cannot start.
std::expected<McpHttpTransport, McpError> mcp_http_transport_start(std::string_view server_name,
                                                                  ai::http::HttpClient client,
                                                                  ai::http::HeaderList headers);

// Queues one message; a request's stop flag becomes the transport's latest. LinkBroke "the HTTP
// worker ended" once the worker is gone.
std::optional<McpError> mcp_http_send(McpHttpTransport& transport, std::string_view message);

// The messages of one answer body: none for a blank body, the whole trimmed body when it starts
// with "{" or "[", else the data of each complete server-sent event.
std::vector<std::string> mcp_http_body_messages(std::string_view body);

} // namespace quarnel::mcp
