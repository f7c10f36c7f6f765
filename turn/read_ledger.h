// turn/read_ledger.h: the reads the model still has in view. Records every read of a file and
// answers, for a new read, whether its lines are already shown, unchanged, by an earlier result
// that is still in the history (and in which of the person's turns), or how much of it is. The
// agent's thread.
#pragma once

#include "ai/content_block.h"
#include "tools/dispatch/tool_outcome.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {
struct AgentState;
}

namespace quarnel::turn {

// What history folding leaves in place of an old tool result.
inline constexpr std::string_view TEXT_CLEARED_RESULT =
    "[an old tool result, cleared from the context to save tokens: run the tool again if you need it]";

inline constexpr size_t READ_LEDGER_MAX = 128;

struct ReadLedgerEntry {
    tools::ReadRecord record;
    std::string id; // the tool-use id of the read
};

// At most READ_LEDGER_MAX entries, oldest first.
using ReadLedger = std::deque<ReadLedgerEntry>;

struct VisibleWindow {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t turn = 0;
    bool operator==(const VisibleWindow&) const = default;
};

// How close the context is to a fold. Under pressure only recent results count as in view: the
// older ones are about to be folded away, so a pointer to them would point at nothing. Read from
// the agent once for a batch of calls.
enum class ViewPressure : uint8_t {
    None = 0,
    AnthropicNative = 1, // the provider clears old results itself: the two newest stay
    Fold = 2,            // a fold is due: results of the last six result messages stay
};
ViewPressure view_pressure(agent::AgentState& agent);

// Whether the result of call `id` is still in the history (once, not cleared, not about to be
// folded away), and the person's turn it came in (counted from 1).
std::optional<uint64_t> result_in_view_turn(const std::vector<ai::ChatMessage>& history, std::string_view id,
                                            ViewPressure pressure = ViewPressure::None);

// Whether every window of `record` is already shown by earlier reads of the same file version
// still in view; the latest such turn.
std::optional<uint64_t> earlier_read_cover(const ReadLedger& ledger, const std::vector<ai::ChatMessage>& history,
                                           const tools::ReadRecord& record, std::string_view id,
                                           ViewPressure pressure = ViewPressure::None);

// The windows of the same file version that earlier results still in view show, merged.
std::vector<VisibleWindow> visible_read_windows(const ReadLedger& ledger, const std::vector<ai::ChatMessage>& history,
                                                const tools::ReadRecord& record, std::string_view id,
                                                ViewPressure pressure = ViewPressure::None);

// A read of one window that overlaps a visible window by at least 20 lines and 30 percent: the
// text with the overlapping lines replaced by one marker line, and the windows really sent.
struct ElidedRead {
    std::string text;
    std::vector<std::pair<uint64_t, uint64_t>> windows;
};
std::optional<ElidedRead> read_overlap_elide(const ReadLedger& ledger, const std::vector<ai::ChatMessage>& history,
                                             const tools::ReadRecord& record, std::string_view id,
                                             std::string_view text, ViewPressure pressure = ViewPressure::None);

// Appends a read; the oldest entry leaves when the ledger is full.
void read_ledger_push(ReadLedger& ledger, tools::ReadRecord record, std::string id);

// "a:1-2" and "a:7" lose their line reference; anything else stays whole.
std::string_view path_strip_line_suffix(std::string_view text);

// The windows written "{first}–{last}", joined by ", ".
std::string windows_text(const std::vector<std::pair<uint64_t, uint64_t>>& windows);

} // namespace quarnel::turn
