// tui/main_loop.cpp: the main loop, the effects it carries out itself and the hand-over of the
// rest to the session worker.
#include "tui/main_loop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "accounts/usage/usage_refresh.h"
#include "agent/update/update_progress.h"
#include "app/notes_digest.h"
#include "app/apply_event.h"
#include "app/status_line.h"
#include "app/suggester.h"
#include "app/swarm_board_render.h"
#include "app/app_hooks.h"
#include "app/attention_notify.h"
#include "app/auto_turns.h"
#include "app/follow_ups_apply.h"
#include "app/goal_results.h"
#include "app/idle_dream.h"
#include "app/limits/retry_plan.h"
#include "app/notices.h"
#include "app/models/models_state.h"
#include "app/restart_blockers.h"
#include "app/schedule_start.h"
#include "app/scheduler.h"
#include "console/input_decoder.h"
#include "keys/commands/next_recap_commands.h"
#include "keys/commands/rsi_command.h"
#include "app/worktree_move.h"
#include "keys/index_offer.h"
#include "keys/move_restart_check.h"
#include "keys/outcome_effect.h"
#include "keys/running_keys.h"
#include "platform/file.h"
#include "platform/wall_clock.h"
#include "session/app_event.h"
#include "session/worker/session_job.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/models/account_address.h"
#include "tui/effects/account_sign_out.h"
#include "tui/effects/model_drop.h"
#include "tui/effects/console_handover.h"
#include "tui/effects/effect_executor.h"
#include "tui/effects/model_jobs.h"
#include "tui/errands.h"
#include "tui/errands_periodic.h"
#include "tui/follow_ups_posts.h"
#include "tui/frame_step.h"
#include "tui/idle_dream_start.h"
#include "app/worker_results.h"
#include "tui/jobs_poke.h"
#include "tui/next_turn.h"
#include "tui/terminal_detect.h"
#include "tui/ui_switching.h"
#include "tui/peer_commands.h"
#include "tui/ship_posts.h"
#include "tui/worker_hooks.h"
#include "app/errand_state.h"
#include "app/running_keys_state.h"
#include "app/schedule_runner.h"
#include "app/setup_wizard_state.h"
#include "app/side_panel_state.h"
#include "app/swarm_board_state.h"
#include "app/worktree_move_state.h"

