// session/run/modes.h: the run modes that the dispatch hands an invocation to (one-shot and task
// child runs, the interactive session, the JSON-RPC session's set-up); main thread.
#pragma once

#include "ai/effort.h"
#include "session/interrupt.h"
#include "session/invocation.h"
#include "session/oneshot/handover.h"
#include "session/oneshot/oneshot_printer.h"
#include "state/models/account_address.h"
#include "state/env_source.h"
#include "state/settings/permission_mode.h"
#include "state/settings/settings.h"
#include "platform/error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::session {

// Runs the one-shot run of the invocation, writing through a printer over `output` (JSON
// Lines under --json), and returns the process's exit code: 2 when the run cannot be set up or
// its checkout occupancy cannot be registered, 130 after Ctrl+C, else the turn runner's code.
// A child process holds its checkout for the whole run, naming its parent when the task
// variables name this process's direct parent; an in-process task registers nothing.
uint8_t task_child_run(Invocation& invocation, const state::EnvSource& env, OutputSink& output,
                       InProcessHandover* handover);

// Runs the interactive terminal UI and returns the exit code.
uint8_t interactive_launch(Invocation& invocation);

// The run's hold on its checkout; released when dropped.
struct OccupancyGuard {
    virtual ~OccupancyGuard() = default;
};

// The session of a JSON-RPC or one-shot run, built by the set-up.
struct RunSession;

// The session and the notice the set-up has for standard error, with what the set-up resolved
// for the run: its settings, account, model name and effort, the two texts its session record
// starts with, and the session's shared permission mode cell.
struct SessionSetup {
    std::shared_ptr<RunSession> session;
    std::optional<std::string> notice;
    state::Settings settings;
    std::optional<state::AccountAddress> account;
    std::string model_name;
    std::optional<ai::EffortLevel> effort;
    std::array<std::string, 2> record_texts;
    state::PermissionModeCell* permission_mode = nullptr;
};

// A recorded `--replay` scenario: provider streams that stand in for the network.
struct ReplayScenario {
    std::vector<std::string> streams;
};

// Takes the run's occupancy slot for the checkout that holds `cwd`; no guard when the directory
// is in no checkout. The parent's id goes to the gate only when the parent was confirmed.
Result<std::unique_ptr<OccupancyGuard>> register_session_occupancy(const std::filesystem::path& cwd,
                                                                   bool parent_confirmed, uint32_t parent_pid);

// Builds the run's session (settings, model, tools, MCP servers, books, skills, memory).
Result<SessionSetup> setup_session_run(const Invocation& invocation, OccupancyGuard* guard,
                                       const std::filesystem::path& cwd);

// The recorded streams of a replay file's text, separated by "=== next ===" lines.
Result<ReplayScenario> read_replay_scenario(std::string_view text);
// The largest replay file read.
inline constexpr size_t REPLAY_FILE_MAX = 64u << 20;

// Keeps the scenario (and its optional text) in the session; without a text the session's
// entry is cleared.
Result<void> session_store_replay_scenario(RunSession& session, std::optional<std::string> text,
                                           std::shared_ptr<const ReplayScenario> scenario);

// Resolves the run's provider connection and model.
Result<void> require_run_model(const Invocation& invocation, RunSession& session);

// Reads requests from standard input until it ends; an error when the loop stopped on one
// (the reader's "interrupted" included).
Result<void> rpc_session_run(RunSession& session, const std::filesystem::path& cwd, bool questions,
                             InterruptibleStdin& input);

} // namespace quarnel::session
