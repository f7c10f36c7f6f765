// app/limits/fold_result.h: the one-line notice that ends a history fold, with its before-and-
// after gauge, and the local time stamp that summary lines end with; pure functions.
#pragma once

#include "state/zone/zone.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::app {

enum class FoldOccasion : uint8_t { Asked = 0, BeforeMessage = 1, Overflowed = 2, Refused = 3, ContextFull = 4 };
enum class FoldOutcome : uint8_t { Folded = 0, Failed = 1, Cancelled = 2 };

struct FoldResultView {
    FoldOccasion occasion = FoldOccasion::Asked;
    uint8_t percent = 0;
    FoldOutcome outcome = FoldOutcome::Folded;
    uint64_t tokens_after = 0;
    uint64_t kept_messages = 0;
    uint64_t kept_tokens = 0;
    bool trimmed_copy = false;
    std::string error;
};

// The result line and, for a fold with the panel view, its gauge; `tokens_before` 0 when not
// known, `elapsed_ms` the fold's time.
std::string fold_result_text(const FoldResultView& result, uint64_t tokens_before, uint64_t elapsed_ms,
                             bool with_gauge);

// Appends " · " (when the text is not empty) and "HH:MM DD.MM" of the Unix second in the zone;
// nothing without a zone.
void local_time_stamp(const state::Zone* zone, int64_t unix_seconds, std::string& text);

} // namespace quarnel::app
