// session/worker/worker_turn.h: what the session worker does for a running turn: the turn
// worker's services (permission context, skills, compaction reports) and the attempt's checks
// (the stream posted as `TurnStream` events, the journal's turn end). The worker's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/journal/live_session.h"
#include "agent/tool_filter.h"
#include "ai/content_block.h"
#include "session/app_event_sender.h"
#include "session/run/connect/role_connection.h"
#include "session/run/setup/agent_types.h"
#include "turn/run/turn_checks.h"
#include "turn/run/turn_context.h"

namespace quarnel::session {

class WorkerTurnServices final : public turn::TurnWorker, public turn::TurnCheckServices {
public:
    WorkerTurnServices(agent::AgentState& agent, AppEventSender app);

    // The running session's journal (none: no session is kept) and where skills are looked for.
    agent::LiveSession* live = nullptr;
    std::vector<std::filesystem::path> skill_folders;
    // The session's working directory, from which the project's skills folder is found.
    std::filesystem::path working_dir;

    // Where a goal turn's check runs and the connection its judge asks over; set for each turn.
    // The working directory is also where the person's attachments are named from.
    std::filesystem::path goal_cwd;
    agent::ProviderConnection* goal_connection = nullptr;
    // The running turn's connection, over which a fold in the middle of the turn asks for its
    // summary (none: a fold says the session has no provider); set for each turn.
    turn::TurnConnection* turn_connection = nullptr;
    // The subagent runner the goal's auditor asks (none: no auditor), and the custom address
    // the goal's helper roles on the session's account go to.
    std::optional<TaskRunnerConfig> goal_runner;
    std::optional<AddressOverride> goal_role_override;
    // How the session's compactor connects (none: the session's model summarises every fold).
    TextConnect compactor_connect;

    // The compactor the folds ask first from now on: the settings' `compactor` at the start, the
    // person's choice later; none clears it.
    void compactor_choose(const std::optional<std::string>& reference);

    // True once a post failed: the UI side is gone, and the running turn is stopped.
    bool app_gone() const { return m_app_gone; }

    // The messages the turn added to the history, taken once at its end (none when it added
    // none, or when it never started). After a fold of the history on the way they are the
    // messages since that fold.
    std::optional<std::vector<ai::ChatMessage>> turn_output_take();

    // TurnWorker
    void permission_context_install(std::shared_ptr<const agent::PermissionContext> context) override;
    std::vector<agent::SkillEntry> turn_skills() override;
    void turn_start_housekeeping() override;
    void journal_account_label_set(std::optional<std::string> label) override;
    std::string compaction_report(uint32_t value, const Result<void>& outcome) override;
    turn::TurnCheckServices& checks() override { return *this; }
    turn::ChainSteps::Compacted compact(uint64_t keep_budget) override;
    agent::CompactionSession& compaction_session() override { return m_compaction; }
    void turn_succeeded() override {}

    // TurnCheckServices
    Result<ai::ContentBlock> attachment_read(std::string_view spec) override;
    agent::TurnListener& stream() override { return m_listener; }
    std::string failure_display(const agent::TurnFailure& failure) override;
    bool post_context_items() override { return !m_app_gone; }
    bool post_goal_update(uint8_t sub_kind, std::string_view text) override;
    bool post_usage(const agent::RunStats& stats) override;
    void journal_model(agent::SessionJournal& journal, std::string_view label) override;
    Result<void> journal_text(agent::SessionJournal& journal, std::string_view text) override;
    Result<void> journal_turn_end(agent::SessionJournal& journal) override;
    void goal_step(turn::GoalTurnContext& goal, size_t baseline_messages,
                   const std::vector<std::string>& follow_ups) override;

    // Posts; false (and the turn stopped) once the UI side is gone.
    bool post(AppEvent event);

    // The agent's environment block, rule files, fold edges and outline written to the session's
    // journal where they changed since the last sync (after a turn's records, after a fold); the
    // first journal failure. Nothing without a journal.
    Result<void> journal_state_sync(agent::SessionJournal& journal);
    // Another conversation (or another branch of this one) is in the journal from now on: what
    // the last sync wrote was written for the one before.
    void journal_state_restart() { m_sync = {}; }

private:
    void on_turn_event(const agent::TurnEvent& event);

    agent::AgentState& m_agent;
    AppEventSender m_app;
    bool m_app_gone = false;
    // The history's length when the running turn started (none: no turn started since the last
    // take).
    std::optional<size_t> m_turn_start;
    agent::CompactionSession m_compaction;
    agent::TurnListenerFn m_listener;
    std::optional<std::string> m_account_label;
    agent::JournalSyncState m_sync;
};

} // namespace quarnel::session
