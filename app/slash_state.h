// app/slash_state.h: what the slash dispatcher reads and keeps in the app state: the echo of a
// queued command while it runs, the extension commands, the session's skills and the prompt templates. Plain values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::mcp {
struct McpHub;
}

namespace quarnel::app {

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
    std::vector<std::string> skill_names;        // the session's skills
    std::vector<PromptTemplate> prompt_templates; // in the order found
    // The MCP servers of mcp.toml (name and description) and the session's hub, when it has one.
    std::vector<std::pair<std::string, std::string>> mcp_servers;
    std::shared_ptr<mcp::McpHub> mcp_hub;
    // The subagent types the model may start with its task tool (name and description), for /agents.
    std::vector<std::pair<std::string, std::string>> subagent_types;
    bool operator==(const SlashState&) const = default;
};

} // namespace quarnel::app
