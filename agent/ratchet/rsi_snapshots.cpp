// agent/ratchet/rsi_snapshots.cpp: snapshot commits, run refs and the undo of kept steps.
#include "agent/ratchet/rsi_snapshots.h"

#include "agent/ratchet/rsi_ledger.h"
#include "platform/wall_clock.h"
#include "state/git/git_restore.h"
#include "state/git/git_snapshot.h"
#include "state/lang/ui_text.h"

#include <optional>

namespace quarnel::agent {

// Wraps the tree from git_snapshot_take in a commit object with `git commit-tree`, which moves no
// branch and leaves the index alone. No ref names the new commit yet: until rsi_ref_update points
// one at the returned id, git may prune it as unreachable.
Result<std::string> rsi_snapshot_commit(const std::filesystem::path& dir, std::string_view label)
{
    const std::optional<state::GitSnapshot> snapshot = state::git_snapshot_take(dir);
    if (!snapshot) {
        return std::unexpected(Error::invalid(state::ui_text(
            "the directory is not a git repository: RSI ratchet needs git for safe keep/revert snapshots")));
    }
    std::vector<std::string> args = {"commit-tree", snapshot->tree};
    // A repository without any commit has no head; the snapshot then becomes a root commit.
    if (snapshot->head) {
        args.push_back("-p");
        args.push_back(*snapshot->head);
    }
    args.push_back("-m");
    args.push_back("quarnel /rsi: " + std::string(label));
    std::optional<std::string> commit = state::git_snapshot_run(snapshot->top, args);
    // The output is the commit id handed to the caller, so empty output counts as a failure too.
    if (!commit || commit->empty())
        return std::unexpected(
            Error::invalid(state::ui_text("could not record git snapshot commit")));
    return std::move(*commit);
}

Result<void> rsi_ref_update(const std::filesystem::path& dir, std::string_view run_id, std::string_view name,
                            std::string_view commit)
{
    const std::string top_args[] = {"rev-parse", "--show-toplevel"};
    const std::optional<std::string> top = state::git_snapshot_run(dir, top_args);
    if (!top || top->empty())
        return std::unexpected(
            Error::invalid(state::ui_text("the directory is not a git repository")));
    // Both parts are made ref components before the prefix and the slash are joined on, so the
    // slashes that separate the parts stay as written.
    const std::string ref =
        std::string(RSI_REF_PREFIX) + state::git_ref_component(run_id) + "/" + state::git_ref_component(name);
    const std::string update_args[] = {"update-ref", ref, std::string(commit)};
    if (!state::git_snapshot_run(*top, update_args))
        return std::unexpected(Error::invalid("git update-ref " + ref + " failed"));
    return {};
}

Result<RsiUndoResult> rsi_undo(const std::filesystem::path& project, const std::filesystem::path& base,
                               bool to_baseline, uint64_t count)
{
    const std::optional<RsiRun> run = rsi_latest_run_load(base, project);
    if (!run)
        return std::unexpected(
            Error(ErrorKind::NotFound, state::ui_text("no RSI run found for this directory")));
    // The baseline is the default target; it is replaced below only when an earlier kept point is
    // left to go back to.
    RsiUndoResult target{run->id, run->base_snapshot, "baseline", run->baseline_metric};
    const uint64_t steps = count == 0 ? 1 : count;
    const uint64_t kept = run->bests.size();
    // The last entry of bests is the current point. With 3 kept points, a count of 1 picks index 1
    // and a count of 2 picks index 0, while 3 or more stays at the baseline. The strict comparison
    // also keeps the unsigned subtraction from wrapping.
    if (!to_baseline && steps < kept) {
        const RsiBest& best = run->bests[kept - 1 - steps];
        target.snapshot = best.snapshot;
        target.label = "iter #" + std::to_string(best.iter);
        target.metric = best.metric;
    }
    // The restore comes first: if it fails, the function returns with the ref and the ledger
    // untouched, so no undo is recorded that did not happen.
    QUARNEL_TRY(state::git_snapshot_restore(project, target.snapshot, &target.restored));
    (void)rsi_ref_update(project, run->id, "best", target.snapshot);
    const std::string record = rsi_undo_record(target.snapshot, target.metric, target.label, platform::unix_time_millis());
    QUARNEL_TRY(rsi_ledger_append_line(rsi_run_file_path(base, project, run->id), record));
    return target;
}

} // namespace quarnel::agent
