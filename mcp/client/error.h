// mcp/client/error.h: the error of every MCP client operation, and the stop token that every wait
// takes; plain data, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quarnel::mcp {

enum class McpErrorKind : uint8_t { DidNotStart, LinkBroke, Unintelligible, Refused, NoAnswer, Interrupted };

struct McpError {
    McpErrorKind kind = McpErrorKind::LinkBroke;
    std::string detail; // none for Interrupted

    // The text the model reads, English only.
    std::string display() const;
    bool operator==(const McpError&) const = default;
};

inline McpError mcp_error(McpErrorKind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

// What a caller hands to every operation that waits: whether it stopped, and a deadline.
struct McpStopToken {
    std::function<bool()> stopped; // none: never
    std::optional<std::chrono::steady_clock::time_point> deadline;

    bool is_stopped() const { return stopped && stopped(); }
};

// Interrupted when the token says stopped, NoAnswer (empty detail) past its deadline.
std::optional<McpError> mcp_stop_check(const McpStopToken& token);
// The token with the earlier of its deadline and now plus `timeout`.
McpStopToken mcp_deadline_merge(const McpStopToken& token, std::optional<std::chrono::nanoseconds> timeout);

} // namespace quarnel::mcp
