// agent/permissions/project_hosts.h: the project's own hosts as the checker is told them, read
// from the remotes in the project's git configuration; on a shared forge only the repository
// counts, and package registries and documentation sites never do. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr size_t PROJECT_HOSTS_MAX = 8;

// "project's own hosts (from its git remotes): " and at most eight distinct entries joined by
// ", "; empty when the working directory is in no repository or no remote gives an entry.
std::string project_hosts_line(const std::filesystem::path& working_dir);

// The entry one remote address gives: a lower-case host, or on a forge host/owner/repository;
// none for local paths, registries, unusable hosts and forge addresses without a repository.
std::optional<std::string> project_host_entry(std::string_view address);

// The line from a git configuration text.
std::string project_hosts_line_from_config(std::string_view config);

} // namespace quarnel::agent
