// session/worker/job_router.cpp: `session_job_route`: each job kind to its operation, and what
// goes back to the UI. A kind whose operation is not built yet says so in a notice.
#include "session/worker/session_worker.h"

#include "session/worker/account_upkeep.h"
#include "session/worker/agent_operations.h"
#include "session/worker/agent_setting_jobs.h"
#include "session/worker/context_job.h"
#include "session/app_event_parts.h"
#include "session/worker/fold_progress_post.h"
#include "session/worker/extension_command.h"
#include "session/worker/follow_account.h"
#include "session/worker/inject_job.h"
#include "session/worker/journal_record_jobs.h"
#include "session/worker/linear_job.h"
#include "session/worker/model_switch_job.h"
#include "session/worker/recent_roles.h"
#include "session/worker/role_job.h"
#include "session/worker/rsi_ratchet_job.h"
#include "session/worker/rsi_status_job.h"
#include "session/worker/session_list.h"
#include "session/worker/side_jobs.h"
#include "session/worker/side_question_job.h"
#include "session/worker/skills_job.h"
#include "session/worker/worker_records.h"
#include "session/worker/session_binding.h"
#include "session/worker/pair_records.h"
#include "session/worker/session_replace.h"
#include "session/worker/session_rewind_job.h"
#include "turn/run/attempt_steps.h"
#include "turn/run/limits_switching.h"
#include "session/worker/transcript_tail.h"
#include "session/run/host/catalog_refresher.h"

#include "session/app_event.h"
#include "accounts/usage/pools.h"
#include "agent/ratchet/rsi_ledger.h"
#include "agent/journal/prompt_history.h"
#include "state/env_source.h"
#include "state/settings/effort_ladder.h"
#include "ai/effort.h"
#include "state/peers/pane_status.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "tools/dispatch/tool_context.h"
#include "tools/files/checkpoints.h"
#include "tools/shell/spawner.h"
#include "turn/run/switch_state.h"
#include "turn/tool_batch.h"

#include "agent/agent_account.h"
#include "agent/agent_state.h"
#include "agent/instruction_files.h"
#include "agent/journal/live_session_journal.h"
#include "agent/provider_connection.h"
#include "agent/persona_prompt.h"
#include "agent/agent_session.h"

