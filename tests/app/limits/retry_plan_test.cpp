/*
 * Pins how a failed turn's error text becomes a plan to continue. The text is first put in a
 * class, the class picks a wait length, and turn_retry_plan writes the due time, the notice and
 * the attempt count into a RetryRecord. Times are passed in through RetryInputs, both steady and
 * unix, so no test sleeps. The record carries over from call to call, and the network back-off
 * depends on that count.
 */
#include "app/limits/duration_text.h"
#include "accounts/usage/limit_texts.h"
#include "app/limits/retry_plan.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using std::chrono::seconds;

TEST(RetryPlan, ClassOfAFailure)
{
    struct Case {
        std::string_view text;
        bool limit_met;
        RetryClass expected;
    };
    // The order of the rules matters: words that call for a person win over a limit already met,
    // and a met limit wins over text that says nothing known. Without either, unknown text falls
    // to Person, so nothing is retried by default.
    const Case cases[] = {
        {"openai answered 401: Invalid API key", false, RetryClass::Person},
        {"Model Not Found: gpt-9", true, RetryClass::Person}, // a person must act even at a limit
        {"the working directory is gone", false, RetryClass::Person},
        {"anthropic answered 429: rate limited", false, RetryClass::Limit},
        {"You hit your Usage Limit", false, RetryClass::Limit},
        {"something odd", true, RetryClass::Limit},
        {"the provider is unreachable: connection refused", false, RetryClass::Network},
        {"network: reset by peer", false, RetryClass::Network},
        {"Network: reset by peer", false, RetryClass::Person}, // the network prefix is exact
        {"the stream ended early", false, RetryClass::Person},
        // No network coming back mends a changed account identity; the person reconnects.
        {"the provider is unreachable: account identity changed: reconnect with /model or /accounts before "
         "sending another request",
         false, RetryClass::Person},
    };
    for (const Case& c : cases)
        EXPECT_EQ(retry_class_of(c.text, c.limit_met), c.expected) << c.text;
}

TEST(RetryPlan, WaitLengths)
{
    // A fixed unix time makes the sums exact: a reset at 1'700'000'100 is 100 s away, plus 5 s of
    // margin gives 105.
    const uint64_t now = 1'700'000'000;
    EXPECT_EQ(limit_wait_seconds(R"(limit {"resets_at": 1700000100})", now), 105u);
    // A reset already passed, or a negative one, is a second from now: the wait is that and 5 s.
    EXPECT_EQ(limit_wait_seconds(R"({"resets_at":1600000000})", now), 6u);
    EXPECT_EQ(limit_wait_seconds(R"({"resets_in_seconds": -5})", now), 6u);
    EXPECT_EQ(limit_wait_seconds(R"({"resets_in_seconds": 30})", now), 35u);
    // With no reset time in the text the wait is a flat minute.
    EXPECT_EQ(limit_wait_seconds("usage limit reached", now), 60u);
    // The wait starts at 15 s and doubles per attempt, 15 · 2^4 = 240, until the cap of 300 s
    // takes over from 480.
    const uint64_t expected[] = {15, 30, 60, 120, 240, 300, 300};
    for (uint32_t a = 0; a < 7; ++a)
        EXPECT_EQ(network_wait_seconds(a), expected[a]) << a;
    // A shift by the raw count would be undefined for so large a number, so the cap must hold
    // without one.
    EXPECT_EQ(network_wait_seconds(UINT32_MAX), 300u);
}

