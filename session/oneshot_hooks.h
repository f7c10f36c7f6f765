// session/oneshot_hooks.h: what a one-shot run does with its notes, its usage, a usage limit,
// each turn event, a goal event and the compaction of its history: the program line on standard
// error (or a JSON Lines event under --json), the run totals and the session's journal; and the
// installation of a session's compactor. The run's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/usage.h"
#include "session/oneshot/oneshot_printer.h"
#include "agent/agent_state.h"
#include "agent/context/fold_outcome.h"
#include "agent/compact/history_compact.h"
#include "agent/turn_records.h"
#include "agent/turn_signature.h"
#include "agent/context/fold_outcome.h"
#include "agent/goals/goal_json.h"
#include "platform/error.h"

namespace quarnel::session {

// Writes one whole line; the writer's own error comes back.
using LineWriter = std::function<Result<void>(std::string_view line)>;

// Standard error as a line writer.
LineWriter stderr_line_writer();

// "quarnel: {text}" and a line feed, the text made terminal-safe first.
Result<void> oneshot_line_write(const LineWriter& writer, std::string_view text);

// A note of the run: a note event under --json, else the program line on standard error.
void oneshot_note_print(OneshotPrinter& printer, const LineWriter& errors, std::string_view text);

// What the history compaction asks the model for, sent unchanged.
inline constexpr std::string_view COMPACT_INSTRUCTION = agent::COMPACT_INSTRUCTION;

// The compaction request value that keeps nothing of the recent history word for word: the one a
// model's refusal mid-turn asks with.
inline constexpr uint64_t COMPACT_KEEP_NOTHING = agent::FOLD_REASON_REFUSED;
static_assert(COMPACT_KEEP_NOTHING == ~uint64_t{1});
// How much of the recent history a compaction keeps word for word.
uint64_t compact_keep_cap(uint64_t request_value);

// ---- the services the hooks reach ------------------------------------------------------------

// The history compaction of the agent layer. It asks the agent's compactor (or the primary
// model) for a summary with the instruction, keeps `keep_cap` of the newest history word for
// word, and hands every event of its requests to `usage`. Success means that a summary replaced
// the history.
class HistoryCompactor {
public:
    virtual ~HistoryCompactor() = default;
    virtual agent::FoldResult compact(agent::AgentState& agent, std::string_view instruction, uint64_t keep_cap,
                                      const std::function<void(const agent::TurnEvent&)>& usage) = 0;
};

// The run's session record.
class OneshotSession {
public:
    virtual ~OneshotSession() = default;
    virtual void record_event(const agent::TurnEvent& event) = 0;
    virtual std::string account_label() = 0;
    virtual void set_account_label(std::string label) = 0;
    virtual void set_model(std::string model, uint8_t provider_kind) = 0;
};

// Prints a turn event and answers whether the run goes on.
using OneshotOutputPrint = std::function<bool(OneshotPrinter& printer, const agent::TurnEvent& event)>;

// The text and JSON forms of the turn events that have one: text, thinking, retries and step
// ends; every other event prints nothing. Always goes on.
bool oneshot_output_print(OneshotPrinter& printer, const agent::TurnEvent& event);

// Everything the hooks share for one run. The printer must outlive the state.
struct OneshotRunState {
    OneshotPrinter* printer = nullptr;
    LineWriter errors = stderr_line_writer();
    ai::Usage totals;                         // added with saturation
    // The turn's own counters for its signature: the provider requests it made, its tool calls
    // by name, and the usage of its newest request (the cache share is read from that one).
    agent::TurnTotals counts;
    std::optional<ai::Usage> last_request;
    std::shared_ptr<OneshotSession> session;  // none without a session record
    bool has_account = false;                 // the run names an account
    std::shared_ptr<HistoryCompactor> compactor;
    OneshotOutputPrint output = oneshot_output_print;
};

// The compaction where it is not built: it answers with no summary and says it is not available yet.
std::shared_ptr<HistoryCompactor> history_compactor_unavailable();

// ---- the hooks ---------------------------------------------------------------------------------

// The compaction hook: asks for a summary (keeping nothing word for word for the reserved
// request value), clears the agent's pending request when none came back, ends the output line,
// tells the outcome as a note (`fold_outcome_text` with the request value as the reason) and
// answers whether a summary came back.
// `moment` says whether the fold came before the turn's first request.
bool oneshot_compact(OneshotRunState& run, agent::AgentState& agent, uint64_t request_value,
                     agent::FoldMoment moment = agent::FoldMoment::MidTurn);

// The usage hook of a compaction's requests: the report of a finished summary request (kind 32)
// is added into the run totals and, under --json, written as a signature event; other events are
// ignored (the exchanges' own usage reaches the totals through oneshot_event_hook).
void oneshot_usage_hook(OneshotRunState& run, const agent::TurnEvent& event);

// The turn's counters that an event adds to: a finished exchange counts one request and becomes
// the newest request's usage, a tool that starts counts one call of its name.
void turn_counts_from_event(OneshotRunState& run, const agent::TurnEvent& event);

// The per-event hook: run totals, then the session's journal, then the printer, whose answer
// comes back.
bool oneshot_event_hook(OneshotRunState& run, const agent::TurnEvent& event);

// The agent loop's listener in a one-shot run: every event of the turn goes through
// oneshot_event_hook; `go_on` is false once the printer answered that the run should stop.
class OneshotTurnListener final : public agent::TurnListener {
public:
    explicit OneshotTurnListener(OneshotRunState& run) : m_run(run) {}
    void on_event(const agent::TurnEvent& event) override
    {
        if (!oneshot_event_hook(m_run, event))
            m_go_on = false;
    }
    bool go_on() const { return m_go_on; }

private:
    OneshotRunState& m_run;
    bool m_go_on = true;
};

// A goal event: a goal taken up again (its request) or the goal's status, with its status text.
struct OneshotGoal {
    std::variant<agent::GoalRequest, agent::GoalRunStatus> record;
    std::string status_text;
};

// The goal hook: ends the output line and writes the goal event.
void oneshot_goal_event(OneshotRunState& run, const OneshotGoal& goal);

} // namespace quarnel::session