namespace quarnel::session {

namespace {

TurnRecord turn_record(const agent::AgentState& agent)
{
    TurnRecord record;
    record.model = agent.model;
    record.account = agent.account_text;
    record.model_label = agent_model_key(agent);
    return record;
}

// The event that ends a turn job for the UI; a turn that ended well carries its size figures.
AppEvent turn_end_event(const agent::AgentState& agent, const std::optional<turn::AttemptOutcome>& outcome,
                        const TurnResultFigures& figures)
{
    if (!outcome)
        return AppEventTurnJobEnded{turn_record(agent), {}};
    if (outcome->event == turn::AttemptOutcome::Event::FollowUps)
        return AppEventTurnClosed{outcome->follow_ups, turn_record(agent), figures};
    if (outcome->error)
        return AppEventTurnErrored{turn_record(agent), *outcome->error};
    return AppEventTurnFinished{turn_record(agent), figures};
}

bool turn_run(turn::TurnRequest& request, agent::AgentState& agent, turn::TurnConnection& connection,
              std::shared_ptr<turn::ConnectionFactory>& factory, agent::LiveSession* journal, SessionWorkerState& worker)
{
    WorkerTurnServices& services = *worker.services;
    services.goal_cwd = worker.shell.working_dir;
    services.goal_connection = connection.connection ? &*connection.connection : nullptr;
    services.turn_connection = &connection;
    // The model's writes while answering this message are recorded under its number, so that a
    // rewind to it finds them.
    if (const std::shared_ptr<tools::ToolContext> tools = turn::agent_tool_context(agent); tools && tools->checkpoints) {
        const std::lock_guard hold(tools->checkpoints->lock);
        tools->checkpoints->current_step = next_person_sequence(agent);
    }
    // The composite the person picked last and pools.toml as it stands now.
    if (worker.accounts_source && !(request.options && request.options->accounts)) {
        if (!request.options)
            request.options.emplace();
        request.options->accounts = worker.accounts_source();
    }
    AppEventPoster poster(worker.app);
    // A limits switch keeps the session's effort where the pair it moves to takes it (by the time
    // it asks, the agent holds that pair and its connection; a ladder not known is read as the run
    // set-up reads it, off to high), and has the UI renew the model list of an account whose
    // catalog lists the model it moved to.
    const turn::EffortLevelsLookup levels = [](const agent::AgentState& moved, agent::ProviderConnection& connection) {
        const ai::EffortSet set = session_effort_levels(moved, &connection);
        if (std::optional<ai::EffortList> known = ai::effort_set_to_list(set))
            return known;
        return std::optional<ai::EffortList>(state::effort_ladder_for_model(set, moved.model));
    };
    turn::WorkerTurnContext context{worker.shared, poster, worker.status, *worker.connector, services, worker.settings,
                                    {}, levels, catalog_lists_model_callable(state::ProcessEnv{})};
    std::shared_ptr<agent::SessionJournal> view = journal ? agent::live_session_journal(*journal) : nullptr;
    // The notes held for this turn go with it; what it did not send waits for the next one.
    advice_turn_start(worker.advice, agent);
    const std::string pair_before = turn::model_at_account(agent.model, agent.account_text);
    const std::optional<turn::AttemptOutcome> outcome =
        turn::turn_context_run(agent, connection, factory, view.get(), request, context);
    // A turn the fallback chain moved on to another model or account leaves the session there: a
    // continued session comes back on that pair, as after `/model`. A composite picks its pair
    // itself whenever a session starts on it.
    bool on_composite = false;
    {
        const std::lock_guard hold(worker.shared.lock);
        on_composite = worker.shared.switching.accounts_config.selected_label.has_value();
    }
    if (journal && !on_composite && turn::model_at_account(agent.model, agent.account_text) != pair_before) {
        ModelLabelsJob labels;
        labels.model = turn::model_at_account(agent.model, agent.account_text);
        labels.account = journal->live_composite;
        labels.effort = agent.effort_text;
        model_labels_job(*journal, worker.stored_labels, std::move(labels));
    }
    // However the turn ended (done, failed, stopped), the session is not running any more.
    if (agent.shared_status)
        state::shared_status_turn_end(*agent.shared_status);
    advice_turn_end(worker.advice, agent);
    // What the turn added, measured for the context gauge; taken whether or not anyone reads it,
    // so that the next turn starts from its own mark.
    const bool stopped = agent.stop && agent.stop->load();
    TurnResultSummary summary = turn_result_summary(agent, 0, worker.app, services.turn_output_take(), stopped);
    if (services.app_gone())
        return true;
    return app_event_post(*summary.app, turn_end_event(agent, outcome, summary));
}

bool not_available(SessionJobKind kind, SessionWorkerState& worker)
{
    const std::string what = "the session job " + std::string(session_job_kind_name(kind));
    return app_event_post(worker.app, AppEventNotice{Error::not_available(what).message()});
}

template <class T>
const T* payload(const SessionJob& job)
{
    return std::get_if<T>(&job.payload);
}

// The session's duties as the UI shows them for its role.
std::optional<std::string> duties_text(agent::AgentState& agent)
{
    const std::optional<agent::DutiesRecord>& record = agent::agent_turn_scratch(agent).assembly.duties;
    return record ? std::optional<std::string>(record->text) : std::nullopt;
}

// After the conversation was replaced: the turn services write to the new journal, and children
// started from now on know the new session's id. The entry is the job's: a resumed session is
// one even when it holds no messages yet. `duties_before` are the duties the session had before.
bool conversation_replaced(AppEvent event, agent::AgentState& agent, const std::optional<std::string>& previous_id,
                           agent::LiveSession* journal, SessionWorkerState& worker, SessionEntry entry,
                           const std::optional<std::string>& duties_before)
{
    worker.services->live = journal;
    worker.services->journal_state_restart();
    // A new conversation: answers asked for in the old one are not the model's any more, and the
    // goal held for the old one goes.
    const bool loaded = std::holds_alternative<AppEventSessionLoaded>(event);
    if (loaded) {
        advice_new_conversation(worker.advice);
        worker.held_goal.reset();
    }
    session_binding(agent, journal, previous_id, entry);
    if (app_event_post(worker.app, std::move(event)))
        return true;
    // The role the UI shows follows the duties the resumed session brought (none: no role).
    if (loaded)
        if (std::optional<std::string> duties = duties_text(agent); duties != duties_before)
            if (app_event_post(worker.app, AppEventRoleState{"", 0, duties.value_or("")}))
                return true;
    // The resumed session's stash, goal and status line come back after its history; the status
    // line of the session left goes when the new one keeps none.
    if (!loaded)
        return false;
    if (resumed_stash_post(journal, worker.app) || resumed_goal_post(journal, worker.held_goal, worker.app))
        return true;
    return resumed_status_post(journal, worker.pending_status, worker.app);
}

// The project's ratchet runs live beside the session's journal, as last published.
std::optional<std::filesystem::path> worker_rsi_data_dir(SessionWorkerState& worker)
{
    std::optional<std::string> journal_path;
    if (worker.journal_path) {
        std::lock_guard guard(worker.journal_path->lock);
        journal_path = worker.journal_path->path;
    }
    return rsi_data_dir(journal_path);
}

// After a resume: a ratchet run of the project that waits, paused, for its driver shows again, as
// at the session's start.
bool resumed_rsi_post(agent::AgentState& agent, SessionWorkerState& worker)
{
    const std::optional<std::filesystem::path> data = worker_rsi_data_dir(worker);
    std::error_code missing;
    if (!data || !std::filesystem::exists(agent::rsi_active_file_path(*data, worker.shell.working_dir), missing))
        return false;
    RsiStatusJob job;
    job.action = RsiStatusAction::Restore;
    return app_event_post(worker.app, rsi_ratchet_job(&agent, job, worker.shell.working_dir, data));
}

// The jobs that only write a journal record: nothing to do when no session is kept; a payload
// of another shape writes nothing.
bool journal_record_route(SessionJob job, agent::LiveSession* journal, SessionWorkerState& worker)
{
    if (!journal)
        return false;
    switch (job.kind) {
    case SessionJobKind::HistoryEntry:
        if (const auto* entry = payload<HistoryEntryJob>(job))
            history_entry_job(*journal, *entry);
        return false;
    case SessionJobKind::JournalTexts:
        if (const auto* firing = payload<NotedFiringJob>(job))
            noted_firing_job(*journal, *firing);
        return false;
    case SessionJobKind::ModelLabels:
        if (auto* labels = std::get_if<ModelLabelsJob>(&job.payload))
            model_labels_job(*journal, worker.stored_labels, std::move(*labels));
        return false;
    case SessionJobKind::JournalTextList:
        // The person's stash: its text and its files, as the stash job keeps them.
        if (const auto* stash = payload<StashJob>(job))
            if (std::optional<std::string> failed = stash_store(journal, *stash))
                return app_event_post(worker.app, AppEventNotice{std::move(*failed)});
        return false;
    case SessionJobKind::JournalList:
        if (const auto* prompts = payload<TextListJob>(job))
            offer_job(*journal, *prompts);
        return false;
    case SessionJobKind::JournalMark:
        if (const auto* pick = payload<JobValues>(job))
            pick_job(*journal, uint16_t(pick->first), uint8_t(pick->second));
        return false;
    default:
        return false;
    }
}

// Ahead of the first request: the connection warmed up (nothing without a provider).
void connection_upkeep(turn::TurnConnection& connection)
{
    if (connection.connection)
        agent::connection_warm_up(*connection.connection);
}

// The `/context` window's sheet, as the UI numbers its sheets.
constexpr uint8_t CONTEXT_SHEET_KIND = 7;

AdviceContext advice_context(SessionWorkerState& worker)
{
    return {worker.app, worker.advice, worker.advice_state, worker.advisor, worker.council, worker.council_settings};
}

std::optional<std::string> journal_id(const agent::LiveSession* journal)
{
    if (!journal)
        return std::nullopt;
    return agent::session_id_from_log_path(*journal);
}

} // namespace

bool session_job_route(SessionJob job, agent::AgentState& agent, turn::TurnConnection& connection,
                       std::shared_ptr<turn::ConnectionFactory>& factory,
                       std::unique_ptr<agent::LiveSession>& live, SessionWorkerState& worker)
{
    agent::LiveSession* journal = live.get();
    switch (job.kind) {
    case SessionJobKind::NewSession: {
        const std::optional<std::string> previous = journal_id(journal);
        const std::optional<std::string> duties = duties_text(agent);
        AppEvent event = session_new(agent, live);
        return conversation_replaced(std::move(event), agent, previous, live.get(), worker, SessionEntry::New, duties);
    }
    case SessionJobKind::Resume: {
        const std::optional<std::string> previous = journal_id(journal);
        const auto* name = payload<std::optional<std::string>>(job);
        const std::optional<std::string> duties = duties_text(agent);
        AppEvent event = session_resume(agent, live, name ? *name : std::nullopt, agent::journal_now_ms());
        const bool loaded = std::holds_alternative<AppEventSessionLoaded>(event);
        if (conversation_replaced(std::move(event), agent, previous, live.get(), worker, SessionEntry::Resume, duties))
            return true;
        if (loaded && resumed_rsi_post(agent, worker))
            return true;
        // The model the resumed session ran on comes back with it, and so do its pair partners.
        if (loaded && resumed_pair_post(live.get(), worker.app))
            return true;
        return loaded &&
               resumed_labels_post(agent, live.get(), worker.stored_labels, worker.app, connection, *worker.connector);
    }
    case SessionJobKind::Marks: {
        const auto* request = payload<JobValueText>(job);
        if (!request || request->value > uint8_t(MarksOp::Delete))
            return app_event_post(worker.app, AppEventNotice{"the marks job carried no operation"});
        AppEvent answer = session_marks_job(journal, MarksOp(request->value), request->text, agent::journal_now_ms());
        // The list the person looks at loses its last row too, or Enter there would resume a
        // session that is gone.
        if (const auto* notice = std::get_if<AppEventNotice>(&answer); notice && notice->text == NO_OTHER_SESSIONS_TEXT)
            (void)app_event_post(worker.app, AppEventResumeListLoaded{});
        return app_event_post(worker.app, std::move(answer));
    }
    case SessionJobKind::Rewind: {
        const auto* request = payload<JobValues>(job);
        const JobValues values = request ? *request : JobValues{};
        AppEvent answer = session_rewind_job(agent, journal, values.first, values.second);
        // The branch the journal goes on from holds what was recorded before the point rewound to.
        worker.services->journal_state_restart();
        return app_event_post(worker.app, std::move(answer));
    }
    case SessionJobKind::LinearRequest: {
        // A Linear auto update carries its consent's serial beside its text.
        if (const auto* update = payload<JobValueText>(job))
            return linear_auto_job(agent, worker.app, update->value, update->text);
        // The person's request carries the session's issue beside its words.
        if (const auto* words = payload<TextListJob>(job); words && words->texts.size() == 2)
            return linear_request_job(agent, worker.app, words->texts[0], words->texts[1]);
        const auto* words = payload<std::string>(job);
        return linear_request_job(agent, worker.app, words ? *words : "", std::nullopt);
    }
    case SessionJobKind::ExtensionCommand: {
        const auto* text = payload<std::string>(job);
        return app_event_post(worker.app, AppEventNotice{extension_command_job(agent.hooks.get(), text ? *text : "")});
    }
    case SessionJobKind::CommitRecord: {
        const auto* commit = payload<CommitJob>(job);
        if (!commit)
            return false;
        if (std::optional<std::string> failed = commit_record_job(agent, journal, commit->note, commit->commit))
            return app_event_post(worker.app, AppEventNotice{std::move(*failed)});
        return false;
    }
    case SessionJobKind::PairStateStore: {
        const auto* snapshot = payload<std::optional<std::string>>(job);
        if (!snapshot)
            return false;
        if (std::optional<std::string> failed = pair_state_store(journal, *snapshot))
            return app_event_post(worker.app, AppEventNotice{std::move(*failed)});
        return false;
    }
    case SessionJobKind::GoalStateStore:
        if (const auto* goal = payload<GoalHoldJob>(job))
            goal_state_store(journal, worker.held_goal, goal->view);
        return false;
    case SessionJobKind::SkillsList: {
        // A value of 1 asks for the list as text too.
        const auto* values = payload<JobValues>(job);
        const std::vector<ListedSkill> skills = skills_scoped(worker.services->turn_skills(), worker.shell.working_dir);
        return skills_job(worker.app, skills, worker.shell.working_dir, values && values->first == 1);
    }
    case SessionJobKind::CredentialsChanged: {
        // A value of 1: the session's own sign-in changed them.
        const auto* values = payload<JobValues>(job);
        return credentials_changed_job(agent, connection, worker.connector.get(), worker.app,
                                       values && values->first == 1);
    }
    case SessionJobKind::ModelControls:
        if (const auto* change = payload<ModelSettingsChange>(job)) {
            agent_apply_model_settings(agent, *change);
            // The level a switch's follow-up brings replaces the old model's in the journal.
            model_record_effort_follow(agent, journal, worker.stored_labels);
        }
        return false;
    case SessionJobKind::AdviceResult: {
        const auto* advice = payload<AdviceJob>(job);
        if (!advice)
            return false;
        if (std::optional<std::string> refused =
                advice_to_model(worker.advice, advice->request, advice->label, advice->question, advice->answer))
            return app_event_post(worker.app, AppEventNotice{std::move(*refused)});
        return false;
    }
    case SessionJobKind::PromptRecord:
        // The prompt history is bookkeeping: a failure to keep a prompt is not reported.
        if (const auto* prompt = payload<std::string>(job))
            if (const std::optional<std::filesystem::path> dir = project_sessions_dir(journal))
                (void)agent::prompt_history_append(*dir, *prompt);
        return false;
    case SessionJobKind::Turn:
        // A press that found its command already ended sends nothing of this turn away.
        worker.shell.background->store(false);
        if (auto* request = std::get_if<turn::TurnRequest>(&job.payload)) {
            if (request->settings)
                worker_take_turn_settings(worker, agent, *request->settings);
            return turn_run(*request, agent, connection, factory, journal, worker);
        }
        return app_event_post(worker.app, AppEventTurnJobEnded{std::nullopt, "the turn job carried no request"});
    case SessionJobKind::AgentNote:
        if (const auto* note = payload<std::string>(job))
            agent.pending_inserts.push_back(*note);
        return false;
    case SessionJobKind::AccountSet:
        if (const auto* account = payload<std::string>(job))
            agent::agent_set_account(agent, *account);
        return false;
    case SessionJobKind::PersonShellCommand: {
        const std::string* command = payload<std::string>(job);
        if (!command)
            return false;
        worker.shell.stop->store(false);
        PersonShellResult ran = person_shell_command_run(agent, worker.shell, *command);
        // The output first, then the status line, as the job view reads them.
        return app_event_post(worker.app, AppEventShellCommandDone{std::move(ran.output), std::move(ran.status)});
    }
    case SessionJobKind::ConnectionUpkeep:
        connection_upkeep(connection);
        return false;
    case SessionJobKind::ToolsList: {
        AppEventPairListLoaded rows;
        rows.pairs = agent_tool_pairs(agent);
        if (rows.pairs.empty())
            return false;
        return app_event_post(worker.app, std::move(rows));
    }
    case SessionJobKind::Wake:
        // Nothing: the after-job steps run.
        return false;
    case SessionJobKind::RoleDraft:
    case SessionJobKind::NextStep:
    case SessionJobKind::FollowUps:
    case SessionJobKind::Recap:
    case SessionJobKind::AnswerFollowUps:
    case SessionJobKind::FollowUpsAgain:
        return worker_side_jobs(std::move(job), agent, connection, worker);
    case SessionJobKind::Ship:
        if (auto* step = std::get_if<ShipCheckJob>(&job.payload))
            return app_event_post(worker.app, ship_permission_job(agent, std::move(*step)));
        return app_event_post(worker.app, AppEventShipStepResult{std::string("the /ship step job carried no step")});
    case SessionJobKind::Inject: {
        // The UI sends the budget with the path (empty: none); the bare form keeps the ceiling.
        std::optional<std::string> path;
        uint64_t budget = 0;
        if (const auto* with_budget = payload<JobValueText>(job)) {
            budget = with_budget->value;
            if (!with_budget->text.empty())
                path = with_budget->text;
        } else if (const auto* bare = payload<std::optional<std::string>>(job)) {
            path = *bare;
        }
        std::string line = inject_job_run(agent, worker.shell.working_dir, path, budget);
        return app_event_post(worker.app, AppEventNotice{std::move(line)});
    }
    case SessionJobKind::EffortValue:
        if (const auto* value = payload<JobValues>(job))
            agent_set_model_effort(agent, static_cast<uint32_t>(value->first));
        return false;
    case SessionJobKind::EffortLevelSet:
    case SessionJobKind::EffortLevelPerModel:
        if (const auto* level = payload<JobValues>(job)) {
            agent_set_effort_level(agent, level->first, job.kind == SessionJobKind::EffortLevelPerModel);
            model_record_effort_follow(agent, journal, worker.stored_labels);
        }
        return false;
    case SessionJobKind::PermissionFlag:
        agent_permission_rules_changed(agent);
        return false;
    case SessionJobKind::SettingsFlag:
        if (const auto* flag = payload<JobValues>(job))
            agent_set_notes_flag(agent, flag->first != 0);
        return false;
    case SessionJobKind::SettingsFlags:
        if (const auto* flags = payload<JobValues>(job))
            agent_set_verification(agent, flags->first, flags->second);
        return false;
    case SessionJobKind::SpeedTier:
        if (const auto* tier = payload<std::string>(job))
            agent_set_speed_tier(agent, *tier);
        return false;
    case SessionJobKind::AgentHook: {
        // The person's compactor choice: the folds from now on ask it first.
        const auto* text = payload<std::optional<std::string>>(job);
        worker.services->compactor_choose(text ? *text : std::nullopt);
        if (!text || !*text) {
            agent_set_hook(agent, std::nullopt);
            return false;
        }
        // The callback counts on the worker's shared counter, which the UI side reads.
        std::shared_ptr<std::atomic<uint64_t>> counter = worker.hook_calls;
        agent_set_hook(agent, agent::AgentHookRecord{**text, [counter] { counter->fetch_add(1); }});
        return false;
    }
    case SessionJobKind::SystemPromptNotice: {
        return app_event_post(worker.app,
                              AppEventNotice{agent::agent_first_prompt_description(agent, worker.shell.working_dir)});
    }
    case SessionJobKind::HistoryEntry:
    case SessionJobKind::JournalTexts:
    case SessionJobKind::ModelLabels:
    case SessionJobKind::JournalTextList:
    case SessionJobKind::JournalList:
    case SessionJobKind::JournalMark:
        return journal_record_route(std::move(job), journal, worker);
    case SessionJobKind::TodoRecord:
        todo_record_step(agent, journal, worker.pending_status);
        return false;
    case SessionJobKind::TurnStatus:
        if (auto* status = std::get_if<TurnStatusJob>(&job.payload))
            turn_status_job(agent, journal, worker.pending_status, std::move(*status));
        return false;
    case SessionJobKind::StatusClear:
        status_clear_job(agent, journal, worker.pending_status);
        return false;
    case SessionJobKind::Role: {
        // Without a catalog (the role files are not listed on this side yet) a typed text is
        // kept as an ad hoc role.
        const auto* role = payload<std::optional<std::string>>(job);
        const RoleJobPlace place{worker.role_catalog ? worker.role_catalog() : RoleCatalog{},
                                 state::data_dir_from_env(state::ProcessEnv{}), agent::journal_now_ms()};
        return role_job(agent, journal, worker.app, role ? *role : std::nullopt, place);
    }
    case SessionJobKind::RoleList: {
        const auto* values = payload<JobValues>(job);
        return role_list_job(journal, worker.app, worker.role_catalog ? worker.role_catalog() : RoleCatalog{},
                             state::data_dir_from_env(state::ProcessEnv{}), values ? values->first : 0);
    }
    case SessionJobKind::AdvisorAsk: {
        const auto* ask = payload<AdvisorAskJob>(job);
        if (!ask)
            return app_event_post(worker.app, AppEventNotice{"the advisor job carried no question"});
        AdviceContext context = advice_context(worker);
        return advisor_job(context, agent, ask->request, ask->question, ask->label, ask->flags);
    }
    case SessionJobKind::Advice: {
        const auto* ask = payload<CouncilJob>(job);
        if (!ask)
            return app_event_post(worker.app, AppEventNotice{"the council job carried no question"});
        AdviceContext context = advice_context(worker);
        return council_job(context, agent, ask->request, ask->question, ask->members);
    }
    case SessionJobKind::SideQuestion:
        // The side-question thread waits for the conversation (without it nobody asked); a
        // question waiting in the agent's own slot that the session cannot take is answered why.
        if (worker.side_slot)
            side_question_publish(*worker.side_slot, agent, connection);
        (void)side_question_job(agent, connection);
        return false;
    case SessionJobKind::Compact: {
        // `/compact`: the history folded now, keeping what the person named.
        const auto* keep = payload<std::optional<std::string>>(job);
        std::optional<std::string_view> instructions;
        if (keep && *keep)
            instructions = **keep;
        std::shared_ptr<agent::SessionJournal> view = journal ? agent::live_session_journal(*journal) : nullptr;
        // The fold view follows the summary as it streams; the session's compaction record
        // keeps no stream past this fold.
        fold_progress_start(worker.app, FOLD_TITLES[0]);
        agent::CompactionSession& compaction = worker.services->compaction_session();
        compaction.summary_stream = [&worker](const ai::TurnDelta& delta) { fold_progress_delta(worker.app, delta); };
        const agent::FoldResult folded = turn::history_compact_on_request(
            agent, connection, view.get(), compaction, instructions,
            [&worker](const agent::TurnEvent& event) { fold_progress_event(worker.app, event); });
        compaction.summary_stream = nullptr;
        // The folded history sends another prefix: the journal follows it, so that a resume
        // folds where this session did. A fold that failed changed nothing.
        if (folded && view)
            if (Result<void> synced = worker.services->journal_state_sync(*view); !synced)
                (void)app_event_post(worker.app, AppEventNotice{state::translate_filled(
                                                     turn::TEXT_SESSION_NOT_RECORDED, {synced.error().message()})});
        return app_event_post(worker.app, fold_result_event(FOLD_OCCASION_ASKED, 0, folded, agent.history,
                                                            agent.stop && agent.stop->load()));
    }
    case SessionJobKind::ModelLadder:
        if (const auto* ladder = payload<ModelLadderJob>(job))
            (void)model_ladder_apply(agent, ladder->model, ladder->ladder, ladder->level);
        return false;
    case SessionJobKind::PromptsLoad: {
        connection_upkeep(connection);
        std::optional<AppEvent> prompts = prompts_loaded_event(journal);
        return prompts && app_event_post(worker.app, std::move(*prompts));
    }
    case SessionJobKind::ContextGauge:
        return app_event_post(worker.app, AppEventSheetOpen{CONTEXT_SHEET_KIND, context_gauge_job(agent)});
    case SessionJobKind::SkillsChanged: {
        skills_changed_apply(agent);
        const std::vector<ListedSkill> skills = skills_scoped(worker.services->turn_skills(), worker.shell.working_dir);
        return skills_job(worker.app, skills, worker.shell.working_dir, false);
    }
    case SessionJobKind::LeanCheck:
        if (const auto* values = payload<JobValues>(job))
            lean_check_apply(agent, values->first, values->second);
        return false;
    case SessionJobKind::RsiStatus: {
        const auto* asked = payload<RsiStatusJob>(job);
        if (!asked)
            return app_event_post(worker.app, AppEventNotice{"the RSI status job carried no question"});
        const std::optional<std::filesystem::path> data = worker_rsi_data_dir(worker);
        if (asked->action >= RsiStatusAction::Start)
            return app_event_post(worker.app, rsi_ratchet_job(&agent, *asked, worker.shell.working_dir, data));
        return app_event_post(worker.app, rsi_status_build(&agent, *asked, worker.shell.working_dir, data));
    }
    case SessionJobKind::EffortWords:
        // The model switch the UI asked for; it waits behind a running turn in the queue.
        if (const auto* asked = payload<EffortWordsJob>(job)) {
            // The UI chose the composite (or none) before it asked for the switch.
            std::optional<std::string> composite;
            if (worker.accounts_source) {
                const turn::AccountsConfig config = worker.accounts_source();
                if (config.selected_label)
                    if (const accounts::CompositeAccount* entry =
                            accounts::account_find_by_label(config.composites, *config.selected_label))
                        composite = entry->name;
            }
            return model_switch_job(agent, connection, worker.connector.get(), journal, worker.stored_labels, *asked,
                                    std::move(composite), worker.app);
        }
        return app_event_post(worker.app, AppEventWorkDone{"the model switch job carried no model"});
    }
    return not_available(job.kind, worker);
}

} // namespace quarnel::session
