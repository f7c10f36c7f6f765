#include "agent/tool_path_args.h"

#include "state/settings/check/chars.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

namespace {

constexpr std::array<std::string_view, 1> PATH_ONLY = {"path"};
constexpr std::array<std::string_view, 2> GIT_KEYS = {"path", "cwd"};
constexpr std::array<std::string_view, 1> IMAGE_KEYS = {"out"};
constexpr std::array<std::string_view, 2> SSH_RUN_KEYS = {"stdin_file", "key"};
constexpr std::array<std::string_view, 2> SSH_COPY_KEYS = {"local", "key"};

constexpr std::array<std::string_view, 9> PATH_TOOLS = {"read",    "write",      "edit",       "grep",  "find",
                                                        "outline", "json_query", "lean_check", "inject"};

} // namespace

std::span<const std::string_view> tool_path_keys(std::string_view tool)
{
    if (std::find(PATH_TOOLS.begin(), PATH_TOOLS.end(), tool) != PATH_TOOLS.end())
        return PATH_ONLY;
    if (tool == "git")
        return GIT_KEYS;
    if (tool == "image_generate")
        return IMAGE_KEYS;
    if (tool == "ssh_run")
        return SSH_RUN_KEYS;
    if (tool == "ssh_put" || tool == "ssh_get")
        return SSH_COPY_KEYS;
    return {};
}

std::vector<ToolPathArg> tool_path_args(std::string_view tool, const json::ToolArgs& args)
{
    const std::span<const std::string_view> keys = tool_path_keys(tool);
    std::vector<ToolPathArg> found;
    if (keys.empty())
        return found;
    for (const json::ToolArgField& field : args) {
        const auto* text = std::get_if<std::string>(&field.value);
        if (text && std::find(keys.begin(), keys.end(), field.key) != keys.end())
            found.push_back({field.key, *text});
    }
    return found;
}

bool path_arg_has_control(std::string_view tool, std::string_view key, std::string_view value)
{
    if (tool != "read" || key != "path")
        return state::has_control_char(value);
    size_t at = 0;
    while (at <= value.size()) {
        const size_t feed = std::min(value.find('\n', at), value.size());
        if (state::has_control_char(text::trim_unicode_white_space(value.substr(at, feed - at))))
            return true;
        at = feed + 1;
    }
    return false;
}

std::optional<std::string_view> tool_path_refusal(std::string_view tool, const json::ToolArgs& args)
{
    for (const ToolPathArg& arg : tool_path_args(tool, args))
        if (path_arg_has_control(tool, arg.key, arg.value))
            return PATH_CONTROL_REFUSAL;
    return std::nullopt;
}

std::optional<std::string_view> tool_path_refusal(std::string_view tool, std::string_view arguments)
{
    if (tool_path_keys(tool).empty())
        return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_white_space(arguments);
    if (trimmed.empty())
        return std::nullopt;
    const auto args = json::tool_args_parse_text(trimmed);
    if (!args)
        return std::nullopt;
    return tool_path_refusal(tool, *args);
}

} // namespace quarnel::agent
