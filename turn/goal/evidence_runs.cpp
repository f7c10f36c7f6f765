/*
 * Tests a goal's claimed outcome by running its evidence commands on the current tree. If the
 * verdict is Proven and the code changed since a known base commit, it runs them again in a
 * temporary worktree of that base. The commands must all pass now, and in the second case at least
 * one must fail on the base for a reason other than a failed build. Each run record gains its base
 * result in that second pass. Early exits carry a reason for the caller, and once a worktree was
 * attempted the paths out clean up the scratch folders.
 */
#include "turn/goal/evidence_runs.h"

#include "platform/env.h"
#include "platform/file.h"
#include "state/git/git_snapshot.h"
#include "text/hex.h"
#include "text/shell_quote.h"
#include "text/utf8.h"
#include "turn/goal/check_step.h"

#include <algorithm>
#include <mutex>

namespace quarnel::turn {

namespace fs = std::filesystem;

namespace {

using agent::CommandRun;

constexpr std::string_view CHANGED_WITHOUT_EVIDENCE =
    "the code changed during the goal: provide at least one `EVIDENCE: <command>` that was red on the base tree and "
    "green now alongside the Lean 4 proof";
constexpr std::string_view NO_RED_ON_BASE =
    "the code changed during the goal, and no EVIDENCE command fails on the tree the goal began with: show the fix "
    "with a command red before it and green after (a failure to build there does not count)";

// A base commit comes from a journal: only an object id goes to git, and after the options.
bool is_object_id(std::string_view base) { return base.size() >= 4 && base.size() <= 64 && text::hex_digits_only(base); }

std::optional<std::string> git(const fs::path& dir, std::vector<std::string> args)
{
    return state::git_snapshot_run(dir, args);
}

// The code changed since the base: a snapshot of the working tree (uncommitted changes
// included) compared with the base commit's tree; any failure counts as changed.
bool code_changed_since(const fs::path& cwd, const std::string& base)
{
    const std::optional<state::GitSnapshot> snapshot = state::git_snapshot_take(cwd);
    if (!snapshot || !is_object_id(base))
        return true;
    // Trees are compared, not commits, so new commits that end in the same content do not count as
    // a change.
    const std::optional<std::string> tree = git(snapshot->top, {"rev-parse", "--verify", "--end-of-options", base + "^{tree}"});
    return !tree || *tree != snapshot->tree;
}

// The working directory's place below the repository root; empty when it is not below it.
fs::path relative_below(const fs::path& cwd, const fs::path& root)
{
    std::error_code error;
    // Both paths are resolved first, since a symbolic link in just one of them would make the
    // textual comparison climb out with `..`. For `/r/sub` under `/r` the result is `sub`; for
    // `/r` itself it is empty.
    const fs::path from = fs::canonical(cwd, error);
    if (error)
        return {};
    const fs::path top = fs::canonical(root, error);
    if (error)
        return {};
    const fs::path relative = from.lexically_relative(top);
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return {};
    return relative;
}

bool remove_if_empty(const fs::path& dir)
{
    std::error_code error;
    return fs::is_empty(dir, error) && !error && fs::remove(dir, error);
}

} // namespace

std::string_view proof_verdict_word(ProofVerdict verdict)
{
    switch (verdict) {
    case ProofVerdict::Proven: return "proven";
    case ProofVerdict::Disproven: return "disproven";
    case ProofVerdict::Invalid: return "invalid";
    }
    return "invalid";
}

// Searches the run's kept tail, so a marker that was cut off with earlier output is not found.
bool run_failed_to_build(const CommandRun& run)
{
    return std::ranges::any_of(BUILD_FAILURE_MARKERS,
                               [&](std::string_view marker) { return run.text.find(marker) != std::string::npos; });
}

// One such run is enough. A run without an exit code counts as -1 and so as red, while a cancelled
// or timed-out run proves nothing. Exit code 101 is red unless the text holds a build failure
// marker.
bool base_run_red_found(const std::vector<EvidenceRun>& runs)
{
    return std::ranges::any_of(runs, [](const EvidenceRun& run) {
        return run.base && !run.base->cancelled && !run.base->timed_out && run.base->exit_code.value_or(-1) != 0 &&
               !run_failed_to_build(*run.base);
    });
}

void scratch_dirs_remove_empty(const fs::path& root, bool target_existed)
{
    // A `target` folder that was there before is left alone, together with its `scratch`.
    if (target_existed)
        return;
    // The inner folder goes first, as `target` can only be empty once `scratch` is gone.
    remove_if_empty(root / "target" / "scratch");
    remove_if_empty(root / "target");
}

EvidenceOutcome evidence_runs_step(const EvidencePlace& place, ProofVerdict verdict,
                                   const std::optional<std::string>& base, const std::vector<std::string>& commands)
{
    // The snapshot is taken only when this holds. It also guards each later use of `*base`: past
    // the `!changed` return, `base` has a value.
    const bool weigh_base = verdict == ProofVerdict::Proven && base.has_value();
    const bool changed = weigh_base && code_changed_since(place.cwd, *base);

    // No commands is acceptable as long as no change has to be shown: the result is then an empty
    // list, not a refusal.
    if (commands.empty()) {
        if (changed)
            return EvidenceNotYet{std::string(CHANGED_WITHOUT_EVIDENCE), std::nullopt};
        return std::vector<EvidenceRun>{};
    }

    std::vector<EvidenceRun> runs;
    for (const std::string& command : commands) {
        CommandRun run = run_check_step(command, place.cwd, place.limit, place.stop);
        // A cancel gives up the whole step, including the results already gathered.
        if (run.cancelled)
            return EvidenceInterrupted{};
        runs.push_back({command, std::move(run), std::nullopt});
    }
    // Looked at only after each command has run; the first failure in the order given is the one
    // reported.
    for (const EvidenceRun& run : runs)
        if (!agent::command_run_passed(run.now))
            return EvidenceNotYet{"`" + run.command + "`: " + agent::run_end_text_english(run.now), run.now};

    if (!changed)
        return runs;

    const std::optional<std::string> top = git(place.cwd, {"rev-parse", "--show-toplevel"});
    if (!top)
        return EvidenceNotYet{"the session's directory is in no git repository", std::nullopt};
    const fs::path root = *top;
    // Lets a command start in the same subfolder of the worktree as it did in the session's
    // checkout.
    const fs::path relative = relative_below(place.cwd, root);
    // The scratch folders may be links the person made, never ones that came with the checkout: a
    // committed `target -> ~` would put the base's worktree among the person's files.
    for (const fs::path& folder : {root / "target", root / "target" / "scratch"}) {
        const Result<std::optional<platform::EntryType>> type = platform::entry_type(folder);
        if (type && *type == platform::EntryType::Symlink && !state::checkout_folder_usable(folder))
            return EvidenceNotYet{"`" + text::utf8_lossy(folder.native()) +
                                      "` is a link that came with the checkout or leads to no folder: no worktree of " +
                                      *base + " is made through it",
                                  std::nullopt};
    }
    std::error_code error;
    // Must be read before the folders are created below; afterwards `target` would exist in any
    // case and the cleanup could not tell whose it is.
    const bool target_existed = fs::is_directory(fs::symlink_status(root / "target", error));
    // The process id keeps parallel processes apart, the sequence number the runs within one
    // process.
    const fs::path scratch = root / "target" / "scratch" /
                             ("prove-base-" + std::to_string(platform::process_id()) + "-" +
                              std::to_string(state::git_snapshot_sequence_next()));
    // Only the parent is made, as git creates the worktree's own folder. An error here is not
    // looked at: it shows when the worktree can't be added.
    fs::create_directories(scratch.parent_path(), error);
    bool added = false;
    if (is_object_id(*base)) {
        // The lock covers only the change to git's worktree records and is released before the
        // commands run, which can take long.
        const std::lock_guard records(state::git_worktree_records_lock());
        added = git(root, {"worktree", "add", "--detach", "--end-of-options", scratch.string(), *base}).has_value();
    }
    if (!added) {
        // A failed attempt may have left part of the folder behind; it has to go before the empty
        // parents can be removed.
        fs::remove_all(scratch, error);
        scratch_dirs_remove_empty(root, target_existed);
        return EvidenceNotYet{"no worktree of " + *base + " could be made", std::nullopt};
    }

    // The existing `target` is shared so that the base build can reuse what is already compiled. A
    // directory the person set in the environment is respected, and a `target` made only for this
    // step is not filled, so that it can be removed again.
    const bool own_target_dir = !platform::env_var("CARGO_TARGET_DIR").has_value() && target_existed;
    for (EvidenceRun& run : runs) {
        std::string command = run.command;
        if (own_target_dir)
            command = "export CARGO_TARGET_DIR=" + text::shell_single_quoted(text::utf8_lossy((root / "target").native())) +
                      "; " + command;
        // Put in front of the command because inherited git variables would point its git calls at
        // another repository or index than the worktree.
        command = "unset GIT_INDEX_FILE GIT_DIR GIT_WORK_TREE; " + command;
        run.base = run_check_step(command, relative.empty() ? scratch : scratch / relative, place.limit, place.stop);
        // Leaves the loop instead of returning, so that the worktree is still removed below.
        if (run.base->cancelled)
            break;
    }

    (void)git(root, {"worktree", "remove", "--force", scratch.string()});
    // If git did not remove the folder, it is deleted by hand. The prune has to follow, since git
    // drops the record of a worktree only once its folder is gone.
    if (fs::exists(scratch, error)) {
        fs::remove_all(scratch, error);
        const std::lock_guard records(state::git_worktree_records_lock());
        (void)git(root, {"worktree", "prune"});
    }
    scratch_dirs_remove_empty(root, target_existed);

    if (!base_run_red_found(runs))
        return EvidenceNotYet{std::string(NO_RED_ON_BASE), std::nullopt};
    return runs;
}

} // namespace quarnel::turn
