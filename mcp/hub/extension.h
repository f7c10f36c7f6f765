// mcp/hub/extension.h: a session's own handle on its MCP hub: the connections its calls use, the
// failures in a row per server, and the model's two tools `mcp_tools` and `mcp_call`. Used by one
// thread at a time, the session's tool-call runner; dropping it puts the servers down.
#pragma once

#include "ai/dialects/provider_request.h"
#include "mcp/hub/hub.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::mcp {

inline constexpr uint32_t MCP_FAILURES_GIVEN_UP = 3;

// A result for the model; a failure reaches it as a tool result marked as an error.
struct McpToolResult {
    bool is_error = false;
    std::string text;
    bool operator==(const McpToolResult&) const = default;
};

class McpExtension {
public:
    explicit McpExtension(std::shared_ptr<McpHub> hub);
    McpExtension(const McpExtension&) = delete;
    McpExtension& operator=(const McpExtension&) = delete;
    ~McpExtension();

    // `mcp_tools` and `mcp_call` while a server is described, else none.
    std::vector<ai::OfferedToolRow> offered_rows();
    // The calls in order; `stopped(i)` asked before and during call i: a call stopped before it
    // began gets "cancelled".
    std::vector<McpToolResult> call_batch(const std::vector<std::pair<std::string, std::string>>& calls,
                                          const std::function<bool(size_t index)>& stopped);
    // The budget of a listing and every connection's answer cap (0: caps of 1).
    void set_byte_limit(uint64_t bytes);
    // The hub's pending notices after a sync.
    std::optional<std::string> take_notices();

    McpHub& hub() { return *m_hub; }

    // Brings the lists up to date with the hub (a re-read of mcp.toml first).
    void sync();
    // The server's index with a connection held for it, or the failure text.
    std::expected<size_t, std::string> ensure_connection(std::string_view name, const McpStopToken& token);
    uint32_t failures(size_t index) const { return index < m_failures.size() ? m_failures[index] : 0; }

private:
    McpToolResult dispatch(std::string_view tool, std::string_view arguments, const std::function<bool()>& stopped);
    McpToolResult list_tools(std::string_view server, std::string_view arguments, const std::function<bool()>& stopped);
    McpToolResult call_tool(std::string_view server, std::string_view arguments, const std::function<bool()>& stopped);
    void generation_check(size_t index);
    void record_failure(size_t index, const McpError& error);
    void close_connection(size_t index);
    // The ending of every listing and call: the restart check, then the failure bookkeeping.
    std::optional<std::string> after_call(size_t index, uint32_t stamp, const std::optional<McpError>& failure,
                                          size_t cached_tools);
    McpStopToken call_token(size_t index, uint32_t stamp, const std::function<bool()>& stopped);

    std::shared_ptr<McpHub> m_hub;
    std::vector<std::optional<McpStampedConnection>> m_connections;
    std::vector<uint32_t> m_failures;
    std::vector<std::string> m_last_failures;
    std::vector<uint32_t> m_generations_seen;
};

// The failure text of a listing or call for the model.
std::string mcp_hub_call_error_text(std::string_view server, const McpError& error);

// The tools' rows as the model sees them.
std::vector<ai::OfferedToolRow> mcp_tool_rows();

// A listing's text within the byte limit (0: no limit): full, else compact.
std::string mcp_tools_listing_text(const std::vector<McpToolRow>& tools, std::string_view filter, uint64_t limit,
                                   uint64_t skipped);
// An answer cut to the cap, with the note of how much was cut when it fits.
std::string mcp_answer_cut(std::string text, uint64_t cap);

} // namespace quarnel::mcp
