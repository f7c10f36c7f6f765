// tools/git/ship_run.h: carries out one ship action step by step through the process runner in one
// directory, stopping at the first failed step, and says what happened. Keeps nothing between
// calls and asks nothing; runs on its caller's thread (the git errand or the GitHub worker).
#pragma once

#include "tools/git/process_runner.h"
#include "tools/git/ship_action.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::tools::git {

struct CommitInfo {
    std::string sha;
    std::string subject;
    std::vector<std::string> files; // the action's add paths, then its staged ones
    bool operator==(const CommitInfo&) const = default;
};

struct ShipOutcome {
    std::string message;    // one line: the result, or why nothing or only part was done
    std::string transcript; // the tail of the steps' output (after a failure or a commit)
    std::string url;        // the first address a gh step printed
    std::optional<CommitInfo> commit;
    std::optional<uint32_t> pr;
    std::string_view label;
    bool ok = false;
};

ShipOutcome ship_run(const ProcessRunner& runner, const std::filesystem::path& dir, const ShipAction& action);

// "committed 1a2b3c4 Fix the parser (3 files)".
std::string commit_summary(const CommitInfo& commit);
// The first line that is not blank, trimmed; empty when every line is blank.
std::string first_line(std::string_view text);
// Paths staged by somebody else since the commit was shown: changed entries with an index letter,
// named in neither list.
std::vector<std::string> staged_outside(std::span<const StatusEntry> entries, std::span<const std::string> add,
                                        std::span<const std::string> staged);

} // namespace quarnel::tools::git
