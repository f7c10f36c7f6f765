// app/list_results.cpp: results of work done for one window or list: lists replaced, role drafts,
// the next-step card, model lists, and the window results handed on to their windows, each
// turned into the effect its row accepts.
#include "app/notes_digest.h"
#include "app/frame_state.h"
#include "app/list_results.h"
#include "app/app_effect.h"

#include "app/follow_ups_apply.h"
#include "app/goal_cycle.h"
#include "app/memory_views.h"
#include "app/models/effort_probe.h"
#include "app/notices.h"
#include "app/pane_status.h"
#include "app/pair_results.h"
#include "app/resume_list.h"
#include "app/shell_bang.h"
#include "app/ship_machine.h"
#include "app/side_answers.h"
#include "app/suggester.h"
#include "app/auto_turns.h"
#include "app/swarm_board_render.h"
#include "app/worker_results.h"
#include "session/app_event.h"
#include "session/worker/advice_notes.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/pair_record.h"

namespace quarnel::app {

namespace {

using session::AppEventKind;

// Numbers handed to accepted_action_effect as the list of effects a case takes from its window's
// action. A case that passes an empty list takes none, so a window that gains a new action needs
// its number added in that case too.
constexpr uint8_t V_START_TURN = 2;
constexpr uint8_t V_STOP_TURN = 3;
constexpr uint8_t V_SKILLS = 12;
constexpr uint8_t V_SHELL = 19;
constexpr uint8_t V_GOAL_FOLLOW_UP = 35;
constexpr uint8_t V_GOAL_VIEW = 36;
constexpr uint8_t V_BOOKS = 61;
constexpr uint8_t V_EFFECT_26 = 62;
constexpr uint8_t V_SHIP = 63;

// Skips an unset hook without a word. It suits refreshes, where nothing is lost; a result that
// would be lost goes through hook_missing instead.
void call(const std::function<void(AppState&)>& hook, AppState& state)
{
    if (hook)
        hook(state);
}

// Run this after the role record is written, since the hooks are given only the state and have to
// find the new text there. The panel is updated whatever sheet is open, the role window only while
// its sheet shows.
void role_refresh(AppCtx& ctx)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    call(hooks.role_panel_update, state);
    if (sheet_shows(state.sheet_view, SheetKind::SessionRole))
        call(hooks.role_window_refresh, state);
}

// The window applies the result; its action becomes the effect when the row accepts it.
AppEffect to_window(AppCtx& ctx, session::AppEvent&& event, Instant now, std::initializer_list<uint8_t> accepted,
                    std::string_view what)
{
    AppHooks& hooks = app_hooks(ctx);
    // Without the hook the event is dropped: the lack is reported under the name in `what`, and
    // the caller gets an effect that does nothing.
    if (!hooks.window_result_apply) {
        hook_missing(*ctx.state, what);
        return EffectNone{};
    }
    // The hook runs before its action is held against `accepted`, so the window has applied the
    // result even when the action is then turned down.
    return accepted_action_effect(*ctx.state, hooks.window_result_apply(ctx, std::move(event), now), accepted);
}

// Something after trimming, and no control character but the line feed.
bool usable_role_text(std::string_view text)
{
    // An empty text and one of white space alone both end here, before any character is looked at.
    if (text::trim_unicode_white_space(text).empty())
        return false;
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const char32_t c = step.code_point;
        // Works on decoded characters, not bytes, so 127 to 159 is tested as a code point and the
        // continuation bytes of longer characters are not mistaken for it. "a\tb" is refused at
        // its second character, as 9 is below 32 and is not 10; a carriage return, 13, is refused
        // the same way.
        if ((c < 32 && c != 10) || (c >= 127 && c <= 159))
            return false;
        // A step of length 0 still moves on by one byte; otherwise the loop would stay at the same
        // place for good.
        pos += step.length == 0 ? 1 : step.length;
    }
    return true;
}

