// tui/terminal_run.cpp: `tui_run` and the session's start and shutdown around the main loop.
#include "session/app_event.h"
#include "session/run/interactive.h"
#include "session/worker/session_job.h"
#include "session/worker/session_worker.h"
#include "tui/notes_surface.h"
#include "tui/terminal_run.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "accounts/catalog/models_toml.h"
#include "agent/swarm/swarm_hub.h"
#include "accounts/codex/config.h"
#include "console/console_state.h"
#include "console/input_reader.h"
#include "keys/setup_wizard.h"
#include "session/hosts.h"
#include "session/host_services.h"
#include "session/interrupt.h"
#include "session/run/setup/run_session.h"
#include "session/side_closures.h"
#include "session/worker/session_binding.h"
#include "tui/terminal_detect.h"
#include "turn/tool_batch.h"
#include "tools/dispatch/tool_context.h"
#include "tools/index/service.h"
#include "tools/spill.h"
#include "platform/wall_clock.h"
#include "state/env_source.h"
#include "state/peers/pane_presence.h"
#include "state/peers/pane_status.h"
#include "state/peers/peer_hub.h"
#include "state/peers/peer_tools.h"
#include "turn/agent_tools.h"
#include "turn/peers_note.h"
#include "state/fs/dirs.h"
#include "state/models/account_address.h"
#include "app/app_hooks.h"
#include "app/slash_state.h"
#include "mcp/hub/hub.h"
#include "app/apply_event.h"
#include "app/errand_state.h"
#include "app/memory_views.h"
#include "app/memory_window_state.h"
#include "app/notices.h"
#include "app/schedule_wake.h"
#include "platform/file.h"
#include "platform/file_watch.h"
#include "state/zone/zone.h"
#include "tui/background_starters.h"
#include "tui/books_jobs.h"
#include "tui/checkout_startup.h"
#include "tui/skills_jobs.h"
#include "tui/errands.h"
#include "tui/frame_step.h"
#include "tui/idle_dream_start.h"
#include "tui/git_threads.h"
#include "tui/main_loop.h"
#include "tui/restart_handoff.h"
#include "app/scheduler.h"
#include "platform/file_read.h"
#include "tui/session_jobs.h"
#include "tui/settings_watch.h"
#include "tui/worker_hooks.h"
#include "app/background_windows_state.h"
#include "app/subagent_state.h"
#include "app/swarm_board_state.h"

