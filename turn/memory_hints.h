// turn/memory_hints.h: remembered facts anchored to the files a call just touched, appended to
// the call's result: which files a call touched, which facts qualify for them, how they are
// scored, ranked and cut, and the block's text. The facts come from the session's memory store
// (`tools::MemoryService`). The agent's thread; the store is read under its own lock.
#pragma once

#include "agent/agent_state.h"
#include "ai/content_block.h"
#include "tools/fronts/memory_tools.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::turn {

// One file a call touched, with the lines and the symbol it looked at.
struct FileTarget {
    std::filesystem::path path; // absolute, normalised
    std::optional<std::pair<uint64_t, uint64_t>> window; // first, last; inclusive
    std::optional<std::string> symbol;
    bool operator==(const FileTarget&) const = default;
};

// The hints' budget of one turn and the agent's record of the facts shown.
inline constexpr uint64_t HINT_TURN_FACTS = 6;
inline constexpr uint64_t HINT_TURN_BYTES = 4096;
inline constexpr size_t TOUCHED_FILES_MAX = 4;

struct MemoryHintState {
    std::vector<std::filesystem::path> touched_files; // at most 4, first touch first
    std::vector<tools::FactMark> hinted_facts;
    std::vector<tools::FactMark> recalled_facts;
    uint64_t turn_facts = 0; // given in this turn
    uint64_t turn_bytes = 0;
    // Facts shown in results since the agent last took them into its injected memory notes.
    std::vector<tools::FactMark> shown_untracked;
};

// "path:N", "path:N-M" or "path:N-" (to N + 200) when the text is no existing path; none
// otherwise (line 0 included).
struct LineReference {
    std::filesystem::path path;
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const LineReference&) const = default;
};
std::optional<LineReference> path_line_reference(const std::filesystem::path& dir, std::string_view text);

// The files named by `path:line` lines of a tool's output: one target each for the first 4
// distinct files; none at all when more than `most_files` distinct files are named.
std::vector<FileTarget> grep_output_locations(const std::filesystem::path& dir, std::string_view text,
                                              std::optional<std::string_view> name, size_t most_files);

// The files a call of `tool` touched (read, write, edit, outline, symbol, grep); empty for any
// other tool or unreadable arguments.
std::vector<FileTarget> call_file_targets(const std::filesystem::path& working_dir, std::string_view tool,
                                          std::string_view arguments, std::string_view result);

// Appends the targets' paths not yet touched while fewer than 4 are held.
void touched_files_add(std::vector<std::filesystem::path>& touched, std::span<const FileTarget> targets);

// How well a fact fits the targets: the count of facts sharing its matched anchor path (H) and
// the path, window and symbol scores of the best target.
struct FactRelevance {
    bool relevant = false;
    uint32_t shared = 0;
    uint32_t path = 0;
    uint32_t window = 0;
    uint32_t symbol = 0;
    bool operator==(const FactRelevance&) const = default;
};
using AnchorPathCounts = std::map<std::filesystem::path, uint32_t>;
FactRelevance memory_fact_target_relevance(const tools::MemoryFact& fact, const std::filesystem::path& root,
                                           std::span<const FileTarget> targets, const AnchorPathCounts& counts);

// For every fact that is not archived, each anchored path once (relative ones taken against
// the root).
AnchorPathCounts memory_anchor_path_counts(std::span<const tools::MemoryFact> facts, const std::filesystem::path& root);

using tools::batch_fact_order;
using tools::RankedFact;

// Records a hinted fact: an entry of the same key and scope keeps the larger revision.
void memory_hint_shown_add(std::vector<tools::FactMark>& marks, tools::MemoryScope scope, std::string_view key,
                           uint32_t revision);

struct HintBlock {
    std::string text;
    uint64_t facts = 0;
};

// The block of facts for the targets, at most min(facts_left, 3) facts and min(bytes_left, the
// recall budget, 2048) bytes of lines; none when recall is off, the store cannot be read or no
// fact qualifies. Records what it shows in `hinted`.
std::optional<HintBlock> memory_hint_for_targets(tools::MemoryService& store, const std::filesystem::path& root,
                                                 std::span<const FileTarget> targets, std::string_view message,
                                                 std::vector<tools::FactMark>& hinted,
                                                 std::span<const tools::FactMark> recalled, uint64_t facts_left,
                                                 uint64_t bytes_left, int64_t now);

// After a batch: the facts its results showed become the agent's injected memory notes (kept
// when the store holds them pinned), valued by the real prompts before the current one.
void memory_hints_track(MemoryHintState& state, agent::AgentState& agent);

// The executor's step after a successful call: works out the call's targets, records the touched
// files and, while the turn's budget lasts, appends a hint block to `text` after a blank line.
void memory_hints_note(MemoryHintState& state, tools::MemoryService* store, const std::filesystem::path& working_dir,
                       std::string_view tool, std::string_view arguments, std::string_view person_message,
                       std::string& text, int64_t now);

} // namespace quarnel::turn
