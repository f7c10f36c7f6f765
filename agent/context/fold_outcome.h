// agent/context/fold_outcome.h: the sentence that tells the person how a compaction in the middle
// of a turn or before it went; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace quarnel::agent {

// Why the history was folded: a fill percentage, or one of the two reserved values below.
inline constexpr uint64_t FOLD_REASON_OVERFLOW = UINT64_MAX;     // the window overflowed
inline constexpr uint64_t FOLD_REASON_REFUSED = UINT64_MAX - 1;  // the model refused

// A compaction that produced its summary: the messages of the new history (summary included),
// and whether the summary was written over a trimmed copy because the history did not fit. A step
// that failed after the history was replaced leaves its text in `notice`, told beside the fold.
struct FoldSuccess {
    size_t messages = 0;
    bool trimmed = false;
    std::optional<std::string> notice = std::nullopt;
    bool operator==(const FoldSuccess&) const = default;
};

// The outcome of a compaction: the success, or the failure's text.
using FoldResult = std::expected<FoldSuccess, std::string>;

// When the fold came: between two requests of a turn, or before a turn's first request (a resumed
// history past the context gate).
enum class FoldMoment : uint8_t { MidTurn, BeforeTurn };

// One English sentence: the reason, then what became of the history. Before a turn a reason of 0
// means the window is unknown and the token ceiling (`context_max`) was passed.
std::string fold_outcome_text(uint64_t reason, const FoldResult& outcome, FoldMoment moment = FoldMoment::MidTurn);

} // namespace quarnel::agent
