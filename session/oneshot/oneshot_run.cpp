#include "session/oneshot/oneshot_run.h"

#include "state/fs/dirs.h"
#include "session/run/target/model_memory.h"

#include "session/task/crew.h"
#include "session/task/task_host.h"
#include "turn/agent_tools.h"
#include "session/run/checkout/journal_reader.h"
#include "accounts/usage/active_account.h"
#include "accounts/catalog/models_toml.h"
#include "state/models/model_ref.h"

#include "agent/permissions/session.h"
#include "agent/agent_account.h"
#include "agent/agent_session.h"
#include "agent/journal/live_session.h"
#include "agent/journal/recorder.h"
#include "agent/planning/todo_list.h"
#include "agent/instruction_files.h"
#include "agent/provider_connection.h"
#include "platform/background_writes.h"
#include "platform/console.h"
#include "session/interrupt.h"
#include "session/oneshot/effort_note.h"
#include "session/oneshot/event_sink.h"
#include "session/oneshot/goal_options.h"
#include "session/oneshot/prompt/oneshot_prompt.h"
#include "session/oneshot/run_client.h"
#include "session/oneshot/run_session_options.h"
#include "session/oneshot/switch_recovery.h"
#include "session/oneshot/turn_report.h"
#include "session/oneshot_compaction.h"
#include "session/run/checkout/session_checkout.h"
#include "session/run/connect/replay.h"
#include "session/run/connect/run_connection.h"
#include "session/run/host/catalog_refresher.h"
#include "session/run/modes.h"
#include "session/run/run_environment.h"
#include "session/run/setup/run_session.h"
#include "session/run/checkout/journal_recorder.h"
#include "agent/skills_refresh.h"
#include "ai/content_block.h"
#include "session/run/account/usable_accounts.h"
#include "session/run/target/composite_sources.h"
#include "session/run/target/model_resolver.h"
#include "session/run/target/run_target.h"
#include "platform/file.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "state/lang/lines.h"
#include "text/white_space.h"
#include "tools/shell/spawner.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace quarnel::session {

