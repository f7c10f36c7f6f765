// session/run/setup/session_services.h: the services a session is given at set-up (MCP servers,
// books library, skills store, memory, session search, code index). Set-up only finds their
// files and folders: no server starts and no library, store or index opens here. Built on the
// set-up's thread; the handles are shared afterwards and guard their own state.
#pragma once

#include "agent/skills/service.h"
#include "ai/dialects/provider_request.h"
#include "mcp/hub/hub.h"
#include "session/invocation.h"
#include "state/env_source.h"
#include "state/lang/lang.h"
#include "state/settings/settings.h"
#include "tools/books/books_context.h"
#include "tools/fronts/memory_tools.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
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

// The session's MCP hub over `mcp.toml` in the configuration directory (nothing is started);
// none without the directory, the file, or servers; a file that does not parse gives a notice
// instead.
struct McpSetup {
    std::shared_ptr<mcp::McpHub> hub;
    std::optional<std::string> notice;
};
McpSetup mcp_hub_setup(const std::optional<std::filesystem::path>& config_dir, const std::filesystem::path& cwd);

// The prompt's list of the described servers; empty without a hub or servers.
std::string mcp_servers_prompt_text(mcp::McpHub* hub);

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
    // The skills services over the data directory's `skills` folder; nothing is read until used.
    std::shared_ptr<agent::SkillsService> skills;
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
// The loop's turn hook for the session's code index: counts the turns, and the first one wakes
// the index (its notifier) when it still waits with nothing loaded or building.
std::function<void()> session_code_index_turn_hook(const std::shared_ptr<tools::CodeIndexService>& index);
// The memory tools' service over the memory state's files, the project's under `data_dir` (none:
// the project memory is off).
std::shared_ptr<tools::MemoryService> memory_service_new(const MemoryState& memory,
                                                         const std::optional<std::filesystem::path>& data_dir);

} // namespace quarnel::session
