// transcript/thinking_lines.h: the model's thinking in the transcript: when a
// thinking block ends only its last five screen rows stay, in the thinking style, followed by
// one closing line; the whole text goes to the output log. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"

namespace quarnel::transcript {

inline constexpr uint64_t THINKING_TAIL_ROWS = 5;

// The display copy from a start offset: lines split at line feeds, blank ones dropped, each
// folded at the width (0 counts as 1) into pieces, yielded in order after `skip` pieces.
struct WrappedRows {
    std::string_view text;
    size_t line_start = 0;   // the line being folded
    size_t piece_start = 0;  // inside it
    size_t line_end = 0;
    bool in_line = false;
    uint64_t width = 1;
    uint64_t skip = 0;
};
WrappedRows wrapped_rows(std::string_view text, size_t start, uint64_t width, uint64_t skip);
// The next piece, or none.
std::optional<std::string_view> wrapped_rows_next(WrappedRows& rows);

struct ThinkingWindow {
    size_t start = 0;
    uint64_t skip = 0;
    uint64_t rows = 0;
};
// The part of the display copy that fills the last five rows.
ThinkingWindow thinking_tail_window(std::string_view view, uint64_t width);

// The next styled line of the iterator: the thinking style, italic when colours are on, the
// piece cut to the width with an ellipsis, the reset. None at the end.
std::optional<std::string> thinking_line_next(const app::AppState& state, WrappedRows& rows);

// Flushes the thinking block: its last rows and the closing line to the transcript, the whole
// text to the output log; the thinking text, display copy and start time cleared.
void thinking_flush_lines(app::AppState& state);

} // namespace quarnel::transcript
