// The sentence that tells how a compaction in the middle of a turn went.
#include <gtest/gtest.h>

#include "agent/context/fold_outcome.h"

namespace {

using namespace quarnel;
using namespace quarnel::agent;

TEST(RunsetFoldOutcome, ReasonAndOutcomeMakeOneSentence)
{
    struct Case {
        uint64_t reason;
        FoldResult outcome;
        std::string text;
    };
    // A reason from 1 to 100 is the share of the window in use, 0 means the share is unknown, and
    // two named values stand for overflow and refusal. The count in `FoldSuccess` includes the
    // summary, so 5 reads as "the last 4 messages". Counts of 1 and 0 both read as "a summary
    // alone", so taking one off must not wrap below zero. Errors are joined into one line, with
    // each run of white space becoming a single space.
    const Case cases[] = {
        {73, std::unexpected(std::string("first line\n  second line  ")),
         "the context was 73% full mid-turn, and the fold failed: first line second line — the history is "
         "unchanged, and the turn goes on as it is"},
        // Blank lines of the error add no doubled spaces.
        {FOLD_REASON_OVERFLOW, std::unexpected(std::string("a\r\n\n b")),
         "the window overflowed mid-turn, and the fold failed: a b — the history is unchanged, and the turn goes "
         "on as it is"},
        {FOLD_REASON_REFUSED, FoldSuccess{5, false},
         "the model refused mid-turn: the history is folded into a summary, the last 4 messages stay word for "
         "word, and the turn goes on"},
        {0, FoldSuccess{2, true},
         // No window known: no share to tell.
         "the context reached the compaction threshold mid-turn: the history is folded into a summary, the last 1 messages stay word "
         "for word, and the turn goes on (summarised over a trimmed copy: the history did not fit)"},
        {100, FoldSuccess{1, true},
         "the context was 100% full mid-turn: the history is folded into a summary alone, and the turn goes on "
         "(summarised over a trimmed copy: the history did not fit)"},
        {50, FoldSuccess{0, false},
         "the context was 50% full mid-turn: the history is folded into a summary alone, and the turn goes on"},
    };
    for (const Case& c : cases) {
        // The expected sentence is attached to any failure in this round, which shows which row it
        // came from.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fold_outcome_text(c.reason, c.outcome), c.text);
    }
}

} // namespace
