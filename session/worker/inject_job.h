// session/worker/inject_job.h: `/inject`: a snapshot of the project put into the conversation as
// a user message, or only what changed since the snapshot already there; and the history search
// that finds, drops and appends these snapshot messages. The thread that owns the agent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_state.h"

namespace quarnel::session {

inline constexpr std::string_view INJECT_SNAPSHOT_OPEN = "<project-inject";
inline constexpr std::string_view INJECT_UPDATE_OPEN = "<project-inject-update";

// A snapshot or an update (the text begins with `<project-inject`, white space before it skipped).
bool is_inject_snapshot(std::string_view text);
bool is_inject_update(std::string_view text);

// The newest full snapshot of the history (a text block or a tool result that is no error),
// updates passed over.
std::optional<std::string> history_find_inject_snapshot(const std::vector<ai::ChatMessage>& history);

// Removes every message that is one text block passing the test, keeping the others in order;
// answers how many went.
size_t history_drop_where(agent::AgentState& agent, const std::function<bool(std::string_view)>& test);

// Appends one user message with one text block.
void history_push_inject(agent::AgentState& agent, std::string text);

// The sections a snapshot left out, each named in the person's language.
std::vector<std::string> inject_left_out_names(const std::vector<std::string>& left_out);

// Runs `/inject [PATH]` in `root` within `inject_tokens` (0: the default ceiling): the line for
// the person.
std::string inject_job_run(agent::AgentState& agent, const std::filesystem::path& root,
                           const std::optional<std::string>& path, uint64_t inject_tokens);

} // namespace quarnel::session
