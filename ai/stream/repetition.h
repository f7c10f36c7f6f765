// ai/stream/repetition.h: tells whether a streamed block's text has fallen into a degenerate
// loop (one character or a short phrase over and over, a growing staircase of lines, a few short
// lines, one tag line) and where the loop begins; pure functions, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarnel::ai {

struct RepetitionLoop {
    bool found = false;
    // The byte offset where the loop begins, always on a character boundary; meaningless when
    // nothing was found.
    size_t start = 0;

    bool operator==(const RepetitionLoop&) const = default;
};

// Looks only at the text's end: the last 4,096 bytes (and as far back as a found period or flood
// reaches) and a bounded number of lines before the last line feed.
RepetitionLoop stream_detect_repetition_loop(std::string_view text);

// The message the turn driver shows when it cut an answer at a loop.
inline constexpr std::string_view REPETITION_STOPPED_TEXT = "stopped degenerate repetition loop in model output";

} // namespace quarnel::ai
