// mcp/http/worker.h: an MCP server over HTTP: each message POSTed in turn by one worker thread per
// connection, the answer's JSON or server-sent events put back as messages, the server's
// `mcp-session-id` kept, and every failed request answered with an error so no wait is left
// hanging. The send runs on the connection holder's thread.
#pragma once

#include "ai/http/client.h"
#include "mcp/client/connection.h"
#include "mcp/client/error.h"
#include "mcp/config/server_list.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::mcp {

inline constexpr size_t MCP_HTTP_BODY_MAX = 8u << 20;

// How long the end of a connection waits for the worker to end the server's session.
inline constexpr std::chrono::seconds MCP_HTTP_END_WAIT{3};

// The server an HTTP connection talks to, as its errors name it: its name and address in
// mcp.toml and the setting that gives its credentials ("`token_env` `VAR`", "`token_file`",
// "`header`"), empty when none does.
struct McpHttpPeer {
    std::string name;
    std::string url;
    std::string credential;
};

// The peer of a server record.
McpHttpPeer mcp_http_peer_of(const McpServerSpec& spec);

// The text of a failed exchange with the server: it names the server and its own settings,
// never the model provider's sign-in.
std::string mcp_http_failure_text(const ai::http::TransportError& error, const McpHttpPeer& peer);

// Starts the worker thread "mcp-http-NAME" over the client, sending `headers` with every POST;
// DidNotStart with the system's text when the thread cannot start. When its queue closes, the
// worker ends the server's session (a DELETE with the session id) before it ends.
std::expected<McpHttpTransport, McpError> mcp_http_transport_start(const McpHttpPeer& peer,
                                                                  ai::http::HttpClient client,
                                                                  ai::http::HeaderList headers);

// Queues one message; a request's stop flag becomes the transport's latest. LinkBroke "the HTTP
// worker ended" once the worker is gone.
std::optional<McpError> mcp_http_send(McpHttpTransport& transport, std::string_view message);

// The messages of one answer body: none for a blank body, the whole trimmed body when it starts
// with "{" or "[", else the data of each complete server-sent event.
std::vector<std::string> mcp_http_body_messages(std::string_view body);

} // namespace quarnel::mcp
