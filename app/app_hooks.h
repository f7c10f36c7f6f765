// app/app_hooks.h: the services that applying an event needs from the parts of the terminal UI
// above this library (transcript, screen, keys, the run loop). The terminal UI installs them in
// the AppCtx; a hook left empty answers that its service is not available yet. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "app/app_ctx.h"
#include "console/fullscreen_view.h"
#include "session/fwd.h"

namespace quarnel::app {

// Named only, as the effect (app/fwd.h): the hooks return actions that their callers look into.
struct UiAction; // app/ui_action.h

enum class AdoptMode : uint8_t { Finished = 0, Errored = 1, Refused = 2 };

struct AppHooks {
    // ---- the Linear autopilot (keys/commands/linear_run) ----
    // An autopilot answer of the session's Linear thread, applied to the run.
    std::function<void(AppState&, session::AppEventLinearAutopilot&&)> linear_autopilot_apply;
    // A Linear auto update the worker settled or that was never queued: shown, and a failure
    // releases the consent it was sent under.
    std::function<void(AppState&, const session::AppEventLinearAutoUpdate&)> linear_auto_update_apply;
    // ---- the transcript stream ----
    std::function<void(AppState&, session::TurnStreamUpdate&&, Instant)> stream_event_apply;
    // Closes the turn's live view: files the answer, says a stopped turn was interrupted and
    // draws its signature line.
    std::function<void(AppState&, Instant)> turn_view_close;
    // Files the live answer as it stands, so that what comes next goes under it.
    std::function<void(AppState&)> live_answer_close;
    // A subagent's event or end that the crew's listener passed on (`task_id` set): the
    // transcript follows the task; answers the effect to run when a turn should start.
    std::function<std::optional<AppEffect>(AppState&, const session::AppEventTaskProgress&, Instant)>
        background_task_apply;
    // Adopts the answering model and account; answers the effort level now in force.
    std::function<ai::EffortLevel(AppCtx&, const session::TurnRecord&, AdoptMode)> turn_model_adopt;
    std::function<void(AppState&)> turn_footer_refresh;
    // The sign-in hint for an error that is a provider refusal, or none.
    std::function<std::optional<std::string>(AppState&, std::string_view error)> provider_refusal_hint;
    // The account's model list arrived while Ctrl+F waited for it: the speed key's step again,
    // answering its settings write (nothing otherwise).
    std::function<AppEffect(AppState&)> fast_mode_list_arrived;
    // The name under which the session's account list shows an account.
    std::function<std::string(const AppState&, std::string_view account)> account_display_name;
    // Shows a waiting key-refusal notice now.
    std::function<void(AppState&)> pending_refusal_show;
    // Whether a key refusal may wait (the sign-in window not in front).
    std::function<bool(const AppState&)> refusal_may_wait;
    std::function<void(AppState&, std::string_view account)> switch_back_line;
    std::function<void(AppState&)> picker_reset;
    std::function<void(AppState&, const session::SessionHistory&)> peer_frame_render;
    std::function<void(AppState&, std::string_view version)> welcome_logo_draw;
    std::function<void(AppState&)> clear_turn_handles;
    // The header line of a finished job and whether it covered the end; then its output lines,
    // which give back the text as shown (the sheet keeps that).
    std::function<bool(AppState&, const JobRecord&, uint8_t status, std::string_view output)> draw_job_header;
    std::function<std::string(AppState&, const JobRecord&, std::string_view output)> job_output_render;
    // Begins a turn: the session job for the message.
    std::function<TurnJob(AppState&, std::string_view message, std::vector<std::string> attachments)> turn_begin;
    std::function<TurnJob(AppState&, std::string_view prompt, std::string_view echo, std::string_view plan)>
        submit_prompt;

    // ---- the session and the run loop ----
    std::function<void(AppCtx&, Instant)> session_start_next_turn;
    // A turn failed (the error) or closed (its follow-up suggestions): the turn-end rules.
    std::function<AppEffect(AppCtx&, std::optional<std::string> error,
                            std::optional<std::vector<std::string>> suggestions, Instant)>
        turn_ended;
    std::function<void(AppCtx&, Instant)> turn_started;
    std::function<void(AppCtx&)> terminal_window_check;
    std::function<void(AppState&)> context_sheet_refresh;
    // The session's prompt templates, extension commands and skills changed: the slash menu
    // (and the command palette that lists what it lists) takes them in.
    std::function<void(AppState&)> menu_sources_refresh;
    std::function<AppEffect(AppCtx&, session::AppEvent&&, Instant)> apply_worker_event;
    // Posts a session job (a rewind's or a `!` command's follow-up).
    std::function<void(AppCtx&, std::string_view job)> worker_post_job;
    std::function<void(AppCtx&)> cancel_pending_requests;
    std::function<void(AppState&, const std::optional<std::string>& account)> active_account_set;
    std::function<void(AppState&)> model_label_refresh;
    std::function<void(AppState&, std::string_view account)> switch_active_account;