namespace quarnel::tui {

namespace {

using Clock = std::chrono::steady_clock;

// The session worker takes turns, their stops and `!` commands; a worker-bound effect it cannot
// take says so. The effects the executor carried out need nothing more.
void worker_route_effect(UiContext& ui, const app::AppEffect& effect)
{
    if (tui_worker_effect(ui, effect) || !effect_for_worker(effect))
        return;
    app::hook_missing(*ui.app.state, "the session worker");
}

// The account steps' messages to this UI's session worker.
WorkerSend worker_send_for(UiContext& ui);

// A sign-in the set-up guide asked for handed it the account: the guide's check of it starts.
void guide_check_after_sign_in(app::AppState& state, ErrandRegistry& errands)
{
    if (!state.setup_wizard)
        return;
    const app::SetupWizardState& wizard = *state.setup_wizard;
    if (wizard.page == app::SetupPage::Checking && wizard.check_state == app::SETUP_CHECK_RUNNING &&
        !wizard.check_text.empty())
        errand_sign_in_check(errands, state, wizard.check_text);
}

// True when the effect ends the session.
bool effect_execute(UiContext& ui, app::AppEffect&& effect, LoopServices services)
{
    if (app::effect_equals(effect, app::EffectNone{}))
        return false;
    if (app::effect_equals(effect, app::EffectQuit{}))
        return true;
    const app::AppEffectKind kind = app::app_effect_kind(effect);
    if (const auto* editor = std::get_if<app::EFFECT_OPEN_EDITOR>(&effect); editor && services.reader) {
        const std::string text = editor->texts.empty() ? std::string() : editor->texts[0];
        Result<void> done = editor_round_trip(ui, *services.reader, services.output_fd, text);
        if (done)
            return false;
        if (services.failure)
            *services.failure = done.error();
        return true;
    }
    if (const size_t at = effect.index(); (at == app::EFFECT_SIGN_IN_ACCOUNT || at == app::EFFECT_SIGN_IN_QUEUE) &&
                                          services.reader && services.errands && services.errands->host) {
        const std::vector<std::string>& accounts =
            at == app::EFFECT_SIGN_IN_ACCOUNT ? std::get<app::EFFECT_SIGN_IN_ACCOUNT>(effect).texts
                                              : std::get<app::EFFECT_SIGN_IN_QUEUE>(effect).texts;
        Result<void> done =
            sign_in_foreground(ui, *services.reader, services.output_fd, *services.errands->host, accounts,
                               worker_send_for(ui));
        if (done) {
            guide_check_after_sign_in(*ui.app.state, *services.errands);
            return false;
        }
        if (services.failure)
            *services.failure = done.error();
        return true;
    }
    if (const auto* sign_out = std::get_if<app::EFFECT_SIGN_OUT_ACCOUNT>(&effect);
        sign_out && services.errands && services.errands->host) {
        if (!sign_out->texts.empty())
            account_sign_out_run(ui.app, ui.switch_view, *services.errands->host, sign_out->texts[0],
                                 worker_send_for(ui));
        return false;
    }
    if (const auto* drop = std::get_if<app::EFFECT_DROP_MODEL>(&effect);
        drop && services.errands && services.errands->host) {
        if (drop->texts.size() == 2)
            model_drop_run(*ui.app.state, *services.errands->host, drop->texts[0], drop->texts[1]);
        return false;
    }
    if (tui_follow_ups_effect(ui, effect) || tui_peer_effect(ui, effect))
        return false;
    EffectPlace place{*ui.app.state, state::config_dir_from_env(state::ProcessEnv{}),
                      [&ui](session::SessionJob job) { return tui_worker_post(ui, std::move(job)); }, Clock::now()};
    place.errands = services.errands;
    place.host = services.errands ? services.errands->host : nullptr;
    place.running_version = ui.app.version_text.substr(0, ui.app.version_text.find(' '));
    // Only the recap asks for a thread of its own here.
    if (effect.index() == app::EFFECT_START_RECAP) {
        place.providers = tui_provider_registry(ui);
        place.events = session::host_event_sender();
    }
    // A reload of the settings may change the relay route; peers switched on again find the hub.
    if ((effect.index() == size_t(app::AppEffectKind::SettingsFollowUp) || effect.index() == EFFECT_PEERS) && ui.peers) {
        const std::lock_guard lock(ui.peers->mutex);
        place.peers = ui.peers->hub;
        place.events = session::host_event_sender();
    }
    const ExecuteOutcome executed = app_execute_effect(place, effect);
    if (executed.leave)
        return true;
    if (executed.used_up)
        return false;
    switch (kind) {
    case app::AppEffectKind::None:
        return false;
    case app::AppEffectKind::Quit:
        return true;
    case app::AppEffectKind::RefreshModelCatalog:
        if (services.errands)
            errand_catalog_refresh(*services.errands, *ui.app.state,
                                   std::get<app::EffectRefreshModelCatalog>(effect).account);
        else
            worker_route_effect(ui, effect);
        return false;
    case app::AppEffectKind::ErrandResult:
        // The executor settled the book and applied the answer.
        return false;
    case app::AppEffectKind::SettingsFollowUp:
        // The reload already changed the state and showed its notices; the executor posted the
        // jobs it asks for.
        return false;
    case app::AppEffectKind::StartTurn:
        // A turn that no schedule started is the person's: scheduled runs may go on again.
        if (!ui.app.state->schedule_runner->current) {
            app::schedule_person_prompted(*ui.app.state);
            // The usage refresh plan's next round starts at the person's prompt.
            accounts::usage_table_prompt_submitted(ui.app.state->errands->usage, ui.app.state->current_account,
                                                   std::chrono::steady_clock::now());
        }
        keys::running_keys_turn_started(*ui.app.state);
        // The worker takes its jobs in order: a follow-up request still on its way would hold the
        // turn back.
        app::followups_auto_drop(*ui.app.state);
        worker_route_effect(ui, effect);
        return false;
    case app::AppEffectKind::TurnEnded: {
        worker_route_effect(ui, effect);
        // The words that waited for the turn's end go now, the oldest first.
        app::AppState& state = *ui.app.state;
        keys::running_keys_turn_ended(state);
        // The senders of letters the turn did not answer hear that a person is needed.
        peer_replies_send(ui);
        // The answer's follow-ups, or the request for them, once the turn is over here.
        app::followups_turn_end(state, Clock::now());
        if (state.turn_running != 0)
            return false;
        // A job's end (a command's, a fold's) is no turn of the model: it counts no open steps and
        // rings no bell.
        const bool model_turn = state.turn_end_due.has_value();
        // The cycles' step between turns, then the next turn: a cycle's prompt, a queued message.
        app::AppEffect more = tui_next_turn_step(ui, true, Clock::now());
        if (app::effect_is(more, app::AppEffectKind::StartTurn))
            state.turn_running = 1;
        else if (model_turn && app::effect_is(more, app::AppEffectKind::None)) {
            (void)app::open_steps_banner_set(state);
            app::turn_end_attention(state, Clock::now());
        }
        return effect_execute(ui, std::move(more), services);
    }
    default:
        worker_route_effect(ui, effect);
        return false;
    }
}

WorkerSend worker_send_for(UiContext& ui)
{
    return worker_send_over(*ui.app.state,
                            {[&ui](session::SessionJob job) { return tui_worker_post(ui, std::move(job)); },
                             [&ui](const app::AppEffect& effect) { return tui_worker_effect(ui, effect); }});
}

// After the set-up wizard was finished, the accounts are taken afresh from the host and drawn.
Result<void> setup_finished_apply(UiContext& ui, LoopServices services, int output_fd)
{
    if (!std::exchange(ui.app.state->setup_finished, false) || !services.errands || !services.errands->host)
        return {};
    (void)app_reset_from_host(ui.app, *services.errands->host, state::config_dir_from_env(state::ProcessEnv{}),
                              worker_send_for(ui));
    ui.dirty = true;
    return tui_frame_step(ui, output_fd, Clock::now());
}

// The restart the move check let go: into the armed worktree with its prompt, or in place.
app::RestartRequest restart_request_due(const app::AppState& state)
{
    app::RestartRequest request;
    if (const std::optional<app::PendingMove>& move = state.worktree_move->pending_move) {
        request.into = move->path.string();
        if (!move->prompt_text.empty())
            request.first = move->prompt_text;
    } else if (!state.running_keys->restart_offer.restart_asked && state.update_banner.idle_restart_at) {
        request.automatic = true; // the idle restart onto an installed build: the restart guard holds it
    }
    return request;
}

// The step of the suggester's waiting dots at `at`; -1 when none are shown.
int64_t suggester_dots_phase(const app::AppState& state, app::Instant at)
{
    if (!app::suggester_waiting(state, at))
        return -1;
    return int64_t((at - *state.input_keys.suggester_request_at) / app::SUGGESTER_DOTS_STEP);
}

std::optional<app::Instant> earliest_instant(std::optional<app::Instant> earliest, app::Instant at)
{
    return !earliest || at < *earliest ? std::optional(at) : earliest;
}

std::optional<app::Instant> app_deadline(const app::AppState& state, app::Instant now)
{
    // The side panel's clock (ages, countdowns) asks for a frame of its own.
    const std::optional<app::Instant>& panel = state.side_panel->deadline;
    std::optional<app::Instant> earliest =
        !state.flash_deadline || (panel && *panel < *state.flash_deadline) ? panel : state.flash_deadline;
    // An installed build's idle restart wakes the loop for the move check; one already past is
    // the check's to settle, never a reason to spin.
    const std::optional<app::Instant>& idle = state.update_banner.idle_restart_at;
    if (idle && *idle > now && (!earliest || *idle < *earliest))
        earliest = idle;
    // So is the restart an installed build's notice promised.
    if (const std::optional<app::Instant>& due = state.announce_at; due && *due > now && (!earliest || *due < *earliest))
        earliest = due;
    const std::optional<app::Instant> jobs = tui_jobs_deadline(state, now);
    if (jobs && (!earliest || *jobs < *earliest))
        earliest = jobs;
    // The suggester's pause, and its waiting dots while a request is out.
    if (const std::optional<app::Instant>& ask = state.input_keys.suggester_deadline; ask && (!earliest || *ask < *earliest))
        earliest = *ask;
    if (app::suggester_waiting(state, now)) {
        const app::Instant started = *state.input_keys.suggester_request_at;
        const auto steps = (now - started) / app::SUGGESTER_DOTS_STEP + 1;
        const app::Instant next = started + steps * app::SUGGESTER_DOTS_STEP;
        if (!earliest || next < *earliest)
            earliest = next;
    }
    // The swarm block's elapsed labels: a look each second while one shows (the block changes
    // only when a label would read differently).
    if (state.swarm_board->clock_key != 0 && !state.swarm_board->status_block.empty()) {
        const app::Instant next = now + std::chrono::seconds(1);
        if (!earliest || next < *earliest)
            earliest = next;
    }
    // A cut turn's continuation, and the end of the typing window that holds jobs and the list.
    if (const std::optional<app::RetryWait>& wait = state.models->retry.retry_wait; wait && wait->due > now)
        earliest = earliest_instant(earliest, wait->due);
    for (const app::AutoTurnKind kind : {app::AutoTurnKind::Job, app::AutoTurnKind::Todo})
        if (const std::optional<std::chrono::nanoseconds> left = app::auto_gate_wait(state, uint8_t(kind), false, now);
            left && left->count() > 0)
            earliest = earliest_instant(earliest, now + *left);
    // The idle memory pass's moment; one already past waits for the session to come to rest.
    if (const std::optional<app::Instant> dream = app::dream_idle_deadline(state); dream && *dream > now)
        earliest = earliest_instant(earliest, *dream);
    // The running turn's spinner and clocks.
    if (const std::optional<std::chrono::nanoseconds> tick = app::status_redraw_wait(state, now))
        if (!earliest || now + *tick < *earliest)
            earliest = now + *tick;
    return earliest;
}

// Asks the move check and, when it lets a restart go, asks for it; true then.
bool restart_when_due(UiContext& ui)
{
    app::AppState& state = *ui.app.state;
    // A `/wt` prompt that waited for the session to settle gets its worktree job now.
    if (app::worktree_prompt_post_pending(state))
        return false;
    const app::Instant now = std::chrono::steady_clock::now();
    app::update_announce_due(state, now);
    if (state.restart_request)
        return false;
    const bool asked = state.running_keys->restart_offer.restart_asked;
    if (!keys::worktree_move_check(state, now)) {
        // A restart the person asked for was settled: refused with its notice, or handed to
        // `/restart`, which restarts at once or shows its card.
        if (asked && !state.running_keys->restart_offer.restart_asked)
            ui.dirty = true;
        return state.restart_request.has_value();
    }
    state.restart_request = restart_request_due(state);
    return true;
}

// The terminal notifications of schedule events go out with the frame.
void schedule_notify_flush(UiContext& ui, int output_fd)
{
    std::string& bytes = ui.app.state->schedule_runner->notify_output;
    if (bytes.empty())
        return;
    if (console::FullscreenView* view = ui.screen->view())
        view->raw_queue += bytes;
    else
        (void)platform::write_all(output_fd, bytes); // a failed write only loses the signal
    bytes.clear();
}

// When the scheduler wants its tick, on the loop's clock; none without schedules or a wake.
// The notes bridge's timers and the cards waiting for it wake the loop for a frame, which runs
// the bridge's tick.
std::optional<app::Instant> notes_deadline(const UiContext& ui, app::Instant now)
{
    if (!ui.app.state->notes_outbox.empty() || !ui.app.notes_bridge.out.empty())
        return now;
    return app::notes_bridge_next_wake(ui.app.notes_bridge);
}

// A swarm that ended by itself, once no turn runs: its end-of-run card, once (the task is taken).
void swarm_end_watch(UiContext& ui)
{
    app::AppState& state = *ui.app.state;
    app::SwarmBoardState& board = *state.swarm_board;
    if (board.running) {
        ui.swarm_was_running = true;
        return;
    }
    if (!ui.swarm_was_running || state.turn_running != 0)
        return;
    ui.swarm_was_running = false;
    if (!board.title || !board.hub)
        return;
    const std::string title = std::exchange(board.title, std::nullopt).value_or("");
    const std::optional<std::string> report = app::swarm_status_text(*board.hub);
    app::swarm_end_card(state, title, report ? std::optional<std::string_view>(*report) : std::nullopt);
    ui.dirty = true;
}

std::optional<app::Instant> earliest_of(std::optional<app::Instant> a, std::optional<app::Instant> b)
{
    return !a || (b && *b < *a) ? b : a;
}

std::optional<app::Instant> scheduler_deadline(UiContext& ui, app::Instant now)
{
    app::AppState& state = *ui.app.state;
    if (!state.scheduler)
        return std::nullopt;
    app::scheduler_next_wake(state, app::schedule_wall_now());
    const int64_t wake = state.schedule_runner->wake;
    if (wake == 0)
        return std::nullopt;
    return now + std::chrono::nanoseconds(app::schedule_wake_delay_ns(wake, platform::wall_clock_ns()));
}

std::optional<app::Instant> errand_deadline(UiContext& ui, LoopServices services, app::Instant now)
{
    std::optional<app::Instant> due =
        services.errands ? errand_next_due(*ui.app.state, *services.errands, now) : std::nullopt;
    // While an update runs, its progress is looked at four times a second.
    if (services.errands && agent::update_progress_read().stage != agent::UpdateStage::Idle) {
        const app::Instant soon = now + std::chrono::milliseconds(250);
        if (!due || soon < *due)
            due = soon;
    }
    // An errand's time limit wakes the loop to answer it "timed out".
    if (services.errands)
        if (const std::optional<app::Instant> expiry = errands_expiry_due(*services.errands);
            expiry && (!due || *expiry < *due))
            due = expiry;
    // The scheduler's wake shares the errands' slot of the loop's clock.
    const std::optional<app::Instant> wake = scheduler_deadline(ui, now);
    if (wake && (!due || *wake < *due))
        due = wake;
    return due;
}

Result<void> draw_now(UiContext& ui, int output_fd, app::Instant now)
{
    tui_attention_flush(ui, output_fd);
    schedule_notify_flush(ui, output_fd);
    return tui_frame_step(ui, output_fd, now);
}

// The errands' round: the threads that ended are joined, then the due errands start. An errand
// leaves the book when its answer is carried out.
void errands_round(UiContext& ui, LoopServices services, app::Instant now)
{
    if (!services.errands)
        return;
    errands_reap(*services.errands);
    errands_expire(*services.errands, now);
    errand_tick(*ui.app.state, *services.errands, now);
    // A running update's stage and download bytes, for the status line.
    std::string update = agent::update_progress_text(agent::update_progress_read());
    if (update != ui.app.state->status.update_text) {
        ui.app.state->status.update_text = std::move(update);
        ui.dirty = true;
    }
}

} // namespace

void escape_deadline_init(const console::InputDecoder& decoder, std::optional<app::Instant>& deadline,
                          app::Instant now)
{
    const std::optional<int> wait = console::input_lone_esc_wait(decoder);
    if (!wait) {
        deadline.reset();
        return;
    }
    if (!deadline)
        deadline = now + std::chrono::milliseconds(*wait);
}

bool frame_due(const LoopClock& clock, app::Instant now)
{
    return clock.dirty && (!clock.last_frame_at || now - *clock.last_frame_at >= FRAME_INTERVAL);
}

std::optional<std::chrono::nanoseconds> main_loop_next_deadline(const LoopClock& clock, app::Instant now)
{
    std::optional<app::Instant> earliest;
    auto consider = [&](std::optional<app::Instant> at) {
        if (at && (!earliest || *at < *earliest))
            earliest = at;
    };
    if (clock.dirty)
        consider(clock.last_frame_at ? *clock.last_frame_at + FRAME_INTERVAL : now);
    consider(clock.esc_at);
    consider(clock.app_deadline);
    consider(clock.errand_due);
    if (!earliest)
        return std::nullopt;
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*earliest - now);
    return std::max<std::chrono::nanoseconds>(wait, WAIT_FLOOR);
}

