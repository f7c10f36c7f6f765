// mcp/config/server_list.h: mcp.toml, the person's list of MCP servers, read into checked server
// records; pure apart from registering token variables as credentials, any thread.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::mcp {

// One `[[server]]` of mcp.toml. An empty text means "not given".
struct McpServerSpec {
    std::string name;
    std::string summary;
    std::string command;
    std::vector<std::string> args;
    std::string url;
    std::string token_env;
    std::string token_file;
    std::vector<std::string> headers; // each the whole `name: value` text of its line
    std::optional<std::chrono::nanoseconds> timeout;
    bool operator==(const McpServerSpec&) const = default;
};

// The servers of the file in file order, or the one line that says what is wrong with it (the
// first failure only). Each `token_env` name joins the credential variables that no child
// process inherits, even when a later record fails.
std::expected<std::vector<McpServerSpec>, std::string> mcp_config_parse(std::string_view text);

} // namespace quarnel::mcp
