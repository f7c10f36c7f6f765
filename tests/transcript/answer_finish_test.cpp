// A closed answer: kept for copying, told to the output log, and gathered with the turn's other
// answers for its note digest.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/notes_digest.h"
#include "app/stream_state.h"
#include "transcript/answer_finish.h"

namespace quarnel::transcript {
namespace {

// The title, brief and text of the turn's digest cards, joined; the outbox emptied.
std::string digest_text(app::AppState& state, app::Instant now)
{
    app::turn_note_digest(state, true, std::nullopt, now, true);
    std::string text;
    for (const auto& queued : state.notes_outbox)
        text += queued.card.title + "\n" + queued.card.brief + "\n" + queued.card.text + "\n";
    state.notes_outbox.clear();
    return text;
}

TEST(AnswerTextFinish, EachAnswerIsKeptForCopyingAndTheTurnsAnswersAllReachItsDigest)
{
    app::AppState state;
    const app::Instant now{std::chrono::hours(10)};
    state.drovik_fullscreen = true;
    state.settings.notes = state::NotesMode::Milestones;
    const char* const answers[] = {"First part of the work.", "   ", "Second part of the work."};
    for (const char* answer : answers) {
        state.live_answer = answer;
        answer_text_finish(state);
        EXPECT_TRUE(state.live_answer.empty()) << answer;
    }
    // A blank answer leaves the kept one as it was.
    EXPECT_TRUE(state.stream->answer_has_text);
    EXPECT_EQ(state.stream->last_answer, "Second part of the work.");
    const std::string first_turn = digest_text(state, now);
    const size_t first = first_turn.find("First part of the work.");
    const size_t second = first_turn.find("Second part of the work.");
    ASSERT_NE(first, std::string::npos) << first_turn;
    ASSERT_NE(second, std::string::npos) << first_turn;
    EXPECT_LT(first, second) << first_turn;
    // The next turn's digest has only its own answer; the kept one for copying stays the last.
    state.live_answer = "Third part.";
    answer_text_finish(state);
    const std::string next_turn = digest_text(state, now + std::chrono::hours(1));
    EXPECT_NE(next_turn.find("Third part."), std::string::npos) << next_turn;
    EXPECT_EQ(next_turn.find("part of the work"), std::string::npos) << next_turn;
    EXPECT_EQ(state.stream->last_answer, "Third part.");
}

// A long answer's grown buffer is given back once the answer is closed; the text is kept whole.
TEST(AnswerTextFinish, ALongAnswerIsKeptWholeAndItsLiveBufferGivenBack)
{
    app::AppState state;
    std::string long_answer;
    for (int i = 0; i < 20'000; ++i)
        long_answer += "answer line " + std::to_string(i) + " of the long transcript\n";
    for (size_t at = 0; at < long_answer.size(); at += 1000)
        state.live_answer.append(long_answer, at, 1000);
    answer_text_finish(state);
    EXPECT_EQ(state.stream->last_answer, long_answer);
    EXPECT_TRUE(state.live_answer.empty());
    EXPECT_LT(state.live_answer.capacity(), 64u * 1024);
}

} // namespace
} // namespace quarnel::transcript
