// app/stream_state.h: the live-turn part of the app state that the transcript stream writes
//: what the turn waits for, the answer and thinking
// of the current step, the turn's sums and cost estimate, the tool calls in flight and the recent
// shell commands. Written by transcript/stream_apply and its companions; UI thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/catalog/lookups.h"
#include "agent/progress_budget.h"
#include "ai/usage.h"
#include "app/limits/throughput.h"
#include "render/markdown.h"
#include "render/notecard.h"

namespace quarnel::app {

using StreamInstant = std::chrono::steady_clock::time_point;

// One `bash` or `job_start` call of the turn.
struct RecentCommand {
    std::string id;
    std::string summary; // first non-blank line, at most 100 bytes
    std::optional<std::pair<bool, std::string>> result; // ok, a line of at most 120 bytes
    bool is_job_start = false;
    bool pushes = false; // the command runs `git push`
};

struct DecisionLine {
    std::string id;
    std::string label;
    std::string text;
};

struct RefusalNote {
    std::string id;
    std::string reason;
};

// A tool call in flight.
// A file the turn edited, once, with the lines its edits added and removed.
struct TurnEdit {
    std::string path;
    uint32_t added = 0;
    uint32_t removed = 0;
    // One text per edit, each line led by " ", "+" or "-".
    std::vector<std::string> hunks;
};

struct PendingToolCall {
    uint32_t slot = 0;
    bool mcp_known = false;
    uint32_t mcp_server = 0;
    std::string id;
    std::string decision_label;
    std::string letter_to;
    std::string letter_text;
    std::string summary;
    std::string live_a, live_b, live_c, live_d; // filled while the call runs
    std::vector<std::pair<std::string, std::string>> edits;
    std::string path;
    std::string command_preview;
    std::string permission_note;
    std::string permission_rule;
    uint8_t done = 0;
    uint64_t started_secs = 0;
    uint32_t started_nanos = 1'000'000'000; // unknown
    uint32_t job_ref = 0;
    uint8_t job_ref_kind = 2; // none
    std::string command;
    bool advisor = false;
    // Kept for the completion's fallbacks: the tool's name and its arguments.
    std::string name;
    std::string args;
};

// One price row of the cost estimate.
struct PriceRow {
    std::string model;
    std::string account;
    std::optional<accounts::CatalogPrices> price; // when known
    bool no_price = false;
    bool model_cached = false; // copied from the cache when the model matched it
    ai::Usage kept; // summed while the price is not known
};

// The session's running cost estimate.
struct CostEstimate {
    uint64_t total = 0; // picodollars, saturating
    bool has_cost = false;
    bool partial = false;
    bool partial_seen = false;
    // The one-entry cache: the pair of the last priced exchange and its row.
    std::string cache_model;
    std::string cache_account;
    std::optional<size_t> cache_row;
    bool cache_valid = false;
    std::vector<PriceRow> price_rows;
};

// The tool banner: the call shown and the one waiting.
struct ToolBanner {
    std::string shown;
    std::string next;
    std::optional<StreamInstant> shown_at;
    bool pending = false;
    bool tool_ran = false;
};

struct StreamState {
    StreamInstant last_event_at{};
    std::string activity_label; // "writing", "thinking", "calling"
    std::optional<StreamInstant> activity_since;
    std::optional<StreamInstant> waiting_since;
    bool request_in_flight = false;
    bool retry_pending = false;
    // None, offline (a null instant), or when a usage limit lifts.
    std::optional<std::optional<StreamInstant>> stall_until;
    // "limit, resets in 5m (Esc cancels)": rebuilt by every frame while a limit is waited for.
    std::string stall_label;

    // The answer of the current step is the app's `live_answer`. Beside it the streaming
    // markdown renderer it is fed to (its unfinished line, its finished lines and the preview
    // the frame shows), and whether the answer block has lines in the transcript already.
    render::MarkdownRenderer markdown;
    bool answer_block_open = false;
    bool answer_has_text = false; // the turn produced answer text
    std::string last_answer;      // the last answer, for copying
    std::string digest_answer;    // the answers since the last note digest, for the next one
    // The digest's words end with `last_answer`, kept there once instead of twice.
    bool digest_has_last_answer = false;

    std::string thinking_text;
    std::string thinking_view;
    std::optional<StreamInstant> thinking_since;

    // The turn's meter: its counters are the turn's sums of the steps' output, input and
    // cache-read tokens; `counted` the output tokens with the estimate standing in where a step
    // reported none, which `estimate_used` marks.
    ThroughputMeter meter;
    bool estimate_used = false;
    // The rate this turn's end stored (0: it stored none): the signature shows this turn's own,
    // never one an earlier turn left in the status facts.
    float turn_rate = 0;
    ai::Usage turn_usage;
    // The provider's last rate-limit figures, when they came (Unix seconds) and for which account.
    std::optional<agent::ProgressBudget> budget;
    uint64_t budget_at = 0;
    std::string budget_account;
    CostEstimate cost;
    uint64_t turn_cost_base = 0; // the estimate's total when the turn began
    bool web_cost_unknown = false;
    uint8_t last_stop = ai::STOP_REASON_NONE;
    // The turn showed the model writing, thinking or calling a tool; with an ended step and none
    // of them, the model answered nothing.
    bool text_seen = false;
    bool step_ended = false;
    bool step_limit_hit = false;
    uint64_t last_step_input = 0;
    uint64_t last_step_output = 0;

    std::vector<RecentCommand> recent_commands; // at most 16, oldest first
    std::vector<DecisionLine> decision_lines;
    std::vector<RefusalNote> refusal_notes;
    ToolBanner tool_banner;
    std::vector<PendingToolCall> pending_tool_calls;
    std::vector<PendingToolCall> finished_tool_calls;
    uint32_t tool_calls_started = 0;
    uint8_t advisor_pending = 0;
    std::vector<uint64_t> mcp_call_counts;
    std::vector<std::pair<std::string, std::string>> recent_shell; // line, command key; at most 6
    std::vector<std::string> finished_shell; // at most 64
    bool finished_shell_active = false;
    // Per-turn counters for the signature line.
    std::vector<std::pair<std::string, uint64_t>> calls; // tool name, count
    uint64_t edits = 0;
    std::vector<TurnEdit> turn_edits; // for the turn's note digest
    std::vector<TurnEdit> session_edits; // every file the session edited, for the side panel
    uint64_t refused = 0;
    uint64_t requests = 0;
    uint64_t wait_ms = 0; // the retries' waits
    std::optional<StreamInstant> turn_started_at;
    bool person_message = false;
    uint64_t person_messages = 0;
    uint32_t delegate_calls = 0;
    bool status_publish_due = false;
    std::optional<StreamInstant> status_published_at; // when the last status snapshot went out
    // The note cards the model wrote this session: the last one built for the host terminal's
    // sidebar and when it came.
    bool note_flag = false;
    uint32_t note_cards_sent = 0;
    std::optional<render::NoteCard> note_card_slot;
    std::optional<StreamInstant> note_card_at;
};

} // namespace quarnel::app
