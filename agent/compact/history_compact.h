// agent/compact/history_compact.h: one compaction of a session's history end to end: the
// summary from the configured compactor or the session's model (shrinking the history and trying
// again on a context overflow), the rebuilt history, its journal records, and only then the
// session's history replaced. Runs on the thread that runs the session's turns; the stop flag may
// be raised from any thread.
#pragma once

#include "ai/content_block.h"
#include "agent/agent_state.h"
#include "agent/turn_records.h"
#include "agent/context/fold_outcome.h"
#include "agent/context/project_inject.h"
#include "agent/journal/session_journal.h"
#include "agent/planning/side_request.h"
#include "agent/planning/todo_list.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

class SideRequestProvider; // agent/session_provider.h

// What every caller asks the summary for (972 bytes).
inline constexpr std::string_view COMPACT_INSTRUCTION =
    "Summarize this conversation for the next coding agent. Do not continue the task, call tools, invent facts or "
    "claim authorization. Preserve the goal, constraints, decisions, rejected approaches and dead ends with exact "
    "error causes so they are not repeated, exact file paths and identifiers, completed changes and observed test "
    "results, unresolved issues and next actions. Distinguish completed work from plans and verified results from "
    "assumptions. Do not retell the newest exchanges, which remain after the summary. Aim for at most 4096 output "
    "tokens. Return only these seven nonempty sections in this exact order: ## Goal, ## Constraints, ## Decisions, "
    "## Rejected Approaches, ## Files and Checks, ## Unresolved Issues, ## Next Steps. Put each heading on its own "
    "line. Use Unknown for an unknown value, Not recorded for missing information, and None only for confirmed "
    "absence. Finish with exactly <!-- compact:complete --> on its own line. No preamble or trailing text.";
static_assert(COMPACT_INSTRUCTION.size() == 972);

// The keep budget callers pass (in units of the history size estimate); 0 keeps nothing.
inline constexpr uint64_t COMPACT_KEEP_BUDGET = 163840;
// The share of the history kept word for word when `compact_keep` is not set.
inline constexpr uint8_t COMPACT_KEEP_PERCENT_DEFAULT = 20;

inline constexpr std::string_view TEXT_COMPACT_REQUEST_NOT_RECORDED = "the compact request was not recorded: ";
inline constexpr std::string_view TEXT_COMPACTED_NOT_RECORDED = "the compacted history was not recorded: ";
inline constexpr std::string_view TEXT_COMPACTED_NO_SUMMARY = "compacted history must begin with its summary";
inline constexpr std::string_view TEXT_RULES_NOT_RECORDED = "the rules snapshot was not recorded: ";

// The compactor a session resolved for its account.
struct CompactorTarget {
    std::string model;
    std::string account;
    std::shared_ptr<SideRequestProvider> provider;
};

// A session's configured compactor (`compactor` in the settings); the session set-up installs it.
class ConfiguredCompactor {
public:
    virtual ~ConfiguredCompactor() = default;
    // Resolves against the session's account; an error text when it cannot.
    virtual std::expected<CompactorTarget, std::string> resolve(std::string_view session_account) = 0;
};

// The compactor installed in the agent state, resolved: its name is a model reference (MODEL,
// MODEL@ACCOUNT or @ACCOUNT) whose missing part is the session's own; its runner answers. A name
// that is no model reference is the resolution error.
std::expected<CompactorTarget, std::string> compactor_hook_resolve(const CompactorHook& hook,
                                                                   std::string_view session_model,
                                                                   std::string_view session_account);

// What the session holds for compaction beside the agent record.
struct CompactionSession {
    // None: the compactor installed in the agent state, else the session's model, summarises.
    std::shared_ptr<ConfiguredCompactor> compactor;
    uint8_t keep_percent = COMPACT_KEEP_PERCENT_DEFAULT;
    std::shared_ptr<TodoList> todo;      // none: an empty todo list is recorded
    std::vector<std::string> schedules;  // as the scheduler writes them
    std::optional<std::string> stash;
    ProjectInjectBuilder project_inject; // none: an old project context block is kept as it was
    // Where each summary answer goes while it streams (none: nowhere).
    SideStream summary_stream;
};

struct CompactionOutcome {
    std::vector<ai::ChatMessage> history;
    std::string summary;
    size_t replaced = 0;
};

// The listener every summary request of a compaction gets: it journals each summary report (kind
// 32) when a journal is present, keeps the last journal failure, and passes every event on.
class CompactRequestRecord final : public TurnListener {
public:
    CompactRequestRecord(SessionJournal* journal, TurnListener& listener) : m_journal(journal), m_listener(listener) {}
    void on_event(const TurnEvent& event) override;
    // "the compact request was not recorded: ..." after a failed write, else none.
    const std::optional<std::string>& error() const { return m_error; }

private:
    SessionJournal* m_journal;
    TurnListener& m_listener;
    std::optional<std::string> m_error;
};

inline CompactRequestRecord compact_request_record(SessionJournal* journal, TurnListener& listener)
{
    return CompactRequestRecord(journal, listener);
}

// Whether the summary that won was written over a trimmed copy, after one more event of the
// compaction: every summary request announces its attempt first, so the last announcement counts;
// other events leave `trimmed` as it was.
bool compact_attempt_trimmed(const TurnEvent& event, bool trimmed);

// Compacts the session's history. On success the session's history is the outcome's history and
// the prompt cache counts as cold. On failure the history is unchanged, except after "the rules
// snapshot was not recorded: ...", which comes after the history was replaced.
std::expected<CompactionOutcome, std::string> history_compact(AgentState& agent, CompactionSession& session,
                                                              SideRequestProvider& provider,
                                                              std::string_view instruction, uint64_t keep_budget,
                                                              SessionJournal* journal, const JournalGoal* goal,
                                                              TurnListener& listener);

// `history_compact` told as a fold: the messages of the new history and whether the summary that
// won was written over a trimmed copy. A failure after the history was replaced (its rules snapshot
// not recorded) is a fold with that failure as its notice: the journal already holds the folded
// history, and the session goes on from it.
FoldResult history_compact_fold(AgentState& agent, CompactionSession& session, SideRequestProvider& provider,
                                std::string_view instruction, uint64_t keep_budget, SessionJournal* journal,
                                const JournalGoal* goal, TurnListener& listener);

} // namespace quarnel::agent