    // ---- input ----
    // Keys, mouse, pastes, focus and size reports: the effect and whether to draw.
    std::function<std::pair<AppEffect, bool>(AppCtx&, const console::InputEvent&, Instant)> input_event_route;
    // A message of the drovik terminal's notes channel: the effect and whether to draw.
    std::function<std::pair<AppEffect, bool>(AppCtx&, std::string_view text, Instant)> notes_channel_receive;

    // ---- windows ----
    std::function<void(AppState&, uint32_t slot, bool failed, std::string_view text)> advisor_window_answer;
    // Another model's answer under its label, as the transcript draws it.
    std::function<void(AppState&, std::string_view label, std::string_view text)> opinion_show;
    std::function<UiAction(AppState&, session::AppEventPeerLetter&&)> peer_letter_apply;
    std::function<void(AppState&)> picker_refresh;
    std::function<void(AppState&)> command_menu_update;
    // The grey tail chosen again after the suggester answered.
    std::function<void(AppState&, Instant)> grey_tail_refresh;
    std::function<void(AppState&, uint8_t kind, std::string_view text)> sheet_open;
    std::function<void(AppState&)> bottom_view_close;

    // ---- goal, cycle and swarm ----
    // The notice that adopting a goal (or none) gives, if any.
    std::function<std::optional<std::string>(AppState&, const std::optional<agent::GoalView>&)> goal_resume_notice;
    // A goal ended outside a goal turn (its pull request's checks decided it): Linear is told,
    // as after a turn that ends the goal.
    std::function<void(AppState&, bool met, std::string closing)> goal_end_told;
    // Offers the cycle's proposed goal to the person.
    std::function<void(AppState&)> goal_proposal_offer;
    // Shows the next of the things that wait for the screen: a queued permission or model
    // question, the proposed goal, the role review set aside, the next-step window.
    std::function<void(AppState&)> pending_show_next;
    std::function<bool(const AppState&)> swarm_board_shown;
    // Redraws the swarm board; the window's action.
    std::function<UiAction(AppState&)> swarm_board_redraw;
    // The lead's turn the members' posts call for now, if any.
    std::function<std::optional<TurnJob>(AppState&)> swarm_lead_step;
    // Writes the board's last state to the transcript.
    std::function<void(AppState&)> swarm_board_announce;

    // ---- settings and models ----
    std::function<SettingsReloadReport(AppState&, session::SettingsReloaded&&)> settings_reload_on_change;
    std::function<void(AppState&, session::ModelLimitsRecord&&)> apply_model_limits;
    std::function<void(AppState&, std::string_view model)> set_model;

    // ---- worker results (a later subsystem installs each) ----
    std::function<void(AppCtx&, session::AppEventHistoryFoldResult&&, Instant)> fold_result_apply;
    std::function<void(AppCtx&, session::AppEventHistoryFoldProgress&&, Instant)> fold_progress_apply;
    // The context breakdown text of the context sheet.
    std::function<std::string(const AppState&)> context_parts_note;
    // The goal's display state: sub-kinds of a worker update, and resuming on a sign-in.
    std::function<void(AppCtx&, session::AppEventWorkerUpdate&&, Instant)> worker_update_apply;
    std::function<bool(AppState&)> goal_resume_on_sign_in;
    std::function<UiAction(AppState&, Instant)> auto_turn_poll;
    // A window's result (tasks, skills, suggestions, Linear, books, memory, scheduler, follow-ups,
    // pair): the window applies it and answers its action.
    std::function<UiAction(AppCtx&, session::AppEvent&&, Instant)> window_result_apply;
    // An account's model list: whether it applied to the accounts window.
    std::function<bool(AppState&, std::string_view account, std::vector<std::string>&& models)> model_list_change;
    std::function<void(AppState&)> role_panel_update;
    std::function<void(AppState&)> role_window_refresh;
    // The role list job's answer, applied by the roles list window.
    std::function<void(AppState&, session::AppEventRolePresetsLoaded&&)> role_list_apply;
    std::function<void(AppState&)> role_review_window;
    std::function<void(AppState&)> next_step_window;
    // A finished recap shown in the transcript: its number, headline and body.
    std::function<void(AppState&, uint64_t request, std::string_view title, std::string_view text, Instant now)>
        recap_show;

    // ---- RSI ----
    std::function<void(AppState&)> rsi_label_refresh;
    std::function<std::string(const session::RsiRunState&, uint32_t iteration, uint32_t max)> rsi_evaluation_prompt;
    std::function<std::string(double)> format_metric_value;
    std::function<std::string(const session::RsiRunState&)> rsi_run_summary_line;
};

// "{what} is not available yet" as a notice, for a service whose hook is not installed.
void hook_missing(AppState& state, std::string_view what);

} // namespace quarnel::app
