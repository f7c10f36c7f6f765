// session/update/restart_in_place.h: the in-place restart of an interactive session: into a newer
// installed build, the same build, or a worktree, through the hand-off file; main thread, after
// the terminal UI gave the console back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session/invocation.h"
#include "session/launch_steps.h"
#include "state/env_source.h"

namespace quarnel::session {

// What a restart is asked to carry beside the hand-off.
struct RestartAsk {
    bool automatic = false;     // the program, not the person, asked for it
    bool fresh_session = false; // the new process starts without this session
    std::optional<std::filesystem::path> target_path; // the build to start first
    std::string target_label;                         // its short label
};

struct RestartInputs {
    HandoffState handoff; // collected by the terminal UI
    RestartAsk ask;
    std::optional<std::filesystem::path> journal; // the session's journal, when it was written
    bool inline_run = false;
};

// The new process's arguments: --resume SID, --model, --inline, --agent, --replay, --url,
// --no-session, each when it applies.
std::vector<std::string> restart_arguments(const Invocation& invocation, const std::string& session_id,
                                           const std::string& model, bool inline_run);

// The hand-off file's folder: $XDG_RUNTIME_DIR/quarnel/handoff, else <data>/handoff.
std::optional<std::filesystem::path> handoff_dir(const state::EnvSource& env);

// "quarnel: the restart did not start (REASON)" and, with a session id, how to resume it.
void restart_failure_report(std::FILE* err, const std::string& reason, const std::optional<std::string>& session_id);
// The move into a worktree did not happen: why, and how to go on by hand.
void move_failure_report(std::FILE* err, const std::optional<std::filesystem::path>& into,
                         const std::optional<std::string>& session_id, const std::string& reason);

// Moves the session's journal into the folder of `into`'s sessions; the failure's text.
std::expected<void, std::string> journal_move_for(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& journal,
                                                  const std::filesystem::path& into);

// Carries the restart out. When a new image starts this never returns; otherwise the person was
// told why, and the interactive mode ends with 1.
uint8_t restart_in_place(const Invocation& invocation, RestartInputs inputs, const state::EnvSource& env,
                         std::FILE* err);

} // namespace quarnel::session