void tui_resize(UiContext& ui, uint16_t cols, uint16_t rows)
{
    app::AppState& state = *ui.app.state;
    cols = std::max<uint16_t>(cols, 1);
    rows = std::max<uint16_t>(rows, 1);
    if (ui.app.console_size == app::ConsoleSize{cols, rows})
        return;
    ui.app.console_size = {cols, rows};
    if (state.bottom_view != 0 && (state.term_cols != cols || state.term_rows != rows))
        state.bottom_view_scroll = 0;
    state.term_cols = cols;
    state.term_rows = rows;
    layout_for_width(state);
    ui.screen->resize(cols, rows);
    ui.dirty = true;
}

namespace {

// The host keeps the account and model the session runs on: its account commands judge a
// succession of the account in use, its account list marks the account that pays for the
// session, and a Codex account gets its watcher.
void host_choice_follow(UiContext& ui, const LoopServices& services)
{
    if (!ui.host_choice || !services.errands || !services.errands->host)
        return;
    const app::AppState& state = *ui.app.state;
    if (ui.host_choice->first == state.current_account && ui.host_choice->second == state.current_model)
        return;
    ui.host_choice.emplace(state.current_account, state.current_model);
    services.errands->host->set_account(state.current_account, state.current_model);
}

} // namespace