namespace {

// As long as subagents get: a catalog write is one small file.
constexpr std::chrono::milliseconds CATALOG_WRITES_DRAIN_LIMIT{2000};

// A run of its own process ends the process: its history's memory is left to the system instead
// of being freed message by message (a long session's many small blocks). It stays reachable from
// here, so a leak check counts nothing; a later run in the same process frees the one before.
// Everything else is torn down as before, the journal closed and the children waited for.
void history_left_to_exit(std::vector<ai::ChatMessage>& history)
{
    static std::mutex kept_lock;
    static auto* const kept = new std::vector<ai::ChatMessage>();
    const std::lock_guard lock(kept_lock);
    kept->swap(history);
}

// Every failure before the turn: one error line, code 2.
uint8_t refuse(OneshotPrinter& output, std::string_view message)
{
    oneshot_write_error_event(output, message);
    oneshot_finish_line(output);
    return ONESHOT_NOT_STARTED;
}

bool attaches_stdin(const Invocation& invocation)
{
    for (const OsText& item : invocation.attachments)
        if (item == "-")
            return true;
    return false;
}

// The lines a resumed journal asks for: its damaged records and a newer version's records. They
// go to stderr in both modes.
void checkout_notices(OneshotPrinter& output, const CheckoutOpened& opened)
{
    const std::string session = opened.session.journal.stem().string();
    if (opened.session.damaged_records == 1)
        oneshot_stderr_notice(output, session +
                                   ": 1 damaged record of the history no longer read and passed over; the rest is "
                                   "resumed");
    else if (opened.session.damaged_records > 1)
        oneshot_stderr_notice(output, session + ": " + std::to_string(opened.session.damaged_records) +
                                   " damaged records of the history no longer read and passed over; the rest is "
                                   "resumed");
}

// The run's model on one of the sources of the composite account the person selected, when the
// run's own target cannot serve; the direct failure when there is no such composite.
Result<RunConnection> composite_connection(const Invocation& invocation, RunSession& session, RunEnvironment& env,
                                           const Error& direct_failure, const std::string& label)
{
    CompositeSourceContext context;
    if (session.target) {
        context.tried.push_back({session.target->model.value_or(""), state::account_address_text(session.target->account)});
        // A run that set out on agy may go on through another agy account of the composite.
        context.run_on_agy = session.target->provider && session.target->provider->name == "agy-cli";
    }
    std::optional<RunConnection> connected;
    const CompositeSourceAttempt attempt = [&](const state::AccountAddress& account, const accounts::ProviderSpec& row,
                                               const std::string& model) -> Result<void> {
        RunTarget target;
        target.account = account;
        target.provider = &row;
        target.model = model;
        target.explicit_ = true;
        connected = QUARNEL_TRY(require_run_model(invocation, target, env));
        agent::agent_set_model(session.agent, model);
        session.target = std::make_shared<const RunTarget>(std::move(target));
        return {};
    };
    QUARNEL_TRY(composite_sources_run(label, direct_failure, std::move(context), env, attempt));
    if (!connected)
        return std::unexpected(direct_failure);
    return std::move(*connected);
}

// The connection of the run: the recorded answers of --replay, else the run target's (or a
// source of the selected composite account).
Result<agent::ProviderConnection> run_connection_open(const Invocation& invocation, RunSession& session,
                                                      RunEnvironment& env, const std::optional<std::string>& label)
{
    if (!session.target)
        return std::unexpected(Error::not_available("the run target"));
    const RunTarget& target = *session.target;
    if (invocation.replay) {
        const std::string text = QUARNEL_TRY(replay_file_read(*invocation.replay));
        return agent::ProviderConnection{
            read_replay_scenario(replay_row_for_target(target, env), target.explicit_, text)};
    }
    Result<RunConnection> connection = require_run_model(invocation, target, env);
    if (!connection && label)
        connection = composite_connection(invocation, session, env, connection.error(), *label);
    if (!connection)
        return std::unexpected(connection.error());
    return provider_connection_from(std::move(*connection));
}

// What a continued session remembers: the model it last ran on (with its effort and composite
// account) and its standing goal's record.
struct CheckoutMemory {
    std::optional<HandedOverModel> model;
    std::optional<std::string> goal_record;
};

CheckoutMemory checkout_memory(const RunSessionCheckout& checkout)
{
    CheckoutMemory memory;
    const auto* opened = std::get_if<CheckoutOpened>(&checkout);
    if (!opened)
        return memory;
    const auto* state = dynamic_cast<const RunJournalState*>(opened->session.state.get());
    if (!state || !state->loaded.session)
        return memory;
    const agent::ReplayedState& recorded = state->loaded.session->recorded;
    if (recorded.model && !recorded.model->model.empty()) {
        HandedOverModel model;
        model.reference = recorded.model->model;
        model.effort = recorded.model->effort;
        if (!recorded.model->composite.empty())
            model.account_label = recorded.model->composite;
        memory.model = std::move(model);
    }
    if (const auto goal = recorded.state_values.find(agent::SessionRecordKind::Goal); goal != recorded.state_values.end())
        memory.goal_record = goal->second;
    return memory;
}

// The goal of the continued session when the run goes on with it: none when there is no goal to
// take up (the options refuse `--goal resume` then), else what the goal engine makes of it.
Result<std::optional<SessionGoal>> resumed_session_goal(const Invocation& invocation, const CheckoutMemory& memory)
{
    if (!invocation.goal || !goal_text_is_resume(*invocation.goal) || !memory.goal_record)
        return std::optional<SessionGoal>{};
    return std::optional<SessionGoal>(QUARNEL_TRY(session_goal_read(*memory.goal_record)));
}

bool plain_http_connection(const agent::ProviderConnection& connection)
{
    const auto* http = std::get_if<agent::HttpProvider>(&connection.kind);
    return http && !http->config.client.origin.tls;
}

// Each step is priced from its account's section of models.toml, as the compactor prices its own
// requests; the row is read again only when the run moved to another account or model.
void oneshot_prices_install(OneshotPrinter& printer, const agent::AgentState& agent)
{
    struct Cache {
        std::string account;
        std::string model;
        bool read = false;
        StepPrices priced;
    };
    printer.step_prices = [&agent, cache = std::make_shared<Cache>()]() -> StepPrices {
        if (cache->read && cache->account == agent.account_text && cache->model == agent.model)
            return cache->priced;
        cache->account = agent.account_text;
        cache->model = agent.model;
        cache->read = true;
        cache->priced = StepPrices{std::nullopt, agent.account_text};
        if (agent.catalog_dir) {
            const std::optional<accounts::CatalogModelRow> row =
                accounts::catalog_model_entry(accounts::models_catalog_read_or_empty(*agent.catalog_dir),
                                              agent.account_text, state::model_ref_split(agent.model).name);
            if (row)
                cache->priced.prices = accounts::CatalogPrices{row->input, row->output, row->cached};
        }
        return cache->priced;
    };
}

std::string model_label(const agent::AgentState& agent)
{
    if (agent.account_text.empty())
        return agent.model;
    return agent.model + "@" + agent.account_text;
}

} // namespace

