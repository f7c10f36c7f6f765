// agent/tool_path_args.h: the arguments of a tool call that name a local path, and the one check
// they all pass before the permission gate judges the call and before a tool opens anything. A
// path that holds a control character is refused whole: the system calls stop a path at its first
// NUL, so "secret.txt\0" would be judged as one path and opened as another, and the other control
// characters would let a question to the person show a path other than the one opened. Pure, any
// thread.
#pragma once

#include "json/tool_args.h"

#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view PATH_CONTROL_REFUSAL = "the path holds a control character: nothing was done";

// One argument that names a local path: its key and its text as the call gives it.
struct ToolPathArg {
    std::string_view key;
    std::string_view value;
    bool operator==(const ToolPathArg&) const = default;
};

// The keys of `tool` whose string values are local paths: `path` of the file, search, outline,
// json_query, lean_check and inject tools, git's `path` and `cwd`, image_generate's `out`, `mask`
// and `inputs` (its string form; the array's strings are image_generate_inputs'), the ssh tools'
// `local`, `stdin_file` and `key` (the identity file). Empty for every other tool.
std::span<const std::string_view> tool_path_keys(std::string_view tool);

// Every string field of the call under one of those keys, in text order (a repeated key gives
// each of its fields: no reader may take a field this one did not see).
std::vector<ToolPathArg> tool_path_args(std::string_view tool, const json::ToolArgs& args);

// The images an image_generate call reads, in order: its `inputs`, one string or the strings of
// an array (other elements passed over, as are strings that are not valid UTF-8).
std::vector<std::string> image_generate_inputs(std::string_view arguments);

// Whether a path text holds a control character (U+0000 to U+001F, U+007F to U+009F). A read's
// `path` holds one target a line: its line feeds part the targets, and each line is judged
// with the white space the read tool trims from its ends removed.
bool path_arg_has_control(std::string_view tool, std::string_view key, std::string_view value);

// PATH_CONTROL_REFUSAL when any path argument of the call holds a control character; none
// otherwise, also for arguments that are not one JSON object (their own check refuses them).
std::optional<std::string_view> tool_path_refusal(std::string_view tool, const json::ToolArgs& args);
std::optional<std::string_view> tool_path_refusal(std::string_view tool, std::string_view arguments);

} // namespace quarnel::agent
