// tui/worker_hooks.cpp: the UI's link to its session worker: the prepared start, the worker once
// running, and the hooks that turn the UI's effects into jobs.
#include "tui/worker_hooks.h"

#include "accounts/usage/active_account.h"
#include "accounts/usage/pools.h"

#include "app/advice_requests.h"
#include "app/frame_state.h"
#include "app/linear_run_state.h"
#include "keys/side_question_keys.h"
#include "session/run/interactive.h"
#include "session/run/setup/run_session.h"
#include "session/worker/session_job.h"
#include "session/side_btw.h"
#include "session/worker/side_question_thread.h"
#include "tui/effects/model_jobs.h"
#include "transcript/followups_record.h"
#include "tui/followup_records.h"
#include "tui/goal_turns.h"
#include "keys/ultra_cycle.h"
#include "keys/commands/linear_run.h"

#include "session/task/council_service.h"

#include "tui/peer_beat.h"
#include "tui/permission_hooks.h"
#include "tui/question_asker.h"
#include "tui/restart_handoff.h"
#include "tui/session_jobs.h"

#include <atomic>
#include <algorithm>
#include <map>
#include <utility>
#include <memory>

#include "agent/agent_session.h"
#include "agent/ratchet/rsi_ledger.h"
#include "agent/journal/records/goal_state.h"
#include "agent/journal/state_records.h"
#include "agent/permissions/checker_exchange.h"
#include "agent/permissions/session.h"
#include "agent/permissions/state_writers.h"
#include "agent/sessions/catalog.h"
#include "agent/swarm/board_replay.h"
#include "agent/swarm/swarm_hub.h"
#include "app/schedule_runner.h"
#include "app/session_stats.h"
#include "app/apply_event.h"
#include "app/app_hooks.h"
#include "app/auto_turns.h"
#include "app/goal_cycle.h"
#include "app/notices.h"
#include "app/turn_begin.h"
#include "app/limits/turn_finish.h"
#include "app/scheduler.h"
#include "keys/commands/next_recap_commands.h"
#include "keys/commands/role_command.h"
#include "keys/grey_tail.h"
#include "keys/key_outcomes.h"
#include "keys/line_editor.h"
#include "agent/roles/role_files.h"
#include "keys/menu_filters.h"
#include "session/host_services.h"
#include "session/oneshot/run_client.h"
#include "session/oneshot/run_session_options.h"
#include "session/run/connect/run_connection.h"
#include "session/run/connect/switch_connector.h"
#include "session/run/run_environment.h"
#include "session/swarm/member_runner.h"
#include "session/task/task_host.h"
#include "session/worker/rsi_status_job.h"
#include "session/worker/session_worker.h"
#include "session/worker/side_model_step.h"
#include "session/run/connect/role_connection.h"
#include "tui/recap_thread.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/peers/letter_text.h"
#include "state/peers/presence.h"
#include "render/text_fit.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "tui/terminal_detect.h"
#include "turn/run/switch_state.h"
#include "transcript/answer_finish.h"
#include "transcript/bang_job_lines.h"
#include "transcript/letters.h"
#include "transcript/prompt_echo.h"
#include "transcript/recap_block.h"
#include "transcript/stream_apply.h"
#include "transcript/subagents.h"
#include "turn/run_install.h"
#include "turn/tool_batch.h"
#include "app/background_windows_state.h"
#include "app/followups_state.h"
#include "app/pair_record.h"
#include "app/running_keys_state.h"
#include "app/side_question_state.h"
#include "app/subagent_state.h"
#include "app/swarm_board_state.h"
#include "tools/fronts/schedule_tools.h"
#include "app/models/models_state.h"

