// The terminal UI's question asker against the real app channel, with the UI's side played by the
// test: one event carries all the questions and one answer comes back for them, a stop ends the wait (and wins over an answer in the same
// slice), a card the UI lets go ends it with its reason, and no screen is no screen.
#include "session/app_event.h"
#include "tui/question_asker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace question_asker_test {

using namespace quarnel;
using namespace quarnel::tui;
using namespace std::chrono_literals;

agent::QuestionRequest two_questions()
{
    agent::QuestionRequest request;
    request.id = "call-1";
    request.questions.push_back({"Q1", "which file?", {{"a.txt", ""}, {"b.txt", "the other"}}});
    request.questions.push_back({"Q2", "go on?", {{"yes", ""}, {"no", ""}}});
    return request;
}

// The next question event the asker posted, waiting at most five seconds.
std::optional<session::AppEventModelQuestion> next_question(session::AppEventChannel& channel)
{
    std::optional<session::AppEvent> event = channel.pop_until(std::chrono::steady_clock::now() + 5s);
    if (!event)
        return std::nullopt;
    if (auto* question = std::get_if<session::AppEventModelQuestion>(&*event))
        return std::move(*question);
    return std::nullopt;
}

turn::QuestionReply answered(std::vector<std::optional<turn::QuestionAnswer>> answers)
{
    return {turn::QuestionReply::Kind::Answered, std::move(answers), {}};
}

TEST(TuiQuestionAsker, AllQuestionsGoInOneWindowAndComeBackTogether)
{
    auto [channel, sender] = session::app_event_channel();
    TuiQuestionAsker asker(sender, [] { return false; });
    std::thread ui([&channel = *channel] {
        std::optional<session::AppEventModelQuestion> question = next_question(channel);
        ASSERT_TRUE(question);
        ASSERT_TRUE(question->answers);
        EXPECT_EQ(question->request, two_questions());
        question->answers->answer(answered({turn::QuestionAnswer{2, ""}, turn::QuestionAnswer{0, "later"}}));
        // Nothing more is posted for the second question.
        EXPECT_FALSE(channel.pop_until(std::chrono::steady_clock::now() + 100ms));
    });
    const turn::QuestionReply reply = asker.ask(two_questions());
    ui.join();
    EXPECT_EQ(reply.kind, turn::QuestionReply::Kind::Answered);
    ASSERT_EQ(reply.answers.size(), 2u);
    EXPECT_EQ(reply.answers[0]->chosen, 2);
    EXPECT_EQ(reply.answers[1]->text, "later");
}

TEST(TuiQuestionAsker, AStopEndsTheWaitAndBeatsALateAnswer)
{
    auto [channel, sender] = session::app_event_channel();
    std::atomic<bool> stop = false;
    TuiQuestionAsker asker(sender, [&] { return stop.load(); });
    std::thread ui([&] {
        std::optional<session::AppEventModelQuestion> question = next_question(*channel);
        ASSERT_TRUE(question);
        stop = true;
        question->answers->answer(answered({turn::QuestionAnswer{1, ""}, turn::QuestionAnswer{1, ""}}));
    });
    const turn::QuestionReply reply = asker.ask(two_questions());
    ui.join();
    EXPECT_EQ(reply.kind, turn::QuestionReply::Kind::Interrupted);

    // Asked after the stop: no card at all.
    EXPECT_EQ(asker.ask(two_questions()).kind, turn::QuestionReply::Kind::Interrupted);
    EXPECT_FALSE(channel->try_pop());
}

TEST(TuiQuestionAsker, ACardTheUiLetsGoEndsTheWait)
{
    auto [channel, sender] = session::app_event_channel();
    TuiQuestionAsker asker(sender, [] { return false; });
    std::thread ui([&] {
        // The event dropped unanswered releases the cell.
        ASSERT_TRUE(next_question(*channel));
    });
    const turn::QuestionReply reply = asker.ask(two_questions());
    ui.join();
    EXPECT_EQ(reply.kind, turn::QuestionReply::Kind::Nobody);
    EXPECT_EQ(reply.reason, "the screen closed the question");
}

TEST(TuiQuestionAsker, AWindowClosedEarlyLeavesTheRestUnanswered)
{
    auto [channel, sender] = session::app_event_channel();
    TuiQuestionAsker asker(sender, [] { return false; });
    std::thread ui([&] {
        std::optional<session::AppEventModelQuestion> question = next_question(*channel);
        ASSERT_TRUE(question);
        question->answers->answer({turn::QuestionReply::Kind::Closed, {turn::QuestionAnswer{1, ""}}, {}});
    });
    const turn::QuestionReply reply = asker.ask(two_questions());
    ui.join();
    EXPECT_EQ(reply.kind, turn::QuestionReply::Kind::Closed);
    ASSERT_EQ(reply.answers.size(), 2u);
    EXPECT_TRUE(reply.answers[0]);
    EXPECT_FALSE(reply.answers[1]);
}

TEST(TuiQuestionAsker, NoScreenNoQuestion)
{
    auto [channel, sender] = session::app_event_channel();
    channel->close();
    TuiQuestionAsker asker(sender, [] { return false; });
    const turn::QuestionReply reply = asker.ask(two_questions());
    EXPECT_EQ(reply.kind, turn::QuestionReply::Kind::Nobody);
    EXPECT_EQ(reply.reason, "there is no screen");
}

} // namespace question_asker_test
