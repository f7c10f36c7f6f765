// agent/context/fold_outcome.cpp: the sentence about a compaction in the middle of a turn or before it.
#include "agent/context/fold_outcome.h"

#include "text/lines.h"

namespace quarnel::agent {

namespace {

std::string reason_phrase(uint64_t reason, FoldMoment moment)
{
    if (moment == FoldMoment::BeforeTurn)
        return reason == 0 ? "the history was past its token ceiling (context_max) before the turn"
                           : "the context was " + std::to_string(reason) + "% full before the turn";
    if (reason == FOLD_REASON_OVERFLOW)
        return "the window overflowed mid-turn";
    if (reason == FOLD_REASON_REFUSED)
        return "the model refused mid-turn";
    // Without a known window the gate fires on its own threshold, and no share can be told.
    if (reason == 0)
        return "the context reached the compaction threshold mid-turn";
    return "the context was " + std::to_string(reason) + "% full mid-turn";
}

} // namespace

std::string fold_outcome_text(uint64_t reason, const FoldResult& outcome, FoldMoment moment)
{
    std::string text = reason_phrase(reason, moment);
    if (!outcome) {
        text += ", and the fold failed: " + text::text_lines_joined(outcome.error()) +
            " — the history is unchanged, and the turn goes on as it is";
        return text;
    }
    if (outcome->messages > 1)
        text += ": the history is folded into a summary, the last " + std::to_string(outcome->messages - 1) +
            " messages stay word for word, and the turn goes on";
    else
        text += ": the history is folded into a summary alone, and the turn goes on";
    if (outcome->trimmed)
        text += " (summarised over a trimmed copy: the history did not fit)";
    return text;
}

} // namespace quarnel::agent
