// agent/ratchet/rsi_snapshots.h: the ratchet's snapshot commits of the working tree and the
// private refs "refs/quarnel/rsi/RUN/NAME" that keep them reachable; the undo of kept steps.
// Runs git on the caller's thread; never writes the person's index, HEAD or branches.
#pragma once

#include "agent/ratchet/rsi_run.h"
#include "platform/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view RSI_REF_PREFIX = "refs/quarnel/rsi/";

// A commit of the whole working tree, with HEAD as its parent when there is one, and the message
// "quarnel /rsi: " and the label. Errors (translated): not a repository, "could not record git
// snapshot commit".
Result<std::string> rsi_snapshot_commit(const std::filesystem::path& dir, std::string_view label);

// Points "refs/quarnel/rsi/RUN/NAME" (each part made a ref component) at the commit. Errors:
// "the directory is not a git repository" (translated), "git update-ref {} failed".
Result<void> rsi_ref_update(const std::filesystem::path& dir, std::string_view run_id, std::string_view name,
                            std::string_view commit);

// What an undo moved the working tree back to.
struct RsiUndoResult {
    std::string run_id;
    std::string snapshot;
    std::string label; // "baseline" or "iter #N"
    double metric = 0;
    // The paths the undo rewrote or removed in the working tree.
    std::vector<std::filesystem::path> restored;
    bool operator==(const RsiUndoResult&) const = default;
};

// Undoes kept steps of the project's latest run: back to the baseline, or `count` kept points
// back (0 counts as 1; past the first kept point is the baseline). The working tree is restored,
// the run's "best" ref moved (a failure there is ignored) and an undo record appended. Errors:
// "no RSI run found for this directory" (translated), the restore's and the append's texts.
Result<RsiUndoResult> rsi_undo(const std::filesystem::path& project, const std::filesystem::path& base,
                               bool to_baseline, uint64_t count);

} // namespace quarnel::agent
