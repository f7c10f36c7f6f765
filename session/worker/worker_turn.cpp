// session/worker/worker_turn.cpp: the turn's services on the session worker and its stream as
// app events.
#include "session/worker/worker_turn.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "accounts/usage/pools.h"
#include "agent/journal/live_session.h"
#include "agent/journal/recorder.h"
#include "agent/journal/session_journal.h"
#include "ai/effort.h"
#include "agent/provider_connection.h"
#include "agent/goals/goal_texts.h"
#include "session/app_event.h"
#include "session/goal/goal_wiring.h"
#include "session/oneshot/turn_report.h"
#include "session/oneshot/prompt/attach_files.h"
#include "session/oneshot_compactor.h"
#include "session/run/connect/role_compactor.h"
#include "session/run/connect/role_connection.h"
#include "agent/agent_session.h"
#include "agent/side_inbox.h"
#include "agent/context/fold_outcome.h"
#include "agent/context/history_size.h"
#include "agent/journal/live_session_journal.h"
#include "agent/planning/todo_list.h"
#include "agent/run/run_state.h"
#include "agent/session_provider.h"
#include "state/peers/pane_status.h"
#include "state/settings/load.h"
#include "turn/goal/work_turn.h"
#include "turn/run/switch_state.h"
#include "session/app_event_parts.h"
#include "session/worker/fold_progress_post.h"
#include "session/worker/turn_event_sink.h"

