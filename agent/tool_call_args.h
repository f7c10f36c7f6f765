// agent/tool_call_args.h: small readers and classifiers of a tool call's name and arguments
// that decide something about the call without running it (look-ups, JSON data, the GitHub CLI,
// boolean switches, line ranges, the two fields the transcript shows); pure, any thread.
#pragma once

#include "state/sort.h"
#include "json/tool_args.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

// An inclusive range of 1-based lines, 1 <= start <= end.
struct LineRange {
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const LineRange&) const = default;
};

// One read request of a path: the path and its range.
struct FileRangeEntry {
    std::string path;
    LineRange range;
    bool has_range = true;
    bool operator==(const FileRangeEntry&) const = default;
};

// "12" reads lines 12 to 211; "3-4" and " 5 - 9 " read those lines; anything else is none.
std::optional<LineRange> parse_line_range(std::string_view text);
// "PATH:R1,R2,..." with at least two ranges; split at the last colon.
std::optional<std::vector<FileRangeEntry>> parse_file_ranges(std::string_view text);

// The targets a `read` path argument names, in every window form: a path; "PATH:WINDOW";
// "PATH:W1,W2,..."; or several non-empty lines, each in one of these forms. Lines are trimmed of
// Unicode white space. `names_existing(line)` tells whether a whole line names something on disk:
// such a line is a path even when it ends like a window (a file named "notes:12"). The one reader
// of read targets that the read tool and the permission gate share; empty for a blank text.
std::vector<FileRangeEntry> parse_read_targets(std::string_view path_text,
                                               const std::function<bool(std::string_view)>& names_existing);

// The boolean of `key`; false for an empty or non-object text, a missing key, or a first field of
// that name that is not a boolean.
bool tool_call_bool_arg(std::string_view arguments, std::string_view key);
// The string of `key`; none for an empty or non-object text, a missing key, or a first field of
// that name that is not a string.
std::optional<std::string> tool_call_string_arg(std::string_view arguments, std::string_view key);

// Whether the ASCII-lower-cased text names a JSON or JSON Lines file.
bool names_json_data(std::string_view text);
bool tool_call_works_on_json(std::string_view tool, std::string_view arguments);
bool tool_call_uses_gh(std::string_view tool, std::string_view arguments);
bool tool_call_is_lookup(const std::filesystem::path& working_dir, std::string_view tool, std::string_view arguments);
// Every simple command is a read-only look-up under the permission layer's POSIX classifier, its
// paths inside the working directory (gh and cargo never are); an empty list is not.
bool command_is_lookup(const std::filesystem::path& working_dir, std::span<const std::string> commands);

// The entries of the call's `edits` member: an array of objects, or a string holding one.
std::vector<json::ToolArgs> tool_args_edits_list(const json::ToolArgs& fields);

// The string values of `a` and `b` (an empty key never matches), with the values of every `edits`
// entry that holds both appended, one line feed between.
std::pair<std::optional<std::string>, std::optional<std::string>>
tool_call_field_pair(std::string_view arguments, std::string_view a, std::string_view b);

} // namespace quarnel::agent
