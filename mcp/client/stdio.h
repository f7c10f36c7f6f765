// mcp/client/stdio.h: an MCP server on a child's pipes, one JSON-RPC message per line: the three
// threads that move the bytes (stdout reader, stderr reader, stdin writer), the send, and the
// text that says why the link ended. The connection's holder calls these on its one thread.
#pragma once

#include "mcp/client/connection.h"
#include "mcp/client/error.h"
#include "platform/child_spawn.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::mcp {

inline constexpr size_t MCP_STDOUT_LINE_MAX = 8u << 20;
inline constexpr uint64_t MCP_STDIN_QUEUED_MAX = 16u << 20;
inline constexpr size_t MCP_STDERR_TAIL_MAX = 4096;
inline constexpr size_t MCP_STDERR_TAIL_KEEP = 2048;

// The first complete line of the text that names an error ("Error: Cannot find module …",
// "ModuleNotFoundError: …"), trimmed; none when no line does.
std::optional<std::string_view> mcp_first_error_line(std::string_view text);

// Takes the started child (all three pipes present) and starts its three threads; the system
// refusing a thread is fatal.
McpStdioTransport mcp_stdio_transport_start(platform::ChildProcess child);

// Hands one message to the writer: LinkBroke when the writer failed or ended, or when more than
// 16 MiB would be waiting (one line of any size goes when nothing waits).
std::optional<McpError> mcp_stdio_send(McpStdioTransport& transport, std::string_view message);

// The writer's failure text, once it recorded one.
std::optional<std::string> mcp_stdio_writer_failure(McpStdioTransport& transport);

// Why the link ended: "the server was put down", "the server ended (exit code: N)" (or "killed by
// signal N"), or "the server closed its output"; then "; it said: " and the last three non-blank
// lines of its standard error joined with " / ". Waits up to 200 ms for the child's fate and
// 200 ms more for the stderr reader.
std::string mcp_link_failure_reason(McpStdioTransport& transport);

// The tail cut as the stderr reader cuts it: past 4096 bytes, the last 2048 from their first line
// feed on.
void mcp_stderr_tail_cut(std::string& tail);

} // namespace quarnel::mcp