// The name goes to hook_missing through to_window, so it matters only when the window hook is not
// set. Kinds without a name of their own share the default one.
std::string_view window_name(AppEventKind kind)
{
    switch (kind) {
    case AppEventKind::RolePresetsLoaded: return "the role presets window";
    case AppEventKind::SideJobResult: return "side jobs";
    case AppEventKind::IndexExclusionOffer: return "the code-index exclusion review";
    case AppEventKind::MemoryListed: return "the memory window";
    case AppEventKind::StatusText: return "the status text";
    default: return "this window";
    }
}

// The session job kind of the recap, whose results come as side-job results.
constexpr uint8_t SIDE_JOB_RECAP = 24;

} // namespace

// Takes one of possibly several pending drafts. Each becomes the role text at once, but only the
// last settles the request and sets the text to go back to. With role text A and two pending,
// draft B saves A in draft_text and shows B; draft C then finds A there, so the previous text
// becomes A and not the passing B.
void role_draft_ready_apply(AppCtx& ctx, std::string text)
{
    RoleRecord& role = ctx.state->role_state;
    // Only the first draft of a series saves the text: later ones find draft_text set, and would
    // otherwise save an earlier draft in its place.
    if (role.drafts_pending > 0 && !role.draft_text && role.role_text)
        role.draft_text = role.role_text;
    // The count from before the decrement decides: above 1, more drafts are to come. A draft that
    // arrives with none pending is handled as the last one, and the check below keeps the unsigned
    // count from wrapping round.
    const uint32_t before = role.drafts_pending;
    if (role.drafts_pending > 0)
        --role.drafts_pending;
    if (before > 1) {
        role.role_text = std::move(text);
        role_refresh(ctx);
        return;
    }
    role.draft_request.reset();
    // The saved text wins over the current one, which may itself be a draft. Moving from an
    // optional leaves it holding a value, so draft_text still has to be reset below or the next
    // series would not save its own start.
    std::optional<std::string> back = role.draft_text ? std::move(role.draft_text) : role.role_text;
    if (back) {
        // A draft equal to the text it replaces leaves the previous text alone; going back would
        // otherwise lead to the same words.
        if (*back != text)
            role.previous_role_text = std::move(back);
    } else {
        // There was no role before this draft, so an older previous text must not be offered as
        // the one it replaced.
        role.previous_role_text.reset();
    }
    role.draft_text.reset();
    role.role_text = std::move(text);
    role_refresh(ctx);
}

// Sets the role outright rather than as a draft. The drafting job is dropped, its review sheet
// closed, and neither a previous nor a saved text stays, so nothing from before can be brought
// back over the new role.
void role_state_apply(AppCtx& ctx, std::string text)
{
    AppState& state = *ctx.state;
    RoleRecord& role = state.role_state;
    role_draft_drop(role);
    sheet_close_if(state.sheet_view, SheetKind::ReviewRole);
    role.previous_role_text.reset();
    role.draft_text.reset();
    role.role_text = std::move(text);
    role_refresh(ctx);
}

void role_drafting_apply(AppCtx& ctx, session::AppEventRoleDrafting&& event, Instant now)
{
    AppState& state = *ctx.state;
    auto& job = state.role_state.draft_job;
    // Takes a result only from the job now open and only while its worker is still out. A job
    // dropped or replaced in the meantime fails the number check, and a second result under the
    // same number finds worker_held already cleared.
    if (!job || job->number != event.job || !job->worker_held)
        return;
    job->worker_held = false;
    // With kind 1 the text is the error itself; with other kinds it is the proposal and has to
    // pass usable_role_text first. Neither failure touches the proposal the job already had.
    if (event.kind == 1) {
        job->error = std::move(event.text);
    } else if (!usable_role_text(event.text)) {
        job->error = std::string(state::translate_ui_text("The model returned no usable role text."));
    } else {
        job->proposal = std::move(event.text);
        // The clarification is spent once a proposal has come of it; after a failure it stays with
        // the job.
        job->clarification.clear();
    }
    AppHooks& hooks = app_hooks(ctx);
    // An open review sheet is refreshed in place. Otherwise a flash points to the draft, but only
    // when no permission question waits and the bottom view is free; in the remaining cases the
    // result just stays in the job.
    if (sheet_shows(state.sheet_view, SheetKind::ReviewRole))
        call(hooks.role_review_window, state);
    else if (!state.pending_permission && state.bottom_view == BOTTOM_VIEW_NONE)
        flash_for(state, std::string(state::translate_ui_text("Role draft: /role --review to inspect it.")), now);
    if (sheet_shows(state.sheet_view, SheetKind::SessionRole))
        call(hooks.role_window_refresh, state);
}

