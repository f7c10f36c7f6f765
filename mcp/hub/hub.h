// mcp/hub/hub.h: a session's MCP servers as one shared record: the described servers, one slot
// per server (status line, child, a connection a background start left, generation), the status
// lines the person sees, the notices waiting for the model, the front end's change listener.
// Any thread: the records' mutex is taken before a slot's mutexes and before the status lines'.
#pragma once

#include "ai/provider/backend_notices.h"
#include "mcp/client/connection.h"
#include "mcp/client/error.h"
#include "mcp/client/protocol.h"
#include "mcp/config/server_list.h"
#include "platform/file_read.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::mcp {

// A connection with the slot generation it was made or adopted in.
struct McpStampedConnection {
    std::unique_ptr<McpConnection> connection;
    uint32_t generation = 0;
};

struct McpServerSlot {
    std::mutex status_lock;
    std::string status;
    std::mutex child_lock;
    std::shared_ptr<McpChildSlot> child; // the current stdio connection's child
    std::mutex connection_lock;
    std::optional<McpStampedConnection> connection; // a background start's, until adopted
    std::atomic<uint32_t> generation{0};
    std::atomic<uint32_t> starts_in_flight{0};
    std::atomic<bool> started_once{false};
};

struct McpServerRecord {
    McpServerSpec spec;
    bool removed = false;
    uint64_t calls = 0; // the `tools/call` requests sent to the server this session
};

// One line per described server, in record order; the front end shows them.
struct McpStatusLines {
    std::mutex lock;
    std::vector<std::string> lines;
};

// Told the described servers (name, summary) and a text for the person after a re-read.
using McpChangeListener =
    std::function<void(const std::vector<std::pair<std::string, std::string>>& servers, const std::string& text)>;

struct McpHub {
    std::filesystem::path config_path;
    std::shared_ptr<McpStatusLines> status_lines = std::make_shared<McpStatusLines>();
    std::mutex records_lock;
    std::vector<McpServerRecord> records; // index i is slot i; never taken out
    std::mutex stamp_lock;
    // Nothing yet; else the file's facts when last looked at (none: absent).
    std::optional<std::optional<platform::PathFacts>> stamp;
    std::shared_mutex slots_lock;
    std::vector<std::shared_ptr<McpServerSlot>> slots;
    // Posted by the reload checks of whichever thread met the change.
    ai::provider::NoticeQueue notices;
    std::mutex listener_lock;
    McpChangeListener listener;
    std::atomic<uint32_t> start_timeout_ms{MCP_START_TIMEOUT_MS};
    std::atomic<uint64_t> byte_limit{MCP_ANSWER_CAP};
    std::optional<std::filesystem::path> working_dir;
    std::once_flag origin_once;
    std::optional<std::string> origin;
    std::atomic<bool> closing{false};
};

// The hub over the servers of `config_path` (in file order, all described), each slot new.
std::shared_ptr<McpHub> mcp_hub_new(std::filesystem::path config_path, std::vector<McpServerSpec> servers,
                                    std::optional<std::filesystem::path> working_dir);
std::shared_ptr<McpServerSlot> mcp_slot_new();

// Texts for the person, in the UI language.
std::string mcp_status_not_started();
std::string mcp_status_running(size_t tools);
std::string mcp_status_stopped(const McpError& error);

std::shared_ptr<McpServerSlot> mcp_hub_slot(McpHub& hub, size_t index);
std::string mcp_hub_server_name(McpHub& hub, size_t index);
// Replaces the slot's status line and, while the server is described, its status line entry.
void mcp_slot_set_status(McpHub& hub, size_t index, const std::string& text);
// False once the hub is closing, else whether the slot is still in generation `generation`.
bool mcp_generation_holds(McpHub& hub, McpServerSlot& slot, uint32_t generation);
// Rebuilds the status lines from the described servers' slots; the records' mutex is held.
void mcp_status_lines_rebuild(McpHub& hub);
// The status lines, a copy.
std::vector<std::string> mcp_status_lines(McpHub& hub);

// Starts the server of slot `index` (nothing sent); the slot's child follows the new connection.
McpResult<std::unique_ptr<McpConnection>> mcp_server_start(McpHub& hub, size_t index);
// A background start: starts, lists the tools, stores the connection in the slot when its
// generation still holds; answers "`NAME` OUTCOME" for the person.
std::string mcp_start_in_background(McpHub& hub, size_t index);

inline constexpr std::string_view MCP_SERVERS_HEADING =
    "MCP servers (tool schemas — through `mcp_tools`, calls — through `mcp_call`):\n";

// The servers as the model's system prompt lists them: the heading, then "- NAME" (": SUMMARY")
// per described server; empty when none is described.
std::string mcp_server_list_text(McpHub& hub);
std::vector<std::pair<std::string, std::string>> mcp_server_summaries(McpHub& hub);
std::optional<size_t> mcp_find_server(McpHub& hub, std::string_view name);
// Whether mcp.toml describes a server now; the model's two tools are offered only then.
bool mcp_hub_describes_any(McpHub& hub);

// One `tools/call` request sent to the server of record `index`.
void mcp_hub_call_counted(McpHub& hub, size_t index);
// The `tools/call` requests sent to the described server `name` so far; 0 when none bears it.
uint64_t mcp_hub_calls_of(McpHub& hub, std::string_view name);

enum class McpTextLanguage { English, Person };
enum class McpPrefix { None, Mcp };
// The text for a name no described server bears.
std::string mcp_unknown_server_text(McpHub& hub, std::string_view name, McpTextLanguage language, McpPrefix prefix);

// Adds a notice for the model's next MCP result.
void mcp_hub_add_notice(McpHub& hub, std::string text);
// All pending notices joined by line feeds, taken out; none when there are none.
std::optional<std::string> mcp_hub_take_notices(McpHub& hub);
// Installs the change listener, replacing any earlier one.
void mcp_set_listener(McpHub& hub, McpChangeListener listener);

} // namespace quarnel::mcp
