// The steps around an attempt: retry pauses, the cancellable wait, the roll-back of an empty
// cancelled attempt, recalled memory after a refusal and the overflow hint.
#include "turn/run/attempt_steps.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace quarnel;
using namespace quarnel::turn;

TEST(AttemptSteps, NetworkRetryPausesGrowToThirtySeconds)
{
    const uint64_t expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
    for (uint32_t n = 1; n <= 8; ++n)
        EXPECT_EQ(network_retry_pause_seconds(n), expected[n - 1]) << n;
    EXPECT_EQ(network_retry_pause_seconds(UINT32_MAX), 30u);
}

TEST(AttemptSteps, AWaitEndsSoonAfterACancel)
{
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(turn_wait_cancellable(std::chrono::milliseconds(30), cancel));
    const auto started = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.store(true);
    });
    EXPECT_FALSE(turn_wait_cancellable(std::chrono::seconds(20), cancel));
    canceller.join();
    // Seen within a slice (generous bound for a loaded machine; the wait asked for 20 s).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

ai::ChatMessage attempt_steps_message(ai::Role role, std::vector<std::string> texts)
{
    ai::ChatMessage message{role, {}};
    for (std::string& text : texts)
        message.blocks.emplace_back(ai::TextBlock{std::move(text)});
    return message;
}

TEST(AttemptSteps, ACancelledAttemptWithOnlyThePersonsMessageLeavesNoTrace)
{
    std::vector<ai::ChatMessage> history = {attempt_steps_message(ai::Role::User, {"a"}),
                                            attempt_steps_message(ai::Role::Assistant, {"b"})};
    const std::vector<ai::ChatMessage> before = history;
    history.push_back(attempt_steps_message(ai::Role::User, {"c"}));
    EXPECT_TRUE(cancelled_attempt_rollback(history, 2));
    EXPECT_EQ(history, before);
    history.push_back(attempt_steps_message(ai::Role::User, {"c"}));
    history.push_back(attempt_steps_message(ai::Role::Assistant, {"partial"}));
    EXPECT_FALSE(cancelled_attempt_rollback(history, 2));
    EXPECT_EQ(history.size(), 4u);
}

TEST(AttemptSteps, ARefusalTakesTheRecalledMemoryOut)
{
    const std::string recall = "<memory from=\"quarnel\">fact</memory>";
    std::vector<ai::ChatMessage> history = {
        attempt_steps_message(ai::Role::User, {"old", recall}),      // before the last person message: kept
        attempt_steps_message(ai::Role::User, {recall, "question", "<memory from=\"quarnel\">"}),
        attempt_steps_message(ai::Role::Assistant, {recall}),        // not a person message
        attempt_steps_message(ai::Role::User, {"more", recall}),
    };
    memory_recalls_remove(history, 2);
    EXPECT_EQ(history[0], attempt_steps_message(ai::Role::User, {"old", recall}));
    EXPECT_EQ(history[1], attempt_steps_message(ai::Role::User, {"question", "<memory from=\"quarnel\">"}));
    EXPECT_EQ(history[2], attempt_steps_message(ai::Role::Assistant, {recall}));
    EXPECT_EQ(history[3], attempt_steps_message(ai::Role::User, {"more"}));
}

TEST(AttemptSteps, AnOverflowGetsTheCompactHint)
{
    EXPECT_EQ(attempt_failure_text("the provider answered 400: prompt is too long"),
              "the provider answered 400: prompt is too long\n/compact will shorten the history: it seems not to fit "
              "the model's window");
    EXPECT_EQ(attempt_failure_text("the provider answered 429: rate limit"), "the provider answered 429: rate limit");
}

} // namespace
