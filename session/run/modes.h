// session/run/modes.h: the run modes that the dispatch hands an invocation to (one-shot and task
// child runs, the interactive session, the JSON-RPC session's set-up); main thread.
#pragma once

#include "agent/connection_result.h"
#include "session/interrupt.h"
#include "session/invocation.h"
#include "session/oneshot/handover.h"
#include "session/oneshot/oneshot_printer.h"
#include "state/env_source.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::session {

// Runs the one-shot run of the invocation (oneshot_run), writing through a printer over `output`
// (JSON Lines under --json; in text mode errors and notes go to stderr) and returns the process's
// exit code: 2 also when the checkout's occupancy is refused. A child process holds its checkout
// for the whole run, naming its parent when the task variables name this process's direct parent;
// an in-process subagent registers nothing.
uint8_t task_child_run(Invocation& invocation, const state::EnvSource& env, OutputSink& output,
                       InProcessHandover* handover);

// Runs the interactive terminal UI and returns the exit code.
uint8_t interactive_launch(Invocation& invocation);

// The session of a JSON-RPC or one-shot run, built by the set-up (session/run/setup/run_session.h).
struct RunSession;

// The largest replay file read.
inline constexpr size_t REPLAY_FILE_MAX = 64u << 20;

// Reads requests from standard input until it ends; an error when the loop stopped on one
// (the reader's "interrupted" included). `unusable`: why no connection could be made (the
// connection is then a placeholder the server never sends on). The server gets its link to the
// accounts, under the rules of `invocation`, unless the session runs on recorded answers.
Result<void> rpc_session_run(const Invocation& invocation, RunSession& session,
                             std::shared_ptr<agent::ProviderConnection> connection,
                             const std::filesystem::path& cwd, InterruptibleStdin& input,
                             std::optional<std::string> unusable = std::nullopt);

} // namespace quarnel::session
