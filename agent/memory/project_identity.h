// agent/memory/project_identity.h: which project a working directory belongs to (every work tree
// of one repository is one project) and where that project's memory file lives; any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace quarnel::agent {

// The path rebuilt from its components without touching the disk: `.` dropped, `..` removing
// the last normal component (dropped right after a root, kept at the start of a relative path).
std::filesystem::path path_normalize_lexical(const std::filesystem::path& path);

// The main work tree of a repository whose normalised common directory is `common`: the parent
// of a `.git` directory, else `core.worktree` of its `config`; none for the directory of a
// linked work tree or when neither says.
std::optional<std::filesystem::path> git_main_worktree(const std::filesystem::path& common);

// The path whose key names the project of `working_dir`: the main work tree of its repository,
// the work tree's top directory, or the working directory itself outside git.
std::filesystem::path project_key_root(const std::filesystem::path& working_dir);

// state_dir/sessions/KEY/memory, KEY naming `project_key_root(working_dir)`.
std::filesystem::path memory_store_path_for(const std::filesystem::path& state_dir,
                                            const std::filesystem::path& working_dir);

} // namespace quarnel::agent