bool tui_apply_one(UiContext& ui, session::AppEvent event, app::Instant now, LoopServices services)
{
    if (auto* resize = std::get_if<session::AppEventResize>(&event)) {
        tui_resize(ui, resize->cols, resize->rows);
        return false;
    }
    if (std::holds_alternative<session::AppEventIndexExclusionOffer>(event)) {
        ui.dirty = keys::code_index_status_event(*ui.app.state) || ui.dirty;
        return false;
    }
    std::vector<app::AppEffect> extra;
    app::AppEffect effect =
        app::app_apply_event(ui.app, std::move(event), now, [&](app::AppEffect&& more) { extra.push_back(std::move(more)); });
    ui.dirty = ui.dirty || ui.app.redraw_needed;
    bool end = false;
    for (app::AppEffect& more : extra)
        end = effect_execute(ui, std::move(more), services) || end;
    end = effect_execute(ui, std::move(effect), services) || end;
    // A turn ends in its effect's execution: an open `/context` sheet that waited for it follows.
    app::context_sheet_follow(ui.app);
    host_choice_follow(ui, services);
    // A side question asked by this event goes to its thread now.
    tui_side_questions_send(ui);
    // So does what the /ship run waits to hand on.
    tui_ship_send(ui);
    // The next-step window a card pushed aside comes back once the screen is free again.
    keys::next_step_reopen_due(*ui.app.state);
    // So does the code index's offer that waits for the input to be free.
    keys::deferred_card_show(*ui.app.state);
    // Effects may add notices after the event asked for no frame.
    ui.dirty = true;
    return end;
}

