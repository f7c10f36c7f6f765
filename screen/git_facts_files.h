// screen/git_facts_files.h: the input rule's git facts read from a checkout's own files, where
// that gives exactly git's answer; any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "app/frame_state.h"

namespace quarnel::screen {

// The facts of the work tree around `dir` (the branch, else a detached head's commit, and the
// branch's commit), read from HEAD, the loose ref or packed-refs; none where only git can tell
// the same answer (git's environment set, a linked or unusual config, a branch name shared with
// a tag, a folder inside a git directory, a repository owned by someone else, ...).
std::optional<app::GitFacts> git_facts_from_files(const std::filesystem::path& dir);

} // namespace quarnel::screen