TEST(RetryPlan, CoarseAndShortDurations)
{
    struct Case {
        uint64_t s;
        const char* coarse;
        const char* shortened;
    };
    // The coarse form drops parts that are zero, while the short form never goes past hours: two
    // days, four hours and 59 s read "2d 4h" and "52h00m". Minutes are padded to two digits only
    // after an hour figure.
    const Case cases[] = {
        {0, "under a minute", "0m0s"},      {59, "under a minute", "0m59s"}, {60, "1m", "1m0s"},
        {125, "2m", "2m5s"},               {3599, "59m", "59m59s"},        {3600, "1h", "1h00m"},
        {3900, "1h05m", "1h05m"},          {86'399, "23h59m", "23h59m"},   {86'400, "1d", "24h00m"},
        {2 * 86'400 + 4 * 3600 + 59, "2d 4h", "52h00m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accounts::limit_duration_text(c.s), c.coarse) << c.s;
        EXPECT_EQ(duration_text_short(c.s), c.shortened) << c.s;
    }
}

TEST(RetryPlan, SchedulesClearsAndStops)
{
    const auto now = std::chrono::steady_clock::time_point(seconds(1000));
    RetryInputs in;
    in.now = now;
    in.now_unix = 1'700'000'000;

    RetryRecord record;
    in.failure = R"(usage limit {"resets_in_seconds": 7200})";
    turn_retry_plan(record, in);
    ASSERT_TRUE(record.retry_wait);
    EXPECT_EQ(record.retry_wait->text, "↻ limit resets in 2h — continuing then (Esc cancels)");
    EXPECT_EQ(record.retry_wait->due, now + seconds(7205));
    EXPECT_EQ(record.retry_wait->retry_class, RetryClass::Limit);
    EXPECT_EQ(record.retry_attempts, 1u);

    // Network back-off counts the waits scheduled before.
    in.failure = "the provider is unreachable";
    // The limit wait above already counted as one attempt, so the network series starts at 30 s
    // rather than 15.
    for (uint64_t w : {30, 60, 120}) {
        turn_retry_plan(record, in);
        ASSERT_TRUE(record.retry_wait);
        EXPECT_EQ(record.retry_wait->due, now + seconds(w));
        EXPECT_EQ(record.retry_wait->text, "↻ waiting for the network… — continuing when it is back (Esc cancels)");
    }
    EXPECT_EQ(record.retry_attempts, 4u);

    // The spent gate clears the wait but keeps the count.
    in.gate_spent = [] { return true; };
    turn_retry_plan(record, in);
    EXPECT_FALSE(record.retry_wait);
    EXPECT_EQ(record.retry_attempts, 4u);
    // Removed so that each stop below is caused by its own inputs and not by the gate.
    in.gate_spent = nullptr;

    struct Stop {
        const char* what;
        std::optional<std::string_view> failure;
        uint8_t running;
        state::SettingToggle auto_continue;
    };
    const Stop stops[] = {
        {"ended without an error", std::nullopt, 1, state::SettingToggle::Unset},
        {"a person must act", "answered 403", 1, state::SettingToggle::Unset},
        {"the person stopped the turn", "the provider is unreachable", 2, state::SettingToggle::Unset},
        {"auto_continue off", "the provider is unreachable", 1, state::SettingToggle::Off},
    };
    for (const Stop& s : stops) {
        // Starts with a wait and a count of 3, so a stop that left either one behind would show.
        // Unlike the spent gate, these stops also reset the count.
        RetryRecord r{RetryWait{"x", now, RetryClass::Network}, 3};
        in.failure = s.failure;
        in.turn_running = s.running;
        in.auto_continue = s.auto_continue;
        turn_retry_plan(r, in);
        EXPECT_FALSE(r.retry_wait) << s.what;
        EXPECT_EQ(r.retry_attempts, 0u) << s.what;
    }

    // One more attempt must leave the count at its maximum; wrapping to 0 would start the back-off
    // over.
    RetryRecord saturated{std::nullopt, UINT32_MAX};
    in.failure = "usage limit";
    in.turn_running = 1;
    in.auto_continue = state::SettingToggle::On;
    turn_retry_plan(saturated, in);
    EXPECT_EQ(saturated.retry_attempts, UINT32_MAX);
    EXPECT_EQ(saturated.retry_wait->due, now + seconds(60));
}

} // namespace
} // namespace quarnel::app
