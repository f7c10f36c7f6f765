// accounts/claude/claude_lines.h: claude's stream-json line layer on one session: a message
// written as one line, a line read and sorted by its kind, the control requests the program
// sends and awaits, the answers to claude's own control requests (its permission questions,
// refused but for the program's own tools, and the MCP messages of the in-program server "c"),
// and the answers of parked tool calls; the session's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/claude/claude_child.h"

namespace quarnel::accounts {

enum class ClaudeLineKind : uint8_t {
    StreamEvent,
    ControlRequest,
    ControlResponse,
    Result,
    RateLimitEvent,
    AssistantError,
    SystemInit,
    Ignored,
    Malformed,
};

// One line sorted by kind. The views point into the line that was parsed.
struct ClaudeLine {
    ClaudeLineKind kind = ClaudeLineKind::Ignored;
    std::string_view raw;              // event, request, inner response, rate_limit_info
    std::optional<std::string_view> response; // ControlResponse: the inner response
    std::string request_id;
    std::string subtype;
    std::string error;      // ControlResponse with subtype "error"; AssistantError
    std::string api_error;  // AssistantError
    std::string version;    // SystemInit
    bool is_error = false;  // Result
    std::string_view result; // Result with is_error: the raw result
    std::optional<std::string_view> model_usage;
    std::optional<uint16_t> api_error_status;
    ClaudeError malformed;
};

inline constexpr size_t CLAUDE_INIT_LINE_MAX = 266240;
inline constexpr size_t CLAUDE_INIT_ANSWER_MAX = 262144;

// Sends the message in the session's writer as one line.
ClaudeResult<void> claude_line_write(ClaudeSession& session);
// Reads one line (with its LF) into `into`; `limit` bounds one line's bytes (0: none).
ClaudeResult<void> claude_read_line(ClaudeSession& session, std::string& into, size_t limit = 0);
// Reads the next line into the session's line buffer.
ClaudeResult<void> claude_read_next(ClaudeSession& session);
ClaudeLine claude_line_parse(ClaudeSession& session, std::string_view line);

// Empties the writer for the next line (a large buffer shrinks back).
void claude_writer_reset(ClaudeSession& session);
// Writes the head of a control request with the next "qN" id and returns that id; the caller
// writes the subtype's members and closes two objects.
std::string claude_control_request_open(ClaudeSession& session, std::string_view subtype);
// Reads and handles lines until the control_response of the id; its inner response when
// `payload` is set.
ClaudeResult<std::string> claude_await_control_response(ClaudeSession& session, std::string_view id, bool payload);
// Answers one control request of claude.
ClaudeResult<void> claude_control_request_answer(ClaudeSession& session, std::string_view id,
                                                 std::string_view request);

// The head of a success control response up to the inner response's brace, and its end.
void claude_control_success_open(ClaudeSession& session, std::string_view request_id);
void claude_control_success_close(ClaudeSession& session);

// One MCP message of the in-program server: initialize and tools/list are answered from the
// stored tools, a tools/call is parked until its result comes.
ClaudeResult<void> claude_mcp_message_handle(ClaudeSession& session, std::string_view request_id,
                                             std::string_view message);
// The answer of a parked call: the tool result's raw content, its error flag and extra blocks
// (type, raw block) that ride with it.
ClaudeResult<void> claude_mcp_tool_answer(ClaudeSession& session, const PendingToolCall& call,
                                          std::string_view content, bool is_error,
                                          const std::vector<std::pair<std::string, std::string>>& extra);

// The text a refused permission question of claude carries.
inline constexpr std::string_view CLAUDE_TOOL_REFUSED = "quarnel runs only its own tools through claude";

} // namespace quarnel::accounts
