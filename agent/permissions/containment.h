// agent/permissions/containment.h: whether an argument of a command names a path inside a root,
// lexically and through the file system; the command analysers' shortcut tests. A "no" only costs
// a command its shortcut. No state, any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

using FsPath = std::filesystem::path;

// A PowerShell argument: no provider prefix, network path, variable, backtick or stray `~`; a
// drive path is compared lexically without case, any other through arg_path_inside.
bool ps_path_inside(std::string_view argument, const FsPath& base, const FsPath& root, const std::optional<FsPath>& alt,
                    const std::optional<FsPath>& home);
// The lower-cased components of a drive path; none when a ".." would remove the drive.
std::optional<std::vector<std::string>> drive_path_components(std::string_view text);
bool drive_path_inside(std::string_view text, const FsPath& root);
// An argument or an option's value (`--out=x`, `-ox`) joined to `base`: lexically inside `root`
// when it holds "/" or "..", and inside it on disk, links followed.
bool arg_path_inside(std::string_view argument, const FsPath& base, const FsPath& root, const std::optional<FsPath>& home);
bool arg_path_inside_lexical(std::string_view argument, const FsPath& base, const FsPath& directory);
// Resolved on disk; a missing tail is resolved through its nearest existing ancestor and may not
// hold "..". A root that cannot be resolved holds nothing.
bool path_inside_resolved(const FsPath& target, const FsPath& root);
// An existing regular file below `root`, no link, no hidden component.
bool visible_file_inside(std::string_view argument, const FsPath& root);

// The predicates the POSIX classifier is given.
using ArgPredicate = std::function<bool(std::string_view argument)>;
ArgPredicate temp_write_allowed(bool writes_ok, const std::optional<FsPath>& temp_dir, const FsPath& base);
ArgPredicate input_file_ok(const FsPath& base);
ArgPredicate readable_arg(const FsPath& base, const FsPath& working_dir, const std::optional<FsPath>& home,
                          const std::optional<FsPath>& temp_dir);
ArgPredicate listing_arg_ok(const FsPath& base, const FsPath& listing_root, const std::optional<FsPath>& home);
bool never(std::string_view argument);

} // namespace quarnel::agent
