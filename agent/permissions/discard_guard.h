// agent/permissions/discard_guard.h: the guard that stops git commands in a shell command which
// would throw away work that is not committed yet (reset --hard, checkout of paths, restore of the
// work tree, switch with force, clean with force). It asks `git status` in the session project's
// own repository, with the file-system monitor, hooks, external diff and filter drivers kept off
// and a 10-second limit; anywhere else, or when git does not answer in time, it objects without
// running git. Runs on the thread that judges the batch and blocks it while git runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::chrono::seconds DISCARD_STATUS_LIMIT{10};

// One destructive git command's check: where, what kind of change, and which paths (none: the
// whole work tree).
struct DiscardCheck {
    std::filesystem::path git_dir;
    bool untracked = false; // clean: untracked files; else tracked changes
    std::vector<std::string> pathspecs;
    bool operator==(const DiscardCheck&) const = default;
};

// The check a git command's words ask for in `dir` (the words start with the program word), or
// none when it throws nothing away or is no git command.
std::optional<DiscardCheck> git_discard_check(const std::vector<std::string>& words, const std::filesystem::path& dir);

// True when the words after `clean` ask for a dry run.
bool git_clean_is_dry_run(const std::vector<std::string>& words_after_clean);

// Whether the command line is a plain sequence of simple commands, so a `cd` in it surely takes
// effect for what follows.
bool command_is_certain_sequence(std::string_view command);

// The one-line objection for the person, or none. `status_limit` bounds each `git status`.
std::optional<std::string> uncommitted_work_guard(std::string_view command, const std::filesystem::path& working_dir,
                                                  bool powershell,
                                                  std::chrono::milliseconds status_limit = DISCARD_STATUS_LIMIT);

// The gate's discard guard (GATE_SERVICES.discard_guard) set to this guard, keeping the ssh copy check.
void discard_guard_install();

} // namespace quarnel::agent
