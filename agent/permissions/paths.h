// agent/permissions/paths.h: path comparisons of the permission checks that never touch the
// disk: lexical cleaning, component-wise prefixes with and without letter case; pure, any thread.
#pragma once

#include "agent/repo_probe.h" // path_starts_with: component-wise, letter case counting

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

// Cleans a path without touching the disk: "." components are dropped, a ".." removes the
// previous normal component and is kept when there is none; the root is kept.
std::filesystem::path path_clean_lexically(const std::filesystem::path& path);

// The rest of `path` below `base`, components compared after full Unicode lower-casing of their
// lossy UTF-8 text; the base must be consumed whole; the rest may be empty. None when the path
// does not lie under the base.
std::optional<std::filesystem::path> path_strip_prefix_nocase(const std::filesystem::path& path,
                                                              const std::filesystem::path& base);

// The same with exact component comparison (letter case counts).
std::optional<std::filesystem::path> path_strip_prefix(const std::filesystem::path& path,
                                                       const std::filesystem::path& base);

// The components of a path in their lossy UTF-8 text, the root ("/") as its own component.
std::vector<std::string> path_component_texts(const std::filesystem::path& path);

// The lossy UTF-8 text of a whole path.
std::string path_lossy_text(const std::filesystem::path& path);

} // namespace quarnel::agent
