// claude's rate-limit events read into the session's snapshot: the plan's windows, the window
// that binds the model, and the family an overage window belongs to.
#include "accounts/claude/claude_rate_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::accounts {
namespace {

using Headline = ClaudeRateLimitSnapshot::Headline;

TEST(ClaudeRateLimits, TheFullestCoveringWindowIsTheHeadline)
{
    // The windows field is the number of plan windows expected, and an empty headline means that
    // no window binds the model.
    struct Case {
        std::string name;
        std::string raw;
        std::string model;
        uint8_t windows;
        std::optional<Headline> headline;
    };
    // A headline holds the share left in thousandths, the window length in seconds and the reset
    // time, with 0 where a length or time is unknown. In the first row 0.25 used leaves 750 and
    // 0.5 leaves 500, so the seven-day window wins with 604800 seconds (7 x 86400). A share of 1.3
    // is capped and leaves 0. In the family rows both windows are counted, but the opus one, with
    // 100 left, is passed over for a sonnet model, which gets the five-hour window's 900.
    const Case cases[] = {
        {"both plan windows cover the model: the fuller one binds",
         R"({"unifiedWindows":{"five_hour":{"utilization":0.25,"resetsAt":1760000000},)"
         R"("seven_day":{"utilization":0.5,"resetsAt":1760500000}}})",
         "claude-sonnet-5", 2, Headline{500, 604800, 1760500000}},
        {"a used share above the whole counts as all of it",
         R"({"unifiedWindows":{"five_hour":{"utilization":1.3}}})", "claude-sonnet-5", 1, Headline{0, 18000, 0}},
        {"a family window binds only its family",
         R"({"unifiedWindows":{"five_hour":{"utilization":0.1},"seven_day_opus":{"utilization":0.9}}})",
         "claude-sonnet-5", 2, Headline{900, 18000, 0}},
        {"the family window binds its own models",
         R"({"unifiedWindows":{"five_hour":{"utilization":0.1},"seven_day_opus":{"utilization":0.9}}})",
         "claude-opus-5", 2, Headline{100, 604800, 0}},
        {"the event's own window counts too",
         R"({"rateLimitType":"five_hour","utilization":0.4,"resetsAt":1760000000,"status":"allowed"})",
         "claude-sonnet-5", 1, Headline{600, 18000, 1760000000}},
        {"a rejected event without figures is all used, with no reset time",
         R"({"rateLimitType":"seven_day","status":"rejected"})", "claude-sonnet-5", 1, Headline{0, 604800, 0}},
        {"an unknown window is no plan window, but may still bind the model (with no length)",
         R"({"unifiedWindows":{"hourly":{"utilization":0.4}}})", "claude-sonnet-5", 0, Headline{600, 0, 0}},
        {"a member that does not read gives nothing", R"({"unifiedWindows":[1,2]})", "claude-sonnet-5", 0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const ClaudeRateLimitSnapshot got = claude_rate_limit_event_parse(c.raw, c.model, "claude-code/limits-test");
        EXPECT_EQ(got.windows.count, c.windows) << c.name;
        EXPECT_EQ(got.headline, c.headline) << c.name;
    }
    const ClaudeRateLimitSnapshot opus = claude_rate_limit_event_parse(
        R"({"unifiedWindows":{"seven_day_Opus":{"utilization":0.4567,"resetsAt":5}}})", "claude-opus-5", "claude-code");
    // The count must be asserted before the first window is indexed.
    ASSERT_EQ(opus.windows.count, 1);
    // The family name is lowercased from the event's key, "seven_day_Opus".
    EXPECT_EQ(opus.windows.windows[0].scope_text(), "opus");
    // Plan windows keep the share used, whereas the headline keeps the share left. It is rounded,
    // not cut: 0.4567 is 456.7 thousandths, stored as 457.
    EXPECT_EQ(opus.windows.windows[0].utilization, 457);
    EXPECT_EQ(opus.windows.windows[0].resets_at, 5);
}

// The event does not say whose overage it is, so the family is found by comparing its reset time
// with the windows published for the account. Each step uses a different account, so that windows
// published for one do not affect the next.
TEST(ClaudeRateLimits, AnOverageWindowBelongsToTheFamilyItResetsWith)
{
    const std::string overage = R"({"unifiedWindows":{"seven_day_overage_included":{"utilization":0.8,"resetsAt":700}}})";
    // No windows recorded for the account: the overage is fable's.
    ClaudeRateLimitSnapshot got = claude_rate_limit_event_parse(overage, "claude-fable-5-1", "claude-code/overage-a");
    ASSERT_EQ(got.windows.count, 1);
    EXPECT_EQ(got.windows.windows[0].scope_text(), "fable");
    // A used share of 0.8 leaves 200 thousandths of a seven-day window.
    EXPECT_EQ(got.headline, (Headline{200, 604800, 700}));

    // Two recorded family windows: the one that resets with the overage window.
    UsageWindow opus{.has_reset = true, .reset_at = 700, .label = "7d Opus"};
    UsageWindow sonnet{.has_reset = true, .reset_at = 900, .label = "7d Sonnet"};
    // Only the opus window shares the event's reset time of 700; sonnet's is 900. The family comes
    // out as "opus" from the label "7d Opus".
    claude_plan_windows_publish("claude-code/overage-b", {opus, sonnet});
    got = claude_rate_limit_event_parse(overage, "claude-sonnet-5", "claude-code/overage-b");
    ASSERT_EQ(got.windows.count, 1);
    EXPECT_EQ(got.windows.windows[0].scope_text(), "opus");
    EXPECT_FALSE(got.headline) << "the opus overage does not hold sonnet back";

    // Two that reset with it: no family, so no window.
    sonnet.reset_at = 700;
    claude_plan_windows_publish("claude-code/overage-c", {opus, sonnet});
    // The model being asked about does not settle the tie: even for an opus model the window is
    // dropped instead of being credited to opus.
    EXPECT_EQ(claude_rate_limit_event_parse(overage, "claude-opus-5", "claude-code/overage-c").windows.count, 0);

    // "all" covers any family, and a family name covers its own models. A word that is neither,
    // such as "oauth", covers nothing here.
    EXPECT_TRUE(overage_family_covers_model("all", "claude-sonnet-5"));
    EXPECT_FALSE(overage_family_covers_model("oauth", "claude-sonnet-5"));
    EXPECT_TRUE(overage_family_covers_model("sonnet", "claude-sonnet-5"));
}

} // namespace
} // namespace quarnel::accounts