namespace quarnel::tui {

namespace {

// A letter from a sender that asks before it acts, to this session while it acts by itself
// ("auto"): the sender's level below the session's. Yolo, and a session without a permission
// state, take every letter; a letter that names no mode counts as auto.
bool peer_letter_stricter(const app::AppState& state, const session::AppEventPeerLetter& letter)
{
    if (!state.models->permission_mode)
        return false;
    const state::PermissionMode own = state.models->permission_mode->effective();
    const state::PermissionMode sender = letter.mode.value_or(state::PermissionMode::Auto);
    return own == state::PermissionMode::Auto && sender == state::PermissionMode::Ask;
}

std::string peer_letter_name(const session::AppEventPeerLetter& letter)
{
    return std::string(text::display_safe_text(letter.peer).view());
}

// A letter's line: "◆ peer NAME · FIRST LINE" (cut to 160 cells), then what became of it.
std::string peer_letter_line(const session::AppEventPeerLetter& letter, std::string_view suffix)
{
    const std::string_view words = text::trim_unicode_white_space(letter.body.empty() ? letter.text : letter.body);
    const std::string first(text::display_safe_text(words.substr(0, words.find('\n'))).view());
    std::string line = "\xE2\x97\x86 peer " + peer_letter_name(letter) + " \xC2\xB7 ";
    (void)render::push_text_ellipsized(line, first, 160);
    line += suffix;
    return line;
}

// A held letter's line: " — held: " and why, with the way out; the hold is told in English in
// every language.
std::string peer_letter_held_line(const session::AppEventPeerLetter& letter, std::string_view why)
{
    return peer_letter_line(letter, " \xE2\x80\x94 held: " + std::string(why) + " \xC2\xB7 `/peers let` or `/peers rm`");
}

// The side panel's peer rows: the last list of this machine's peers with the letters exchanged
// with each (counted as they are sent and received).
void peer_panel_rows_fill(app::AppState& state, PeerRegistration* peers)
{
    std::vector<app::PanelPeerCopy>& rows = state.side_panel->sources.peers;
    rows.clear();
    if (!state.peer_list)
        return;
    std::vector<PeerContact> contacts;
    if (peers) {
        const std::lock_guard lock(peers->contacts->mutex);
        contacts = peers->contacts->list;
    }
    for (const state::PeerPresence& peer : *state.peer_list) {
        const auto [sent, received] = peer_contact_traffic(contacts, peer.sid, peer.name);
        rows.push_back({peer.name, peer.doing, peer.role, uint8_t(peer.state), peer.unread, sent, received});
    }
}

// The worker of one UI: prepared until the first job, then running.
struct WorkerLink {
    std::optional<session::WorkerStart> prepared;
    session::SessionWorker worker;
    bool stopped = false;
    // The side questions: the slot the worker delivers the conversation into, the thread's way to
    // the worker, and its queue once the first question started it.
    std::shared_ptr<session::SideSnapshotSlot> side_slot = std::make_shared<session::SideSnapshotSlot>();
    std::shared_ptr<session::SideJobSlot> side_jobs = std::make_shared<session::SideJobSlot>();
    // Through it Esc at rest takes the waiting advice requests off.
    std::shared_ptr<session::AdviceState> advice = std::make_shared<session::AdviceState>();
    std::shared_ptr<session::SideQuestionQueue> side_queue;
    std::filesystem::path working_dir;
    // Where the directory's RSI runs live, as the worker finds it.
    std::optional<std::filesystem::path> rsi_data;
    // The standing goal's turns: started when the UI is idle, weighed by the worker.
    std::shared_ptr<GoalTurnOwner> goal_turns = std::make_shared<GoalTurnOwner>();
    // The held goal as the worker last took it (outer none: never handed over).
    std::optional<std::optional<agent::GoalView>> goal_stored;
    // The stash as the worker's journal holds it, as far as the UI knows (empty: none).
    session::StashJob stash_stored;
    // The worker holds a work cycle's status line the UI shows (a resumed session's).
    bool status_stored = false;
    // The signature of the person's last todo edit the worker was told of.
    uint64_t todo_signature_stored = 0;
    // The follow-up offers and answers the journal was told of, and the message the person sent
    // since the last look (an own prompt answers an open offer).
    FollowUpRecordTrack followups_stored;
    std::optional<std::string> prompted;
    // The run set-up's connections for the threads that cannot wait for the worker.
    std::shared_ptr<ProviderRegistry> providers;
};

// One terminal UI per process; the link is found by its context.
std::map<const UiContext*, std::shared_ptr<WorkerLink>>& links()
{
    static std::map<const UiContext*, std::shared_ptr<WorkerLink>> table;
    return table;
}

std::shared_ptr<WorkerLink> link_of(const UiContext& ui)
{
    auto found = links().find(&ui);
    return found == links().end() ? nullptr : found->second;
}

// The run target's connection under the run's rules (--url, else QUARNEL_BASE_URL, only for an
// account named outright; --replay's recorded answers in place of the network); the error text
// when there is none.
turn::TurnConnection session_connection(session::RunSession& session, const session::LaunchRecord& launch)
{
    turn::TurnConnection connection;
    if (launch.replay) {
        connection.connection = agent::ProviderConnection{*launch.replay};
        return connection;
    }
    if (!session.target) {
        connection.error = Error::not_available("the session's model").message();
        return connection;
    }
    session::RunEnvironment env = session::RunEnvironment::process();
    Result<agent::ProviderConnection> opened = session::run_target_connect(launch.invocation, *session.target, env);
    if (!opened) {
        connection.error = opened.error().message();
        return connection;
    }
    connection.connection = std::move(*opened);
    return connection;
}

// Starts the worker on the UI's current event channel when it is not running yet; false when
// it cannot run (the reason shown).
bool worker_ready(UiContext& ui, WorkerLink& link)
{
    if (link.worker.running())
        return true;
    app::AppState& state = *ui.app.state;
    if (link.stopped || !link.prepared) {
        app::app_push_error_notice(state, "the session worker has ended: start quarnel again to go on");
        return false;
    }
    const std::optional<session::AppEventSender> sender = session::host_event_sender();
    if (!sender) {
        app::hook_missing(state, "the session worker before the UI's event channel");
        return false;
    }
    session::WorkerStart start = std::move(*link.prepared);
    link.prepared.reset();
    start.app = sender->clone();
    // The model's questions reach the person on the UI's card; a stopped turn stops the wait.
    turn::agent_set_question_asker(start.agent, std::make_shared<TuiQuestionAsker>(sender->clone(), [stop = start.agent.stop] {
                                       return stop && stop->load();
                                   }));
    Result<session::SessionWorker> started = session::SessionWorker::start(std::move(start));
    if (!started) {
        app::app_push_error_notice(state, "the session worker did not start: " + started.error().message());
        link.stopped = true;
        return false;
    }
    link.worker = std::move(*started);
    return true;
}

void post(UiContext& ui, WorkerLink& link, session::SessionJob job)
{
    if (!worker_ready(ui, link))
        return;
    if (!link.worker.post(std::move(job)))
        app::app_push_error_notice(*ui.app.state, "the session worker has ended: start quarnel again to go on");
}

// The held goal handed to the session worker, which journals it when it changed; nothing when the
// worker has it already.
void goal_store_post(UiContext& ui, WorkerLink& link)
{
    const std::optional<agent::GoalView>& goal = ui.app.state->goal_state.active;
    if (link.goal_stored) {
        const std::optional<agent::GoalView>& stored = *link.goal_stored;
        if (stored.has_value() == goal.has_value() && (!goal || agent::goal_state_equals(*stored, *goal)))
            return;
    }
    link.goal_stored = goal;
    post(ui, link, session::SessionJob{session::SessionJobKind::GoalStateStore, session::GoalHoldJob{goal}});
}

// The stash as the journal keeps it: the text with its placeholders expanded, and its files.
session::StashJob stash_job_of(const app::AppState& state)
{
    session::StashJob job;
    if (!state.stash)
        return job;
    job.text = input_expanded(state.stash->text, state.stash->chips);
    for (const auto& [text, flag] : state.stash->extra_parts)
        job.files.push_back(text);
    return job;
}

// The stash handed to the worker, which journals it, when it differs from what the journal holds.
void stash_store_post(UiContext& ui, WorkerLink& link)
{
    session::StashJob current = stash_job_of(*ui.app.state);
    if (current == link.stash_stored)
        return;
    link.stash_stored = current;
    post(ui, link, session::SessionJob{session::SessionJobKind::JournalTextList, std::move(current)});
}

// The journal's stash on start or resume. With none held it becomes the stash (the cursor at its
// end). A different one held (a restart's, or the session left behind's) stays the stash, and the
// journal's goes into the input after what is typed there, its files among the attachments:
// neither is dropped.
void stash_restored_apply(app::AppState& state, WorkerLink& link, session::AppEventWorkerUpdate&& update)
{
    link.stash_stored = session::StashJob{update.text, update.items};
    if (update.text.empty() && update.items.empty())
        return;
    if (state.stash && stash_job_of(state) == link.stash_stored)
        return;
    if (!state.stash) {
        app::InputStash stash;
        stash.cursor = update.text.size();
        stash.text = std::move(update.text);
        for (std::string& file : update.items)
            stash.extra_parts.emplace_back(std::move(file), uint8_t(0));
        stash.files_unread = !stash.extra_parts.empty();
        state.stash = std::move(stash);
        return;
    }
    std::string text = std::move(update.text);
    if (!state.input.text.empty())
        text = keys::replace_all_pairs(state.input.text, state.input.pastes) + "\n\n" + text;
    // Setting the text refreshes the command menu too.
    keys::line_editor_set_text(state, text);
    for (std::string& file : update.items)
        if (std::find(state.attachments.begin(), state.attachments.end(), file) == state.attachments.end())
            state.attachments.push_back(std::move(file));
    app::app_push_notice_translated(state, "this session's stash is in the input");
}

// A follow-up list shown is journaled as an offer, and the person's answer to it as a pick; the
// list finished with stays in the transcript as what came of it.
void followup_records_post(UiContext& ui, WorkerLink& link)
{
    app::AppState& state = *ui.app.state;
    const std::optional<std::string> prompted = std::exchange(link.prompted, std::nullopt);
    for (session::SessionJob& job :
         followup_record_jobs({*state.follow_ups, state.input.text, prompted}, link.followups_stored))
        post(ui, link, std::move(job));
    if (std::optional<FollowUpFinished> finished = std::exchange(link.followups_stored.finished, std::nullopt))
        transcript::followups_item_render(state, finished->items, finished->kind_word);
}

} // namespace

void tui_stash_store_due(UiContext& ui)
{
    if (const std::shared_ptr<WorkerLink> link = link_of(ui))
        stash_store_post(ui, *link);
}

void tui_journal_records_due(UiContext& ui)
{
    const std::shared_ptr<WorkerLink> link = link_of(ui);
    if (!link)
        return;
    app::AppState& state = *ui.app.state;
    // The pair's every change: its snapshot, or "no pair", for the journal's pair record.
    if (std::optional<std::optional<std::string>> pair = std::exchange(state.pair_state->journal_pending, std::nullopt))
        post(ui, *link, session::SessionJob{session::SessionJobKind::PairStateStore, std::move(*pair)});
    // The person's own todo edits are journaled now, not only at the next turn's end.
    if (state.todo_changed && state.todo_signature != link->todo_signature_stored) {
        link->todo_signature_stored = state.todo_signature;
        post(ui, *link, session::SessionJob::of(session::SessionJobKind::TodoRecord));
    }
    // The ultra cycle changed: the journal keeps its state, so that a continued session carries
    // it on. One ended here leaves none, and the next run does not bring it back.
    if (std::exchange(state.cycle_state.dirty, false) && state.cycle_state.phase != app::ULTRA_OFF) {
        link->status_stored = true;
        post(ui, *link, session::SessionJob{session::SessionJobKind::TurnStatus,
                                            session::TurnStatusJob{keys::ultra_state_of(state.cycle_state)}});
    }
    if (link->status_stored && state.cycle_state.phase == app::ULTRA_OFF) {
        link->status_stored = false;
        post(ui, *link, session::SessionJob::of(session::SessionJobKind::StatusClear));
    }
    followup_records_post(ui, *link);
    // The finished turns' signatures, each as its turn's signed record.
    for (const agent::TurnSignature& signature : std::exchange(state.session_stats->unjournaled, {}))
        post(ui, *link,
             session::SessionJob{session::SessionJobKind::HistoryEntry,
                                 session::HistoryEntryJob{agent::session_record_signed(signature)}});
}

bool tui_worker_post_job(UiContext& ui, session::SessionJob job)
{
    const std::shared_ptr<WorkerLink> link = link_of(ui);
    if (!link) {
        app::hook_missing(*ui.app.state, "the session worker");
        return false;
    }
    if (!worker_ready(ui, *link))
        return false;
    if (link->worker.post(std::move(job)))
        return true;
    app::app_push_error_notice(*ui.app.state, "the session worker has ended: start quarnel again to go on");
    return false;
}

void tui_worker_install(UiContext& ui, session::RunSession& session, const std::filesystem::path& working_dir,
                        const session::LaunchRecord& launch)
{
    auto link = std::make_shared<WorkerLink>();
    // The sender is the UI channel's, set when the worker starts.
    session::WorkerStart start{.app = session::app_event_channel().second};
    start.connection = session_connection(session, launch);
    // Another account or model (a switch, the account that became the main one, a resumed
    // session's stored model) is connected under the same rules as the first connection.
    std::optional<session::StartedAccount> started;
    if (session.target)
        started = session::StartedAccount{session.target->account, session.target->url_allowed};
    start.connector = session::session_switch_connector(launch.invocation, std::move(started));
    start.fallback_chain = turn::fallback_chain_from_settings(session.settings);
    // The switch's byte: 0 off, 1 ask, 2 by itself; not set counts as by itself.
    const uint8_t switch_mode = static_cast<uint8_t>(session.settings.limits_switch);
    start.accounts_source = [config_dir = state::config_dir_from_env(state::ProcessEnv()),
                             mode = static_cast<uint8_t>(switch_mode == 3 ? turn::SWITCH_AUTO : switch_mode),
                             at = session.settings.limits_switch_at.value_or(session::LIMITS_SWITCH_AT_DEFAULT)] {
        turn::AccountsConfig config;
        if (config_dir)
            config.composites = accounts::pools_load(*config_dir).composites;
        // The composite the session runs on, by name (the start took its marked label).
        config.selected_label = accounts::active_account_get();
        config.global_mode = mode;
        config.switch_at = at;
        return config;
    };
    start.goal_runner = session.task_runner;
    if (session.role_base_url && session.target)
        start.goal_role_override = session::AddressOverride{session.target->account, *session.role_base_url};
    // The same connections the worker's helper roles get, under the same custom-address rule.
    // Under --replay the side requests (titles, recap, predictions, side questions) take the
    // recorded answers as the turn does, or fail when they run out; none reaches a live provider.
    if (launch.replay) {
        link->providers = std::make_shared<ProviderRegistry>();
        link->providers->connect = session::text_connect_via(session::recorded_connect(*launch.replay));
    } else if (session.target) {
        link->providers = std::make_shared<ProviderRegistry>();
        link->providers->connect =
            session::text_connect(std::make_shared<state::ProcessEnv>(), start.goal_role_override);
    }
    // The compactor folds through the same connections, from the settings' choice on.
    if (link->providers) {
        start.compactor = session.settings.compactor;
        start.compactor_connect = link->providers->connect;
    }
    agent::AgentState& agent = session.agent;
    session::agent_configure_endpoint(agent, session.target.get());
    // The permission questions of the session's turns are asked on the UI's card.
    std::shared_ptr<agent::SharedAskerSlot>& slot = ui.app.state->permission_ui.asker_slot;
    if (!slot || !slot->installed())
        tui_permission_hooks_install(ui);
    if (agent.permit) {
        agent.permit->shared_asker = slot;
        // The run's options as a one-shot run takes them: the side models of settings.toml judge
        // from the first turn on, and an assigned checker connects on its own account, as the
        // helper roles above do, in auto mode at once. The session's own model handle, which
        // judges when no checker is assigned, is the worker's connection: the worker gives it.
        session::ConnectCallback connect;
        if (launch.replay && session.target)
            connect = session::recorded_connect(*launch.replay);
        else if (session.target)
            connect = session::run_client_connect(std::make_shared<state::ProcessEnv>(), start.goal_role_override, false);
        session::apply_run_session_options(agent.permit.get(), session.settings, session::RunClient{},
                                           std::move(connect),
                                           session.target ? session.target->account : state::AccountAddress{});
        // The checker the person picks in the UI reaches the session's permission checks here.
        ui.app.state->models->checker_share = agent.permit->pending_models;
        ui.app.state->models->permit_shared = agent.permit->shared;
    }
    // The model's `task` calls run subagents and councils through the session's one runner; the
    // crew's notices of background tasks reach the transcript on the UI thread.
    std::shared_ptr<session::TaskToolContext> tasks;
    if (std::shared_ptr<session::Crew> crew = session::session_task_host_install(
            session, session::task_depth_from_env(session::RunEnvironment::process().source()), &tasks)) {
        ui.app.state->subagents->crew_registry = crew;
        // The person's `/council` sits on the same record as the model's.
        start.council = session::task_council_shared(tasks);
        // The person's `/ask` runs as a question of the advisor host, an `advisor` child each.
        start.advisor = session::advisor_host_starter(session::advisor_host_new(
            session::AdvisorRecord{session::advisor_runner_default(tasks)}, ""));
        // A `/model`, `/effort`, F3 or effort-key change reaches the next subagent.
        start.agent_settled = [tasks](const agent::AgentState& settled) { session::task_session_follow(*tasks, settled); };
        const std::lock_guard hold(crew->listener_lock);
        crew->listener = [](const session::CrewNotice& notice) {
            const std::optional<session::AppEventSender> sender = session::host_event_sender();
            if (!sender)
                return;
            session::AppEventTaskProgress progress;
            progress.task_id = notice.id;
            progress.event = notice.event;
            progress.text = notice.text;
            progress.failed = notice.failed;
            progress.finished = !notice.event.has_value();
            sender->post(std::move(progress));
        };
    }
    // The person's words typed into a running turn reach it through the agent's own list.
    ui.app.state->running_keys->steer_inbox = agent::agent_turn_scratch(agent).person_messages;
    // The session's swarm hub, shared by the UI's `/swarm` and the session's turns; its runs live
    // beside the journal (none without one).
    if (!agent.swarm_hub)
        agent.swarm_hub = std::make_shared<agent::SwarmHub>();
    agent.swarm_hub->session_dir = working_dir;
    if (session.journal_path) {
        std::filesystem::path root = *session.journal_path;
        // `-c` and `--resume ID` go on in a session the worker opens after the first frame; its
        // swarm is the one the person's first `@name` line reaches.
        if (launch.resume_id)
            if (std::optional<std::filesystem::path> resumed =
                    agent::session_select_journal(root.parent_path(), *launch.resume_id))
                root = *resumed;
        agent.swarm_hub->swarm_root = root.replace_extension("swarm");
    }
    ui.app.state->swarm_board->hub = agent.swarm_hub;
    // Its members run as the session's subagent children; its changes redraw the board and let
    // an idle lead read the posts that wait for it.
    session::session_swarm_install(session, session::task_depth_from_env(session::RunEnvironment::process().source()));
    agent.swarm_hub->set_change_listener([] {
        if (const std::optional<session::AppEventSender> sender = session::host_event_sender())
            sender->post(session::AppEventSwarmBoardUpdate{});
    });
    // A swarm this session ran before goes on from its board.
    agent::swarm_board_reload(*agent.swarm_hub);
    // `/todo` edits the one list the todo tool and the turn's end checks read.
    if (const auto& services = agent::agent_turn_scratch(agent).run.services)
        ui.app.state->todo_list = services->todo;
    // The session's one job table: the model's job tools, the person's `!cmd &` and the jobs window.
    if (const std::shared_ptr<tools::ToolContext> tools = turn::agent_tool_context(agent); tools && tools->jobs) {
        start.shell.jobs = tools->jobs;
        ui.app.state->jobs_window->table = tools->jobs;
        // Ctrl+B sends the running command away as a job: the person's `!` command and the
        // model's bash watch one flag. The model's command takes the press, so one press sends
        // one command and none is left over for the next.
        ui.app.state->running_keys->shell_background = start.shell.background;
        ui.app.state->live.foreground_command = true;
        tools->background_requested = [flag = start.shell.background] { return flag->exchange(false); };
    }
    start.agent = std::move(agent);
    start.shell.working_dir = working_dir;
    start.shell.output_budget = session.config.tool_output_bytes;
    start.shell.time_limit_secs = session.config.bash_timeout_s;
    start.skill_folders = session.skill_folders;
    start.extension_host = session.extension_host;
    start.side_defaults = session.side_defaults;
    // The session's journal, created by its first write.
    if (session.journal_path) {
        agent::PendingJournal pending = session.journal_named.path == *session.journal_path
                                            ? std::move(session.journal_named)
                                            : agent::PendingJournal(*session.journal_path);
        start.journal = std::make_unique<agent::LiveSession>(std::move(pending), working_dir.string(), start.agent.model);
        // The journal stores the session's schedules as they stand at every turn's end.
        if (const std::shared_ptr<tools::ScheduleService>& service = ui.app.state->scheduler)
            start.journal->schedule_set = std::shared_ptr<agent::ScheduleSet>(service, &service->list);
    }
    start.side_slot = link->side_slot;
    start.advice_state = link->advice;
    // The built-in presets as their service gives them (none until it is installed), and the
    // project's and the person's role files as they stand when a role is set.
    start.role_catalog = [working_dir] {
        session::RoleCatalog catalog;
        if (Result<std::vector<keys::BuiltinRolePreset>> presets = keys::role_presets_load())
            for (keys::BuiltinRolePreset& preset : *presets)
                catalog.presets.push_back({std::move(preset.slug), std::move(preset.description_english),
                                           std::move(preset.description_russian)});
        for (agent::RoleFile& file : agent::role_files_list(state::config_dir_from_env(state::ProcessEnv{}), working_dir).roles)
            catalog.files.push_back({std::move(file.slug), std::move(file.text),
                                     file.origin == agent::RoleOrigin::Personal ? session::RoleScope::Personal
                                                                                : session::RoleScope::Project});
        return catalog;
    };
    link->working_dir = working_dir;
    link->rsi_data = session::rsi_data_dir(session.journal_path ? std::optional<std::string>(session.journal_path->string())
                                                                : std::nullopt);
    link->prepared = std::move(start);
    links()[&ui] = link;

    app::AppHooks& hooks = app::app_hooks(ui.app);
    hooks.worker_update_apply = [held = std::weak_ptr<WorkerLink>(link)](
                                    app::AppCtx& ctx, session::AppEventWorkerUpdate&& update, app::Instant now) {
        const std::shared_ptr<WorkerLink> owner = held.lock();
        if (!owner)
            return;
        if (update.kind == session::WorkerUpdateKind::GoalView) {
            // A resumed session's goal: shown and held again; the worker holds it already.
            app::goal_state_apply(ctx, std::move(update.goal));
            owner->goal_stored = ctx.state->goal_state.active;
            return;
        }
        if (update.kind == session::WorkerUpdateKind::StashRestored) {
            stash_restored_apply(*ctx.state, *owner, std::move(update));
            return;
        }
        if (update.kind == session::WorkerUpdateKind::CycleReport) {
            // The work cycle's status line a resumed session kept (none: it kept none).
            app::cycle_phase_apply(ctx, update.cycle);
            owner->status_stored = ctx.state->cycle_state.phase != 0;
            return;
        }
        goal_turn_update_apply(*owner->goal_turns, *ctx.state, std::move(update), now);
    };
    // The autopilot's next requests go to the session's Linear thread as the person's /linear does.
    const keys::LinearSend linear_send = [&ui, held = std::weak_ptr<WorkerLink>(link)](std::string request) {
        if (const std::shared_ptr<WorkerLink> owner = held.lock())
            post(ui, *owner, session::SessionJob::text(session::SessionJobKind::LinearRequest, std::move(request)));
    };
    // The issue a session takes is told to the model with the person's next message.
    const keys::LinearSend linear_note = [&ui, held = std::weak_ptr<WorkerLink>(link)](std::string note) {
        if (const std::shared_ptr<WorkerLink> owner = held.lock())
            post(ui, *owner, session::SessionJob::text(session::SessionJobKind::AgentNote, std::move(note)));
    };
    hooks.linear_autopilot_apply = [linear_send, linear_note](app::AppState& state, session::AppEventLinearAutopilot&& event) {
        keys::linear_autopilot_apply(state, std::move(event), linear_send, linear_note);
    };
    hooks.linear_auto_update_apply = keys::linear_auto_update_apply;
    // A loaded session and a restored standing goal end Linear auto's consent of the one before.
    hooks.cancel_pending_requests = [](app::AppCtx& ctx) { keys::tui_cancel_pending_requests(*ctx.state); };
    link->goal_turns->ended = [&ui, held = std::weak_ptr<WorkerLink>(link), linear_send](app::AppState& state, bool met,
                                                                                      std::string closing) {
        // A met goal that Linear auto's consent was given for sends its completion.
        if (met)
            if (auto completion = keys::linear_auto_completion_due(state))
                if (const std::shared_ptr<WorkerLink> owner = held.lock())
                    post(ui, *owner,
                         session::SessionJob{session::SessionJobKind::LinearRequest,
                                             session::JobValueText{completion->first, std::move(completion->second)}});
        // The goal's end releases Linear auto's consent; the completion queued above keeps its
        // own cancel flag and still goes.
        keys::tui_cancel_pending_requests(state);
        keys::linear_autopilot_goal_ended(state, met, closing, linear_send);
    };
    // A goal its pull request's checks ended is told as one a turn ended.
    hooks.goal_end_told = [held = std::weak_ptr<WorkerLink>(link)](app::AppState& state, bool met, std::string closing) {
        if (const std::shared_ptr<WorkerLink> owner = held.lock(); owner && owner->goal_turns->ended)
            owner->goal_turns->ended(state, met, std::move(closing));
    };
    hooks.role_list_apply = keys::role_choices_loaded;
    hooks.opinion_show = [](app::AppState& state, std::string_view label, std::string_view text) {
        transcript::signed_answer_render(state, label, text, std::nullopt);
    };
    // A peer's letter waits for the session's next request; one already held (the watcher and the
    // pane subscriber may both find it) is not taken twice.
    hooks.peer_letter_apply = [&ui](app::AppState& state, session::AppEventPeerLetter&& letter) {
        if (letter.table) {
            state.peer_table = std::move(letter.table);
            return app::UiAction::nothing();
        }
        if (letter.peers) {
            // The side panel's Peers section shows the new list at the next frame.
            state.peer_list = std::move(letter.peers);
            state.frame->peer_name = std::move(letter.peer); // the rule and the panel's header name it
            peer_panel_rows_fill(state, ui.peers.get());
            return app::UiAction::of(app::UiActionKind::NoAction);
        }
        if (letter.presence || letter.text.empty())
            return app::UiAction::nothing();
        if (!letter.id.empty()) {
            if (std::find(state.peer_letter_ids.begin(), state.peer_letter_ids.end(), letter.id) !=
                state.peer_letter_ids.end())
                return app::UiAction::nothing();
            state.peer_letter_ids.push_back(letter.id);
        }
        if (ui.peers)
            peer_contact_count(*ui.peers->contacts, "", letter.peer, false);
        peer_panel_rows_fill(state, ui.peers.get());
        // The person sees the letter itself when the request that carries it goes out; a held one
        // once it is let in and read.
        const auto shown_when_read = [&](const std::string& words) {
            if (letter.id.empty())
                return;
            app::PeerLetter shown{letter.id, letter.peer, letter.by_person, std::nullopt, words};
            if (!letter.reply_to.empty())
                shown.reply_to = letter.reply_to;
            state.letters_waiting.push_back(std::move(shown));
        };
        if (letter.held) {
            // Kept in a peer letter's frame, for the model to read only if the person lets it in.
            state::PeerLetter held;
            held.id = letter.id;
            held.from = letter.peer;
            held.text = letter.text;
            held.far = true;
            state.peer_letters_held.push_back({state::letter_model_text(held, "", "", state::LetterNote::Standard), letter.id});
            shown_when_read(letter.text);
            app::app_push_notice_plain(
                state, app::notice_text("letter from {} on another person's deck, held for you (the model does not read it): {}",
                                        {text::text_without_unsafe(letter.peer), text::text_without_unsafe(letter.text)}));
            return app::UiAction::of(app::UiActionKind::NoAction);
        }
        if (state.settings.peers == state::SettingToggle::Off) {
            // Peers switched off in this session: the letter waits for the person, not the model;
            // the person reads what it says, not the frame the model would read.
            app::app_push_notice(state, peer_letter_held_line(letter, "peers are off"), app::NoticeStyle{}, 1);
            shown_when_read(letter.body);
            state.peer_letters_held.push_back({std::move(letter.text), letter.id});
            return app::UiAction::of(app::UiActionKind::NoAction);
        }
        if (peer_letter_stricter(state, letter)) {
            // A sender that asks before it acts does not make a session that acts by itself act
            // for it: the letter waits for the person.
            const std::string why = peer_letter_name(letter) + " runs stricter than this session's auto";
            app::app_push_notice(state, peer_letter_held_line(letter, why), app::NoticeStyle{}, 1);
            shown_when_read(letter.body);
            state.peer_letters_held.push_back({std::move(letter.text), letter.id});
            return app::UiAction::of(app::UiActionKind::NoAction);
        }
        // It goes with the next request: the running turn's, or the turn it wakes an idle session
        // for (its frame says it carries none of the person's authority). A letter that wakes
        // nothing says why it waits.
        const std::string line = peer_letter_line(letter, "");
        const std::string sender = text::text_without_unsafe(letter.peer);
        state.peer_letters_queued.push_back(std::move(letter.text));
        shown_when_read(letter.body);
        state.peer_letters_waking.push_back({letter.id, letter.at, letter.peer, std::move(letter.body)});
        const std::optional<app::LetterWait> wait =
            state.turn_running != 0 ? std::nullopt : app::auto_letters_wait(state, std::chrono::steady_clock::now());
        if (wait) {
            app::app_push_notice(
                state,
                line + app::notice_text(" \xE2\x80\x94 waits: {} \xC2\xB7 your next message carries it{}",
                                        {wait->reason, wait->let_hint ? std::string(state::translate_ui_text(
                                                                            ", `/peers let` reads it now"))
                                                                      : std::string()}),
                app::NoticeStyle{}, 1);
            return app::UiAction::of(app::UiActionKind::NoAction);
        }
        // Nothing proves who wrote a letter: its coming is shown so before a turn reads it.
        app::app_push_notice_plain(
            state, app::notice_text("letter from {} (unverified): the model reads it with the next request", {sender}));
        return app::UiAction::of(app::UiActionKind::NoAction);
    };
    hooks.turn_begin = [](app::AppState& state, std::string_view message, std::vector<std::string> attachments) {
        app::TurnJob job = app::app_turn_begin(state, message, std::move(attachments), std::chrono::steady_clock::now());
        job.echo = "\xE2\x80\xBA " + text::text_without_unsafe(message);
        // The message is echoed when the turn starts (`tui_worker_effect`).
        return job;
    };
    if (!hooks.stream_event_apply)
        hooks.stream_event_apply = transcript::stream_event_apply;
    if (!hooks.turn_view_close)
        hooks.turn_view_close = transcript::stream_turn_end;
    if (!hooks.live_answer_close)
        hooks.live_answer_close = transcript::live_answer_close;
    hooks.background_task_apply = [](app::AppState& state, const session::AppEventTaskProgress& progress,
                                     app::Instant now) {
        return transcript::background_task_apply(
            state, session::CrewNotice{progress.task_id, progress.event, progress.text, progress.failed}, now);
    };
    if (!hooks.next_step_window)
        hooks.next_step_window = keys::next_step_window;
    if (!hooks.recap_show)
        hooks.recap_show = transcript::recap_block_show;
    if (!hooks.draw_job_header)
        hooks.draw_job_header = transcript::bang_job_header_draw;
    if (!hooks.job_output_render)
        hooks.job_output_render = transcript::bang_job_output_render;
    // A resumed or rewound conversation is drawn again from the worker's copy.
    if (!hooks.peer_frame_render)
        hooks.peer_frame_render = tui_history_render;
}

void tui_worker_install(UiContext& ui, session::RunSession& session, const std::filesystem::path& working_dir)
{
    tui_worker_install(ui, session, working_dir, session::LaunchRecord{});
}

void tui_rsi_restore_post(UiContext& ui)
{
    const std::shared_ptr<WorkerLink> link = link_of(ui);
    if (!link || !link->rsi_data)
        return;
    // Only a directory with a running or paused run wakes the worker at the start.
    std::error_code missing;
    if (!std::filesystem::exists(agent::rsi_active_file_path(*link->rsi_data, link->working_dir), missing))
        return;
    session::RsiStatusJob job;
    job.action = session::RsiStatusAction::Restore;
    post(ui, *link, session::SessionJob{session::SessionJobKind::RsiStatus, std::move(job)});
}

std::optional<app::TurnJob> tui_goal_turn_due(UiContext& ui, app::Instant now)
{
    const std::shared_ptr<WorkerLink> link = link_of(ui);
    if (!link)
        return std::nullopt;
    // What changed the held goal since (a command, a settled turn) reaches the worker first, and
    // the autopilot's report of an issue whose goal a command dropped reaches its Linear thread.
    goal_store_post(ui, *link);
    for (std::string& request : std::exchange(ui.app.state->linear_run->outgoing, {}))
        post(ui, *link, session::SessionJob::text(session::SessionJobKind::LinearRequest, std::move(request)));
    std::optional<app::TurnJob> job = goal_turn_due(*link->goal_turns, *ui.app.state, now);
    goal_store_post(ui, *link);
    return job;
}

std::optional<app::Instant> tui_goal_turn_wake(UiContext& ui, app::Instant now)
{
    const std::shared_ptr<WorkerLink> link = link_of(ui);
    if (!link || !link->goal_turns || !link->goal_turns->not_before || *link->goal_turns->not_before <= now)
        return std::nullopt;
    return link->goal_turns->not_before;
}

bool tui_worker_effect(UiContext& ui, const app::AppEffect& effect)
{
    const std::shared_ptr<WorkerLink> link = link_of(ui);
    if (!link)
        return false;
    app::AppState& state = *ui.app.state;
    if (const auto* start = std::get_if<app::EffectStartTurn>(&effect)) {
        // A session without a model sends no turn: the reason is shown and the message waits in
        // the input line for the next try.
        if (state.unavailable_provider_note) {
            if (state.input.text.empty() && !start->job.message.empty()) {
                state.input.text = start->job.message;
                state.input.cursor = state.input.text.size();
            }
            app::app_clear_turn_handles(state);
            app::app_push_error_notice(state, *state.unavailable_provider_note);
            return true;
        }
        // The person's own words (a goal turn's, a decision's, a schedule's or a continuation's
        // are not) answer an open follow-up offer: the answer is journaled before the turn's
        // message, and the list stays in the transcript above it.
        if (!link->goal_turns->pending && !state.auto_turn_starting && !state.schedule_runner->current &&
            !text::trim_unicode_white_space(start->job.message).empty()) {
            link->prompted = start->job.message;
            followup_records_post(ui, *link);
        }
        // Every turn starts here: the live turn's view starts afresh and the person's message
        // shows in its band.
        transcript::stream_turn_begin(state, std::chrono::steady_clock::now());
        // Linear auto's completion later weighs whether this turn began under the consent.
        keys::linear_auto_turn_started(state);
        // A command's own echo ("› /pov …") stands for what the person typed.
        constexpr std::string_view ECHO_MARK = "\xE2\x80\xBA ";
        const std::string& echo = start->job.echo;
        if ((!start->job.preface.empty() || start->job.skill) && echo.starts_with(ECHO_MARK))
            transcript::prompt_echo(state, std::string_view(echo).substr(ECHO_MARK.size()));
        else if (!text::trim_unicode_white_space(start->job.message).empty())
            transcript::prompt_echo(state, start->job.message);
        transcript::attachments_echo(state, start->job.attachments);
        // The prompt history keeps what the person sent, in the order the turns start.
        if (!text::trim_unicode_white_space(start->job.message).empty())
            post(ui, *link, session::SessionJob::text(session::SessionJobKind::PromptRecord, start->job.message));
        turn::TurnRequest request;
        // A command's preface goes as a block of its own beside the person's words, so the
        // history and a resume tell the harness's text from what the person typed.
        if (start->job.message.empty()) {
            request.message = start->job.preface;
        } else {
            request.message = start->job.message;
            request.preface = start->job.preface;
        }
        request.attachments = start->job.attachments;
        // The worker finds the skill when the turn runs and sends its file before the words.
        request.skill = start->job.skill;
        request.skills_enabled = true;
        request.job_report_mark = start->job.job_report_mark;
        // The settings as they stand go with every turn, however it was started: what the person
        // changed in the settings window is in force from this turn on, saved or not.
        request.settings = app::turn_settings_intake(state.settings);
        // A history the provider refuses as too long folds once and goes again, whether the
        // window is known beforehand or not.
        request.overflow_compaction = true;
        // A pair partner's turn runs on the partner's model in the partner's own conversation.
        if (const std::optional<app::PairTurnJob>& pair = start->job.pair) {
            turn::PairStart part;
            part.pair_name = pair->side == 1 ? "pair-b" : "pair-a";
            part.target = pair->model;
            part.partner_label = pair->partner_label;
            part.side = pair->side;
            part.task = pair->task;
            part.history = pair->history;
            part.first_of_side = pair->first_of_side;
            part.discussion_turn = pair->discussion_turn;
            const size_t at = pair->partner_model.rfind('@');
            part.partner_model = pair->partner_model.substr(0, at);
            if (at != std::string::npos)
                part.partner_account = pair->partner_model.substr(at + 1);
            request.pair_start = std::move(part);
        }
        // A goal turn's message and goal side, left by `tui_goal_turn_due`: it counts in this
        // session's automatic turns, not in the run without the person. A turn the decision or
        // a schedule started is no word of the person's; any other turn is.
        app::AutoTurnState& automatic = state.auto_turns;
        const bool decided = std::exchange(state.auto_turn_starting, false);
        if (auto pending = std::exchange(link->goal_turns->pending, std::nullopt)) {
            request.message = std::move(pending->first);
            request.goal = std::move(pending->second);
            ++automatic.this_session;
            automatic.last_kind = app::AutoTurnKind::Goal;
        } else if (!decided && !state.schedule_runner->current) {
            app::auto_person_spoke(state);
        }
        // Every request carries the background subagents' ends the session queued.
        state.subagent_reports.clear();
        // The peer letters that came since the last request go with this one, after the message,
        // unless the turn holds them back for the next one.
        state.letters_in_turn.clear();
        if (!start->job.letters_held_back) {
            for (std::string& letter : std::exchange(state.peer_letters_queued, {}))
                request.message += (request.message.empty() ? "" : "\n\n") + letter;
            state.letters_in_turn = std::exchange(state.peer_letters_waking, {});
            for (const app::AppState::LetterWake& letter : state.letters_in_turn)
                transcript::letter_read_apply(state, letter.id);
        }
        post(ui, *link, session::SessionJob::turn(std::move(request)));
        return true;
    }
    if (const auto* books = std::get_if<app::EffectBooksFollowUp>(&effect)) {
        // The books window's note reaches the model with its next request.
        for (const std::string& note : books->texts)
            if (!note.empty())
                post(ui, *link, session::SessionJob::text(session::SessionJobKind::AgentNote, note));
        return true;
    }
    if (const auto* command = std::get_if<app::EffectRunShellCommand>(&effect)) {
        // Cleared here rather than when the worker starts it, so that a Ctrl+B pressed as soon as
        // the command shows is not lost; a press left from an earlier one sends nothing away.
        if (const std::shared_ptr<std::atomic<bool>>& away = ui.app.state->running_keys->shell_background)
            away->store(false);
        post(ui, *link, session::SessionJob::text(session::SessionJobKind::PersonShellCommand, command->command));
        return true;
    }
    if (const auto* switch_model = std::get_if<app::EffectSwitchModel>(&effect)) {
        // The worker switches between jobs, so a switch asked while a turn runs takes effect
        // after it; its answer changes the UI's model.
        post(ui, *link, model_switch_job_of(*switch_model));
        return true;
    }
    if (effect.index() == size_t(app::AppEffectKind::GoalView)) {
        goal_store_post(ui, *link);
        return true;
    }
    if (std::holds_alternative<app::EffectStopTurn>(effect)) {
        // The advice requests Esc took off stop at once: a running advisor or council sees it.
        if (const uint32_t through = std::exchange(state.advice->take_off_through, 0); through != 0)
            link->advice->taken_off_through.store(std::max(link->advice->taken_off_through.load(), through));
        // An interrupt acts on the running turn and command at once, not through the queue.
        if (link->worker.running()) {
            link->worker.turn_stop_raise();
            link->worker.shell_stop()->store(true);
        }
        return true;
    }
    if (effect.index() == app::EFFECT_NEW_CONVERSATION) {
        tui_session_new(ui);
        return true;
    }
    if (const auto* resume = std::get_if<app::EFFECT_RESUME_SESSION>(&effect)) {
        std::optional<std::string> id;
        if (!resume->texts.empty())
            id = resume->texts[0];
        tui_session_resume(ui, std::move(id));
        return true;
    }
    if (const auto* rename = std::get_if<app::EFFECT_RENAME_SESSION>(&effect)) {
        // No number: `/rename`; else the sessions list's pin or delete of the session named.
        const session::MarksOp op = rename->numbers.empty() ? session::MarksOp::Name
                                    : rename->numbers[0] == keys::SESSION_ACTION_DELETE ? session::MarksOp::Delete
                                                              : session::MarksOp::ToggleMark;
        tui_session_marks(ui, op, rename->texts.empty() ? std::string() : rename->texts[0]);
        return true;
    }
    if (const auto* rewind = std::get_if<app::EFFECT_REWIND>(&effect)) {
        std::optional<uint64_t> n;
        if (!rewind->numbers.empty())
            n = static_cast<uint64_t>(rewind->numbers[0]);
        tui_session_rewind(ui, n);
        return true;
    }
    if (const auto* compact = std::get_if<app::EFFECT_COMPACT_HISTORY>(&effect)) {
        // The fold line shows already; the worker folds and answers with the fold's result.
        std::optional<std::string> keep;
        if (!compact->texts.empty() && !compact->texts[0].empty())
            keep = compact->texts[0];
        post(ui, *link, session::SessionJob{session::SessionJobKind::Compact, std::move(keep)});
        return true;
    }
    if (const auto* rsi = std::get_if<app::EffectRsiCommand>(&effect); rsi && rsi->data.status) {
        // A question about the self-improvement runs: the worker reads the ledger and answers.
        post(ui, *link, session::SessionJob{session::SessionJobKind::RsiStatus, *rsi->data.status});
        return true;
    }
    if (effect.index() == app::EFFECT_CONTEXT_GAUGE) {
        // The worker answers with the gauge's sheet.
        post(ui, *link, session::SessionJob::of(session::SessionJobKind::ContextGauge));
        return true;
    }
    if (const auto* inject = std::get_if<app::EFFECT_INJECT_CONTEXT>(&effect)) {
        std::optional<std::string> path;
        if (!inject->texts.empty() && !inject->texts[0].empty())
            path = inject->texts[0];
        tui_inject_context(ui, std::move(path), inject->numbers.empty() ? 0 : uint64_t(inject->numbers[0]));
        return true;
    }
    if (const auto* command = std::get_if<app::EFFECT_EXTENSION_COMMAND>(&effect);
        command && command->texts.size() == 2 && command->texts[0] == "/linear auto" && command->numbers.size() == 1) {
        // A Linear auto update goes to the session's worker with its consent's serial.
        post(ui, *link,
             session::SessionJob{session::SessionJobKind::LinearRequest,
                                 session::JobValueText{uint64_t(command->numbers[0]), command->texts[1]}});
        return true;
    }
    if (const auto* command = std::get_if<app::EFFECT_EXTENSION_COMMAND>(&effect);
        command && command->texts.size() == 2 && command->texts[0] == "/linear") {
        // `/linear WORDS` goes to the session's Linear client, whose thread answers with a notice;
        // the issue the session took is the one its issue verbs default to.
        const std::optional<std::string>& attached = ui.app.state->linear_run->attached_issue;
        post(ui, *link,
             attached ? session::SessionJob{session::SessionJobKind::LinearRequest,
                                            session::TextListJob{{command->texts[1], *attached}}}
                      : session::SessionJob::text(session::SessionJobKind::LinearRequest, command->texts[1]));
        return true;
    }
    if (const auto* command = std::get_if<app::EFFECT_EXTENSION_COMMAND>(&effect)) {
        // The worker's extension hooks take "NAME ARGS".
        std::string text = command->texts.empty() ? std::string() : command->texts[0];
        if (command->texts.size() > 1 && !command->texts[1].empty())
            text += " " + command->texts[1];
        tui_extension_command(ui, std::move(text));
        return true;
    }
    if (const auto* recap = std::get_if<app::EFFECT_START_RECAP>(&effect)) {
        session::RecapJob job;
        const std::vector<std::string>& texts = recap->texts;
        if (texts.size() > 0)
            job.focus = texts[0];
        if (texts.size() > 1)
            job.language = texts[1];
        if (texts.size() > 2)
            job.context_text = texts[2];
        if (texts.size() > 3)
            job.user_messages.assign(texts.begin() + 3, texts.end());
        job.recap = recap->numbers.empty() ? 0 : uint64_t(recap->numbers[0]);
        post(ui, *link, session::SessionJob{session::SessionJobKind::Recap, std::move(job)});
        return true;
    }
    if (const auto* next = std::get_if<app::EFFECT_NEXT_STEP>(&effect)) {
        // The card holds what was gathered; a card replaced meanwhile has its own job on the way.
        const std::optional<app::NextStepCard>& card = state.open_question;
        if (!card || next->numbers.empty() || card->key.generation != uint64_t(next->numbers[0]))
            return true;
        session::NextStepJob job;
        job.context = card->request;
        job.flag = card->cancel;
        job.number = card->key.generation;
        job.session_word = card->key.app;
        post(ui, *link, session::SessionJob{session::SessionJobKind::NextStep, std::move(job)});
        return true;
    }
    if (const auto* compactor = std::get_if<app::EFFECT_COMPACTOR_CHANGED>(&effect)) {
        // The agent's compactor follows the role; an empty text clears it.
        std::optional<std::string> text;
        if (!compactor->texts.empty() && !compactor->texts[0].empty())
            text = compactor->texts[0];
        post(ui, *link, session::SessionJob{session::SessionJobKind::AgentHook, std::move(text)});
        return true;
    }
    if (const auto* role = std::get_if<keys::EFFECT_ROLE_STAGE>(&effect)) {
        if (role->numbers.size() == 2 && role->numbers[1] == keys::ROLE_EFFECT_DRAFT) {
            // The draft of that number, as the app state holds it; one replaced meanwhile has its
            // own job on the way.
            std::optional<app::RoleDraftJob>& draft = state.role_state.draft_job;
            if (!draft || draft->number != uint64_t(role->numbers[0]))
                return true;
            session::RoleDraftJob job;
            job.model_label = draft->model_label;
            job.seed = draft->from_text;
            job.previous = draft->proposal;
            if (!draft->clarification.empty())
                job.clarification = draft->clarification;
            job.flag = draft->cancel;
            job.draft = draft->number;
            if (!tui_worker_post_job(ui, session::SessionJob{session::SessionJobKind::RoleDraft, std::move(job)})) {
                draft->worker_held = false;
                draft->error = std::string(state::translate_ui_text("the session is not running"));
                keys::role_review_window(state);
            }
            return true;
        }
        if (!role->numbers.empty()) {
            // The roles list window asks for the recent roles and role files.
            if (!tui_worker_post_job(ui, session::SessionJob::values(session::SessionJobKind::RoleList,
                                                                      uint64_t(role->numbers[0]))))
                keys::role_choices_loaded(state, {{}, uint64_t(role->numbers[0]), {}, {}});
            return true;
        }
        // The worker sets the role from the next turn and answers with the role in effect.
        std::optional<std::string> text;
        if (!role->texts.empty())
            text = role->texts[0];
        if (!tui_session_role(ui, std::move(text)))
            app::app_push_error_notice(state, "the role was not staged: the session is not running");
        return true;
    }
    if (const auto* ask = std::get_if<app::EFFECT_ASK_ADVISOR>(&effect)) {
        // texts: the question, the advisor's reference (the answer's label); numbers: the id.
        if (ask->texts.size() < 2 || ask->numbers.empty())
            return true;
        if (!tui_advisor_ask(ui, uint32_t(ask->numbers[0]), ask->texts[0], ask->texts[1], 0))
            app::app_push_error_notice(state, "the advisor was not asked: the session is not running");
        return true;
    }
    if (const auto* council = std::get_if<app::EFFECT_CONVENE_COUNCIL>(&effect)) {
        // texts: the question, then the seats; numbers: the request id.
        if (council->texts.empty() || council->numbers.empty())
            return true;
        std::vector<std::string> seats(council->texts.begin() + 1, council->texts.end());
        if (!tui_council_ask(ui, uint32_t(council->numbers[0]), council->texts[0], std::move(seats)))
            app::app_push_error_notice(state, "the council did not sit: the session is not running");
        return true;
    }
    if (const auto* reply = std::get_if<app::EffectAdvisorReply>(&effect)) {
        // The answer goes with the model's next turn, framed as another model's opinion.
        post(ui, *link,
             session::SessionJob{session::SessionJobKind::AdviceResult,
                                 session::AdviceJob{uint32_t(reply->request.request), reply->request.model,
                                                    reply->request.question, reply->text}});
        return true;
    }
    if (std::holds_alternative<app::EffectTurnEnded>(effect)) {
        // The one step that closes the turn: the answer filed, the interrupted line and the
        // signature, the retry plan of a failed turn, the idle state.
        const app::Instant now = std::chrono::steady_clock::now();
        const std::optional<std::string> failure = state.turn_end_due ? state.turn_end_due->failure : std::nullopt;
        (void)app::turn_finish(ui.app, failure, now, uint64_t(std::max<int64_t>(app::schedule_wall_now(), 0)));
        return true;
    }
    return false;
}

bool tui_worker_post(UiContext& ui, session::SessionJob job)
{
    const std::shared_ptr<WorkerLink> link = link_of(ui);
    if (!link || !worker_ready(ui, *link))
        return false;
    return link->worker.post(std::move(job));
}

bool tui_side_question_ask(UiContext& ui, session::SideQuestionRequest request)
{
    const std::shared_ptr<WorkerLink> link = link_of(ui);
    if (!link || !worker_ready(ui, *link))
        return false;
    if (!link->side_queue) {
        const std::optional<session::AppEventSender> sender = session::host_event_sender();
        if (!sender)
            return false;
        {
            const std::lock_guard hold(link->side_jobs->lock);
            link->side_jobs->sender = link->worker.sender();
        }
        auto queue = std::make_shared<session::SideQuestionQueue>();
        session::SideThreadState state{sender->clone(), queue, link->side_slot, {}, {}, {}, {}, {}, {},
                                       session::SIDE_SNAPSHOT_WAIT};
        state.request_snapshot = [jobs = link->side_jobs] { return session::snapshot_request_post(*jobs); };
        // Each question asks the session's model over a connection of its own, so the turn's
        // stream goes on beside it.
        state.step = session::side_model_step(
            [providers = link->providers](const session::SideSnapshot& snapshot)
                -> Result<std::unique_ptr<agent::SessionProvider>> {
                if (!providers)
                    return std::unexpected(Error::not_available("the session's model"));
                Result<session::TextConnection> opened = [&] {
                    // Held for the look-up only: the question runs without it.
                    const std::lock_guard hold(providers->lock);
                    if (!providers->connect)
                        return Result<session::TextConnection>(
                            std::unexpected(Error::not_available("the session's model")));
                    return providers->connect(snapshot.model + "@" + snapshot.account, snapshot.account);
                }();
                if (!opened)
                    return std::unexpected(opened.error());
                return std::unique_ptr<agent::SessionProvider>(std::move(opened->handle));
            });
        state.cwd = link->working_dir;
        if (Result<void> started = session::btw_thread_start(std::move(state)); !started) {
            app::app_push_error_notice(*ui.app.state, "the side question did not start: " + started.error().message());
            return false;
        }
        link->side_queue = std::move(queue);
    }
    return link->side_queue->send(std::move(request));
}

// A side question that found no worker to answer it.
constexpr std::string_view TEXT_BTW_UNREACHABLE = "no answer: there is no way to reach the model for a side question here";

void tui_side_questions_send(UiContext& ui)
{
    app::SideQuestionState& btw = *ui.app.state->side_question;
    if (btw.outgoing.empty())
        return;
    std::vector<app::BtwOutgoing> outgoing = std::move(btw.outgoing);
    btw.outgoing.clear();
    for (app::BtwOutgoing& question : outgoing) {
        const uint32_t number = question.number;
        session::SideQuestionRequest request{std::move(question.question), number, false,
                                             question.cancel ? question.cancel
                                                             : std::make_shared<std::atomic<bool>>(false),
                                             {}};
        for (auto& [asked, answer] : question.history)
            request.earlier.push_back(ai::SideExchange{std::move(asked), std::move(answer)});
        if (tui_side_question_ask(ui, std::move(request)))
            continue;
        for (app::BtwExchange& exchange : btw.thread)
            if (exchange.request == number && exchange.coming()) {
                exchange.state = app::BTW_FAILED;
                exchange.note = std::string(state::translate_ui_text(TEXT_BTW_UNREACHABLE));
            }
        if (btw.request == number)
            btw.waiting = false;
    }
}

std::shared_ptr<ProviderRegistry> tui_provider_registry(const UiContext& ui)
{
    const std::shared_ptr<WorkerLink> link = link_of(ui);
    return link ? link->providers : nullptr;
}

std::optional<session::WorkerResult> tui_worker_stop_result(UiContext& ui)
{
    const std::shared_ptr<WorkerLink> link = link_of(ui);
    links().erase(&ui);
    // The run that owns the crew is over: a background answer that ends now leaves no note.
    if (const std::shared_ptr<session::Crew>& crew = ui.app.state->subagents->crew_registry) {
        crew->closed = true;
        const std::lock_guard hold(crew->listener_lock);
        crew->listener = nullptr;
    }
    if (!link)
        return std::nullopt;
    link->stopped = true;
    // A recap still asking on its own thread stops asking; nobody waits for it.
    if (link->providers)
        link->providers->closing->store(true);
    // The side thread ends with its queue; its way to the worker goes first, or the worker's
    // channel would stay open.
    if (link->side_queue)
        link->side_queue->close();
    {
        const std::lock_guard hold(link->side_jobs->lock);
        link->side_jobs->sender.reset();
    }
    return link->worker.stop(WORKER_STOP_LIMIT);
}

} // namespace quarnel::tui
