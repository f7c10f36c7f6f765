// app/worktree_move.h: the outcome of making a worktree for the session, taken on the UI thread:
// a failure is shown, a made worktree arms the move that restarts the session there, and the
// texts that describe the worktree and the move. UI thread only.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "tools/git/git_report.h"
#include "app/worktree_move_state.h"

namespace quarnel::app {

struct WorktreeMade {
    std::filesystem::path path;
    std::string branch;
    bool existed = false;         // the worktree was there already
    bool from_local_head = false; // based on the local HEAD: the remote was of no use
};
// A made worktree, or the error text.
using WorktreeOutcome = std::expected<WorktreeMade, std::string>;

// Takes the outcome when a worktree was asked for (pending_worktree_prompt set); drops it
// otherwise. Always reports the outcome handled (true).
bool worktree_outcome_apply(AppState& state, WorktreeOutcome outcome, Instant now);

// `/wt`'s worktree job: when a prompt waits for one and none is under way, and nothing that a
// restart would lose is left, the status reads "making a worktree…" and the job goes to the git
// thread. True when it was posted.
bool worktree_prompt_post_pending(AppState& state);

// "worktree `{path}` is there already", or "worktree `{path}` on `{branch}`" with the local-HEAD
// note; Russian when the UI is.
std::string worktree_description(const WorktreeMade& made);
// The default banner: "moving into the worktree" / "the session restarts there".
MoveBanner worktree_move_notice();
// Appends the commit flow's question when a worktree's changes are in main already.
void worktree_discard_question(std::string& out, bool russian, std::string_view commit);

// The status card of a `/new` move: its title and line.
MoveBanner worktree_move_card(WorktreeMoveKind kind);
// The git thread's answer to a `/new` move: a move arms the restart in the new place, a refusal
// is said; the move kind is cleared. Dropped when no move is under way.
void worktree_move_result_apply(AppState& state, tools::git::MoveResult result, Instant now);

} // namespace quarnel::app
