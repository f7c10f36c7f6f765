// The planning threads: requests cross the feeder and the worker in order, each is answered with
// its kind's result saying the service is not there yet, and the stop drains and joins both.

#include "tui/planning_threads.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

// The answer an event carries, with the kind it came as.
struct Seen {
    session::AppEventKind kind;
    uint64_t request = 0;
    bool failed = false;
    std::string text;
    bool operator==(const Seen&) const = default;
};

Seen seen_of(const session::AppEvent& event)
{
    const session::AppEventKind kind = session::app_event_kind(event);
    if (const auto* notice = std::get_if<session::AppEventNotice>(&event))
        return {kind, 0, true, notice->text};
    const session::RequestAnswer* answer = nullptr;
    if (const auto* e = std::get_if<session::AppEventSuggestionResult>(&event))
        answer = &e->answer;
    else if (const auto* e = std::get_if<session::AppEventCommitMessageResult>(&event))
        answer = &e->answer;
    else if (const auto* e = std::get_if<session::AppEventPullRequestTextResult>(&event))
        answer = &e->answer;
    else if (const auto* e = std::get_if<session::AppEventFollowUpsResult>(&event))
        answer = &e->answer;
    if (!answer)
        return {kind, 0, false, "unexpected event"};
    return {kind, answer->request, answer->failed, answer->text};
}

TEST(PlanningThreads, EveryRequestIsAnsweredInOrderAsNotAvailableByItsKind)
{
    auto [channel, sender] = session::app_event_channel();
    PlanningThreads threads = planning_threads_start(PlanningHandles{sender.clone()});
    using K = PlanningRequestKind;
    using E = session::AppEventKind;
    ASSERT_TRUE(threads.sender.send({K::Suggestions, 1, "x"}));
    ASSERT_TRUE(threads.sender.send({K::CommitMessage, 2, ""}));
    ASSERT_TRUE(threads.sender.send({K::PullRequestText, 3, ""}));
    ASSERT_TRUE(threads.sender.send({K::FollowUps, 4, ""}));
    ASSERT_TRUE(threads.sender.send({K::Title, 5, ""}));
    ASSERT_TRUE(threads.sender.send({K::NextMessage, 6, ""}));
    const std::vector<Seen> want = {
        {E::SuggestionResult, 1, true, "suggestions: not available yet"},
        {E::CommitMessageResult, 2, true, "commit messages: not available yet"},
        {E::PullRequestTextResult, 3, true, "pull-request texts: not available yet"},
        {E::FollowUpsResult, 4, true, "follow-up suggestions: not available yet"},
        {E::Notice, 0, true, "session titles: not available yet"},
        {E::Notice, 0, true, "next-message predictions: not available yet"},
    };
    std::vector<Seen> got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.size() < want.size()) {
        std::optional<session::AppEvent> event = channel->pop_until(deadline);
        ASSERT_TRUE(event) << "timed out after " << got.size() << " answers";
        got.push_back(seen_of(*event));
    }
    EXPECT_EQ(got, want);
    planning_threads_stop(threads);
}

TEST(PlanningThreads, TheStopAnswersWhatWasSentThenRefusesMore)
{
    auto [channel, sender] = session::app_event_channel();
    PlanningThreads threads = planning_threads_start(PlanningHandles{sender.clone()});
    PlanningSender kept = threads.sender;
    for (uint64_t i = 1; i <= 50; ++i)
        ASSERT_TRUE(kept.send({PlanningRequestKind::Suggestions, i, ""}));
    planning_threads_stop(threads); // joins both threads: every answer is posted by now
    EXPECT_FALSE(threads.feeder.joinable());
    EXPECT_FALSE(threads.worker.joinable());
    EXPECT_FALSE(kept.send({PlanningRequestKind::Suggestions, 51, ""}));
    std::vector<uint64_t> answered;
    while (std::optional<session::AppEvent> event = channel->try_pop())
        answered.push_back(seen_of(*event).request);
    std::vector<uint64_t> want(50);
    for (uint64_t i = 0; i < 50; ++i)
        want[i] = i + 1;
    EXPECT_EQ(answered, want);
    planning_threads_stop(threads); // a second stop does nothing
}

TEST(PlanningThreads, ASenderOfNoChannelRefuses)
{
    EXPECT_FALSE(PlanningSender().send({PlanningRequestKind::Title, 1, ""}));
}

} // namespace
} // namespace quarnel::tui
