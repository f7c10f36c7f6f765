// turn/batch_slot.h: the records of one tool-call batch: a call, a slot of the batch (pending or
// answered), the events the batch reports to its front end, the per-agent counters the batch
// keeps, and the two services it runs calls through (the tool dispatcher and the permission
// step). Plain values; the batch uses them on the thread that holds the agent state, except where
// a comment says otherwise.
#pragma once

#include "agent/agent_state.h"
#include "agent/permissions/decision.h"
#include "agent/progress.h"
#include "ai/content_block.h"
#include "ai/stream/wire_dialect.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "turn/memory_hints.h"
#include "turn/own_tools.h"
#include "turn/read_ledger.h"
#include "turn/stall_detector.h"
#include "turn/touched_context.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel::turn {

// One call of the model's message, as the model sent it.
struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments; // the raw JSON text
    bool operator==(const ToolCall&) const = default;
};

// One place of the batch, in call order: a call still to be decided or run, or its result.
using BatchSlot = std::variant<ToolCall, ai::ToolResultBlock>;

inline bool slot_pending(const BatchSlot& slot) { return std::holds_alternative<ToolCall>(slot); }
inline const ToolCall* slot_call(const BatchSlot& slot) { return std::get_if<ToolCall>(&slot); }
inline const ai::ToolResultBlock* slot_result(const BatchSlot& slot)
{
    return std::get_if<ai::ToolResultBlock>(&slot);
}

// What the batch reports to the front end. Numbers are the agent loop's event kinds.
enum class BatchEventKind : uint8_t {
    CallStarted = 5,
    CallFinished = 6,
    Progress = 12,
    Decision = 13,
    CheckerSummary = 14,
    TodoChanged = 18,
    Notice = 20,
    LeanCheck = 24,
    NoteCard = 25,
};

struct BatchEvent {
    BatchEventKind kind = BatchEventKind::CallStarted;
    std::string_view id;
    std::string_view name;
    std::string_view arguments;      // CallStarted
    std::string_view summary;        // CallFinished, Decision: one line
    std::string_view head;           // CallFinished: the text up to its third line break
    std::string_view body;           // CallFinished; Notice and CheckerSummary: the text
    uint32_t line_count = 0;         // CallFinished
    bool is_error = false;           // CallFinished
    std::optional<uint64_t> cost;    // CallFinished: what the call cost, when known
    bool cost_partial = false;       // CallFinished: the cost is not the whole cost
    std::string_view source;         // Decision: builtin, hard, rule, cache, judge, human, mode, nobody
    uint32_t elapsed_ms = 0;         // Decision: the checker's or the person's time
    bool allowed = false;            // Decision
    std::string_view checker;        // Decision: the checking model's name; empty when none judged
    const ai::Usage* usage = nullptr; // CheckerSummary: what the checker's requests of the batch used
    const agent::ProgressEvent* inner = nullptr; // Progress: a subagent's own event, of call `id`
    const NoteCardRequest* note_card = nullptr;   // NoteCard: the card for the front end to deliver
    const LeanCheckRecord* lean_check = nullptr;  // LeanCheck: a finished proof check
    const std::vector<agent::TodoStep>* todo = nullptr; // TodoChanged: the list's steps after the call
};

// Receives the batch's events; called on the agent's thread, the texts are lent for the call.
using BatchSink = std::function<void(const BatchEvent&)>;

// The per-agent bookkeeping of the batches: kept by the runner for the agent's life.
struct BatchCounters {
    std::vector<std::pair<std::string, uint64_t>> tool_counts; // calls per tool name, first use first
    uint64_t tool_total = 0;   // the calls' own counts, summed
    uint64_t file_changes = 0; // successful edit and write calls
    uint64_t malformed = 0;    // calls refused for malformed arguments
    uint8_t lookup_streak = 0; // batches in a row of one successful lookup, saturating
    bool lookup_note_given = false;
    bool question_asked = false;

    // The loop notes' bookkeeping.
    std::vector<std::pair<uint64_t, uint8_t>> call_repeats; // at most 32, oldest first
    // Lookups made again with the same arguments and no other work in between; the checkpoint
    // recap reads and empties it.
    struct LookupEntry {
        uint64_t signature = 0;
        uint8_t count = 0;
        std::string summary; // the tool name and the call's one-line summary, at most 120 bytes
        bool operator==(const LookupEntry&) const = default;
    };
    std::vector<LookupEntry> lookup_log; // at most 256
    // Absent: failure tracking is off until the next turn re-arms it.
    std::optional<std::vector<std::pair<uint64_t, uint8_t>>> failure_signatures =
        std::vector<std::pair<uint64_t, uint8_t>>{};
    std::optional<std::pair<std::filesystem::path, uint8_t>> edit_miss;
    struct SliceEntry {
        std::string path;
        uint64_t stamp = 0;
    };
    std::vector<SliceEntry> slice_log;     // at most 128, oldest first
    std::vector<std::string> slice_noted;  // at most 128
    struct JobWait {
        uint64_t id = 0;
        uint8_t count = 0;
    };
    std::optional<JobWait> job_wait; // a job_output wait that ended with the job still running
    bool shell_out_noted = false;
    bool sleep_noted = false;
    bool zero_tests_noted = false;
    bool short_poll_noted = false;
    bool solo_todo_noted = false;
    bool solo_read_noted = false;
    uint8_t solo_todo_count = 0;
    uint8_t solo_read_count = 0;
    StallState stall;
    uint16_t calls_since_check = 0; // calls since the last focus check
    ReadLedger read_ledger;
    ShownInstructions shown_instructions;
    MemoryHintState memory_hints;
    std::set<std::string> warned_peers; // peers a note already named
    // The agent's own tools: a note card and a Lean check waiting for their events, the turn's
    // partner questions.
    std::optional<NoteCardRequest> note_card;
    std::optional<LeanCheckRecord> lean_check;
    std::vector<PartnerExchange> partner_exchanges;
    // The person's message the per-turn state belongs to.
    std::optional<size_t> turn_message;
    // The agent's count of installed histories the counters belong to.
    uint64_t history_installs = 0;
};

