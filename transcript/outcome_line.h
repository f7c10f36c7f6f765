// transcript/outcome_line.h: the one-line head of a finished tool call or command: a mark or label,
// what was done, the error when it fits beside it, and a trailing meta text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/fwd.h"

namespace quarnel::transcript {

enum class OutcomeState : uint8_t { Succeeded = 0, ExitedNonZero = 1, Failed = 2 };

struct OutcomeLine {
    std::string line;
    // False when an error text was given and left off the line: the caller shows it below.
    bool error_shown = true;
};

// Builds the line at the transcript width held in the state. Every text may be empty.
OutcomeLine outcome_line_render(const app::AppState& state, OutcomeState outcome, std::string_view label,
                                std::string_view summary, std::string_view error, std::string_view meta);

// Draws "→ recipient" of a `send_message` summary that starts at `summary_start` in the letters'
// style, the rest of the line keeping `line_style`. Nothing when colours are off.
void recipient_highlight(const app::AppState& state, std::string& line, size_t summary_start, uint8_t line_style);

} // namespace quarnel::transcript