namespace quarnel::tui {

namespace {

// The Codex home's limits for the session's account, read on the watcher's thread through the
// home variables as they are now (the only ones the home's reader sees).
std::function<session::SettingsCodexLimits()> codex_limits_reader(const state::EnvSource& env, std::string account)
{
    state::InjectedEnv::Vars vars;
    for (const char* name : {"HOME", "USERPROFILE", "CODEX_HOME"})
        if (std::optional<std::string> value = env.var(name))
            vars.emplace(name, std::move(*value));
    return [home = state::InjectedEnv(std::move(vars)), account = std::move(account)] {
        return session::SettingsCodexLimits{account, accounts::codex_config_read(home, account)};
    };
}

// The scheduler's wake shared with the watcher; none while the session has no schedules.
std::shared_ptr<app::ScheduleWakeAt> schedule_wake_of(app::AppState& state)
{
    if (!state.scheduler)
        return nullptr;
    if (!state.schedule_runner->wake_at)
        state.schedule_runner->wake_at = std::make_shared<app::ScheduleWakeAt>();
    return state.schedule_runner->wake_at;
}

using Clock = std::chrono::steady_clock;

// The host that follows the UI's sessions (the extensions told of each one) is not connected
// yet: every call says so, and the change of session goes on without it.
std::shared_ptr<agent::SessionHostHook> session_host_unconnected()
{
    auto hook = std::make_shared<agent::SessionHostHook>();
    hook->left = [](std::string_view) -> Result<void> {
        return std::unexpected(Error::not_available("telling the session host"));
    };
    hook->entered = [](std::string_view, std::string_view, std::string_view) -> Result<void> {
        return std::unexpected(Error::not_available("telling the session host"));
    };
    return hook;
}

HostServicesMaker& host_services_maker()
{
    static HostServicesMaker maker;
    return maker;
}

constexpr std::chrono::milliseconds READER_JOIN_LIMIT{1000};

TuiStartParams start_params(const session::RunSession& session, const session::LaunchRecord& record)
{
    TuiStartParams params;
    params.start_notice = record.startup_notice;
    params.sign_in_reason = record.sign_in_account;
    params.model_ref = record.model_name;
    params.account = session.target ? state::account_address_text(session.target->account) : std::string();
    params.settings = session.settings;
    params.requested_effort = record.effort;
    params.fullscreen = record.full_screen;
    params.permission = session.permission;
    params.mcp_servers = session.mcp_servers;
    params.mcp_hub = session.mcp_hub;
    params.subagent_types = session.agent_type_pairs;
    params.catalog = accounts::models_catalog_read_or_empty(state::config_dir_from_env(state::ProcessEnv()));
    return params;
}

// The first frames: once without the pending transcript lines, then with them, so that the
// screen's frame is set up before the lines go above it.
Result<void> first_frames(UiContext& ui, int output_fd)
{
    const uint64_t printed = ui.printed_upto;
    const app::AppState& state = *ui.app.state;
    ui.printed_upto = state.transcript_dropped + state.transcript.size();
    QUARNEL_TRY(tui_frame_step(ui, output_fd, Clock::now()));
    ui.printed_upto = printed;
    return tui_frame_step(ui, output_fd, Clock::now());
}

// Other live sessions as the note on changes in a shared checkout names them: this session's peers,
// listed afresh.
turn::PeerRegistry peer_registry_of(std::weak_ptr<state::PeerHub> weak)
{
    return [weak]() -> Result<std::vector<turn::PeerPresence>> {
        const std::shared_ptr<state::PeerHub> hub = weak.lock();
        if (!hub)
            return std::unexpected(Error::not_available("peers"));
        std::vector<turn::PeerPresence> peers;
        for (const state::PeerPresence& p : state::peer_list_refresh(*hub, platform::unix_time_millis())) {
            turn::PeerPresence peer{p.sid, p.name, p.cwd, std::nullopt, std::string(state::peer_status_word(p.state)),
                                    std::nullopt};
            if (!p.branch.empty())
                peer.branch = p.branch;
            if (!p.role.empty())
                peer.role = p.role;
            peers.push_back(std::move(peer));
        }
        return peers;
    };
}

// `send_message` and `list_agents` over the session's hub, while the session lasts.
turn::PeerToolRun peer_tool_run_of(std::weak_ptr<state::PeerHub> weak)
{
    return [weak](std::string_view name, std::string_view arguments) {
        const std::shared_ptr<state::PeerHub> hub = weak.lock();
        if (!hub)
            return tools::tool_error(Error::not_available("peers").message());
        state::PeerToolResult result = state::peer_tools_run(*hub, name, arguments);
        return result.is_error ? tools::tool_error(std::move(result.text)) : tools::tool_text(std::move(result.text));
    };
}

// The hub's presence files; a write or move that gives the session its id wakes the beat that
// waits for one to register under.
state::PresenceFiles presence_files_waking_beat(const std::shared_ptr<PeerRegistration>& registration)
{
    state::PresenceFiles files = state::presence_files_for_hub(registration->hub);
    std::weak_ptr<PeerRegistration> weak = registration;
    files.write = [write = std::move(files.write), weak](const state::PresenceRecord& record) {
        Result<void> done = write(record);
        if (const std::shared_ptr<PeerRegistration> beat = weak.lock())
            peer_beat_wake(*beat);
        return done;
    };
    files.move = [move = std::move(files.move), weak](const std::string& from, const std::string& to) {
        Result<void> done = move(from, to);
        if (const std::shared_ptr<PeerRegistration> beat = weak.lock())
            peer_beat_wake(*beat);
        return done;
    };
    return files;
}

// The beat starts once it has what decides its interval (peers switched off in the settings never
// beat); its first act registers the session among its peers.
void peers_start(UiContext& ui, const session::AppEventSender& events)
{
    if (!ui.peers)
        ui.peers = peer_registration_make(nullptr);
    std::shared_ptr<state::PeerHub> hub;
    {
        const std::lock_guard lock(ui.peers->mutex);
        ui.peers->peers_in_use = ui.app.state->settings.peers != state::SettingToggle::Off;
        hub = ui.peers->hub;
    }
    if (hub) {
        turn::PEER_REGISTRY.set(peer_registry_of(hub));
        turn::PEER_TOOL_RUN.set(peer_tool_run_of(hub));
    }
    // A beat that cannot start leaves the session without letters polled; nothing else waits on it.
    (void)peer_beat_thread_start(ui.peers, events);
}

void peers_end(UiContext& ui)
{
    if (!ui.peers)
        return;
    std::shared_ptr<state::PeerHub> hub;
    peer_session_end(*ui.peers);
    {
        const std::lock_guard lock(ui.peers->mutex);
        hub = ui.peers->hub;
    }
    if (!hub)
        return;
    turn::PEER_REGISTRY.set(nullptr);
    turn::PEER_TOOL_RUN.set(nullptr);
    peer_signal_stop(*ui.peers);
    peer_hub_close(*hub);
}

// Starts the reader, the settings watch and the checkout check, runs the main loop and shuts the
// threads down again; the occupancy slot is left in `occupancy` for the caller to release. The
// answer is why the session did not start when the person closed the start-up's question.
Result<std::optional<std::string>> tui_session_start(UiContext& ui, const session::SessionPlace& place, int output_fd,
                               std::optional<state::OccupancySlot>& occupancy, session::HostServices* host,
                               const std::shared_ptr<tools::MemoryService>& memory,
                               const std::optional<std::string>& resume_id, bool open_resume_picker,
                               const StartupHandoff& startup_handoff,
                               std::shared_ptr<state::AgentStatus> status_record,
                               std::optional<platform::WatchSnapshot> settings_stamp)
{
    // The installed program file is taken as it stands before anything is drawn, so that a build
    // installed while the session comes up is told too.
    std::optional<agent::InstalledBuildWatch> installed_build = installed_build_watch_for_session(state::ProcessEnv());
    QUARNEL_TRY(first_frames(ui, output_fd));
    // The background builds start once the frame is out: on a busy machine their threads would
    // otherwise take the processor from it.
    tui_background_threads_start(ui.app.state->code_index);
    auto [channel, sender] = session::app_event_channel();

    console::ReaderContext reader_context;
    reader_context.input_fd = console::console_state().input_fd;
    reader_context.output_fd = console::console_state().output_fd;
    reader_context.sink.input_bytes = [sender](std::string bytes) {
        return sender.post(session::AppEventInputBytes{std::move(bytes)});
    };
    reader_context.sink.resize = [sender](platform::TerminalSize size) {
        return sender.post(session::AppEventResize{size.cols, size.rows});
    };
    console::ReaderControl reader = QUARNEL_TRY(console::console_reader_start(std::move(reader_context)));

    // Inside a pane host's pane the host hears the session's status, the record the worker writes;
    // the socket is only used when its peer is this user.
    const state::ProcessEnv env;
    // Among its peers the session's presence follows the same record.
    state::PresenceCallback presence;
    if (ui.peers && ui.peers->hub)
        presence = state::presence_callback(
            std::make_shared<state::PresenceUpdater>(presence_files_waking_beat(ui.peers)));
    // Inside a pane the UI's own figures (the context share, the tokens, the status line) go into
    // the record too.
    const uint64_t started_ms = platform::unix_time_millis();
    if (state::pane_host_from_env(env, started_ms))
        ui.app.pane_status = status_record;
    state::StatusReporter status =
        state::pane_session_start(std::move(status_record), env, started_ms, std::move(presence));

    Result<StartupResult> started = worktree_startup(ui, output_fd, channel, place.working_dir, startup_handoff);
    Result<std::optional<std::string>> result;
    StartupResult startup;
    if (started)
        startup = std::move(*started);
    else
        result = std::unexpected(started.error());
    occupancy = std::move(startup.occupancy);
    if (started)
        result = startup.stopped;
    if (started && startup.go_on) {
        // The command-line side's background work reports through the same channel.
        session::host_event_sender_store(sender.clone());
        std::optional<SettingsWatch> watch;
        // Without a watcher the session runs on; outside changes are then not followed.
        std::optional<SettingsWatchPeers> watched_peers;
        if (ui.peers) {
            const std::lock_guard lock(ui.peers->mutex);
            if (ui.peers->hub) {
                // While the watcher follows the inbox the beat needs no rounds to find letters.
                std::weak_ptr<PeerRegistration> weak = ui.peers;
                watched_peers = SettingsWatchPeers{ui.peers->hub, ui.peers->seen, ui.peers->signal_slot,
                                                   [weak](bool followed) {
                                                       if (const std::shared_ptr<PeerRegistration> beat = weak.lock())
                                                           peer_mailbox_followed(*beat, followed);
                                                   }};
            }
        }
        // Every memory write, from the tools or the background jobs, refreshes the views of facts;
        // installed before the watch, whose first look reads the memory files and says so.
        if (memory)
            memory->change_callback_set(session::UiWakeCall(sender.clone()));
        // The git errand's queue joins the watch once its threads run.
        auto git_slot = std::make_shared<WatchGitSlot>();
        SettingsWatchMore watched{place.working_dir, ui.app.state->code_index, git_slot,
                                  accounts::codex_config_watched_file(env, ui.app.state->current_account),
                                  codex_limits_reader(env, ui.app.state->current_account), std::move(installed_build),
                                  memory, schedule_wake_of(*ui.app.state), settings_stamp};
        if (std::optional<std::filesystem::path> config = state::config_dir_from_env(env))
            if (Result<SettingsWatch> started = settings_watch_start(
                    *config, sender.clone(), std::chrono::milliseconds(500), std::move(watched_peers),
                    std::move(watched)))
                watch = std::move(*started);
        if (watch && ui.peers) {
            const std::lock_guard lock(ui.peers->mutex);
            ui.peers->watch_look = watch->waker();
        }
        if (host) {
            host->set_event_sender(sender.clone());
            // The host was built with the account and model the session starts on.
            ui.host_choice.emplace(ui.app.state->current_account, ui.app.state->current_model);
        }
        // What a re-read of mcp.toml did reaches the person as a notice (the model has its own).
        const std::shared_ptr<mcp::McpHub> mcp_hub = ui.app.state->slash->mcp_hub;
        if (mcp_hub) {
            auto tell = std::make_shared<session::AppEventSender>(sender.clone());
            mcp::mcp_set_listener(*mcp_hub, [tell](const auto&, const std::string& text) {
                if (!text.empty())
                    (void)tell->post(session::AppEventNotice{text});
            });
        }
        // The code index's changes (progress, ready, an exclusion offer) reach the UI as one event;
        // the first one reads what happened before it was installed.
        if (const std::shared_ptr<tools::CodeIndexService> index = ui.app.state->code_index) {
            auto wake = std::make_shared<session::AppEventSender>(sender.clone());
            {
                const std::lock_guard lock(index->notifier_lock);
                index->notifier = [wake](tools::CodeIndexService&) { (void)wake->post(session::AppEventIndexExclusionOffer{}); };
            }
            (void)wake->post(session::AppEventIndexExclusionOffer{});
        }
        ErrandRegistry errands(sender.clone(), host);
        PlanningThreads planning = planning_threads_start(PlanningHandles{
            sender.clone(), planning_provider_factory(tui_provider_registry(ui), ui.app.state->current_account)});
        ui.planning = planning.sender;
        peers_start(ui, sender);
        // The repository is watched for the side panel, `/ship` and `/optimize`.
        std::optional<tools::git::GitSessionThreads> git = tui_git_threads_start(ui, sender, place.working_dir);
        if (git) {
            const std::lock_guard lock(git_slot->lock);
            git_slot->jobs = git->jobs;
        }
        ui.dirty = true;
        // `--resume ID` (a restart's successor among them): the worker opens that session's
        // journal, and the conversation goes on from it.
        if (resume_id)
            (void)tui_session_resume(ui, *resume_id);
        // The project's recent prompts fill the input history, and the connection warms up
        // ahead of the first request.
        (void)tui_worker_post(ui, session::SessionJob::of(session::SessionJobKind::PromptsLoad));
        // The notice of what the system prompt is made of, and the offered tools for `/tools`.
        (void)tui_worker_post(ui, session::SessionJob::of(session::SessionJobKind::SystemPromptNotice));
        (void)tui_worker_post(ui, session::SessionJob::of(session::SessionJobKind::ToolsList));
        // The session's skills, for the slash menu and `/skill:NAME` (flag 0: no list shown).
        (void)tui_worker_post(ui, session::SessionJob::values(session::SessionJobKind::SkillsList, 0));
        // A bare `--resume`, or "resume a session" chosen at the checkout question: the list of
        // this directory's sessions opens under the prompt.
        if (!resume_id && (open_resume_picker || startup.resume_list))
            (void)tui_session_resume(ui, std::nullopt);
        // What came while the start-up waited is applied first, in its order.
        bool ended = false;
        for (session::AppEvent& event : startup.collected)
            ended = tui_apply_one(ui, std::move(event), Clock::now(), LoopServices{&errands}) || ended;
        startup.collected.clear();
        if (!ended)
            if (Result<void> looped = tui_main_loop(ui, *channel, output_fd, LoopServices{&errands, &reader, output_fd});
                !looped)
                result = std::unexpected(looped.error());
        // Before a restart in place the reader stops, so that keys typed from now on wait in the
        // terminal for the successor; those read already and not applied go into the draft.
        if (ui.app.state->restart_request) {
            console::console_reader_pause(reader);
            while (std::optional<session::AppEvent> event = channel->try_pop())
                if (const auto* bytes = std::get_if<session::AppEventInputBytes>(&*event))
                    handoff_typed_keep(*ui.app.state, ui.app.input_decoder, bytes->bytes);
        }
        // The session leaves its swarm before anything else winds down: a member cut off in its
        // turn is no failure of its own, and its board says it was working when the session
        // ended.
        if (ui.app.state->swarm_board->hub)
            agent::swarm_session_leave(*ui.app.state->swarm_board->hub);
        if (watch)
            watch->stop();
        // Errands own their inputs: one that does not end in time is let go.
        (void)errands_shutdown(errands, ERRAND_JOIN_LIMIT);
        peers_end(ui);
        {
            const std::lock_guard lock(git_slot->lock);
            git_slot->jobs.reset();
        }
        tui_git_threads_stop(ui, git);
        // A memory pass still at work is stopped: the session does not wait out its subagent.
        if (ui.background) {
            (void)ui.background->stop_dream_pass();
            ui.background->join_all();
        }
        ui.planning = PlanningSender();
        planning_threads_stop(planning);
        if (host)
            host->set_event_sender(std::nullopt);
        if (mcp_hub)
            mcp::mcp_set_listener(*mcp_hub, nullptr);
        if (memory)
            memory->change_callback_set(nullptr);
        if (const std::shared_ptr<tools::CodeIndexService> index = ui.app.state->code_index) {
            const std::lock_guard lock(index->notifier_lock);
            index->notifier = nullptr;
        }
    }
    session::host_event_sender_store(std::nullopt);
    channel->close();
    status.stop();
    console::console_reader_shutdown(reader);
    (void)console::console_reader_join(reader, READER_JOIN_LIMIT);
    return result;
}

// The hand-off of the predecessor, into the state before the first frame; a refused one is said.
void handoff_start(UiContext& ui, const session::LaunchRecord& record,
                   const std::shared_ptr<tools::JobTable>& jobs)
{
    app::AppState& state = *ui.app.state;
    if (record.handoff_refusal)
        app::app_push_notice_plain(state, *record.handoff_refusal, 1);
    if (!record.handoff)
        return;
    session::HandoffState handoff = *record.handoff;
    handoff_restore(state, handoff.ui);
    // The jobs that crossed run on in this session's job table; what it cannot take is ended,
    // not orphaned.
    if (handoff_jobs_adopt(handoff, jobs).ended > 0)
        app::app_push_notice_plain(state, "the background jobs of the previous run were stopped");
    ui.dirty = true;
}

std::optional<session::HandoffState> handoff_end(const UiContext& ui, const session::RunSession& session,
                                                 const session::LaunchRecord& record)
{
    const int64_t now = platform::wall_clock_ns() / 1'000'000'000;
    RestartMoment moment;
    moment.at = now;
    moment.offset = state::zone_offset(state::zone_resolve(), now);
    moment.from = record.build_line;
    moment.inline_run = !record.full_screen;
    std::optional<session::HandoffState> handoff = handoff_collect(*ui.app.state, moment);
    if (handoff && session.permission)
        handoff->permission_mode = session.permission->effective();
    return handoff;
}

} // namespace

bool tasks_wind_down(session::Crew& crew, std::chrono::milliseconds most)
{
    crew.stop_background = true;
    session::crew_stop_all(crew);
    const auto idle = [&crew] { return session::crew_running_ids(crew).empty() && crew.crew_threads.load() == 0; };
    const auto deadline = Clock::now() + most;
    while (!idle() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return idle();
}

void tui_host_services_install(HostServicesMaker maker)
{
    host_services_maker() = std::move(maker);
}

Result<session::InteractiveUiOutcome> tui_run(session::RunSession& session, const session::UiModelCheck&,
                                              const session::LaunchRecord& record,
                                              const session::SessionPlace& place, session::ServiceBlock&)
{
    const bool fullscreen = record.full_screen;
    console::ConsoleRun run = QUARNEL_TRY(
        console::console_take_over(fullscreen ? console::ScreenMode::FullScreen : console::ScreenMode::Inline));
    // Ctrl+C and SIGTERM reach the signal thread: swallowed while raw, else the terminal is given
    // back before the process dies by the signal.
    session::stop_signal_hook_set(console::console_stop_signal);

    const state::ProcessEnv env;
    const EnvLookup lookup = [&env](std::string_view name) { return env.var(name); };
    std::unique_ptr<UiContext> ui = terminal_detect(start_params(session, record), run.size.cols, run.size.rows,
                                                    lookup);
    ui->app.version_text = record.build_line;
    ui->app.state->errands->release.site_name = app::release_site_name(state::env_non_empty(env, "QUARNEL_SITE"));
    notes_launch_start(*ui, lookup, session.journal_path ? agent::session_id_from_path(*session.journal_path) : "",
                       Clock::now());
    tui_hooks_install(*ui);
    tui_frame_start(*ui, FrameStart{place.working_dir, env.var("HOME"), record.sign_in_account.has_value(),
                                    welcome_screen_wanted(record.handoff ? &*record.handoff : nullptr, !fullscreen),
                                    session.notice});
    ui->app.state->session_not_written = record.session_not_written;
    {
        const std::shared_ptr<tools::ToolContext> tools_of_agent = turn::agent_tool_context(session.agent);
        handoff_start(*ui, record, tools_of_agent ? tools_of_agent->jobs : nullptr);
    }
    // One set of schedules for the commands, the window, the scheduler, the model's tools and the
    // journal (the worker's start takes it).
    ui->app.state->scheduler = app::scheduler_make(ui->app.state->settings);
    if (const std::shared_ptr<tools::ToolContext> tools_of_agent = turn::agent_tool_context(session.agent);
        tools_of_agent && ui->app.state->scheduler)
        tools_of_agent->schedules = ui->app.state->scheduler;
    // The memory the model's tools write, taken before the worker takes the agent: the memory
    // window and `/memory` work on it, so one store and one listener see every change.
    std::shared_ptr<tools::MemoryService> memory;
    if (const std::shared_ptr<tools::ToolContext> tools_of_agent = turn::agent_tool_context(session.agent))
        memory = tools_of_agent->memory;
    if (memory) {
        ui->app.state->memory_window->service = memory;
        app::memory_panel_refresh(*ui->app.state);
    }
    // The worker and the reporter share one status record; it starts on the session the run
    // opened, and the worker points it at every other session it enters.
    auto status_record = std::make_shared<state::AgentStatus>();
    if (session.journal_path) {
        const std::string id = agent::session_id_from_path(*session.journal_path);
        state::shared_status_session_bind(*status_record, session::session_presence_key(*session.journal_path, id),
                                          id, state::SessionStartSource::Startup);
    }
    session.agent.shared_status = status_record;
    session.agent.session_host = session_host_unconnected();
    {
        PeerHubStart peers{&ui->app.state->settings, state::data_dir_from_env(env), place.working_dir, {},
                           session.model_name, session.permission};
        if (session.journal_path)
            peers.sid = session::session_presence_key(*session.journal_path,
                                                      agent::session_id_from_path(*session.journal_path));
        else
            // A session kept off the disk is a peer all the same: its id is only its start.
            peers.sid = "nosession-" + std::to_string(platform::unix_time_millis());
        ui->peers = peer_registration_make(peer_hub_make(peers));
        // A session among peers offers the model its peer tools.
        if (ui->peers->hub)
            turn::agent_offer_catalogue_tools(session.agent, {"send_message", "list_agents"});
    }
    tui_worker_install(*ui, session, place.working_dir, record);
    idle_dream_host_install(*ui, session, place.working_dir);
    ui->app.state->code_index = session.services.code_index;
    books_window_install(*ui->app.state, session.services.books);
    skills_window_install(*ui->app.state, session.services.skills, [ui_ref = ui.get()] {
        (void)tui_worker_post(*ui_ref, session::SessionJob::of(session::SessionJobKind::SkillsChanged));
    });
    // `quarnel setup`, or a first run with nothing to sign in with, opens the set-up guide.
    if (record.open_setup_guide)
        keys::setup_wizard_open(*ui->app.state, env);
    // The resumed session's history is drawn afresh over the first screen: the restart's notices
    // are said again under it, once.
    if (record.handoff && record.resume_id) {
        app::AppHooks& hooks = app::app_hooks(ui->app);
        auto notices = std::make_shared<std::vector<std::string>>(handoff_notices(record.handoff->ui));
        hooks.peer_frame_render = [render = hooks.peer_frame_render, notices](app::AppState& state,
                                                                               const session::SessionHistory& history) {
            if (render)
                render(state, history);
            for (const std::string& notice : *notices)
                app::app_push_notice_translated(state, notice);
            notices->clear();
        };
    }

    std::unique_ptr<session::HostServices> host;
    if (const HostServicesMaker& maker = host_services_maker())
        host = maker(session, record.invocation);
    std::optional<state::OccupancySlot> occupancy;
    // A restart that does not move into a worktree never asks about the checkout again.
    StartupHandoff startup_handoff;
    if (record.handoff) {
        startup_handoff.first = record.handoff->ui.first;
        startup_handoff.skip = record.handoff->ui.into.empty();
    }
    Result<std::optional<std::string>> ended = tui_session_start(*ui, place, run.output_fd, occupancy, host.get(),
                                           memory, record.resume_id, record.open_resume_picker,
                                           startup_handoff, std::move(status_record), session.settings_stamp);
    // A collected hand-off counts only after a session that ended without an error. Its running
    // jobs leave the job table before the worker's end winds the table down.
    std::optional<session::HandoffState> handoff;
    if (ended)
        handoff = handoff_end(*ui, session, record);
    if (handoff && ui->app.state->jobs_window->table)
        handoff->handed_jobs = handoff_jobs_collect(*ui->app.state->jobs_window->table, HANDOFF_READERS_LIMIT);
    const std::optional<session::WorkerResult> worker = tui_worker_stop_result(*ui);
    const std::optional<std::string> closing = worker ? worker->closing_notice : std::nullopt;
    // The subagents end before the terminal is given back (and before a restart's exec would
    // cut them off).
    if (const std::shared_ptr<session::Crew>& crew = ui->app.state->subagents->crew_registry)
        (void)tasks_wind_down(*crew, TASKS_STOP_LIMIT);
    // The swarm's members were told to stop when the session left it; their children record
    // the cut turns before the program ends.
    if (ui->app.state->swarm_board->hub)
        (void)agent::swarm_wind_down(*ui->app.state->swarm_board->hub, TASKS_STOP_LIMIT);

    // A restart from the full-screen view keeps the alternate screen: the successor goes on in it,
    // so the transcript is not printed into the normal screen, the terminal keeps the notes key
    // and the title, and the give-back leaves the screen alone. A move into a worktree leaves it
    // as a quit does: a journal that cannot move ends the run with no successor to take it over.
    // Otherwise a failed last flush leaves the alternate screen to the give-back.
    const bool keeps_screen = fullscreen && handoff && handoff->ui.into.empty() && ended && !ended->has_value();
    const bool flushed = static_cast<bool>(tui_final_flush(*ui, run.output_fd, !keeps_screen));
    if (fullscreen && (flushed || keeps_screen))
        console::console_state().fullscreen_active.store(false);
    occupancy.reset();
    // The scratch directory is the successor's after a restart; otherwise it goes with the run.
    if (!handoff)
        tools::remove_scratch_dir_tree();
    // Keys typed while the session hands over stay in the terminal for the successor, which
    // finds it still raw.
    if (handoff)
        console::console_hand_over(run);
    else
        console::console_give_back(run);
    session::stop_signal_hook_set(nullptr);
    if (!ended)
        return std::unexpected(ended.error());
    session::InteractiveUiOutcome outcome;
    if (handoff && ui->app.state->restart_request)
        outcome.restart.automatic = ui->app.state->restart_request->automatic;
    outcome.handoff = std::move(handoff);
    outcome.closing_message = closing;
    outcome.refusal = std::move(*ended);
    // The session the worker closed, once its journal is on disk: the restart resumes it, and a
    // normal end says how to come back to it.
    if (worker && worker->journal_path && worker->session_id) {
        const std::filesystem::path journal(*worker->journal_path);
        Result<platform::PathFacts> facts = platform::path_facts(journal, platform::FollowLinks::No);
        if (facts && facts->type == platform::EntryType::File) {
            outcome.journal = journal;
            outcome.session_ref = *worker->session_id;
        }
    }
    return outcome;
}

} // namespace quarnel::tui
