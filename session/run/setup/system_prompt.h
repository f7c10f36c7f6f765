// session/run/setup/system_prompt.h: the system prompt a session starts with (the base text, the
// tool guidance, the MCP servers) and its named sections; built at set-up, or deferred to the
// first turn in the terminal UI. Pure functions, any thread.
#pragma once

#include "agent/turn_records.h"
#include "mcp/hub/hub.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {
struct AgentState;
}

namespace quarnel::session {

inline constexpr std::string_view SYSTEM_PROMPT_BASE =
    "You are quarnel, a coding agent.\n"
    "This is your project, not the user's — you are the owner here: do and verify everything yourself.\n"
    "Solve the task end-to-end: read relevant code before editing, fix root causes, verify with tests or an active "
    "reproduction, and never weaken checks.\n"
    "Never batch edit/write with build/test commands on the same files; finish edits first, and pass a fast "
    "targeted compile/test before a full suite.\n"
    "After any edit miss or 0-test filter match, read/grep the exact lines or test name before retrying.\n"
    "Follow active `<goal>` and `<todo>` closely; track 3+ step work in `todo` (`doing` before, `done` after).\n"
    "Ask only genuine user decisions; resolve technical unknowns in code, config, logs, and history; guess only if "
    "code cannot settle it and it is cheap to undo, else ask.\n"
    "Keep edits minimal, preserve others' work, no destructive git or unasked commit/push/PR, never expose secrets, "
    "and put scratch files in a gitignored project directory.\n"
    "No unasked caps, filters, or silent truncation; never silently shrink or change scope — propose or flag "
    "deviations first.\n"
    "If an AGENTS.md or project rule conflicts with the task, quote it and ask before overriding.\n"
    "Report failures, refusals, own mistakes, and partial results plainly; never claim partial work as complete.\n"
    "Reply concisely in the user's language, citing `path:line`, checks run, and outcomes.\n"
    "Stay on task: note unrelated issues at the end (never fix mid-task) + next step.\n"
    "Peer agents may be running alongside you and can help with context, checks, or parallel work — collaborate "
    "when useful and coordinate before editing shared files.";
static_assert(SYSTEM_PROMPT_BASE.size() == 1625);

inline constexpr std::string_view TOOLS_HEADING = "\n\n# Tools\n";
static_assert(TOOLS_HEADING.size() == 10);

inline constexpr std::string_view OUTCOME_INSTRUCTION =
    "End your answer with one line `<outcome kind=\"ready|blocked|failed|dropped|waiting\" ask=\"…\"/>`: `ready` "
    "when the task is done, `blocked` when it cannot go on, `failed` when it went wrong, `waiting` with `ask` when "
    "only the person can decide; without the line the answer counts as ready.";
static_assert(OUTCOME_INSTRUCTION.size() == 288);

using mcp::MCP_SERVERS_HEADING;

inline constexpr std::string_view SECTION_MCP_SERVERS = "MCP servers";
inline constexpr std::string_view SECTION_YOUR_RULES = "your rules";
inline constexpr std::string_view SECTION_PROJECT_RULES = "the project's rules";
inline constexpr std::string_view SECTION_PROVIDER_PROMPT = "the provider's prompt";
inline constexpr std::string_view SECTION_SKILLS = "skills";

struct SystemPrompt {
    std::string text;
    std::vector<agent::PromptSection> sections;
    bool operator==(const SystemPrompt&) const = default;
};

// The pieces a deferred prompt is built from on the first turn.
struct DeferredPrompt {
    std::string mcp_text;
    std::string guidance_text;
    std::optional<std::string> type_prompt; // present only for an --agent run
};

// The base text, the tools section when there is guidance, the MCP servers when there are any,
// then the rules, provider and skills sections with size 0.
SystemPrompt system_prompt_build(std::string_view mcp_text, std::string_view guidance_text);
// Appends the agent type's prompt (when not empty) and the outcome instruction.
void system_prompt_agent_part(SystemPrompt& prompt, std::string_view type_prompt);
// The build of the captured pieces, with the agent part for an --agent run.
SystemPrompt system_prompt_deferred(const DeferredPrompt& pieces);

// Where the instructions block goes: after the MCP servers, before an --agent run's own part.
size_t system_prompt_instructions_offset(std::string_view mcp_text, std::string_view guidance_text);

// Queues the project-context reload that puts the instruction files, the skills and the
// environment block into the first request's prompt.
void system_prompt_reload_queue(agent::AgentState& agent, const std::optional<std::filesystem::path>& config_dir,
                                const std::filesystem::path& working_dir,
                                std::vector<std::filesystem::path> skill_roots, size_t insertion_offset);

} // namespace quarnel::session
