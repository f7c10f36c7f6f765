// session/ui_records.h: the records of the event channel that the UI state keeps beyond the event
// that brought them (the context figures, the RSI run, the stored model labels, a model's
// question, a /ship run's next job).
// Kept apart from session/app_event.h so the state's users do not parse every kind of event.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/question_args.h"
#include "agent/ratchet/rsi_run.h"
#include "session/reply_cell.h"
#include "turn/run/app_channel.h"

namespace quarnel::session {

// The next job of a /ship run.
inline constexpr uint8_t SHIP_JOB_DEPLOY = 6;
struct ShipJob {
    uint8_t kind = 0;
    std::string text; // the deploy command for the deploy kind
};

// The context-size figures of the session.
struct ContextFigures {
    uint64_t window = 0;
    uint64_t used = 0;
    uint64_t system = 0;
    uint64_t tools = 0;
    uint64_t messages = 0;
};

// The RSI runner's state of one run, as the UI reads and hands it back.
struct RsiRunState {
    std::string name;
    uint32_t iterations = 0;
    uint32_t max_iters = 0;
    double baseline = 0;
    std::optional<double> best;
    uint8_t paused = 0; // 0 running, 1 paused while a turn was busy, 3 cancelled while starting
    uint64_t paused_ms = 0;
    uint64_t paused_since = 0; // Unix milliseconds
    std::string reason;
    std::vector<std::string> log;
    std::string plan_summary;
    // The model's prompt for the next iteration, and when the run's current stretch of active
    // time began (Unix milliseconds): the worker's ledger does not keep it.
    std::string next_prompt;
    uint64_t resumed_ms = 0;
};

// What the person asked of the self-improvement runs that the worker answers from the project's
// ledger (kind 59): the latest run's summary line, its status text (the log), or an undo of its
// kept steps (back to the baseline with `all`, else `count` kept points back); and the ratchet's
// own jobs: Start (the plan's commands through the permission gate, then the baseline), Evaluate
// (the iteration the model's turn left, `text` its hypothesis), Pause and Stop (`text` the
// reason) and Resume of the run `run_id` (empty: the directory's active or paused run).
// Audit scans the session journals of the window (`window_secs`, none: all time; `text` the
// focus). Restore, at the session's start, takes back the directory's run no live session drives.
enum class RsiStatusAction : uint8_t {
    Summary = 1, Log = 2, Undo = 3, Start = 4, Evaluate = 5, Pause = 6, Stop = 7, Resume = 8, Audit = 9,
    Restore = 10
};
struct RsiStatusJob {
    RsiStatusAction action = RsiStatusAction::Summary;
    bool all = false;
    uint64_t count = 1;
    std::optional<agent::RsiOptions> options;
    std::string run_id;
    std::string text;
    uint64_t resumed_ms = 0;
    std::optional<uint64_t> window_secs = 604800;
    std::string window_text = "7d";
    bool all_projects = false;
    uint64_t cents = 0; // Evaluate: what the iteration's turn cost, in cents
    // Start and Evaluate: set by the UI when the person cancels; the measuring stops.
    std::shared_ptr<std::atomic<bool>> cancel;
    bool operator==(const RsiStatusJob&) const = default;
};

// A plan of an RSI audit.
struct RsiPlan {
    std::string summary;
};

// The model, account and effort labels a session goes on with, as the UI stored them in the
// journal, and two values of the UI's kept beside them.
struct ModelLabels {
    std::string model;
    std::string account;
    std::string effort;
    uint32_t first = 0;
    uint32_t second = 0;
    bool operator==(const ModelLabels&) const = default;
};

// A question of the model to the person, with its deadline and the cell its answer goes to.
// A call of the model's question tool fills `request` and `answers` (one window for all its
// questions); a question of the session's own fills `question` and `reply` (one choice).
struct AppEventModelQuestion {
    turn::Question question;
    uint64_t deadline_ms = 0; // Unix milliseconds; 0 for none
    std::shared_ptr<QuestionReplyCell> reply;
    agent::QuestionRequest request;
    std::shared_ptr<ToolQuestionReplyCell> answers;
};

} // namespace quarnel::session
