// agent/swarm/seed/profile_seed.h: seeding one profile directory of the worktree's `target`
// (debug, release, TRIPLE/debug) from the session's: under shared locks on the build tool's
// lock files, within the seeding's deadline and ceiling, the newest unit per target, checked
// and placed dependencies first. The calling thread alone; results go to the outcome.
#pragma once

#include <compare>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/swarm/seed/seed_outcome.h"
#include "agent/swarm/seed/seed_units.h"
#include "platform/file.h"

namespace quarnel::agent {

// `profile` is relative to `target`; `worktree_target` need not exist yet.
void profile_seed(const std::filesystem::path& session_root, const std::filesystem::path& profile,
                  const std::filesystem::path& worktree_target, const std::vector<std::string>& forms,
                  const SeedBudget& budget, SeedOutcome& outcome);

// Unlocks and closes every handle; errors are ignored.
void profile_locks_release(std::vector<platform::Fd>& locks);

// Newer fingerprint time first, then lower index.
std::strong_ordering unit_order(const std::vector<SeedUnit>& units, size_t a, size_t b);

} // namespace quarnel::agent
