// agent/swarm/seed/target_seed.h: filling a new member worktree's `target` from the session's,
// so that its first build does not start cold: refusals first (another target directory in the
// environment, no cargo project, no build in the session, a `target` of the worktree's own),
// then every profile directory newest first, then the worktree's source files dated as the
// session's where they are equal and as now where they changed; undone when that dating fails.
// Never fails; blocking (git runs, file copies); run without the hub lock. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/swarm/seed/seed_outcome.h"

namespace quarnel::agent {

// The refusal of a session tree that is no cargo project.
inline constexpr std::string_view SEED_NO_CARGO_TOML = "no Cargo.toml at the repository's root";

// `session_root` is the repository's top directory; `begin_commit` the commit the worktree was
// checked out at.
SeedOutcome target_seed(const std::filesystem::path& session_root, std::string_view begin_commit,
                        const std::filesystem::path& worktree_root);

// The profile directories (those holding `.cargo-lock`) below `dir`, relative to it with
// `prefix` before them, appended to `list`.
void find_profile_dirs(const std::filesystem::path& dir, const std::filesystem::path& prefix,
                       std::vector<std::filesystem::path>& list);

// The session root as text and, when it differs, its canonical form, both normalised.
std::vector<std::string> session_path_forms(const std::filesystem::path& session_root);

} // namespace quarnel::agent
