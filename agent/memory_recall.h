// agent/memory_recall.h: the recalled memory facts of the current history kept in step with it
// after a fold (a fact whose recall block and naming results left the history leaves the list,
// unless a tool call remembered it or it is a live pinned fact), the injected memory notes, and
// the goal trail's saved calls of the history. What only the memory subsystem knows (reading a
// recall block, the keys a tool result names, whether a fact is pinned) comes through hooks that
// answer "not available yet" until those exist. The agent's thread.
#pragma once

#include "agent/goals/call_trail.h"
#include "ai/content_block.h"
#include "agent/run/run_state.h"
#include "platform/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct AgentState;

// One memory fact: its scope and key.
struct MemoryKey {
    uint8_t scope = 0;
    std::string key;
    bool operator==(const MemoryKey&) const = default;
};

// A memory note injected into the history. `keep`: 1 a fact a tool call remembered, 2 a pinned
// entry, 0 any other recalled entry.
struct MemoryNote {
    MemoryKey key;
    uint64_t value = 0;
    uint8_t keep = 0;
    bool gone = false; // no longer in the model's view
    bool operator==(const MemoryNote&) const = default;
};

inline constexpr uint8_t MEMORY_KEEP_REMEMBERED = 1;

// The memory subsystem's readers; each answers "memory: not available yet" until it exists.
class MemoryRecallHooks {
public:
    virtual ~MemoryRecallHooks() = default;
    // The entries of one `<memory from="quarnel">` block.
    virtual Result<std::vector<MemoryKey>> block_keys(std::string_view block);
    // The facts a tool result names (`is_error`: the result is an error, whose facts are not read).
    virtual Result<std::vector<MemoryKey>> result_keys(std::string_view content, bool is_error);
    // Whether the store holds the fact as a live pinned one.
    virtual Result<bool> entry_pinned(const MemoryKey& key);
    // Injects the remembered facts again into a history the agent starts afresh, adding what it
    // recalls to `recalled`.
    virtual Result<void> recall_for_history(std::vector<ai::ChatMessage>& history, std::vector<RecalledItem>& recalled,
                                            std::span<const RecalledItem> remembered);
    // The same for a history whose messages are known to show `noted` (its kept counts' list,
    // HistoryCounts::recalls): the memory refills from it instead of searching every message again.
    // Unless a hook says otherwise, the history is read as above.
    virtual Result<void> recall_for_history_noted(std::vector<ai::ChatMessage>& history,
                                                  std::vector<RecalledItem>& recalled,
                                                  std::span<const RecalledItem> remembered,
                                                  std::span<const RecalledItem> noted);
};
void memory_recall_hooks_install(std::shared_ptr<MemoryRecallHooks> hooks);
std::shared_ptr<MemoryRecallHooks> memory_recall_hooks();

// The memory keys the history still shows: its recall blocks and the facts its results name.
Result<std::vector<MemoryKey>> history_memory_keys(std::span<const ai::ChatMessage> history, MemoryRecallHooks& hooks);

// After a fold: recalled facts (scope in `kind`, key in `text`) the history no longer shows leave
// `recalled` unless a tool call remembered them or they are live pinned facts; the left ones leave
// `notes`, and the notes whose key the history no longer shows are marked gone. A hook that
// cannot answer changes nothing.
void memory_recall_prune(std::vector<RecalledItem>& recalled, std::vector<MemoryNote>& notes,
                         std::span<const ai::ChatMessage> history, MemoryRecallHooks& hooks);

// Upserts an injected note: an equal key takes the new keep byte and value and is in view again.
void memory_note_track(std::vector<MemoryNote>& notes, MemoryKey key, uint8_t keep, uint64_t value);

// The goal trail: while a goal turn is under way (`tracking`, set with `mark` at the turn's first
// request), the calls of each stretch of history since the last capture, rendered for the judge
// (at most 8 kept, the oldest dropped first). A capture runs before the history is folded or
// replaced, so the judge still sees calls whose results the request no longer carries; the work
// turn takes the saved trails and clears the marks.
struct GoalTrailCapture {
    bool tracking = false;
    size_t mark = 0;        // the goal turn's start, moved to the history's end by each capture
    size_t second_mark = 0; // the saved-trail position; an installed history restarts both
    std::vector<CallTrail> saved_trails;
};
inline constexpr size_t GOAL_TRAIL_EXCERPTS_MAX = 8;
inline constexpr size_t GOAL_TRAIL_EXCERPT_BUDGET = 12288;

void goal_trail_capture(GoalTrailCapture& trail, std::span<const ai::ChatMessage> history);
// A goal turn begins at the history's length: tracking on, nothing saved yet.
inline void goal_trail_start(GoalTrailCapture& trail, size_t history_length)
{
    trail = GoalTrailCapture{true, history_length, history_length, {}};
}

} // namespace quarnel::agent
