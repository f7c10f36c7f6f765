// agent/journal/session_journal.h: what the agent's compaction asks of a session's journal, as an
// interface the journal installs: appending the compact request, the checks before a compaction is
// written, the sync, the compaction record and the rules snapshot. One session's thread at a time.
#pragma once

#include "ai/content_block.h"
#include "agent/goals/goal_json.h"
#include "agent/journal/signature.h"
#include "agent/planning/todo_step.h"
#include "platform/error.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// A standing goal as the compaction record keeps it.
struct JournalGoal {
    GoalRequest request;
    GoalRunStatus status;
};

// The records one compaction writes, in this order.
struct CompactionRecord {
    std::string summary;
    std::vector<TodoStep> todo;
    std::optional<JournalGoal> goal;
    std::vector<std::string> schedules;   // each a schedule's JSON object as the scheduler writes it
    std::optional<std::string> model;     // the session's model choice, MODEL@ACCOUNT
    std::optional<std::string> stash;
    std::vector<ai::ChatMessage> messages; // the new history after its summary
};

// The session's instructions and offered tools as the model last saw them.
struct RulesSnapshot {
    std::string instructions;
    std::vector<std::string> tools; // names, in offered order
    bool operator==(const RulesSnapshot&) const = default;
};

// One rule file as the journal keeps it: its path, kind, fingerprint and whether the person
// attached it (1) or it was found for the project (0).
struct RuleFileRow {
    std::string path;
    uint8_t kind = 0;
    uint64_t hash = 0;
    bool has_time = false;
    double time = 0;
    uint8_t attached = 0;
    bool operator==(const RuleFileRow&) const = default;
};

// The optional tool families a session offered, and whether its code-index tools were (2: unknown).
struct JournalOutline {
    std::optional<std::vector<std::string>> tools;
    uint8_t index_tools = 2;
    bool operator==(const JournalOutline&) const = default;
};

class SessionJournal {
public:
    virtual ~SessionJournal() = default;
    // Appends a summary request's report as a compact-request record.
    virtual Result<void> append_compact_request(const TurnSignature& report) = 0;
    // Fails with "the session's history has not been read yet" until the history was loaded.
    virtual Result<void> require_history_loaded() = 0;
    // Flushes the journal and waits until it is durable.
    virtual Result<void> sync() = 0;
    // One "compact" record holding the records, then the journal's own bookkeeping records.
    virtual Result<void> write_compaction(const CompactionRecord& record) = 0;
    // Records the snapshot when it differs from the one recorded last.
    virtual Result<void> write_rules_snapshot(const RulesSnapshot& snapshot) = 0;
    // A `tail` record with the environment block.
    virtual Result<void> write_tail_env(std::string_view env);
    // A `rules` record when the rule files changed since the last one.
    virtual Result<void> write_rule_files(const std::vector<RuleFileRow>& rows);
    // A `sealed` record with the history's sealed edges.
    virtual Result<void> write_sealed(const std::vector<uint64_t>& edges);
    // An `outline` record.
    virtual Result<void> write_outline(const JournalOutline& outline);
};

} // namespace quarnel::agent