uint8_t oneshot_run(Invocation& invocation, const state::EnvSource& env_source, OneshotPrinter& output,
                    const std::filesystem::path& cwd, InProcessHandover* handover)
{
    RunEnvironment env(std::shared_ptr<const state::EnvSource>(env_source.clone_box()),
                       handover ? false : platform::stdin_is_console());

    // 1-2. What the person sent.
    if (attaches_stdin(invocation) && env.stdin_is_console())
        return refuse(output, TEXT_ATTACH_STDIN_CONSOLE);
    if (text::trim_unicode_white_space(invocation.prompt).empty() && invocation.attachments.empty() &&
        !invocation.goal)
        return refuse(output, state::translate_ui_text(TEXT_EMPTY_PROMPT));
    const std::unique_ptr<PromptStdin> stdin_reader = process_prompt_stdin();
    Result<OneshotPrompt> prompt = oneshot_prompt_prepare(invocation, cwd, *stdin_reader);
    if (!prompt)
        return refuse(output, prompt.error().message());

    // 3. The session to continue, if any.
    RunSessionCheckout checkout = run_session_checkout(invocation, env.source(), cwd, JournalLoad::Whole);
    if (const auto* failed = std::get_if<CheckoutFailed>(&checkout))
        return refuse(output, failed->message);
    std::filesystem::path dir = cwd;
    if (const auto* fresh = std::get_if<CheckoutFresh>(&checkout))
        dir = fresh->dir;
    if (const auto* opened = std::get_if<CheckoutOpened>(&checkout)) {
        dir = opened->dir;
        checkout_notices(output, *opened);
    }

    // 4-5. The session and its start-up notices; a continued session runs on the model it
    // remembers unless the person names another.
    const CheckoutMemory memory = checkout_memory(checkout);
    Result<RunSession> built = setup_session_run(invocation, env, dir, memory.model);
    if (!built)
        return refuse(output, built.error().message());
    RunSession& session = *built;
    // Made after the session, so it runs after every later part of the run is torn down and
    // just before the session is: nothing that reads the history runs after it.
    struct HistoryLeftToExit {
        agent::ConversationHistory& history;
        bool own_process;
        ~HistoryLeftToExit()
        {
            if (own_process)
                history_left_to_exit(history.edit_all());
        }
    } history_left{session.agent.history, handover == nullptr};
    oneshot_prices_install(output, session.agent);
    // The pricing reads the session's agent: it goes with the session.
    struct PricesRemoval {
        OneshotPrinter& printer;
        ~PricesRemoval() { printer.step_prices = nullptr; }
    } prices_removal{output};
    if (session.notice)
        oneshot_notice(output, *session.notice);
    std::optional<std::string> journal_notice;
    const std::unique_ptr<agent::LiveSession> journal =
        run_journal_session(invocation, checkout, env.source(), dir, model_label(session.agent),
                            session.agent.history.edit_all(), journal_notice,
                            &agent::agent_turn_scratch(session.agent).assembly.body_ahead);
    if (journal_notice)
        oneshot_stderr_notice(output, *journal_notice);
    // A new journal's folder is made now: a session that cannot be kept is refused before anything
    // is asked of the provider (the file itself comes with the first record).
    if (journal)
        if (const auto* pending = std::get_if<agent::PendingJournal>(&journal->journal);
            pending && pending->path.has_parent_path())
            if (const Result<void> made = platform::create_directories(pending->path.parent_path(), 0700); !made)
                return refuse(output, state::translate_filled("the session was not written: {}", {made.error().message()}));
    // The journal view lives beside the journal for the compactions and the state sync.
    OneshotJournalWiring journal_wiring = oneshot_journal_wiring(journal.get());
    if (journal)
        if (const auto* opened = std::get_if<CheckoutOpened>(&checkout))
            oneshot_resume_restore(session.agent, *journal, agent::journal_now_ms(), opened->session.last_record_ms,
                                   journal_wiring.sync);
    std::vector<std::string> startup_notices;
    if (std::optional<std::string> tier = run_service_tier_check(session.settings, env.source(), session.agent.model,
                                                                 run_account_text(session)))
        startup_notices.push_back(std::move(*tier));
    // The window and fold point of every model the session runs on, read afresh at each change.
    session.agent.model_limits =
        model_resolver_limits_hook(std::shared_ptr<const ModelResolver>(model_resolver_new(session.settings, env.source())));

    // The subagents and council behind the `task` tool. A subagent in its parent's process
    // keeps its parent's. The background subagents' answers reach the model through the agent's
    // inbox.
    std::shared_ptr<Crew> crew;
    if (!handover)
        crew = session_task_host_install(session, task_depth_from_env(env.source()));

    // 6. Where the run runs.
    Result<TaskWiring> wiring = oneshot_task_wiring(session.agent, invocation, env.source(), handover);
    if (!wiring)
        return refuse(output, wiring.error().message());
    if (wiring->notice && invocation.verbose)
        oneshot_write_note_event(output, *wiring->notice);
    oneshot_session_label_apply(session.agent, journal.get(), *wiring, invocation);

    // 7. The session into the agent: the steps of its todo list.
    const std::shared_ptr<agent::TodoList> todo = agent::agent_turn_scratch(session.agent).run.services->todo;
    if (journal && journal->recorded_todo)
        agent::todo_list_install(*todo, *journal->recorded_todo);

    // 8. The goal, if any.
    Result<std::optional<SessionGoal>> session_goal = resumed_session_goal(invocation, memory);
    if (!session_goal)
        return refuse(output, session_goal.error().message());
    Result<std::optional<OneshotGoalSetup>> goal = oneshot_goal_options(
        invocation, session.settings, *session_goal ? &**session_goal : nullptr);
    if (!goal)
        return refuse(output, goal.error().message());

    // 9. Children run under the session's id. The id is the process's, so a subagent running
    // inside its parent's process leaves the parent's in place.
    if (!handover)
        tools::session_export_env(journal ? agent::session_id_from_log_path(*journal) : std::string());

    // 10-11. The connection.
    const std::optional<std::string> account_label = accounts::active_account_label();
    Result<agent::ProviderConnection> opened = run_connection_open(invocation, session, env, account_label);
    if (!opened)
        return refuse(output, opened.error().message());
    auto connection = std::make_shared<agent::ProviderConnection>(std::move(*opened));
    if (!invocation.replay) {
        run_connection_wiring_init(*connection, *session.target, state::config_dir_from_env(env.source()));
        // A warm-up hides a TLS handshake behind the set-up; without TLS a connect costs less
        // than the thread that would make it, and the first request makes its own sooner.
        if (!plain_http_connection(*connection))
            agent::connection_warm_up(*connection);
        // The account's model list is renewed beside the turn once it has grown old; a replayed
        // run touches no network, so it gets no refresher. Neither does a run pointed at a
        // custom address: the account's stored server is not the one the person named, and the
        // run must not reach it (nor send it the key) behind the person's back.
        if (!run_custom_address(invocation, env))
            catalog_run_services_install(agent::agent_turn_scratch(session.agent).run, env.source());
    }

    // 12. Endpoint, client and fallback policy.
    agent_configure_endpoint(session.agent, session.target.get());
    if (run_custom_address(invocation, env))
        session.agent.custom_endpoint = true; // the person named the address (--url)
    const RunTarget* url_target = session.target && session.target->url_allowed ? session.target.get() : nullptr;
    RunClient client = run_provider_client_open(invocation, env.source(), url_target, 1, connection);
    // The permission state takes the side models and the checker's ways to connect.
    apply_run_session_options(session.agent.permit.get(), session.settings, client,
                              run_client_role_connect(client, env.source_shared(), session.target->account),
                              session.target->account);
    ClientFactory factory;
    if (invocation.replay) {
        // A replayed run hands its recorded answers out once more, and only once.
        auto slot = std::make_shared<std::optional<RunClient>>(client);
        factory = [slot]() {
            std::optional<RunClient> taken = std::move(*slot);
            slot->reset();
            return taken;
        };
    } else if (session.target) {
        // A fresh client reads the credentials again: a sign-in renewed meanwhile is seen.
        factory = [invocation, target = session.target, fresh = env.with_fresh_caches(), url_target]() mutable
            -> std::optional<RunClient> {
            Result<RunConnection> reopened = require_run_model(invocation, *target, fresh);
            if (!reopened)
                return std::nullopt;
            auto connection = std::make_shared<agent::ProviderConnection>(provider_connection_from(std::move(*reopened)));
            run_connection_wiring_init(*connection, *target, state::config_dir_from_env(fresh.source()));
            return run_provider_client_open(invocation, fresh.source(), url_target ? target.get() : nullptr, 1,
                                            std::move(connection));
        };
    }
    const TaskChildKind kind = wiring->kind;
    const SwitchPermission permission{goal->has_value(),
                                      (kind.task_child || wiring->in_process) && !invocation.provider,
                                      !kind.task_child && !wiring->in_process};
    std::optional<FallbackPolicy> policy =
        run_fallback_policy_build(session.agent, env.source(), session.settings, permission,
                                  account_label.has_value(), factory, connection);

    // 13. The turn. Its hints name what a run without the terminal UI can do.
    session.agent.at_terminal = false;
    if (session.agent.permit)
        session.agent.permit->at_terminal = false;
    OneshotRunState run;
    run.printer = &output;
    if (journal)
        run.session = run_journal_recorder(*journal, session.agent);
    // The helper roles on other models (the compactor, a goal's judge) connect as the checker does.
    const TextConnect roles =
        text_connect_via(run_client_role_connect(client, env.source_shared(), session.target->account));
    run.compactor = oneshot_compactor_build(session.agent, session.settings, *connection, journal_wiring.journal.get(),
                                            dir, roles);
    OneshotTurn turn;
    turn.agent = &session.agent;
    turn.connection = connection.get();
    turn.prompt = std::move(*prompt);
    turn.json = invocation.json;
    turn.verbose = invocation.verbose;
    turn.run = &run;
    turn.goal = std::move(*goal);
    // A goal's every settled turn is journaled as the terminal UI journals it, so that a run
    // killed in a later turn still resumes with `--goal resume`; the end records it once more.
    if (journal && turn.goal)
        turn.goal_turn_record = [&journal = *journal, &agent = session.agent, todo](const agent::GoalView& goal) {
            const std::vector<agent::TodoStep> steps = agent::todo_list_snapshot(*todo);
            (void)agent::session_record_turn_end(journal, agent.history, &steps, goal);
        };
    turn.cwd = dir;
    turn.goal_wiring.settings = &session.settings;
    turn.goal_wiring.runner = session.task_runner ? &*session.task_runner : nullptr;
    turn.goal_wiring.roles = roles;
    turn.goal_wiring.default_account = state::account_address_text(session.target->account);
    turn.policy = &policy;
    turn.factory = factory;
    // The run recovers by itself over its connection.
    turn.recovery = oneshot_switch_recovery(invocation, env, *connection,
                                            StartedAccount{session.target->account, session.target->url_allowed});
    turn.startup_notices = std::move(startup_notices);
    turn.account_text = session.agent.account_text;
    turn.model_label = model_label(session.agent);
    turn.selected_account = account_label;
    turn.stderr_is_console = platform::stderr_is_console();
    // The make-up the first request carries: the instruction files its queued reload will read.
    turn.system_prompt_line = agent::agent_first_prompt_description(session.agent, dir);
    // A skill installed or removed since the set-up is offered as the folders now hold it; the
    // model has seen no list yet, so no note tells it of the change.
    if (agent::agent_skills_changed(session.agent))
        agent::agent_refresh_skills(session.agent);
    uint8_t code = oneshot_turn_and_report(turn);
    // A model that answered is recorded for next time: first in the account's list of auth.json
    // (a later run that names no model takes it) and in its section of models.toml (the pickers
    // offer it). Only the run's own model: a checker's must not become the account's model.
    if (code == ONESHOT_OK && !invocation.replay && session.target && session.target->model &&
        session.target->provider) {
        note_model_in_catalog(env, session.target->account, *session.target->provider, *session.target->model);
        remember_model_for_account(env, session.target->account, *session.target->model);
    }

    // 14. How the model took the effort level asked for; a replayed run has no provider to ask.
    if (!invocation.replay)
        if (std::optional<std::string> note = oneshot_effort_note(session.agent))
            oneshot_notice(output, *note);

    // 15. Subagents still running get their moment before the journal is written; the run that
    // owns the crew is over, so a background answer that ends now leaves no note.
    if (crew)
        (void)crew_wind_down(*crew, CREW_WIND_DOWN_LIMIT);
    // What the exchange learned for the catalog (a context window, an output size, a refused
    // control) is saved off the turn's path; the process is about to end, so those writes get a
    // bounded moment to land.
    (void)platform::background_writes_drain(CATALOG_WRITES_DRAIN_LIMIT);

    // 16. The session's records, then the journal closed; a failure keeps the turn's code. The
    // agy conversation is among them, so that `-c` continues it in agy.
    if (journal)
        agent::session_set_agy_cli(*journal, agent::agent_turn_scratch(session.agent).agy_session);
    if (journal)
        if (std::optional<std::string> unrecorded =
                run_journal_record(*journal, session.agent.history, agent::todo_list_snapshot(*todo), [&] {
                    // The turn's failure and signature follow its messages; they are dropped on
                    // error as the turn's other records are, the close tells the journal's state.
                    (void)journal_record_turn_outcome(*journal, turn.failure_text, turn.signature);
                    return oneshot_journal_sync(session.agent, journal_wiring);
                }, turn.goal ? &turn.goal_view : nullptr)) {
            // A journal that could not be written fails the run: what was shown is not all in it.
            std::string line = std::move(*unrecorded);
            if (output.wrote_any)
                line += state::translate_message(state::lang_translates_now(), TEXT_SHOWN_NOT_KEPT);
            oneshot_write_error_event(output, line);
            if (code == ONESHOT_OK)
                code = ONESHOT_TURN_FAILED;
        }

    // 18. An interrupt decides the code of a run of its own process.
    if (!handover && CTRL_PRESS_COUNT.load() != 0) {
        oneshot_write_error_event(output, TEXT_INTERRUPTED);
        code = ONESHOT_INTERRUPTED;
    }

    // 19. The claude program's daily update after a bridged answer.
    if (const auto* claude = std::get_if<agent::ClaudeCode>(&connection->kind);
        claude && claude->bridge && code == ONESHOT_OK && !handover && !kind.task_child)
        if (std::optional<std::string> line =
                claude->bridge->update_after_answer([] { return CTRL_PRESS_COUNT.load() != 0; }))
            oneshot_notice(output, *line);
    oneshot_finish_line(output);
    return code;
}

} // namespace quarnel::session
