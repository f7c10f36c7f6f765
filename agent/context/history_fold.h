// agent/context/history_fold.h: folding a request's history past the threshold: old tool results
// cleared, long old messages cut, old images dropped, large call arguments shrunk and cleared calls
// folded into a note, always from the keep index on so that the front stays byte for byte stable;
// pure functions over a history, on the thread that owns it.
#pragma once

#include "ai/content_block.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The content a cleared result gets (96 bytes); a result holding exactly this counts as cleared.
inline constexpr std::string_view CLEARED_RESULT_TEXT =
    "[an old tool result, cleared from the context to save tokens: run the tool again if you need it]";
// A tool result this long or longer is cleared; a recorded fold replays with the same bound.
inline constexpr size_t FOLD_CLEAR_FROM_BYTES = 192;
// What follows the kept head of a cut message (69 bytes).
inline constexpr std::string_view CLEARED_REST_NOTE =
    "[the rest of an old message, cleared from the context to save tokens]";
// The tool whose calls and results folding leaves alone.
inline constexpr std::string_view FOLD_TASK_TOOL = "task";

// A block of the history: (message index, block index).
struct FoldPosition {
    size_t message = 0;
    size_t block = 0;
    bool operator==(const FoldPosition&) const = default;
    auto operator<=>(const FoldPosition&) const = default;
};

struct FoldPlan {
    std::vector<FoldPosition> results_to_clear;
    std::vector<FoldPosition> blocks_to_shorten;
    std::vector<FoldPosition> calls_to_shrink;
    size_t keep_index = 0;
    uint64_t saved_tokens = 0;
    bool operator==(const FoldPlan&) const = default;
};

// What a fold did. (The turn's compaction after an overflow has its own `FoldOutcome`.)
struct HistoryFoldOutcome {
    uint64_t cleared_results = 0;
    uint64_t saved_tokens = 0;
    uint64_t calls_touched = 0;
    size_t keep_index = 0;
    bool operator==(const HistoryFoldOutcome&) const = default;
};

// The inputs of a fold: the estimate and threshold in tokens, the minimum-saving basis (0: none),
// the agent's keep index and the provider's cache write price in percent.
struct FoldInputs {
    uint64_t estimate_tokens = 0;
    uint64_t threshold = 0;
    uint64_t basis = 0;
    size_t start = 0;
    uint16_t write_percent = 125;
};

// The plan, without changing the history; none when no fold is due or worth it.
std::optional<FoldPlan> fold_plan_compute(std::span<const ai::ChatMessage> history, const FoldInputs& in);
// Computes the plan and applies it; without a plan nothing changes and the keep index is the start.
// `planned`, when given, is the plan already computed on this history with these inputs.
HistoryFoldOutcome fold_history_for_request(std::vector<ai::ChatMessage>& history, const FoldInputs& in,
                                            const FoldPlan* planned = nullptr);

// Every tool result in history order, except the results of `task` calls.
std::vector<FoldPosition> fold_clearable_results(std::span<const ai::ChatMessage> history);
// The ids of every `task` call, in history order.
std::vector<std::string> task_call_ids(std::span<const ai::ChatMessage> history);
// The tool use ids of the results in history order, skipping `except`.
std::vector<std::string> tool_result_ids_except(std::span<const ai::ChatMessage> history,
                                                std::span<const std::string> except);
// The blocks among and around the candidates that a fold cuts: long old texts, old images, the
// calls of the candidate results whose arguments shrink.
std::vector<FoldPosition> fold_select_shortenings(std::span<const ai::ChatMessage> history,
                                                  std::span<const FoldPosition> candidates, size_t keep, size_t start);
// A text cut to 200 bytes and the cleared-rest note, a call's arguments shrunk, an image without bytes.
ai::ContentBlock fold_shorten_block(const ai::ContentBlock& block);
// Removes the thinking of `producer` from the messages in [min(start, end), end), sparing messages
// made only of it and, with `keep_calls`, messages holding a call. Returns the bytes removed.
uint64_t thinking_strip_range(std::vector<ai::ChatMessage>& history, std::string_view producer, size_t start,
                              size_t end, bool keep_calls);

} // namespace quarnel::agent