void tui_attention_flush(UiContext& ui, int output_fd)
{
    static const app::EnvLookup env = app::process_env_lookup();
    if (!ui.app.state->bell_due)
        return;
    if (console::FullscreenView* view = ui.screen->view()) {
        app::attention_due_flush(ui.app, {view->raw_queue, view->bell_pending}, env);
        return;
    }
    std::string raw;
    bool bell = false;
    app::attention_due_flush(ui.app, {raw, bell}, env);
    if (bell && raw.empty())
        raw = "\a";
    // A signal between frames disturbs nothing on the screen; a failed write only loses it.
    if (!raw.empty())
        (void)platform::write_all(output_fd, raw);
}

Result<void> tui_main_loop(UiContext& ui, session::AppEventChannel& events, int output_fd, LoopServices services)
{
    std::optional<Error> failure;
    if (!services.failure)
        services.failure = &failure;
    if (services.output_fd < 0)
        services.output_fd = output_fd;
    std::optional<app::Instant> esc_at;
    // The conversation the loop opens on: ended jobs and the list wait for the person's word.
    app::auto_conversation_opened(*ui.app.state, platform::unix_time_millis());
    errands_round(ui, services, Clock::now());
    tui_rsi_restore_post(ui);
    for (;;) {
        // A move into a made worktree, or a restart onto an installed build, once nothing in
        // progress would be cut: asked at the start and after every round.
        if (restart_when_due(ui)) {
            if (ui.dirty)
                QUARNEL_TRY(draw_now(ui, output_fd, Clock::now()));
            break;
        }
        QUARNEL_TRY(setup_finished_apply(ui, services, output_fd));
        if (tui_jobs_poke(*ui.app.state))
            ui.dirty = true;
        app::Instant now = Clock::now();
        LoopClock clock{ui.dirty, ui.last_frame_at, esc_at, app_deadline(*ui.app.state, now),
                        errand_deadline(ui, services, now)};
        if (frame_due(clock, now))
            QUARNEL_TRY(draw_now(ui, output_fd, now));
        if (esc_at && now >= *esc_at) {
            esc_at.reset();
            if (console::input_lone_esc_wait(ui.app.input_decoder)) {
                console::InputEvent key;
                key.kind = console::InputKind::Key;
                key.key = console::input_take_lone_esc(ui.app.input_decoder);
                if (tui_apply_one(ui, session::AppEventInputEvent{key, {}}, now, services))
                    break;
            }
        }
        if (ui.app.state->flash_deadline && now >= *ui.app.state->flash_deadline) {
            ui.app.state->flash_deadline.reset();
            ui.app.state->flash_text.clear();
            ui.dirty = true;
        }
        if (ui.app.state->side_panel->deadline && now >= *ui.app.state->side_panel->deadline)
            ui.dirty = true;
        // The waiting dots move on a step; a frame is owed when the step changed since the last.
        if (ui.last_frame_at && suggester_dots_phase(*ui.app.state, now) !=
                                    suggester_dots_phase(*ui.app.state, *ui.last_frame_at))
            ui.dirty = true;
        // The person paused: the suggester is asked for the input as it is now.
        if (std::optional<agent::PlanningJob> job = app::suggester_job_due(*ui.app.state, now)) {
            // A closed channel (before the session or after the worker ended) leaves no request
            // to wait for.
            if (!ui.planning.send(std::move(*job)))
                ui.app.state->input_keys.suggester_request_at.reset();
            ui.dirty = true;
        }
        // A note card's distillation goes to the planning worker; one that cannot go leaves the
        // card that stands in.
        if (std::optional<app::NoteDistillRequest> distill = std::exchange(ui.app.state->note_distill_request, std::nullopt)) {
            agent::PlanningJob job;
            job.model_ref = std::move(distill->model_ref);
            job.fallback_model_ref = std::move(distill->fallback_model_ref);
            job.work = std::move(distill->brief);
            job.card_serial = distill->id;
            if (!ui.planning.send(std::move(job)))
                app::note_distill_arrived(*ui.app.state, distill->id, std::nullopt);
            ui.dirty = true;
        }
        // A turn ended: the planning worker names what the session is doing now for the title bar.
        const bool turn_running = ui.app.state->turn_running != 0;
        if (std::exchange(ui.title_turn_running, turn_running) && !turn_running)
            if (std::optional<agent::PlanningJob> job = app::terminal_title_job(*ui.app.state))
                (void)ui.planning.send(std::move(*job));
        if (const std::optional<std::chrono::nanoseconds> tick = app::status_redraw_wait(*ui.app.state, now);
            tick && tick->count() == 0)
            ui.dirty = true;
        if (app::swarm_status_tick(*ui.app.state->swarm_board))
            ui.dirty = true;
        swarm_end_watch(ui);
        if (const std::optional<app::Instant> notes = notes_deadline(ui, now); notes && now >= *notes)
            ui.dirty = true;
        // The stash the person keeps reaches the session's journal.
        tui_stash_store_due(ui);
        tui_journal_records_due(ui);
        // A switch the model picker queued and a new effort ladder of the model go to the worker.
        model_jobs_step(*ui.app.state, [&ui](session::SessionJob job) { return tui_worker_post(ui, std::move(job)); });
        tui_follow_ups_due(ui);
        // An RSI turn ended: its plan card, its iteration's evaluation or the run's pause.
        if (ui.app.state->turn_running == 0 && ui.app.state->rsi_slot.turn_answered) {
            ui.dirty = true;
            const keys::OutcomeView view{ui.screen->view(), &ui.screen->raw_queue()};
            app::AppEffect settled =
                keys::outcome_into_effect(*ui.app.state, view, keys::rsi_turn_settle(*ui.app.state));
            app::app_after_apply(ui.app, settled, now);
            if (effect_execute(ui, std::move(settled), services))
                break;
        }
        // A turn's end that brought no end-of-turn effect (a failed turn): the cycles' step and
        // their next prompt; the queue waits for the person.
        if (ui.app.state->turn_running == 0 && ui.app.state->turn_end_due) {
            ui.dirty = true;
            app::AppEffect next = tui_next_turn_step(ui, false, now);
            if (app::effect_is(next, app::AppEffectKind::StartTurn)) {
                app::app_after_apply(ui.app, next, now);
                if (effect_execute(ui, std::move(next), services))
                    break;
            }
        }
        // The standing goal's next turn once the UI is idle; then a cut turn carried on, and the
        // other sources of automatic turns in their order; the schedules last.
        // A seamless restart into a newer build due at this boundary is taken instead.
        if (ui.app.state->turn_running == 0 && app::seamless_restart_due(*ui.app.state) &&
            restart_when_due(ui)) {
            if (ui.dirty)
                QUARNEL_TRY(draw_now(ui, output_fd, Clock::now()));
            break;
        }
        const size_t lines_before = ui.app.state->transcript.size();
        std::optional<app::TurnJob> idle_turn = tui_goal_turn_due(ui, now);
        if (!idle_turn)
            idle_turn = app::auto_continuation_due(*ui.app.state, now);
        if (!idle_turn && ui.app.state->turn_running == 0)
            idle_turn = app::auto_turn_decide(*ui.app.state, now);
        if (!idle_turn)
            idle_turn = app::auto_job_check_due(*ui.app.state, now);
        // With nothing to start, an idle session long enough at rest consolidates its memory.
        if (!idle_turn && idle_dream_due(ui, now))
            ui.dirty = true;
        // A note that no turn starts (observe, the row notice) is drawn all the same.
        if (ui.app.state->transcript.size() != lines_before)
            ui.dirty = true;
        if (idle_turn) {
            ui.dirty = true;
            app::AppEffect start = app::EffectStartTurn{std::move(*idle_turn)};
            app::app_after_apply(ui.app, start, now);
            const bool end = effect_execute(ui, std::move(start), services);
            // The worker took the mark with the turn; a turn that never reached it leaves none.
            ui.app.state->auto_turn_starting = false;
            if (end)
                break;
        }
        // The scheduler's tick when its wake time came: due runs are handed over and one starts.
        if (const int64_t wake = ui.app.state->schedule_runner->wake; wake != 0 && app::schedule_wall_now() >= wake) {
            ui.app.state->schedule_runner->wake = 0;
            app::AppEffect tick = app::scheduler_tick(*ui.app.state, app::schedule_wall_now());
            ui.dirty = true;
            if (effect_execute(ui, std::move(tick), services))
                break;
        }

        clock = {ui.dirty, ui.last_frame_at, esc_at,
                 earliest_of(earliest_of(app_deadline(*ui.app.state, now), notes_deadline(ui, now)),
                             tui_goal_turn_wake(ui, now)),
                 errand_deadline(ui, services, now)};
        const std::optional<std::chrono::nanoseconds> wait = main_loop_next_deadline(clock, now);
        std::optional<session::AppEvent> event = wait ? events.pop_until(now + *wait) : events.pop();
        if (!event) {
            errands_round(ui, services, Clock::now());
            continue;
        }
        bool end = false;
        for (size_t applied = 0; event && !end;) {
            end = tui_apply_one(ui, std::move(*event), Clock::now(), services);
            if (++applied == BURST_EVENTS)
                break;
            event = events.try_pop();
        }
        escape_deadline_init(ui.app.input_decoder, esc_at, Clock::now());
        // A restart the session asked for ends this run; the hand-off is collected after it.
        end = end || ui.app.state->restart_request.has_value();
        if (end && *services.failure)
            return std::unexpected(**services.failure);
        if (end) {
            // The last state on the screen before the terminal is let go.
            if (ui.dirty)
                QUARNEL_TRY(draw_now(ui, output_fd, Clock::now()));
            break;
        }
        errands_round(ui, services, Clock::now());
    }
    return {};
}

} // namespace quarnel::tui
