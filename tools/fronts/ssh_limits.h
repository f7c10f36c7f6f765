// tools/fronts/ssh_limits.h: the small rules the ssh tools share with the command tool: the host
// list, the home directory of a `~/` key, the time limits a call's `timeout_ms` gives, the sleep
// a command line asks for, and the cut that keeps a result's trailer whole. Pure, any thread.
#pragma once

#include "json/tool_args.h"
#include "tools/shell/result_text.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// A duration in whole milliseconds.
struct CallLimit {
    uint64_t ms = 0;
    bool operator==(const CallLimit&) const = default;
};

enum class LimitSource : uint8_t { Default = 0, Lowered = 1, Ceiling = 2 };

struct RunLimit {
    std::optional<CallLimit> limit;
    LimitSource source = LimitSource::Default;
    bool operator==(const RunLimit&) const = default;
};

// How a limit's source is named where a result speaks of it.
LimitKind limit_kind_of(LimitSource source);

// The words of a command line split at spaces, tabs and line feeds; quotes are not read.
std::vector<std::string_view> command_plain_words(std::string_view command);

// The pieces between separators, spaces trimmed, empty pieces kept.
std::vector<std::string> split_host_list(std::string_view text, char separator);
// HOME, else USERPROFILE; none when both are unset or empty.
std::optional<std::filesystem::path> glob_home_dir();
// A `key` argument as a path: "~/" from the home directory when known, else joined to the working
// directory (an absolute one unchanged).
std::filesystem::path ssh_key_path(std::string_view key, const std::filesystem::path& working_dir);

// The copies' limit: a positive `timeout_ms` lowers the default (none: the default).
std::optional<CallLimit> ssh_timeout(std::optional<CallLimit> default_limit, const json::ToolArgs& args);
// The run's limit and where it came from; `ceiling` 0 means none.
RunLimit ssh_run_timeout(std::optional<CallLimit> default_limit, uint64_t ceiling_ms, const json::ToolArgs& args);

// Milliseconds of every `sleep N` command of the line, saturating; 0 when the line cannot be
// split into commands.
uint64_t command_sleep_ms(std::string_view command);

// The text cut to `limit` with head and tail in equal shares; the part from `trailer_start` on is
// kept whole when it is shorter than the limit and starts on a character boundary.
std::string cap_keep_trailer(std::string_view text, size_t trailer_start, uint64_t limit, std::string_view label);

} // namespace quarnel::tools
