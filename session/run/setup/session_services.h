// session/run/setup/session_services.h: the services a session is given at set-up (MCP servers,
// books library, skills store, memory, session search, code index). Set-up only finds their
// files and folders: no server starts and no library, store or index opens here. Built on the
// set-up's thread; the handles are shared afterwards and guard their own state.
#pragma once

#include "ai/dialects/provider_request.h"
#include "session/invocation.h"
#include "state/env_source.h"
#include "state/lang/lang.h"
#include "state/settings/settings.h"
#include "tools/books/books_context.h"
#include "tools/fronts/memory_tools.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::tools {
struct CodeIndexService;
}

namespace quarnel::session {

// One server of mcp.toml as set-up knows it: its name and the note the prompt shows with it.
struct McpServerSpec {
    std::string name;
    std::optional<std::string> note;
    bool operator==(const McpServerSpec&) const = default;
};

// Reads mcp.toml's text into its server list and gives the rows of the MCP tools. Installed by
// the MCP subsystem; until then every call answers "not available yet".
class McpServerReader {
public:
    virtual ~McpServerReader() = default;
    virtual Result<std::vector<McpServerSpec>> parse(std::string_view text);
    // mcp_tools and mcp_call with their schemas.
    virtual Result<std::vector<ai::OfferedToolRow>> tool_rows();
};
std::shared_ptr<McpServerReader> mcp_server_reader();
void mcp_server_reader_install(std::shared_ptr<McpServerReader> reader);

inline constexpr uint32_t MCP_WAIT_LIMIT_MS = 30000;
inline constexpr uint32_t MCP_SECOND_LIMIT = 32768;

// A server's state before its first call.
struct McpServerStatus {
    std::string text;
    bool running = false;
    bool switched_off = false;
    bool flag_a = false;
    bool flag_b = false;
};

// The session's MCP servers, not started; they start at the model's first call to them.
struct McpHub {
    std::vector<McpServerSpec> servers;
    std::vector<std::shared_ptr<McpServerStatus>> status; // one per server
    uint32_t wait_limit_ms = MCP_WAIT_LIMIT_MS;
    uint32_t second_limit = MCP_SECOND_LIMIT;
    std::filesystem::path cwd;
};

// "not started — it starts at the model's first call" in the UI language.
std::string mcp_status_not_started();

struct McpSetup {
    std::shared_ptr<McpHub> hub;         // none without servers
    std::optional<std::string> notice;   // a malformed mcp.toml
};
// The hub over `mcp.toml` in the configuration directory: none without the directory, the file,
// or servers; a file that cannot be parsed gives a notice instead.
McpSetup mcp_hub_setup(const std::optional<std::filesystem::path>& config_dir, const std::filesystem::path& cwd,
                       McpServerReader& reader);

// The prompt's list of servers: the heading, then "- NAME" (": NOTE") per server that is not
// switched off; empty without a hub or servers.
std::string mcp_servers_prompt_text(const McpHub* hub);
// Per server that is not switched off: its name and its status text.
std::vector<std::pair<std::string, std::string>> mcp_server_list(const McpHub& hub);

// The skills store, closed until first use.
struct SkillsStore {
    std::filesystem::path skills_dir;
    std::filesystem::path cwd;
};

// What memory will use; nothing is read at set-up.
struct MemoryState {
    std::optional<std::filesystem::path> global_file; // memory.jsonl, when global memory is on
    bool global = false;
    std::optional<std::filesystem::path> config_dir;
    std::filesystem::path cwd;
    uint32_t recall = 2;
    uint32_t byte_budget = 2800;
    std::optional<std::filesystem::path> dream_journal; // only for an --agent dream run
    bool dream = false;
};

// The session search tool's places.
struct SessionSearchPlaces {
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> auth_json;
    std::filesystem::path cwd;
};

struct SessionServices {
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::filesystem::path> data_dir;
    std::shared_ptr<tools::books::BooksContext> books; // nothing is opened until a book tool runs
    std::shared_ptr<SkillsStore> skills;
    std::shared_ptr<MemoryState> memory; // none when the settings switch memory off
    std::optional<SessionSearchPlaces> session_search;
    std::shared_ptr<tools::CodeIndexService> code_index;
};

// The books (their settings, shelf and index files live in the configuration directory) and the
// skills store (in the data directory).
void library_and_skills_setup(SessionServices& services, const std::filesystem::path& cwd);
// The memory state, or none when the settings' `memory` is off.
std::shared_ptr<MemoryState> memory_state_new(const state::Settings& settings,
                                              const std::optional<std::filesystem::path>& config_dir,
                                              const std::filesystem::path& cwd, const Invocation& invocation);
// The code index record of the working directory, only with a data directory (the state directory
// its index lives under); only the top-level terminal UI owns (builds) the index, other runs read
// the file it writes.
std::shared_ptr<tools::CodeIndexService> session_code_index_new(const std::optional<std::filesystem::path>& data_dir,
                                                                const std::filesystem::path& cwd,
                                                                const state::Settings& settings, InvocationKind kind,
                                                                uint32_t task_depth);
// The memory tools' service over the memory state's files, the project's under `data_dir` (none:
// the project memory is off).
std::shared_ptr<tools::MemoryService> memory_service_new(const MemoryState& memory,
                                                         const std::optional<std::filesystem::path>& data_dir);

} // namespace quarnel::session
