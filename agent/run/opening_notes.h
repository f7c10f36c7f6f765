// agent/run/opening_notes.h: the user message that opens every request of the agent loop, for
// every front end: the person's words behind the notes the model is owed at that moment (a cut-off
// turn, queued notes, changed instruction files, todo changes and open steps, finished jobs and
// subagents, running jobs, the extensions' note, recalled memory), and the bookkeeping that goes
// with them. What lives above the agent (the tools' job table, the extensions, the memory store,
// the planning aids) comes through `OpeningNoteSources`; an unset source adds no note. The agent's
// thread.
#pragma once

#include "agent/history_scans.h"
#include "ai/content_block.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

struct AgentState;

// A fact put before the model: when (the person's turn) and whether it is held (2: flagged in the
// store) or stale.
struct MemoryFactShown {
    uint8_t scope = 0;
    std::string text;
    uint64_t turn = 0;
    uint8_t hold = 0;
    bool stale = false;
    bool operator==(const MemoryFactShown&) const = default;
};

// A fact the recall chose lately, with the recall's value.
struct MemoryRecent {
    uint8_t scope = 0;
    std::string text;
    uint32_t value = 0;
    uint64_t turn = 0;
    bool operator==(const MemoryRecent&) const = default;
};

// What the memory recall chose for one message.
struct MemoryRecallAnswer {
    std::optional<std::string> block; // opens with `<memory from="quarnel">`
    std::vector<MemoryRecent> facts;  // turn unused
};

// What the opening notes keep across requests.
struct OpeningState {
    // A resumed session stopped between a tool call and the model's next word; taken by the next
    // request with words.
    bool cut_off = false;
    // Since when running jobs are checked; taken by the next request.
    std::optional<std::chrono::steady_clock::time_point> job_check_since;
    // The person's messages carry a standing goal (the goal's text is the agent's `goal_text`).
    bool goal_active = false;
    bool goal_companion = false;
    // The last widening text added to a memory query.
    std::string memory_context;
    std::string last_prompt;
    bool memory_on = true;
    std::vector<MemoryFactShown> facts_shown;
    std::vector<MemoryRecent> recently_recalled;
    // Facts injected and bytes of memory blocks injected in this turn (saturating).
    std::array<uint64_t, 2> memory_totals{};
};

// Finished subagent answers waiting for the next message; filled by the subagent runner, any
// thread.
struct FinishedSubagent {
    std::string name;
    std::string task;
    std::string answer; // wrapped for the model
};
struct SubagentResultsQueue {
    std::mutex lock;
    std::vector<FinishedSubagent> items;
};

// Where the notes from above the agent come from; each unset source adds nothing.
struct OpeningNoteSources {
    // Ended background jobs not yet reported and finished subagent answers, as one note.
    std::function<std::optional<std::string>()> background_results;
    // The note on jobs still running since the instant.
    std::function<std::optional<std::string>(std::chrono::steady_clock::time_point since)> jobs_check;
    // The tool-call pass's per-turn counters and flags; `words`: the request carries words.
    std::function<void(bool words)> per_turn_reset;
    // The extensions' turn note (unwrapped).
    std::function<std::optional<std::string>()> extension_note;
    // The planning aids: how the person changed the todo list (clears its marks), and the open
    // steps when the person asks to carry on.
    std::function<std::optional<std::string>()> todo_person_changes;
    std::function<std::optional<std::string>()> todo_open_steps;
    // The memory subsystem: the prompt without harness wrappers, the flagged facts' texts, the
    // facts the history's memory blocks hold, a block's entries, whether a fact is flagged, and
    // the recall itself (unset: the session has no memory store).
    std::function<std::string(std::string_view prompt)> memory_strip_wrappers;
    std::function<std::string()> memory_flagged_texts;
    std::function<std::vector<std::pair<uint8_t, std::string>>(const std::vector<ai::ChatMessage>& history)> history_memory_facts;
    std::function<std::vector<std::pair<uint8_t, std::string>>(std::string_view block)> memory_block_parse;
    std::function<bool(uint8_t scope, std::string_view text)> memory_fact_flagged;
    std::function<MemoryRecallAnswer(std::string_view query, const OpeningState& state, uint64_t now_ms)> memory_recall;
};

// Notes queued for the next request that a request without words still delivers.
inline constexpr size_t PERSON_SHELL_NOTE_OPENING_BYTES = 84;

// Builds the request's user message from the prompt and the blocks the caller made (taken over)
// and puts it into the history: onto the trailing user message after a refused turn (unless the
// provider is agy-cli), else as a message of its own. A request without words makes no message:
// only the person's shell-command notes, finished jobs and the job check go into the history.
void turn_opening_notes(AgentState& agent, std::string_view prompt, std::vector<ai::ContentBlock> blocks);

// A resumed history that stopped between a tool call and the model's next word (its last message
// holds tool results) makes the next request open with the cut-off note. Answers whether it did.
bool opening_cut_off_mark(AgentState& agent);

// The notes on the instruction files that changed since the model last saw them, in path order;
// the snapshot follows the files. Empty when nothing changed or nothing is tracked.
std::vector<std::string> instruction_file_notes(AgentState& agent);

// The person's turns in the history: user messages with a block, no tool result and a block that
// is not a folded-calls note.
bool person_turn_of(const ai::ChatMessage& message);
uint64_t person_turn_count(const std::vector<ai::ChatMessage>& history);
// The same count kept in `scan` with its own mark: only the messages added or touched since its
// last count are read (a test build compares it with a whole count and stops on a difference).
uint64_t person_turn_count(ConversationHistory& history, PersonWordsScan& scan);

} // namespace quarnel::agent
