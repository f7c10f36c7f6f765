// agent/permissions/containment.h: whether an argument of a command names a path inside a root,
// lexically and through the file system; the command analysers' shortcut tests. No state, any
// thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

using std::filesystem::path;

bool ps_path_inside(std::string_view argument, const path& base, const path& root, const std::optional<path>& alt,
                    const std::optional<path>& home);
std::optional<std::vector<std::string>> drive_path_components(std::string_view text);
bool drive_path_inside(std::string_view text, const path& root);
bool arg_path_inside(std::string_view argument, const path& base, const path& root, const std::optional<path>& home);
bool arg_path_inside_lexical(std::string_view argument, const path& base, const path& directory);
bool path_inside_resolved(const path& target, const path& root);
bool visible_file_inside(std::string_view argument, const path& root);

using ArgPredicate = std::function<bool(std::string_view argument)>;
ArgPredicate temp_write_allowed(bool writes_ok, const std::optional<path>& temp_dir, const path& base);
ArgPredicate input_file_ok(const path& base);
ArgPredicate readable_arg(const path& base, const path& working_dir, const std::optional<path>& home,
                          const std::optional<path>& temp_dir);
ArgPredicate listing_arg_ok(const path& base, const path& listing_root, const std::optional<path>& home);
bool never(std::string_view argument);

} // namespace quarnel::agent