// A new turn: the per-turn parts of the counters start afresh.
void batch_counters_turn_reset(BatchCounters& counters);
// A history was installed: the turn's parts, the read log, the slices, the edit miss, the
// instruction files and peers already shown, the once-given notes and the job wait start afresh.
void batch_counters_history_reset(BatchCounters& counters);

// Adds one call of `name` to the counts.
void tool_name_count_add(BatchCounters& counters, std::string_view name);

// Runs one call through the tool dispatcher. Called from several threads at once for the calls
// of a parallel group; implementations must allow that.
class CallRunner {
public:
    virtual ~CallRunner() = default;
    virtual tools::ToolOutcome run(std::string_view name, std::string_view arguments) = 0;
};

// A call as the permission step sees it, lent from a pending slot.
struct CallRef {
    std::string_view id;
    std::string_view name;
    std::string_view arguments;
};

// How the gate judged one call before any checker or person was asked.
enum class VerdictKind : uint8_t {
    Allowed, // allowed outright, nothing more to ask
    ToJudge, // for the checker model
    Other,   // refused, or to be asked
};

// The permission step of a batch over the session's permission gate. One pass: `gate` judges all
// pending calls in order; `check` asks the checker about the calls from `from` on (it may run on a
// second thread while the agent's thread runs the calls before `from`, and reads nothing of the
// agent); `decide` makes the decisions of the calls from `from` on, asking the person where the
// rules want that. Calls before the split point are allowed outright and need no decision.
class PermitStep {
public:
    virtual ~PermitStep() = default;
    virtual std::vector<VerdictKind> gate(std::span<const CallRef> calls) = 0;
    virtual bool checker_assigned() = 0;
    virtual void check(size_t from, std::span<const ai::ChatMessage> conversation) = 0;
    virtual std::vector<agent::CallDecision> decide(size_t from, const std::function<bool()>& interrupted) = 0;
    // What the checker's requests of the pass used; nothing when no checker was asked.
    virtual ai::Usage checker_usage() const { return {}; }
    // Told true when `decide` starts waiting for the person and false when the answer came.
    virtual void waiting_notice(std::function<void(bool)>) {}
    // The notices the pass gathered for the person, moved out.
    virtual std::vector<std::string> take_notices() = 0;
};

// The front end's hooks around a call; optional.
class CallHooks {
public:
    struct Answer {
        enum class Kind : uint8_t { Allow, Replace, Block };
        Kind kind = Kind::Allow;
        std::string text; // Replace: the new arguments or result text; Block: the reason
    };
    virtual ~CallHooks() = default;
    virtual Answer pre_call(std::string_view name, std::string_view arguments) = 0;
    virtual Answer post_call(std::string_view name, std::string_view text, bool is_error) = 0;
    // The status word the front end shows while a call waits ("answer"), with its detail, and the
    // detail put back afterwards.
    virtual void status_word(std::string_view, std::string_view) {}
    virtual void status_restore(std::string_view) {}
};

class QuestionAsker; // turn/question_tool.h
class ExtensionHost; // turn/extension_host.h

// Everything one batch works with besides the agent state.
struct BatchEnv {
    agent::AgentState& agent;
    std::shared_ptr<tools::ToolContext> tools; // never null
    BatchCounters& counters;
    CallRunner& runner;
    PermitStep* permit = nullptr; // none: no permission step (every pending call runs)
    CallHooks* hooks = nullptr;
    const BatchSink& sink;
    // Set when the turn is Pair Turn 1 (read-only); the research directory of a /deep turn.
    bool pair_turn_one = false;
    std::optional<std::string> research_dir;
    // The front end's question asker, with the lock that asks one question call at a time.
    QuestionAsker* question_asker = nullptr;
    std::mutex* question_lock = nullptr;
    // The wire dialect of the session's connection; none: not known (attachments are not checked
    // against it).
    std::optional<ai::WireDialect> dialect;
    // The front end's own tool provider; none: every call goes to the agent's tools.
    ExtensionHost* extension_host = nullptr;
    // Pictures and documents the calls produced, sent behind the results.
    std::vector<ai::ContentBlock> pending_attachments;

    // The person stopped the turn, or sent their waiting words now: calls not yet started are
    // answered as not run.
    bool interrupted() const;
    void emit(const BatchEvent& event) const
    {
        if (sink)
            sink(event);
    }
};

} // namespace quarnel::turn
