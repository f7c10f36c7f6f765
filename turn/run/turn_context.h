// turn/run/turn_context.h: the turn job of the interactive session from its payload to the event
// that ends it: the turn's options, a requested skill as its block, the account and composite
// bookkeeping (the pre-pick of a composite's source, the limits check, the silence flags, the
// membership note), compaction first when asked, a pair turn's start and end, the first attempt
// and the recovery loop with the limits and composite switching, and the connection's upkeep
// after the turn. What only the session worker can do (the journal and the permission store, the
// turn's skills, compaction and its report, the services of an attempt's checks) comes through
// `TurnWorker`. The session worker's thread.
#pragma once

#include "agent/goals/goal_plan.h"

#include "agent/agent_state.h"
#include "agent/compact/history_compact.h"
#include "agent/context/fold_outcome.h"
#include "agent/journal/session_journal.h"
#include "agent/pair_connector.h"
#include "agent/provider_connection.h"
#include "agent/skills.h"
#include "ai/rate_limit.h"
#include "platform/installed.h"
#include "turn/run/fallback_chain.h"
#include "turn/run/limits_switching.h"
#include "turn/run/pair_partner.h"
#include "turn/run/turn_request.h"
#include "turn/run/worker_shared.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnel::turn {

// The token count of a request's context window; the top bit is a flag.
inline constexpr uint32_t CONTEXT_WINDOW_TOKENS = 0x7fffffffu;
inline constexpr std::string_view TEXT_COMPACT_KEEP_LEAD =
    " Above all keep what the person asks the summary to keep: ";
inline constexpr std::string_view TEXT_CONNECTOR_UNAVAILABLE = "connector unavailable";
inline constexpr std::string_view TEXT_CONNECTOR_BUSY = "pair connector busy";
inline constexpr std::string_view TEXT_AGY_DENIED = "agy-cli: agy denied an external action";
inline constexpr std::string_view PAIR_SUFFIX_A = "-pair-a";
inline constexpr std::string_view PAIR_SUFFIX_B = "-pair-b";
inline constexpr std::chrono::seconds CLAUDE_UPKEEP_EVERY{3600};

// Tells the agent loop, after each exchange, that the account's usage crossed the switch point:
// a limit the registry knows is open, or a window (the registry's, or the connection's latest
// percentages) is used to the switch point or past it.
class LimitsWatcher {
public:
    explicit LimitsWatcher(WorkerShared& shared) : m_shared(shared) {}
    bool crossed(std::string_view model, std::string_view account, const ai::RateLimitSnapshot& limits = {}) const;

private:
    WorkerShared& m_shared;
};

// The turn settings the worker keeps for the agent between its turns.
struct TurnSettings {
    std::optional<std::chrono::system_clock::time_point> time_mark;
    std::optional<uint64_t> request_value;
    uint32_t request_count = 0;
    std::optional<std::pair<uint64_t, uint32_t>> time_budget;
    uint64_t budget_first = 0;
    uint64_t budget_second = 0;
    std::function<void(std::pair<uint64_t, uint32_t>, uint64_t, uint64_t)> budget_hook;
    bool fallback_configured = false;
    std::optional<uint64_t> compaction_threshold;
    uint32_t context_window = 0;
    bool threshold_active = false;
    uint32_t compactions_this_turn = 0;
    bool compaction_markers = false;
    bool switch_available = false;
    bool retry_in_place = false;
    bool pair_turn = false;
    // The pair partner's answers of the running pair turn.
    std::shared_ptr<std::vector<PartnerExchange>> partner_log = std::make_shared<std::vector<PartnerExchange>>();
    std::shared_ptr<LimitsWatcher> limits_watcher;
    std::optional<std::chrono::steady_clock::time_point> claude_upkeep_checked;
    // The histories of the conversations the agent left for a pair conversation, by key.
    std::unordered_map<std::string, std::vector<ai::ChatMessage>> conversation_histories;
};

// Builds a connection for a target.
using ConnectionFactory = std::function<Result<agent::ProviderConnection>(const SwitchTarget& target)>;

// The factory shared under one lock by the agent and its pair partner during a pair turn.
class SharedConnector {
public:
    explicit SharedConnector(std::shared_ptr<ConnectionFactory> factory) : m_factory(std::move(factory)) {}
    Result<agent::ProviderConnection> connect(const SwitchTarget& target);
    std::shared_ptr<ConnectionFactory> release();

private:
    std::mutex m_lock;
    std::shared_ptr<ConnectionFactory> m_factory;
};

class TurnCheckServices;

