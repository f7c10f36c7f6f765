// agent/env_block.h: the block at the end of the system prompt that tells the model where it works
// (working directory, git root, platform and shell, today's date), and its in-place update when it
// changes. Used on the thread that owns the agent state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

struct AgentState;

// "<env>\nWorking directory: ...\nGit repository: yes, its root is ...\nPlatform: linux (commands
// run in SHELL)\nToday's date: YYYY-MM-DD\n</env>"; `shell` is the shell the `bash` tool runs.
std::string env_block_text(const std::filesystem::path& working_dir, const std::optional<std::filesystem::path>& repo_root,
                           int64_t unix_seconds, std::string_view shell);

// "<env>", "</env>", or a line that opens with one of the block's labels.
bool env_block_line(std::string_view line);

// Places the environment text in the system prompt: kept on first use or while a rebuild of the
// prompt is pending, else the kept block is replaced in place (or appended after a blank line when
// the prompt no longer holds it). Without a text a pending rebuild forgets the kept block.
void agent_set_env_block(AgentState& agent, std::optional<std::string_view> text);

} // namespace quarnel::agent
