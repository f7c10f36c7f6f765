// app/goal_results.cpp: results of the standing goal, the memory dream pass and the update
// checker: the notices in the person's language, the update line, and the goal's way back to an
// account that signed in again.
#include "app/goal_results.h"
#include "app/app_effect.h"

#include "accounts/usage/active_account.h"
#include "accounts/usage/pools.h"

#include "app/limits/fold_result.h"
#include "app/models/model_choice.h"
#include "app/models/model_label.h"
#include "app/models/model_switch.h"
#include "app/notices.h"
#include "app/worker_results.h"
#include "platform/wall_clock.h"
#include "render/text_fit.h"
#include "session/app_event_parts.h"
#include "state/lang/lang.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "state/settings/fresh_file.h"
#include "state/zone/zone.h"
#include "app/models/models_state.h"
#include "app/running_keys_state.h"

namespace quarnel::app {

namespace {

void stamp(std::string& line)
{
    // The clock gives milliseconds and the stamp takes whole seconds; the caller's line is changed
    // in place.
    local_time_stamp(&state::zone_resolve(), static_cast<int64_t>(platform::unix_time_millis() / 1000), line);
}

std::string count_part(std::string_view english_template, uint64_t count)
{
    // The whole phrase is the translation key, with the number filled in afterwards, so a language
    // can place the number where it needs it.
    return state::translate_filled(english_template, {std::to_string(count)});
}

AppEffect switch_effect(AppState& state, UiAction action)
{
    // Only a model switch or a turn start is passed on to the worker; any other action ends here
    // without effect.
    if (action.is(UiActionKind::SwitchModel) || action.is(UiActionKind::StartTurn))
        return worker_action_effect(state, std::move(action));
    return EffectNone{};
}

} // namespace

std::string dream_counts_line(const session::DreamCounts& counts, bool retry)
{
    // For 2 added, 1 deleted and seven keys a to g, a first success reads "◇ dream: 2 added, 1
    // deleted (+a, b, c, d, e +2) · Ctrl+O".
    std::string line = retry ? ui_text("\xE2\x97\x87 dream retry ok: ") : std::string("\xE2\x97\x87 dream: ");
    std::vector<std::string> parts;
    if (counts.added != 0)
        parts.push_back(count_part("{} added", counts.added));
    // A zero is shown here when nothing was added or verified, so a pass that changed nothing
    // reads "0 updated, 0 deleted".
    if (counts.updated != 0 || (counts.added == 0 && counts.verified == 0))
        parts.push_back(count_part("{} updated", counts.updated));
    if (counts.verified != 0)
        parts.push_back(count_part("{} verified", counts.verified));
    parts.push_back(count_part("{} deleted", counts.deleted));
    for (size_t i = 0; i < parts.size(); ++i)
        line += (i == 0 ? "" : ", ") + parts[i];
    if (!counts.keys.empty()) {
        line += " (+";
        // At most five keys are named; the rest appear as a number after them.
        const size_t shown = std::min<size_t>(counts.keys.size(), 5);
        for (size_t i = 0; i < shown; ++i)
            line += (i == 0 ? "" : ", ") + counts.keys[i];
        if (counts.keys.size() > 5)
            line += " +" + std::to_string(counts.keys.size() - 5);
        line += ")";
    }
    line += " \xC2\xB7 Ctrl+O";
    return line;
}

std::string dream_failed_line(std::string_view error, uint64_t updated, uint64_t deleted)
{
    // The undo command is offered only when the failed pass left changes behind. With both counts
    // at zero the short form is used.
    if (updated != 0 || deleted != 0)
        return state::translate_filled(
            "\xE2\x97\x87 dream failed: {} ({} updated, {} deleted kept; /memory dream undo) \xE2\x80\x94 retry in an hour",
            {error, std::to_string(updated), std::to_string(deleted)});
    return state::translate_filled("\xE2\x97\x87 dream failed: {} \xE2\x80\x94 retry in an hour", {error});
}

std::string dream_undone_line(uint64_t slot, uint64_t restored, uint64_t skipped)
{
    return state::translate_filled("\xE2\x97\x87 dream #{} undone: {} restored, {} skipped (changed since)",
                                   {std::to_string(slot), std::to_string(restored), std::to_string(skipped)});
}

AppEffect dream_result_apply(AppCtx& ctx, session::AppEventDreamResult&& event, Instant /*now*/)
{
    AppState& state = *ctx.state;
    // Cleared ahead of the branches, so that no outcome, whether undo, failure or an event without
    // a result, leaves the pass marked as running.
    state.dream_running = false;
    // An undo is reported alone: the retry mark stays as it was and `result` is not looked at.
    if (event.undone) {
        app_push_notice_plain(state,
                              dream_undone_line(event.undone->pass, event.undone->restored, event.undone->skipped));
        return EffectNone{};
    }
    if (!event.result)
        return EffectNone{};
    // There are two layers here: the outer optional says whether there is a result at all, the
    // inner one whether the pass succeeded.
    if (!event.result->has_value()) {
        // Remembered until a later pass succeeds with counts, whose line then starts with "dream
        // retry ok".
        state.dream_retry_due = true;
        // A failure may come without counts. Zeros then select the short failure line.
        const uint64_t updated = event.counts ? event.counts->updated : 0;
        const uint64_t deleted = event.counts ? event.counts->deleted : 0;
        std::string line = dream_failed_line(event.result->error().message(), updated, deleted);
        // Stamped before both uses, so the log keeps the full line with its time while the notice
        // shows a cut copy of the same line.
        stamp(line);
        render::output_log_push(state.output_log, render::TranscriptItemKind::SideResult, line);
        // One line: the failure is cut to the transcript's width in cells, not bytes (the
        // marks and a Russian text take two or three bytes a cell).
        std::string shown;
        // The lower bound of 1 keeps a content width of 0 from asking for an empty cut.
        render::push_text_ellipsized(shown, line, std::max<uint64_t>(state.content_width, 1));
        NoticeStyle style;
        style.style = STYLE_WARNING;
        app_push_notice(state, shown, style, 1);
        return EffectNone{};
    }
    std::string report = std::move(**event.result);
    render::output_log_push(state.output_log, render::TranscriptItemKind::SideResult, report);
    // Without counts no one-line summary can be built, so the whole report is opened in the
    // transcript sheet instead.
    if (!event.counts) {
        AppHooks& hooks = app_hooks(ctx);
        if (hooks.sheet_open)
            hooks.sheet_open(state, SHEET_TRANSCRIPT, report);
        else
            hook_missing(state, "the transcript sheet");
        return EffectNone{};
    }
    // The retry mark chooses the wording, so it has to be read before the next line clears it.
    std::string line = dream_counts_line(*event.counts, state.dream_retry_due);
    state.dream_retry_due = false;
    stamp(line);
    app_push_notice(state, line, NoticeStyle{}, 0);
    return EffectNone{};
}

uint8_t update_restart_mode(const state::Settings& settings)
{
    // Mode 3 makes update_notice_build keep its records but return no text, so nothing is flashed.
    if (static_cast<uint8_t>(settings.updates) > 2)
        return 3;
    // Unset behaves as mode 2, the one whose notice promises a seamless restart.
    if (settings.restart_on_update == state::RestartMode::Unset)
        return 2;
    return static_cast<uint8_t>(settings.restart_on_update);
}

bool update_idle_restart_allowed(const AppState& state)
{
    const auto updates = state.settings.updates;
    const auto restart = state.settings.restart_on_update;
    const UpdateBanner& banner = state.update_banner;
    // Besides the two settings, a build must be installed and its version must differ from the one
    // a restart was already done for: done "A" with installed "A" refuses, while installed "B"
    // allows it.
    return (updates == state::UpdateSource::Local || updates == state::UpdateSource::Site ||
            updates == state::UpdateSource::Auto) &&
           (restart == state::RestartMode::Idle || restart == state::RestartMode::Seamless ||
            restart == state::RestartMode::Unset) &&
           banner.installed_version && banner.restart_done_version != banner.installed_version;
}

void update_announce_due(AppState& state, Instant now)
{
    if (!state.announce_at || now < *state.announce_at)
        return;
    // Cleared at once, so one armed time announces once.
    state.announce_at.reset();
    UpdateBanner& banner = state.update_banner;
    // update_notice_build compares against this and does not arm a second announcement for the
    // same version.
    state.announced_version = banner.installed_version;
    // A restart time that is already set is kept, not moved to now.
    if (!banner.idle_restart_at && update_idle_restart_allowed(state))
        banner.idle_restart_at = now;
}

std::optional<std::string> update_notice_build(AppState& state, const std::optional<session::InstalledBuild>& report,
                                               uint8_t mode, Instant now)
{
    // An absent report withdraws the offer: the stored report, the update line and a pending
    // announcement all go, and there is no text to flash.
    if (!report) {
        state.installed_report.reset();
        state.update_line.clear();
        state.announce_at.reset();
        if (state.update_banner.kind == 0) {
            state.update_banner.kind = 3;
            state.banner_counter = 0;
            state.banner_flag = false;
            // No build is installed any more: Enter on the offer restarts into nothing.
            if (state.running_keys->restart_offer.kind == 0)
                state.running_keys->restart_offer.kind = RESTART_OFFER_NONE;
        }
        return std::nullopt;
    }
    // Set in every mode, so the line offers /restart even when no notice is shown.
    state.update_line = "\xE2\x86\x91 " + report->version + " \xC2\xB7 /restart";
    std::string text = state::translate_filled("\xE2\x86\x91 quarnel {} installed", {report->version});
    if (report->older)
        text += ui_text(" (older)");
    if (report->running_version)
        text += state::translate_filled(" (this session runs {})", {*report->running_version});
    if (report->note)
        text += " \xC2\xB7 " + *report->note;
    if (report->reads_older_formats)
        text += ui_text(" \xC2\xB7 it reads older formats: this session may not open in it");
    // The ending follows update_restart_mode: 1 waits for idle, 2 restarts seamlessly, and any
    // other mode leaves the restart to the person.
    if (mode == 1)
        text += ui_text(" \xE2\x80\x94 restarts when idle, or /restart \xE2\x80\x94");
    else if (mode == 2)
        text += ui_text(" \xE2\x80\x94 restarts seamlessly, or /restart \xE2\x80\x94");
    else
        text += ui_text(" \xE2\x80\x94 /restart");
    state.installed_report = InstalledReport{report->version, report->running_version, report->note};
    state.update_banner.installed_version = report->version;
    // Only the modes that restart by themselves arm an announcement. Each report of a version not
    // yet announced moves it: reports at 0 s and 2 s make it due at 5 s, so a quick series of
    // builds is announced once.
    if (mode == 1 || mode == 2) {
        if (state.announced_version && *state.announced_version == report->version)
            state.announce_at.reset();
        else
            state.announce_at = now + std::chrono::seconds(3);
    } else {
        state.announce_at.reset();
    }
    if (state.update_banner.installed_other) {
        state.update_banner.installed_other = false;
        state.update_banner.installed_expected = true;
    }
    // Placed after the state changes on purpose: mode 3 silences the notice, not the record of the
    // installed build.
    if (mode == 3)
        return std::nullopt;
    return text;
}

AppEffect update_installed_apply(AppCtx& ctx, session::AppEventUpdateInstalled&& event, Instant now)
{
    AppState& state = *ctx.state;
    if (auto text = update_notice_build(state, event.report, update_restart_mode(state.settings), now))
        flash_for(state, std::move(*text), now);
    return EffectNone{};
}

AppEffect goal_account_switch_notice(AppCtx& ctx, std::string_view account, Instant now)
{
    AppState& state = *ctx.state;
    // Only the account being waited for ends the offer. The wait itself is kept while a turn is
    // still to be resumed after the sign-in or a switch is in flight.
    if (state.sign_in_wait_account && *state.sign_in_wait_account == account) {
        state.sign_in_offered = false;
        if (!state.models->sign_in_resume_turn && state.switches_in_flight == 0)
            state.sign_in_wait_account.reset();
    }
    // The way back to the account is worked out first, because the code below must know whether a
    // switch is needed before it looks for a turn.
    UiAction action = app_switch_back_to_account(state, account);
    AppHooks& hooks = app_hooks(ctx);
    bool resumed = false;
    // With automatic turns off the goal is not resumed, but the switch back can still happen.
    if (!state.auto_turns.off && hooks.goal_resume_on_sign_in)
        resumed = hooks.goal_resume_on_sign_in(state);
    if (resumed) {
        app_push_notice_plain(state, state::translate_filled("goal resumed: account {} signed in again", {account}));
        // A switch goes ahead of the turn: the poll is asked only when none is needed, and its
        // answer then replaces the action.
        if (!action.is(UiActionKind::SwitchModel)) {
            if (!hooks.auto_turn_poll) {
                hook_missing(state, "automatic turns");
                return EffectNone{};
            }
            action = hooks.auto_turn_poll(state, now);
        }
    }
    return switch_effect(state, std::move(action));
}

void stored_labels_apply(AppState& state, const session::AppEventWorkerUpdate& update)
{
    // Stored before any check, so absent labels clear the old ones and labels with an unreadable
    // model are still kept.
    state.stored_labels = update.labels;
    if (!update.labels)
        return;
    const Result<state::ModelRef> ref = state::model_ref_parse(update.labels->model);
    if (!ref || !ref->model)
        return;
    // The label names what the session runs on: it changes only when the worker switched.
    bool changed = false;
    if (update.flag) {
        state.current_model = *ref->model;
        // A stored model on another account brought the session there.
        if (ref->account)
            tui_set_account(state, state::account_address_text(*ref->account));
        changed = true;
    }
    // On the stored model the session goes on on the composite it ran on, while pools.toml has it.
    const std::string& composite = update.labels->account;
    // Compared after the switch above, so a model and account just taken over count as the stored
    // ones. When the reference names no account, the model alone decides.
    const bool on_stored = state.current_model == *ref->model &&
                           (!ref->account || state.current_account == state::account_address_text(*ref->account));
    // An unknown composite label leaves the present selection alone.
    if (!composite.empty() && on_stored)
        if (const accounts::CompositeAccount* entry = accounts::account_find_by_label(state.models->composites, composite)) {
            // The panel's selection and the active account are set to the same entry, so that what
            // is shown and what is used agree.
            state.accounts_panel.selected_label = entry->name;
            accounts::active_account_set(entry->name);
            changed = true;
        }
    // The label is rebuilt once, after the model, the account and the composite have all settled.
    if (changed)
        app_model_label(state);
}

AppEffect worker_update_apply(AppCtx& ctx, session::AppEventWorkerUpdate&& event, Instant now)
{
    // Stored labels are handled here; every other kind belongs to the installed hook, which takes
    // over the event.
    if (event.kind == session::WorkerUpdateKind::StoredLabels) {
        stored_labels_apply(*ctx.state, event);
        return EffectNone{};
    }
    AppHooks& hooks = app_hooks(ctx);
    if (!hooks.worker_update_apply) {
        hook_missing(*ctx.state, "the standing goal's display");
        return EffectNone{};
    }
    hooks.worker_update_apply(ctx, std::move(event), now);
    return EffectNone{};
}

} // namespace quarnel::app
