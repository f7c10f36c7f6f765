// session/run/setup/run_session.h: the session one run works in and its set-up from the command
// line, the environment and the working directory; set-up runs on the caller's thread and starts
// no thread and no child. The RunSession belongs to its caller.
#pragma once

#include "agent/agent_state.h"
#include "agent/journal/journal_writer.h"
#include "agent/side/side_settings.h"
#include "ai/dialects/provider_request.h"
#include "ai/effort.h"
#include "session/invocation.h"
#include "session/run/setup/agent_types.h"
#include "session/run/setup/offered_tools.h"
#include "session/run/setup/run_limits.h"
#include "mcp/hub/extension.h"
#include "turn/extension_host.h"
#include "session/run/setup/session_services.h"
#include "session/run/host/web_backends.h"
#include "session/run/setup/system_prompt.h"
#include "session/run/target/run_target.h"
#include "state/settings/permission_mode.h"
#include "state/settings/settings.h"
#include "platform/error.h"
#include "platform/file_watch.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::session {

class RunEnvironment; // session/run/run_environment.h

// The model a resumed session last ran on, handed to its set-up.
struct HandedOverModel {
    std::string reference; // NAME, NAME@account or @account
    std::optional<ai::EffortLevel> effort;
    std::optional<std::string> account_label; // may name a composite account of pools.toml
    bool operator==(const HandedOverModel&) const = default;
};

// The Linear integration's settings as the session holds them.
struct LinearIntegration {
    bool enabled = false;
    std::optional<std::string> team;
};

// The web and image tools' settings.
struct WebToolSettings {
    state::SearchChain search;
    state::FetchFallback fetch_fallback = state::FetchFallback::Onion;
    state::ImageProviders image;
    std::optional<std::string> image_model;
};

// The session's turn-context facts the permission code and the turn read.
struct RunTurnContext {
    std::shared_ptr<state::PermissionModeCell> permission;
    std::optional<std::filesystem::path> project_dir;
    std::optional<std::filesystem::path> parent_dir;
    bool subagent = false;
    bool agy_plain_run = false;
    state::PermissionMode mode = state::PermissionMode::Ask;
};

// The compactor a run attaches to its agent.
struct RunCompactor {
    std::string model;
    std::optional<std::string> url;
    std::string provider;
    std::optional<std::string> alias;
};

struct RunSession {
    agent::AgentState agent;
    RunAgentConfig config;
    state::Settings settings;
    // `settings.toml` as it stood just before `settings` was read from it: the UI's watcher
    // compares its first look with it, so an edit made while the session came up is followed.
    std::optional<platform::WatchSnapshot> settings_stamp;
    std::string model_name;
    std::shared_ptr<const RunTarget> target; // set by every set-up that succeeds
    RunPermission permission_mode;
    std::shared_ptr<state::PermissionModeCell> permission;
    RunTurnContext turn_context;

    std::optional<AgentType> own_type; // --agent
    std::vector<std::pair<std::string, std::string>> agent_type_pairs;
    std::vector<AgentType> agent_types;
    bool advisor_reachable = false;
    std::optional<TaskRunnerConfig> task_runner;
    // `--url` (else QUARNEL_BASE_URL) when the run's account may go to a custom address: the
    // helper roles on that account go there too, as the run's own model does.
    std::optional<std::string> role_base_url;
    CouncilRoles council;

    std::optional<std::string> notice; // the start-up notice
    // Where an interactive session keeps its journal; none when no session is kept. A journal
    // named here is also held here (its name's lock) until the session's worker takes it.
    std::optional<std::filesystem::path> journal_path;
    agent::PendingJournal journal_named;

    std::shared_ptr<mcp::McpHub> mcp_hub;
    // The session's handle on its MCP servers; the batch runner's host holds it too.
    std::shared_ptr<mcp::McpExtension> mcp;
    // The session's extensions as one host (present even with none); the worker takes its notices.
    std::shared_ptr<turn::ExtensionHost> extension_host;
    // The settings the session's side requests start from (none: the session's own model record).
    std::optional<agent::SideRequestSettings> side_defaults;
    std::vector<std::pair<std::string, std::string>> mcp_servers;
    SessionServices services;
    std::shared_ptr<LinearIntegration> linear;
    WebToolSettings web_tools;
    // The search services and the page-fetch fallback the web tools may use, with their keys
    // (never logged or shown); the agent keeps no web settings of its own, so they live here.
    WebBackends web_backends;
    std::vector<ExtraTool> extra_tools;
    std::vector<std::string> offered_names;
    std::string guidance_text;
    size_t expected_prompt_length = 0;
    std::optional<std::string> code_index_guidance;
    std::vector<std::filesystem::path> skill_folders;
    // The compactor the run attaches to its agent once its connection exists.
    std::optional<RunCompactor> compactor;

    // Agent switches read by the turn: edit verification (unset: off), adaptive effort (unset:
    // on), the reply verbosity, and the note on folded old tool calls (off for `investigator`).
    bool verify_edits = false;
    bool adaptive_effort = true;
    state::Verbosity verbosity = state::Verbosity::Unset;
    std::vector<state::KeyedValue<state::Verbosity>> verbosity_table;
    bool folded_calls_note = true;
};

// Builds the session of a run. Fails with one line: an unknown `--agent` type, a bad
// QUARNEL_PERMISSION, or the run target's own failure; everything else degrades.
Result<RunSession> setup_session_run(const Invocation& invocation, RunEnvironment& env, const std::filesystem::path& cwd,
                                     const std::optional<HandedOverModel>& handed_over);

// Both absent: absent; one present: that one; both: the first, a newline, the second.
std::optional<std::string> notice_join(std::optional<std::string> first, std::optional<std::string> second);

// The project directory of a run from the process's current directory: none when it has fewer
// than two components, or the home or configuration directory lies at or below it.
std::optional<std::filesystem::path> run_project_dir(const std::filesystem::path& current,
                                                     const std::optional<std::filesystem::path>& home,
                                                     const std::optional<std::filesystem::path>& config_dir);
// The working directory's parent, unless it is the home directory, the home lies below it, or
// the configuration directory lies at or below it.
std::optional<std::filesystem::path> run_parent_dir(const std::filesystem::path& cwd,
                                                    const std::optional<std::filesystem::path>& home,
                                                    const std::optional<std::filesystem::path>& config_dir);

} // namespace quarnel::session