namespace quarnel::session {

WorkerTurnServices::WorkerTurnServices(agent::AgentState& agent, AppEventSender app)
    : m_agent(agent), m_app(std::move(app)),
      m_listener([this](const agent::TurnEvent& event) { on_turn_event(event); })
{}

bool WorkerTurnServices::post(AppEvent event)
{
    if (m_app_gone)
        return false;
    if (app_event_post(m_app, std::move(event))) {
        // Nobody reads the turn any more: it stops at its next check.
        m_app_gone = true;
        agent::steer_turn_stop(m_agent.stop, agent::agent_turn_scratch(m_agent).person_messages.get());
        return false;
    }
    return true;
}

void WorkerTurnServices::on_turn_event(const agent::TurnEvent& event)
{
    // every event the UI shows goes over as it comes, one post each.
    if (live)
        turn_event_sink_record(*live, m_agent, event);
    if (m_app_gone)
        return;
    if (turn_event_sink_post(m_app, event, &m_agent)) {
        // Nobody reads the turn any more: it stops at its next check.
        m_app_gone = true;
        agent::steer_turn_stop(m_agent.stop, agent::agent_turn_scratch(m_agent).person_messages.get());
    }
}

std::optional<std::vector<ai::ChatMessage>> WorkerTurnServices::turn_output_take()
{
    const std::optional<size_t> start = std::exchange(m_turn_start, std::nullopt);
    if (!start || m_agent.history.size() <= *start)
        return std::nullopt;
    const auto from = m_agent.history.begin() + std::ptrdiff_t(*start);
    return std::vector<ai::ChatMessage>(from, m_agent.history.end());
}

void WorkerTurnServices::permission_context_install(std::shared_ptr<const agent::PermissionContext> context)
{
    m_agent.permission_context = std::move(context);
}

std::vector<agent::SkillEntry> WorkerTurnServices::turn_skills()
{
    // The folders as the model's list reads them: the project's skills at the repository root,
    // and a name two folders hold is the last folder's, so `/skill:NAME` runs what was offered.
    return agent::skill_set_entries(agent::skill_set_build(skill_folders, working_dir));
}

void WorkerTurnServices::turn_start_housekeeping()
{
    // A new turn: the UI is there again as far as this turn knows.
    m_app_gone = false;
    m_turn_start = m_agent.history.size();
    // Other sessions and the pane host see this one running, on the turn's model and account.
    if (m_agent.shared_status)
        state::shared_status_turn_start(*m_agent.shared_status, m_agent.model, m_agent.account_text);
}

void WorkerTurnServices::journal_account_label_set(std::optional<std::string> label)
{
    // The journal keeps the model, the level and the composite the turn runs on (written with the
    // turn's messages when they changed), so that a continued session comes back on them.
    if (live) {
        std::optional<std::string> composite;
        if (label)
            composite = std::string(accounts::label_strip_marker(*label));
        agent::session_set_composite(*live, std::move(composite));
        agent::session_set_model(*live, turn::model_at_account(m_agent.model, m_agent.account_text),
                                 ai::effort_parse_word(m_agent.effort_text).value_or(ai::EffortLevel::Off));
    }
    m_account_label = std::move(label);
}

void WorkerTurnServices::compactor_choose(const std::optional<std::string>& reference)
{
    m_compaction.compactor = reference && !reference->empty() && compactor_connect
                                 ? role_compactor(*reference, compactor_connect)
                                 : nullptr;
}

std::string WorkerTurnServices::compaction_report(uint32_t, const Result<void>& outcome)
{
    return outcome ? std::string("the history was compacted") : outcome.error().message();
}

turn::ChainSteps::Compacted WorkerTurnServices::compact(uint64_t keep_budget)
{
    // Why the turn folds: nothing kept word for word after a refusal, else the gate's share when
    // it fired this turn, else an overflow.
    const agent::LoopRunState& run = agent::agent_turn_scratch(m_agent).run;
    const uint64_t reason = keep_budget == 0 ? agent::FOLD_REASON_REFUSED
                            : run.gate_fired ? run.gate_percent
                                             : agent::FOLD_REASON_OVERFLOW;
    // The UI says the history folds while it does: after a refusal, else mid-turn.
    AppEventHistoryFoldStarted started;
    started.reason = keep_budget == 0 ? 3 : 2;
    started.tokens = agent::history_token_estimate(m_agent.history);
    const std::string_view title = FOLD_TITLES[started.reason];
    (void)post(std::move(started));
    fold_progress_start(m_app, title);
    agent::FoldResult outcome = std::unexpected(std::string("the session has no provider connection"));
    if (turn_connection && turn_connection->connection) {
        // The one-shot run's compactor over the turn's connection, with this session's journal;
        // the fold view follows the summary as it streams.
        OneshotCompactionParts parts;
        parts.primary = std::make_shared<agent::ConnectionSideProvider>(*turn_connection->connection);
        parts.session = m_compaction;
        parts.session.summary_stream = [this](const ai::TurnDelta& delta) { fold_progress_delta(m_app, delta); };
        const std::shared_ptr<agent::SessionJournal> journal = live ? agent::live_session_journal(*live) : nullptr;
        parts.journal = journal.get();
        SessionHistoryCompactor compactor(std::move(parts));
        outcome = compactor.compact(m_agent, agent::COMPACT_INSTRUCTION, keep_budget,
                                    [this](const agent::TurnEvent& event) {
                                        fold_progress_event(m_app, event);
                                        m_listener.on_event(event);
                                    });
    } else if (turn_connection && !turn_connection->error.empty()) {
        outcome = std::unexpected(turn_connection->error);
    }
    // The fold replaced the history: what the turn adds from here on follows its summary.
    if (outcome && m_turn_start)
        m_turn_start = m_agent.history.size();
    const uint8_t occasion = reason == agent::FOLD_REASON_REFUSED    ? FOLD_OCCASION_REFUSED
                             : reason == agent::FOLD_REASON_OVERFLOW ? FOLD_OCCASION_OVERFLOW
                                                                     : FOLD_OCCASION_FILLED;
    const uint32_t percent = occasion == FOLD_OCCASION_FILLED ? uint32_t(std::min<uint64_t>(reason, 100)) : 0;
    (void)post(fold_result_event(occasion, percent, outcome, m_agent.history, m_agent.stop && m_agent.stop->load()));
    if (!outcome)
        return {m_app_gone, outcome.error()};
    return {m_app_gone, std::nullopt};
}

Result<ai::ContentBlock> WorkerTurnServices::attachment_read(std::string_view spec)
{
    // The same checks and limits as the one-shot run's attached files.
    const AttachmentRef ref = QUARNEL_TRY(attachments_read_for_message(spec, goal_cwd));
    return attach_prepare_file(ref, ATTACHMENT_LIMITS);
}

std::string WorkerTurnServices::failure_display(const agent::TurnFailure& failure)
{
    return turn_error_display(failure);
}

bool WorkerTurnServices::post_goal_update(uint8_t sub_kind, std::string_view text)
{
    // The goal step posts the turn's progress and weighing itself; the attempt posts only these.
    AppEventWorkerUpdate update;
    if (sub_kind == turn::GOAL_UPDATE_BASE)
        update.kind = WorkerUpdateKind::GoalBase;
    else if (sub_kind == turn::GOAL_UPDATE_BLOCKED)
        update.kind = WorkerUpdateKind::HookReason;
    else
        fatal("a goal update of sub-kind " + std::to_string(sub_kind) + " has no post");
    update.text = std::string(text);
    return post(std::move(update));
}

bool WorkerTurnServices::post_usage(const agent::RunStats&)
{
    return !m_app_gone;
}

void WorkerTurnServices::journal_model(agent::SessionJournal&, std::string_view) {}

Result<void> WorkerTurnServices::journal_text(agent::SessionJournal&, std::string_view text)
{
    if (!live)
        return {};
    // A failure record, after the conversation it failed on: the turn's end would journal the
    // messages after it, and a failure written as an answer would read as the model's words.
    QUARNEL_TRY(agent::session_record_messages(*live, m_agent.history));
    return agent::session_append_text_record(*live, text);
}

Result<void> WorkerTurnServices::journal_turn_end(agent::SessionJournal& journal)
{
    if (!live)
        return {};
    agent::session_set_agy_cli(*live, agent::agent_turn_scratch(m_agent).agy_session);
    // The todo list as the turn leaves it: a list the person made before the session's first
    // turn had no journal to go to then.
    const agent::LoopRunState& run = agent::agent_turn_scratch(m_agent).run;
    if (!run.services || !run.services->todo) {
        QUARNEL_TRY(agent::session_record_turn_end(*live, m_agent.history, nullptr));
    } else {
        const std::vector<agent::TodoStep> steps = agent::todo_list_snapshot(*run.services->todo);
        QUARNEL_TRY(agent::session_record_turn_end(*live, m_agent.history, &steps));
    }
    // What a resumed session must find again: the block it sent, its rules, its folds, its tools.
    return journal_state_sync(journal);
}

Result<void> WorkerTurnServices::journal_state_sync(agent::SessionJournal& journal)
{
    if (!live)
        return {};
    const agent::RequestFoldBook& fold = agent::agent_turn_scratch(m_agent).assembly.fold;
    const std::vector<uint64_t> edges(fold.marks.begin(), fold.marks.end());
    return agent::session_sync_agent_state(m_agent, m_sync, &journal, edges);
}

void WorkerTurnServices::goal_step(turn::GoalTurnContext& goal, size_t baseline_messages,
                                   const std::vector<std::string>& follow_ups)
{
    if (!goal.plan || m_app_gone)
        return;
    // The base this goal's first turn took is the proof's base already for this turn's weighing:
    // the app keeps it for the later turns.
    if (goal.base == turn::GoalTurnContext::Base::Commit && goal.plan->proof && !goal.plan->proof->base)
        goal.plan->proof->base = goal.base_commit;
    // The turn is weighed as the goal engine weighs its own: the check in the build window, the
    // judge chain, the final verification; the UI's goal owner settles the report.
    turn::GoalSession session;
    session.agent = &m_agent;
    session.cwd = goal_cwd.empty() ? std::filesystem::path(".") : goal_cwd;
    const state::Settings settings = state::settings_load_from_env(state::ProcessEnv());
    agent::HelperRoleState roles = goal_helper_roles(settings);
    GoalWiringInputs wiring;
    wiring.settings = &settings;
    wiring.connection = goal_connection;
    wiring.runner = goal_runner ? &*goal_runner : nullptr;
    // A replayed session's helper roles answer from its recorded streams too, never the network.
    const auto* recorded = goal_connection ? std::get_if<agent::RecordedAnswers>(&goal_connection->kind) : nullptr;
    wiring.roles = recorded ? text_connect_via(recorded_connect(*recorded))
                            : text_connect(std::make_shared<state::ProcessEnv>(), goal_role_override);
    wiring.default_account = m_agent.account_text;
    goal_session_wire(session, roles, wiring);
    agent::TurnStartMark mark;
    mark.history_length = baseline_messages;
    mark.todo_revision = session.todo_revision ? session.todo_revision() : 0;
    const std::optional<agent::GoalTurnReport> report =
        turn::goal_work_turn(session, *goal.plan, mark, follow_ups, [this](bool judging) {
            (void)post(AppEventWorkerUpdate{WorkerUpdateKind::GoalCheckStarted, judging, {}, {}, std::nullopt});
        });
    AppEventWorkerUpdate update;
    update.kind = WorkerUpdateKind::GoalReport;
    update.flag = report.has_value();
    if (report)
        update.text = agent::goal_turn_progress_line(*report);
    update.report = report;
    (void)post(std::move(update));
}

} // namespace quarnel::session
