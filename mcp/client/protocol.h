// mcp/client/protocol.h: MCP as this client speaks it over one connection, whatever carries it:
// JSON-RPC requests and answers matched by id, waits under a deadline and a stop token, the
// server's own requests answered, `initialize` once, `tools/list` with its cache. Every call takes
// the connection exclusively, on its holder's thread.
#pragma once

#include "mcp/client/connection.h"
#include "mcp/client/error.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::mcp {

inline constexpr std::string_view MCP_PROTOCOL_VERSION = "2024-11-05";

template <class T>
using McpResult = std::expected<T, McpError>;

// Hands one message to the transport.
std::optional<McpError> mcp_send(McpConnection& connection, std::string_view message);
// Sends a notification (no id).
std::optional<McpError> mcp_notify(McpConnection& connection, std::string_view method, std::string_view params);
// Sends a request with the next id and waits for its answer: the raw `result` text, `{}` when the
// answer has none. A stopped wait sends `notifications/cancelled` for it.
McpResult<std::string> mcp_request(McpConnection& connection, std::string_view method, std::string_view params,
                                   const McpStopToken& token, std::optional<std::chrono::nanoseconds> timeout);
// The `initialize` handshake, once per connection; a failure leaves it for the next use.
std::optional<McpError> mcp_initialize(McpConnection& connection, const McpStopToken& token);
// The server's tools, from the cache or listed afresh.
McpResult<std::vector<McpToolRow>> mcp_list_tools(McpConnection& connection, const McpStopToken& token);

// One received message: the awaited answer's result, nothing (handled, or not the awaited
// answer), or an error. `awaited` 0 matches no answer.
McpResult<std::optional<std::string>> mcp_classify_message(McpConnection& connection, std::string_view message,
                                                           uint64_t awaited);
// Unintelligible, the message quoted whole up to 200 bytes, else cut and "… (N bytes)".
McpError mcp_unintelligible_text(std::string_view message);
// "30 s", "2.5 s": a time-out as the no-answer text gives it.
std::string mcp_timeout_text(std::chrono::nanoseconds timeout);

} // namespace quarnel::mcp