// Settles the open card with an answer or an error, then either shows it at once or marks it to be
// shown later. Both outcomes go through the same showing step, so a failure is seen as well.
void next_step_result_apply(AppCtx& ctx, RequestKey key, session::RequestAnswer&& answer,
                            std::optional<agent::NextStepAnswer> step)
{
    AppState& state = *ctx.state;
    // A result for an earlier request, or for a card already closed, is late: dropped.
    if (key != state.next_step_key || !state.open_question || state.open_question->key != key)
        return;
    NextStepCard& card = *state.open_question;
    // The request is over whether it failed or not, so the worker mark and the cancel handle go
    // before the two outcomes part.
    card.worker_held = false;
    card.cancel.reset();
    if (answer.failed) {
        // The card holds either an error or a proposal with its result, not both: each branch
        // clears what the other sets.
        card.proposal.reset();
        card.result.reset();
        card.error_text = std::string(text::display_safe_text(answer.text).view());
    } else {
        card.proposal = std::move(answer.text);
        card.error_text.reset();
        // With no reading of the answer, the whole text becomes the prompt of a fresh step. It is
        // copied from card.proposal because answer.text has already been moved from.
        if (!step) {
            step.emplace();
            step->prompt = *card.proposal;
        }
        card.result = std::move(step);
    }
    // The card must not cover a permission question or another bottom view, nor open while an
    // automatic turn is parked. In those cases show_later keeps the result on the card.
    if (!state.pending_permission && state.bottom_view == BOTTOM_VIEW_NONE && !state.auto_turn_parked) {
        AppHooks& hooks = app_hooks(ctx);
        if (hooks.next_step_window)
            hooks.next_step_window(state);
        else
            hook_missing(state, "the next-step window");
    } else {
        card.show_later = true;
    }
}