// What only the session worker can do for a turn.
class TurnWorker {
public:
    virtual ~TurnWorker() = default;
    // A context equal to the default one is journalled and leaves the worker without one.
    virtual void permission_context_install(std::shared_ptr<const agent::PermissionContext> context) = 0;
    // The turn's skills (the request's tools and skills are gathered again before).
    virtual std::vector<agent::SkillEntry> turn_skills() = 0;
    // Permission rules reloaded when changed; queued texts that are not blank become inserts.
    virtual void turn_start_housekeeping() = 0;
    virtual void journal_account_label_set(std::optional<std::string> label) = 0;
    // The compaction's report for the `CompactionDone` post.
    virtual std::string compaction_report(uint32_t value, const Result<void>& outcome) = 0;
    // The services an attempt's checks need from the session worker.
    virtual TurnCheckServices& checks() = 0;
    virtual ChainSteps::Compacted compact(uint64_t keep_budget) = 0;
    virtual agent::CompactionSession& compaction_session() = 0;
    virtual void turn_succeeded() = 0;
};

// The hooks of the Claude Code home and the agy delegate; empty where those are not built.
struct ConnectionUpkeepHooks {
    // True when the delegate flagged a denied action since the last turn (the flag is taken).
    std::function<bool(agent::AgyCli&)> agy_denied_take;
    // Starts the home's upkeep when it is due (on a thread of its own); a text to show the
    // person at once when the upkeep asks instead of running.
    std::function<std::optional<std::string>(agent::ProviderConnection&)> claude_home_upkeep;
};
extern platform::Installed<ConnectionUpkeepHooks> CONNECTION_UPKEEP_HOOKS;

// The worker's side of one turn.
struct WorkerTurnContext {
    WorkerShared& shared;
    AppChannel& app;
    SessionStatus& status;
    SwitchConnector& connector;
    TurnWorker& worker;
    TurnSettings& settings;
    std::vector<ModelEffortEntry> efforts;
    EffortLevelsLookup levels;
    std::function<bool(std::string_view account, std::string_view model)> catalog_knows;
};

// The connection of the turn: present, or its error text.
struct TurnConnection {
    std::optional<agent::ProviderConnection> connection;
    std::string error;
};

// Installs the watcher as the agent loop's stop check (none: the check is removed).
void limits_watcher_install(agent::AgentState& agent, std::shared_ptr<LimitsWatcher> watcher);
// Reads and clears the agent loop's stop for the limits switch.
bool limits_request_take(agent::AgentState& agent);

// Runs the turn job; the event to post at its end, none when there is none (or the app is gone).
std::optional<AttemptOutcome> turn_context_run(agent::AgentState& agent, TurnConnection& connection,
                                               std::shared_ptr<ConnectionFactory>& factory,
                                               agent::SessionJournal* journal, TurnRequest& request,
                                               WorkerTurnContext& context);

// The key of the pair conversation: the session id without a trailing "-pair-a"/"-pair-b", then
// "-" and the pair's name; the name alone when nothing remains.
std::string pair_conversation_key(std::string_view session_id, std::string_view pair_name);

// The summary instruction, with the person's instructions to keep.
std::string compact_instruction_with(std::optional<std::string_view> instructions);

// Compacts on request; the cancel flag is cleared first. The compaction's events go to `events`
// when given. The messages of the new history and whether the summary was written over a
// trimmed copy (with what failed after the history was replaced), or the error text when it failed.
agent::FoldResult history_compact_on_request(agent::AgentState& agent, TurnConnection& connection,
                                             agent::SessionJournal* journal, agent::CompactionSession& session,
                                             std::optional<std::string_view> instructions,
                                             const std::function<void(const agent::TurnEvent&)>& events = {});

// Posts the connection's queued notices and starts the Claude Code home's upkeep when due (its
// question, when it asks one, is posted too); true when the app is gone.
bool connection_upkeep_after_turn(agent::ProviderConnection* connection, AppChannel& app, TurnSettings& settings);
// Posts an HTTP connection's pending back-end status text as a notice, taking it out of its
// slot; true when the app is gone.
bool backend_status_post(agent::ProviderConnection& connection, AppChannel& app);

// Ends a pair turn: the connector removed, the partner log kept in the record, the factory back.
void pair_connector_finish(agent::AgentState& agent, TurnSettings& settings,
                           std::shared_ptr<ConnectionFactory>& factory, std::shared_ptr<SharedConnector>& shared,
                           PairStart* record);
// A pair turn's way back: the pair conversation's key and the key of the conversation it left.
struct PairConversationLeft {
    std::string pair;
    std::string left;
};
// Parks the pair conversation under its key and takes up the one the pair turn left.
void pair_conversation_leave(agent::AgentState& agent, TurnSettings& settings, const PairConversationLeft& way);
bool pair_update_post(const PairStart& record, AppChannel& app);
void pair_turn_abort(PairStart& record);

} // namespace quarnel::turn
