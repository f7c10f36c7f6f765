// agent/permissions/call_target.h: what a tool call touches as the permission checks see it, and
// the path it touches on disk through links, spelled as the session spells its directories; runs
// on the thread that holds the session.
#pragma once

#include "agent/permissions/session.h"
#include "agent/tool_call_args.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

struct TargetCommand {
    std::string text;
    bool operator==(const TargetCommand&) const = default;
};
struct TargetPath {
    std::filesystem::path path;
    bool operator==(const TargetPath&) const = default;
};
struct TargetMcp {
    std::string text; // "server:tool"
    bool operator==(const TargetMcp&) const = default;
};
struct TargetSubagentType {
    std::string text;
    bool operator==(const TargetSubagentType&) const = default;
};
struct TargetWeb {
    std::string host; // ASCII lower case; empty when the address cannot be read
    std::string url;  // as given
    bool operator==(const TargetWeb&) const = default;
};
struct TargetNone {
    bool operator==(const TargetNone&) const = default;
};

// A command text, a path, an MCP server and tool, a subagent type, a web address, or nothing.
using CallTarget = std::variant<TargetNone, TargetCommand, TargetPath, TargetMcp, TargetSubagentType, TargetWeb>;

// The target of a call by its tool name (exact); absent or non-string arguments take the
// defaults (an edit without `path` targets the working directory, a task "general").
CallTarget permit_call_target(std::string_view tool_name, std::string_view arguments,
                              const std::filesystem::path& working_dir);

// The path a call touches, with links resolved and written under the session's own spelling of
// the working, configuration, temporary or home directory; nothing when the call reaches no path.
// Looked up in and added to the per-batch location cache when one is present.
std::optional<std::filesystem::path> permit_touched_path(PermitSession& session, std::string_view tool_name,
                                                         std::string_view arguments);
// The touched path and the path with its links resolved that the same look at the disk gave:
// what a file tool opens is checked against `resolved`, so a link changed between two looks
// cannot make the rules judge one file and the tool open another.
struct TouchedLocation {
    std::filesystem::path touched;
    std::filesystem::path resolved;
    // Some component could not be looked at (a name too long for the system, a directory that
    // cannot be searched): where the path leads is not known.
    bool unplaced = false;
};
std::optional<TouchedLocation> permit_touched_location(PermitSession& session, std::string_view tool_name,
                                                       std::string_view arguments);

// The path argument of a call joined to the working directory, not cleaned: every tool gives its
// `path` argument, except git (its target path), image_generate (`out`, else "image.png"), grep
// and find (`path`, else "."), read (its target path) and the ssh tools (their local file). An
// absent value gives the working directory itself.
std::filesystem::path call_path_argument(std::string_view tool_name, std::string_view arguments,
                                         const std::filesystem::path& working_dir);

// The targets of a read call's `path` exactly as the read tool reads them (parse_read_targets):
// one or more lines, each a path with optional windows.
std::vector<FileRangeEntry> read_call_targets(const std::filesystem::path& working_dir, std::string_view arguments);
// The distinct paths of those targets, in order.
std::vector<std::string> read_call_target_paths(const std::filesystem::path& working_dir, std::string_view arguments);

// The path a read call names: its one target's path (windows cut), as written when a `symbol` is
// given. A call that names several paths gives its first: the gate judges every one of them
// before it looks at this one.
std::filesystem::path read_target_path(const std::filesystem::path& working_dir, std::string_view arguments);
// find: `path`, else ".", joined to the working directory and cleaned (grep trims its path first).
std::filesystem::path search_root_path(const std::filesystem::path& working_dir, std::string_view arguments);
// git: `cwd` joined to the working directory, and `path` below it only while `cwd` stays inside.
std::filesystem::path git_target_path(const std::filesystem::path& working_dir, std::string_view arguments);

// A path with its symbolic links resolved; `links` counts the links followed for one whole
// resolution, which stops after 40.
std::filesystem::path path_resolve_links(const std::filesystem::path& path, uint32_t& links);
inline constexpr uint32_t PATH_LINKS_MAX = 40;

} // namespace quarnel::agent