// Runs one event to its end on the UI thread. Most cases change the state and answer EffectNone;
// the others pass on an action, limited to the numbers they list. Where a case finds that nothing
// visible changed, it clears ctx.redraw_needed to spare a drawing.
AppEffect list_result_apply(AppCtx& ctx, session::AppEvent&& event, Instant now)
{
    AppState& state = *ctx.state;
    AppHooks& hooks = app_hooks(ctx);
    switch (session::app_event_kind(event)) {
    case AppEventKind::SheetOpen: {
        auto& sheet = std::get<session::AppEventSheetOpen>(event);
        if (hooks.sheet_open)
            hooks.sheet_open(state, sheet.sheet_kind, sheet.text);
        else
            hook_missing(state, "the sheets");
        // Cleared for whichever sheet the event names, and also when the hook is missing.
        state.context_sheet_live = false;
        return EffectNone{};
    }
    case AppEventKind::PeerFrames: {
        auto& peers = std::get<session::AppEventPeerFrames>(event);
        if (hooks.peer_frame_render)
            hooks.peer_frame_render(state, session::SessionHistory{{}, std::move(peers.frames)});
        else
            hook_missing(state, "the peers' frames");
        // The notice is pushed after the frames, and also when they could not be drawn.
        app_push_notice_plain(state, peers.notice);
        return EffectNone{};
    }
    case AppEventKind::PairListLoaded:
        state.offered_tools = std::move(std::get<session::AppEventPairListLoaded>(event).pairs);
        return EffectNone{};
    case AppEventKind::NameListLoaded:
        state.name_list = std::move(std::get<session::AppEventNameListLoaded>(event).names);
        return EffectNone{};
    case AppEventKind::RoleDraftReady:
        role_draft_ready_apply(ctx, std::move(std::get<session::AppEventRoleDraftReady>(event).text));
        return EffectNone{};
    case AppEventKind::RoleState:
        role_state_apply(ctx, std::move(std::get<session::AppEventRoleState>(event).text));
        return EffectNone{};
    case AppEventKind::RoleDrafting:
        role_drafting_apply(ctx, std::get<session::AppEventRoleDrafting>(std::move(event)), now);
        return EffectNone{};
    case AppEventKind::NextStepReady: {
        auto& ready = std::get<session::AppEventNextStepReady>(event);
        // Reading the request number next to a moved answer is sound here: the parameter is an
        // rvalue reference, so std::move only casts and the answer is still whole when the key is
        // built, whatever order the arguments are evaluated in.
        next_step_result_apply(ctx, RequestKey{ready.key_app, ready.answer.request}, std::move(ready.answer),
                               std::move(ready.step));
        return EffectNone{};
    }
    case AppEventKind::SideJobResult: {
        auto& result = std::get<session::AppEventSideJobResult>(event);
        // Side jobs share one event kind and are told apart by job_kind: note card, terminal title
        // and recap are handled here, the rest go to their window with no action accepted.
        if (result.job_kind == session::SIDE_JOB_NOTE_CARD) {
            std::optional<render::DigestCard> card;
            // A card needs two items besides the text. A failed answer, or one with a single item,
            // is still handed on under its request number, with no card.
            if (!result.answer.failed && result.answer.items.size() >= 2)
                card = render::DigestCard{result.answer.items[0], result.answer.items[1], result.answer.text, false};
            note_distill_arrived(state, result.answer.request, std::move(card));
            return EffectNone{};
        }
        if (result.job_kind == session::SIDE_JOB_TERMINAL_TITLE) {
            // A title that was not applied changes nothing on screen, so the redraw is called off.
            if (!terminal_title_apply(ctx, result.answer))
                ctx.redraw_needed = false;
            else
                pane_status_text_publish(state, ctx.pane_status); // the title leads the pane's line
            return EffectNone{};
        }
        // This return has to come before the recap code, which would otherwise show any other side
        // job's answer as a recap.
        if (result.job_kind != SIDE_JOB_RECAP)
            return to_window(ctx, std::move(event), now, {}, window_name(AppEventKind::SideJobResult));
        if (result.answer.failed) {
            recap_failed_notice(state, result.answer.request, result.answer.text, now);
        } else if (hooks.recap_show) {
            // The first item is the title; an answer without items gives an empty one rather than
            // reading past the end.
            const std::string title = result.answer.items.empty() ? std::string() : result.answer.items[0];
            hooks.recap_show(state, result.answer.request, title, result.answer.text, now);
            pane_status_text_publish(state, ctx.pane_status);
        } else {
            hook_missing(state, "the recap block");
        }
        return EffectNone{};
    }
    case AppEventKind::ModelListFetched: {
        auto& list = std::get<session::AppEventModelListFetched>(event);
        bool applied = false;
        // A missing hook is not reported here: it counts as a list that was not applied, and only
        // the redraw is dropped.
        if (hooks.model_list_change)
            applied = hooks.model_list_change(state, list.account_key, std::move(list.models));
        if (!applied)
            ctx.redraw_needed = false;
        return EffectNone{};
    }
    case AppEventKind::ModelLimitsFetched:
        if (hooks.apply_model_limits)
            hooks.apply_model_limits(state, std::move(std::get<session::AppEventModelLimitsFetched>(event).limits));
        else
            hook_missing(state, "model limits");
        return EffectNone{};
    case AppEventKind::BooksUpdate:
        return accepted_action_effect(state, books_result_apply(state, std::get<session::AppEventBooksUpdate>(std::move(event)), now),
                                      {V_BOOKS});
    case AppEventKind::FollowUpsNote: {
        auto& note = std::get<session::AppEventFollowUpsNote>(event);
        // A note ends the follow-ups run: both marks are cleared, the timer settled, and the flash
        // line emptied together with its deadline, before the note itself is pushed as a notice.
        state.followups_running = false;
        state.status.followups_after_turn = false;
        followups_timer_settle(state);
        state.flash_text.clear();
        state.flash_deadline.reset();
        app_push_notice_plain(state, note.text, 1);
        return EffectNone{};
    }
    case AppEventKind::FollowUpsResult:
        followups_apply_requested(state, std::get<session::AppEventFollowUpsResult>(std::move(event)).answer);
        return EffectNone{};
    case AppEventKind::FollowUpsDue:
        follow_ups_due_apply(state, std::get<session::AppEventFollowUpsDue>(event).ids, now);
        return EffectNone{};
    case AppEventKind::FollowUpsList: {
        auto& list = std::get<session::AppEventFollowUpsList>(event);
        followups_apply_auto(state, list.key, std::move(list.items));
        return EffectNone{};
    }
    case AppEventKind::FollowUpsReady: {
        auto& ready = std::get<session::AppEventFollowUpsReady>(event);
        followups_apply_more(state, ready.answer.request, std::move(ready.answer));
        return EffectNone{};
    }
    case AppEventKind::LinearTick:
        // A tick for an earlier autopilot request is late.
        if (std::get<session::AppEventLinearTick>(event).epoch != state.linear_epoch) {
            ctx.redraw_needed = false;
            return EffectNone{};
        }
        return to_window(ctx, std::move(event), now, {V_START_TURN, V_GOAL_FOLLOW_UP, V_GOAL_VIEW, V_BOOKS},
                         "the Linear autopilot");
    case AppEventKind::LinearAutopilot:
        // Tested before the event is taken apart, so a missing hook leaves only the report.
        if (!hooks.linear_autopilot_apply) {
            hook_missing(state, "the Linear autopilot");
            return EffectNone{};
        }
        hooks.linear_autopilot_apply(state, std::get<session::AppEventLinearAutopilot>(std::move(event)));
        return EffectNone{};
    case AppEventKind::LinearAutoUpdate:
        // Linear auto's worker settled an update, or it was never queued.
        if (!hooks.linear_auto_update_apply) {
            hook_missing(state, "Linear auto");
            return EffectNone{};
        }
        hooks.linear_auto_update_apply(state, std::get<session::AppEventLinearAutoUpdate>(event));
        return EffectNone{};
    case AppEventKind::TaskProgress:
        return to_window(ctx, std::move(event), now, {V_START_TURN}, "the task view");
    case AppEventKind::AutoTick:
        return to_window(ctx, std::move(event), now, {V_START_TURN}, "automatic turns");
    case AppEventKind::PullRequestChecks:
        return to_window(ctx, std::move(event), now,
                         {V_START_TURN, V_SHELL, V_GOAL_FOLLOW_UP, V_GOAL_VIEW, V_BOOKS, V_EFFECT_26, V_SHIP},
                         "the git window");
    case AppEventKind::SkillsListed:
        // session_skills_apply stands first so that the list is applied even without a menu hook;
        // the menu is refreshed only when that call says so.
        if (session_skills_apply(state, std::get<session::AppEventSkillsListed>(std::move(event))) &&
            hooks.menu_sources_refresh)
            hooks.menu_sources_refresh(state);
        return EffectNone{};
    case AppEventKind::SkillsUpdated:
        return accepted_action_effect(
            state, skills_result_apply(state, std::get<session::AppEventSkillsUpdated>(std::move(event)), now),
            {V_SKILLS});
    case AppEventKind::SuggestionResult:
        if (!suggestion_result_apply(ctx, std::get<session::AppEventSuggestionResult>(event).answer, now))
            ctx.redraw_needed = false;
        return EffectNone{};
    case AppEventKind::CommitMessageResult:
    case AppEventKind::PullRequestTextResult: {
        // The /ship run waits for either draft under its request number.
        auto& answer = session::app_event_kind(event) == AppEventKind::CommitMessageResult
                           ? std::get<session::AppEventCommitMessageResult>(event).answer
                           : std::get<session::AppEventPullRequestTextResult>(event).answer;
        // Both draft kinds become one Result: a failed answer carries its text as the error, a
        // good one as the value. ship_draft_apply is called either way, so a failure reaches the
        // run too.
        Result<std::string> result = answer.failed ? Result<std::string>(std::unexpected(Error::invalid(answer.text)))
                                                   : Result<std::string>(std::move(answer.text));
        ship_draft_apply(state, static_cast<uint32_t>(answer.request), std::move(result));
        return EffectNone{};
    }
    case AppEventKind::SchedulerTick:
    case AppEventKind::SwarmBoardUpdate: {
        // The board redrawn; the swarm's posts for an idle lead start its turn, nothing else would.
        if (session::app_event_kind(event) == AppEventKind::SwarmBoardUpdate)
            return accepted_action_effect(state, swarm_board_tick(ctx), {V_START_TURN, V_STOP_TURN});
        if (!hooks.window_result_apply) {
            // Ticks come often: no notice for each, and nothing to draw.
            ctx.redraw_needed = false;
            return EffectNone{};
        }
        // Only the scheduler's tick gets this far. Its action is kept in a variable because it is
        // looked at once for the redraw and then moved into the effect.
        UiAction action = hooks.window_result_apply(ctx, std::move(event), now);
        if (action.is(UiActionKind::Nothing))
            ctx.redraw_needed = false;
        return accepted_action_effect(state, std::move(action), {V_START_TURN, V_STOP_TURN});
    }
    case AppEventKind::JobUsage: {
        // A council's progress ("1/2 · round 1 · MODEL: answered") goes to the flash line while
        // the council sits; the other reports count in the totals and their job's item.
        auto& usage = std::get<session::AppEventJobUsage>(event);
        // Council text is put through display_safe_text and flashed, and the case ends there, so
        // it does not reach the job totals.
        if (usage.kind == session::JOB_USAGE_COUNCIL_TEXT) {
            flash_for(state, std::string(text::display_safe_text(usage.text).view()), now);
            return EffectNone{};
        }
        job_usage_apply(state, usage.job, std::move(usage));
        return EffectNone{};
    }
    case AppEventKind::SideAnswer:
        side_answer_apply(state, std::get<session::AppEventSideAnswer>(std::move(event)));
        return EffectNone{};
    case AppEventKind::RolePresetsLoaded:
        // The role list's own hook comes before the general window hook. Only without it does the
        // event go to to_window, which reports the lack if that hook is unset as well.
        if (AppHooks& hooks = app_hooks(ctx); hooks.role_list_apply) {
            hooks.role_list_apply(state, std::get<session::AppEventRolePresetsLoaded>(std::move(event)));
            ctx.redraw_needed = true;
            return EffectNone{};
        }
        return to_window(ctx, std::move(event), now, {}, window_name(AppEventKind::RolePresetsLoaded));
    case AppEventKind::ResumeListLoaded:
        resume_list_apply(ctx, std::get<session::AppEventResumeListLoaded>(std::move(event)));
        return EffectNone{};
    case AppEventKind::ModelEffortsLoaded:
        effort_probe_apply(state, std::get<session::AppEventModelEffortsLoaded>(std::move(event)));
        return EffectNone{};
    case AppEventKind::PairHistory:
        pair_history_apply(*state.pair_state, std::get<session::AppEventPairHistory>(std::move(event)));
        return EffectNone{};
    case AppEventKind::PairState:
        pair_state_apply(state, std::get<session::AppEventPairState>(std::move(event)));
        return EffectNone{};
    // memory_window_rows also collects the outcome of a finished memory job, so the answer to a
    // save or a deletion comes back through this event and is flashed below.
    case AppEventKind::MemoryListed:
        // The memory changed (a write of the model, the person or a background pass, or a fact
        // told to the model): what the window and the panel show of it is read again.
        if (std::optional<std::string> notice = memory_window_rows(state))
            flash_for(state, std::move(*notice), now);
        return EffectNone{};
    default:
        // Lists and results that only their window applies; no action of theirs is taken.
        return to_window(ctx, std::move(event), now, {}, window_name(session::app_event_kind(event)));
    }
}

} // namespace quarnel::app
