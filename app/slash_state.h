// app/slash_state.h: what the slash dispatcher reads and keeps in the app state: the echo of a
// queued command while it runs, the extension commands, the session's skills and the prompt templates. Plain values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::mcp {
struct McpHub;
}

namespace quarnel::app {

// A skill of the session: its name and optional description.
struct SkillSource {
    std::string name;
    std::optional<std::string> description;
    bool operator==(const SkillSource&) const = default;
};

// One prompt template: the command word and the path of its text file.
struct PromptTemplate {
    std::string name;
    std::string path;
    bool operator==(const PromptTemplate&) const = default;
};

struct SlashState {
    // The first line of a queued command while it runs; its first answer carries it in front.
    std::optional<std::string> command_echo;
    std::vector<std::string> extension_commands; // names, matched exactly
    // The session's skills (name and description) as the worker last listed them, in its order.
    std::vector<SkillSource> skills;
    std::vector<PromptTemplate> prompt_templates; // in the order found
    // The MCP servers of mcp.toml (name and description) and the session's hub, when it has one.
    std::vector<std::pair<std::string, std::string>> mcp_servers;
    std::shared_ptr<mcp::McpHub> mcp_hub;
    // The subagent types the model may start with its task tool (name and description), for /agents.
    std::vector<std::pair<std::string, std::string>> subagent_types;
    bool operator==(const SlashState&) const = default;
};

// Whether the session has a skill of this name (byte for byte).
bool slash_skill_known(const SlashState& slash, std::string_view name);

} // namespace quarnel::app
