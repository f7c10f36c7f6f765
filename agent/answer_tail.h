// agent/answer_tail.h: the tail of a model's answer: the per-block filter that holds back the
// follow-ups block at the end of a streamed answer (and the marker lines after it) while passing
// every other piece of text on at once (one filter per text block, used on the thread that reads
// the stream); and the pure readers of the control lines at the end of a finished answer (the
// `ULTRA:` line and its `GOAL:` block) with two small texts of the agent loop, any thread.
//
// The stream decoding already scans every text block this way (ai/stream/markers.h); the agent's
// sinks share that one scanner so that the live text and the decoded text agree byte for byte.
#pragma once

#include "ai/followups.h"
#include "ai/stream/markers.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

using AnswerTailFilter = ai::MarkerScan;

// Where the text that may be shown goes; an empty receiver keeps the filter's state only.
struct AnswerTailReceiver {
    void* context = nullptr;
    void (*send)(void* context, std::string_view text) = nullptr;
};

// A filter at the start of a block, its held buffer reserved at the limit.
AnswerTailFilter answer_tail_filter_new();

// Filters one piece of text (cut on character boundaries) and sends on what may be shown.
void answer_tail_filter_push(AnswerTailFilter& filter, std::string_view text, AnswerTailReceiver receiver);

// The last `ULTRA:` line of an answer: done, wait, a goal with its text, or none.
struct UltraLine {
    enum class Kind : uint8_t { None, Done, Wait, Goal };
    Kind kind = Kind::None;
    std::string goal; // for Goal
    bool operator==(const UltraLine&) const = default;
};
UltraLine ultra_line_parse(std::string_view text);

// The follow-ups options of a turn: the two flags that ask for the tail search alone, and the two
// sizes of the block the turn expects at the answer's end.
struct FollowUpsOptions {
    bool tail_only = false;
    bool tail_only_alt = false;
    size_t block_size = 0;
    size_t block_extra = 0;
    uint32_t count = 0; // the turn's follow-ups count
};

// What the take works with for one answer.
struct FollowUpsTake {
    std::optional<FollowUpsOptions> options;
    bool ended_normally = false;
    bool taken = false;                   // the take ran for this answer
    std::string removed;                  // receives the block taken out
    std::pair<uint32_t, uint32_t> marker; // (1, the turn's follow-ups count) once a block was taken
    std::vector<std::string> prompts;     // replaced by the prompts of the block taken
};

// Takes the follow-ups block out of a finished answer and keeps its prompts; once per answer. With
// a tail-only flag the answer stays as it is and only the tail search's range comes back; else the
// range that was taken out, or none.
std::optional<ai::FollowUpsRange> answer_follow_ups_take(FollowUpsTake& context, std::string& answer);

// The note that reminds the model of its open todo items.
std::string todo_open_items_note(const std::vector<std::string>& items);

// The first non-blank line, trimmed; over `max_bytes` it keeps what fits in one byte less (cut
// back to a character boundary) and "…".
std::string first_nonblank_line_cut(std::string_view text, size_t max_bytes);

} // namespace quarnel::agent
