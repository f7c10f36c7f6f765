// app/worktree_move.cpp: taking a made worktree's outcome and arming the move.

#include "app/worktree_move.h"

#include "app/confirm_state.h"
#include "app/git_jobs.h"
#include "app/notices.h"
#include "app/restart_blockers.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "app/worktree_move_state.h"

#include <utility>
#include <variant>

namespace quarnel::app {
namespace {

// Takes a session from a waiting prompt or a /new request to an armed move into another directory.
// A prompt waits until nothing blocks a restart, then a job makes its worktree and
// worktree_outcome_apply takes the outcome; the other moves are marked by a kind and end in
// worktree_move_result_apply. Both clear their mark before looking at the result, so a repeated
// one is ignored. Arming means setting pending_move; if work still runs, a flash names what the
// move waits for.
constexpr std::string_view LOCAL_HEAD_NOTE = "based on local HEAD: origin could not be fetched or has no default branch";
constexpr std::string_view LOCAL_HEAD_NOTE_RU =
    "от локального HEAD: origin не удалось получить или у него нет ветки по умолчанию";

// Both tests must hold; otherwise the texts chosen here stay English.
bool worktree_russian() { return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates(); }

// Paths and branch names come from git and the file system: shown only in their safe form.
std::string worktree_shown(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

std::string worktree_note(const WorktreeMade& made, bool russian)
{
    // A worktree that was there already gets no note even with from_local_head set, since it was
    // not created by this request.
    if (made.existed || !made.from_local_head)
        return {};
    return std::string(russian ? LOCAL_HEAD_NOTE_RU : LOCAL_HEAD_NOTE);
}

} // namespace

std::string worktree_description(const WorktreeMade& made)
{
    const bool russian = worktree_russian();
    const std::string path = worktree_shown(made.path.string());
    if (made.existed)
        return state::fill_placeholders(russian ? "worktree `{}` уже есть" : "worktree `{}` is there already", {path});
    std::string text = state::fill_placeholders(russian ? "worktree `{}` на `{}`" : "worktree `{}` on `{}`",
                                                {path, worktree_shown(made.branch)});
    // existed is ruled out by the return above, so the note cannot be empty here and the separator
    // does not end up with nothing after it.
    if (made.from_local_head) {
        text += " \u00B7 ";
        text += worktree_note(made, russian);
    }
    return text;
}

MoveBanner worktree_move_notice()
{
    if (worktree_russian())
        return {"переход в worktree", "сессия перезапустится там"};
    return {"moving into the worktree", "the session restarts there"};
}

void worktree_discard_question(std::string& out, bool russian, std::string_view commit)
{
    const std::string shown = worktree_shown(commit);
    // Appends to out and keeps what the caller has already put there.
    out += state::fill_placeholders(
        russian ? "изменения уже есть в main (коммит {}): отбросить их и удалить этот worktree? y/n"
                : "the changes are already in main (commit {}): discard them and remove this worktree? y/n",
        {shown});
}

bool worktree_outcome_apply(AppState& state, WorktreeOutcome outcome, Instant now)
{
    WorktreeMoveState& move = *state.worktree_move;
    // The waiting prompt is the sign that an outcome is expected; without it the outcome is
    // dropped. The function answers true on every path, failure included.
    if (!move.pending_worktree_prompt)
        return true;
    // Prompt, card and banner are all taken out before the outcome is examined, so a failure
    // leaves nothing waiting that would block the next request.
    std::string prompt = std::move(*move.pending_worktree_prompt);
    move.pending_worktree_prompt.reset();
    move.card.reset();
    std::optional<MoveBanner> banner = std::move(move.pending_move_banner);
    move.pending_move_banner.reset();

    if (!outcome) {
        app_push_notice_plain(state, outcome.error());
        return true;
    }
    const WorktreeMade& made = *outcome;
    const RestartVerdict verdict = restart_blockers_message(restart_collect_blockers(state), RestartCheckMode::Now);
    const bool russian = worktree_russian();
    // The move takes the prompt and the base note with it. A banner set beforehand wins over the
    // general one.
    move.pending_move = PendingMove{made.path, std::move(prompt), worktree_note(made, russian),
                                    banner ? std::move(*banner) : worktree_move_notice()};
    move.pending_move_by_commit_flow = false;
    // The move is armed already at this point; the flash only tells the person why it does not
    // happen yet.
    if (verdict.kind == RestartVerdictKind::WaitFor) {
        const std::string thing(state::translate_ui_text(verdict.text));
        flash_for(state,
                  state::fill_placeholders(russian ? "{}: переход ждёт завершения {}" : "{}: the move waits for {} to end",
                                           {worktree_description(made), thing}),
                  now);
    }
    return true;
}

bool worktree_prompt_post_pending(AppState& state)
{
    WorktreeMoveState& move = *state.worktree_move;
    // Each condition stands for a stage already under way. The card set below is what keeps a
    // second call from posting another job while the first one runs.
    if (!move.pending_worktree_prompt || move.card || move.kind != WorktreeMoveKind::None || move.pending_move)
        return false;
    // The waiting prompt itself counts as the UI in use: it is set aside while the rest is judged.
    std::optional<std::string> prompt = std::exchange(move.pending_worktree_prompt, std::nullopt);
    const RestartVerdict verdict = restart_blockers_message(restart_collect_blockers(state), RestartCheckMode::Now);
    // Put back before the verdict is tested, so a refusal leaves the prompt waiting and a later
    // call can try again. Any verdict other than None refuses here, even one that names something
    // to wait for.
    move.pending_worktree_prompt = std::move(prompt);
    if (verdict.kind != RestartVerdictKind::None)
        return false;
    move.card = MoveBanner{app::ui_text("/wt \u00B7 a worktree for the prompt"), app::ui_text("making a worktree\u2026")};
    // The prompt stays pending after the post, because worktree_outcome_apply recognises its
    // outcome by it and takes it from there.
    git_post_job(*state.git_jobs, tools::git::JobPromptWorktree{*move.pending_worktree_prompt});
    return true;
}

MoveBanner worktree_move_card(WorktreeMoveKind kind)
{
    switch (kind) {
    case WorktreeMoveKind::Main:
        return {app::ui_text("/new \u00B7 leaving this worktree"), app::ui_text("going to the primary checkout\u2026")};
    case WorktreeMoveKind::Fresh:
        return {app::ui_text("/new \u00B7 a fresh worktree"), app::ui_text("making a fresh worktree\u2026")};
    // Both kinds leave the switch and share the removal text below. Listing them instead of a
    // default lets the compiler warn when a new kind is added.
    case WorktreeMoveKind::Drop:
    case WorktreeMoveKind::None: break;
    }
    return {app::ui_text("/new \u00B7 leaving this worktree"), app::ui_text("removing this worktree\u2026")};
}

void worktree_move_result_apply(AppState& state, tools::git::MoveResult result, Instant now)
{
    WorktreeMoveState& move = *state.worktree_move;
    // No move is under way, so the result belongs to nothing. Setting the kind to None right after
    // makes a second result stop here as well.
    if (move.kind == WorktreeMoveKind::None)
        return;
    move.kind = WorktreeMoveKind::None;
    std::optional<MoveBanner> card = std::exchange(move.card, std::nullopt);
    // A confirmed drop's removal is over, whatever came of it.
    state.confirm_windows->worktree_operation.reset();
    if (auto* failed = std::get_if<tools::git::MoveFailed>(&result)) {
        app_push_notice_plain(state, worktree_shown(failed->text));
        return;
    }
    if (auto* confirm = std::get_if<tools::git::ConfirmDrop>(&result)) {
        // The changes are a commit of the primary checkout's branch already: the person decides
        // whether they are discarded with the worktree (default: discard).
        NewDropConfirm question;
        // Nothing is armed on this path: the kind and the card are gone already, and only the
        // question is left for the person to answer.
        worktree_discard_question(question.text, worktree_russian(), confirm->summary);
        question.confirm.label = app::ui_text("discard");
        question.worktree = confirm->commit;
        state.confirm_windows->new_drop = std::move(question);
        return;
    }
    // Relies on the two branches above having returned, since std::get throws for any other
    // alternative.
    tools::git::MoveTo& to = std::get<tools::git::MoveTo>(result);
    if (!to.message.empty())
        app_push_notice_plain(state, worktree_shown(to.message));
    // No prompt and no note go with this move. The card shown while the job ran becomes the
    // banner, so the person keeps seeing the same text; without a card the general notice is used.
    move.pending_move = PendingMove{std::filesystem::path(to.dir), std::string(), std::string(),
                                    card ? std::move(*card) : worktree_move_notice()};
    move.pending_move_by_commit_flow = false;
    const RestartVerdict verdict = restart_blockers_message(restart_collect_blockers(state), RestartCheckMode::Now);
    if (verdict.kind == RestartVerdictKind::WaitFor)
        flash_for(state,
                  notice_text("the move into the worktree waits for {} to end", {ui_text(verdict.text)}), now);
}

} // namespace quarnel::app
