// The Codex, Kimi, Cursor and DeepSeek usage answers against tables of compact answers.
#include "ai/balance/usage_decoders.h"

#include "ai/balance/quota_dispatch.h"
#include "ai/protobuf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

// Entry for answers that state only a share: the counts flag, used and limit are all 0.
UsageWindowEntry usage_share(std::string label, uint32_t permille, std::optional<uint64_t> reset = std::nullopt)
{
    return UsageWindowEntry{0, 0, 0, reset ? 1u : 0u, reset.value_or(0), std::move(label), permille};
}

// The leading 1 says that used and limit are real counts. The permille is passed by hand instead
// of being worked out here, so the tables check the decoder's own division and its cap.
UsageWindowEntry usage_counts(std::string label, int64_t used, int64_t limit, uint32_t permille,
                        std::optional<uint64_t> reset = std::nullopt)
{
    return UsageWindowEntry{1, used, limit, reset ? 1u : 0u, reset.value_or(0), std::move(label), permille};
}

// Amounts are in millionths, so dollars(1'500'000) means 1.50 USD.
MoneyAmount dollars(int64_t amount) { return MoneyAmount{amount, Currency::Usd}; }
MoneyAmount yuan(int64_t amount) { return MoneyAmount{amount, Currency::Cny}; }

TEST(WindowLengthLabel, NamesTheLargestUnitThatDivides)
{
    // A unit is used only when it divides the length without a rest: 120 is 2m, but 90 stays 90s.
    // Days are the largest unit, so 604800 is 7d and not a week. The largest uint64_t is odd, so
    // no unit above the second divides it, and it must print in full.
    const std::pair<uint64_t, std::string_view> cases[] = {
        {18000, "5h"}, {604800, "7d"}, {2592000, "30d"}, {90, "90s"}, {120, "2m"}, {86400, "1d"}, {1, "1s"},
        {UINT64_MAX, "18446744073709551615s"},
    };
    for (const auto& [seconds, label] : cases)
        EXPECT_EQ(window_length_label(seconds), label) << seconds;
}

TEST(PlanHasWindow, FollowsThePlanTable)
{
    struct Case {
        std::optional<std::string> plan;
        std::string_view label;
        bool has;
    };
    // Plan names match with case, so "Pro" has no windows although "pro" has 7d. A "go" plan has
    // the monthly window under both labels, 30d and month, but no 7d. A missing plan has no 5h
    // window.
    const Case cases[] = {
        {"pro", "5h", false},       {"pro", "7d", true},       {"pro_500", "7d", true}, {"team", "5h", true},
        {"business", "7d", true},   {"plus", "30d", false},    {"go", "30d", true},     {"go", "month", true},
        {"go", "7d", false},        {"Pro", "7d", false},      {"free", "5h", false},   {std::nullopt, "5h", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plan_has_window(c.plan, c.label), c.has) << c.plan.value_or("(none)") << " " << c.label;
}

TEST(UsageDecodeCodex, ReadsWindowsPlanAndLimitResets)
{
    struct Case {
        std::string_view text;
        // Windows are expected in the order of the answer; a row that leaves out plan or resets
        // demands that the decoder leaves them unset.
        std::vector<UsageWindowEntry> windows;
        std::optional<std::string> plan = std::nullopt;
        std::optional<uint32_t> resets = std::nullopt;
    };
    // The label comes from limit_window_seconds, 18000 giving 5h. When that is missing or 0, the
    // key without its _window ending serves, so code_review_window becomes "code review";
    // "_window" and "window" leave no name and are dropped. Numbers may also come as strings. The
    // share is cut and capped, 7.77 giving 77 and 120 giving 1000, and a negative reset_at counts
    // as no reset. The reset count must fit 32 bits: 4294967295 is kept, 4294967296 is not, and an
    // unreadable repeat wipes the 3 before it.
    const Case cases[] = {
        {R"({"rate_limit":{"primary_window":{"used_percent":42.5,"limit_window_seconds":18000,"reset_at":1700000000}}})",
         {usage_share("5h", 425, 1700000000)}},
        {R"({"rate_limit":{"primary_window":{"used_percent":"42.5","limit_window_seconds":"18000","reset_at":" 1700000000 "}}})",
         {usage_share("5h", 425, 1700000000)}},
        {R"({"rate_limit":{"primary_window":{"used_percent":null,"limit_window_seconds":18000}}})", {}},
        {R"({"rate_limit":{"primary_window":{"used_percent":1,"limit_window_seconds":0}}})", {usage_share("primary", 10)}},
        {R"({"rate_limit":{"primary_window":{"used_percent":120},"secondary_window":{"used_percent":-3,"reset_at":-1}}})",
         {usage_share("primary", 1000), usage_share("secondary", 0)}},
        {R"({"rate_limit":{"code_review_window":{"used_percent":7.77},"_window":{"used_percent":1},"window":{"used_percent":1},"x_window":5}})",
         {usage_share("code review", 77)}},
        {R"({"plan_type":"pl\u0075s","rate_limit":{"secondary_window":{"used_percent":3,"limit_window_seconds":604800}}})",
         {usage_share("7d", 30)}, "plus"},
        {R"({"plan_type":7})", {}},
        {R"({"rate_limit_reset_credits":{"available_count":2}})", {}, std::nullopt, 2},
        {R"({"rate_limit_reset_credits":{"available_count":"2"}})", {}, std::nullopt, 2},
        {R"({"rate_limit_reset_credits":{"available_count":4294967296}})", {}, std::nullopt, std::nullopt},
        {R"({"rate_limit_reset_credits":{"available_count":4294967295}})", {}, std::nullopt, 4294967295u},
        {R"({"rate_limit_reset_credits":{"available_count":3,"available_count":"x"}})", {}},
        {R"({"rate_limit":{"primary_window":{"used_percent":5}},"rate_limit":[)", {usage_share("primary", 50)}},
        {R"([{"rate_limit":{"primary_window":{"used_percent":5}}}])", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) {
        const QuotaSnapshot snapshot = usage_decode_codex(c.text);
        // Whole snapshots are compared, so a field the decoder fills without being asked to fails
        // the row too.
        QuotaSnapshot expected;
        expected.windows = c.windows;
        expected.plan = c.plan;
        expected.limit_resets = c.resets;
        EXPECT_EQ(snapshot, expected) << c.text;
    }
}

// Windows with counts come from usage and limits, ratio windows from usages. The ratios are used
// only when no count window could be made.
TEST(UsageDecodeKimi, PrefersCountWindowsOverRatioWindows)
{
    struct Case {
        std::string_view text;
        std::vector<UsageWindowEntry> windows;
    };
    // The share is used over limit in permille, cut: 1 of 3 is 333. With 150 of 100 the share
    // stops at 1000 but used stays 150. A limit of 0 or a negative used drops the window. The
    // label is the duration in seconds put through the length label, so 300 minutes are 18000
    // seconds and 5h. Lower-case or unknown units, a duration of 0 and one whose seconds overflow
    // 64 bits (213503982334602 days times 86400) fall back to "plan". Unlike most repeated keys in
    // these decoders, a second usage adds a window and does not replace the first.
    const Case cases[] = {
        {R"({"usage":{"used":150,"limit":100,"resetTime":"2025-03-01T10:00:00Z"}})",
         {usage_counts("plan", 150, 100, 1000, 1740823200)}},
        {R"({"usage":{"used":"12.7","limit":"40"}})", {usage_counts("plan", 12, 40, 300)}},
        {R"({"usage":{"used":1,"limit":0}})", {}},
        {R"({"usage":{"used":-1,"limit":10}})", {}},
        {R"({"limits":[{"detail":{"used":1,"limit":3},"window":{"duration":300,"timeUnit":"TIME_UNIT_MINUTE"}},)"
         R"({"detail":{"used":2,"limit":4},"window":{"duration":"300","time_unit":"MINUTE"}},)"
         R"({"detail":{"used":2,"limit":4},"window":{"duration":1,"timeUnit":"minute"}},)"
         R"({"detail":{"used":2,"limit":4},"window":{"duration":1,"timeUnit":"TIME_UNIT_WEEK"}},)"
         R"({"detail":{"used":2,"limit":4},"window":{"duration":0,"timeUnit":"DAY"}},)"
         R"({"detail":{"used":2,"limit":4},"window":{"duration":213503982334602,"timeUnit":"DAY"}},)"
         R"({"window":{"duration":1,"timeUnit":"DAY"}},7]})",
         {usage_counts("5h", 1, 3, 333), usage_counts("5h", 2, 4, 500), usage_counts("plan", 2, 4, 500), usage_counts("plan", 2, 4, 500),
          usage_counts("plan", 2, 4, 500), usage_counts("plan", 2, 4, 500)}},
        {R"({"usages":{"limit_MONTH_TOTAL":{"usedRatio":0.425},"limit__week_total":{"used_ratio":"1.5","reset_time":"2025-03-01T10:00:00Z"},)"
         R"("limit":{"usedRatio":0.1},"limit_":{"usedRatio":0.1},"limitMonth_Code":{"usedRatio":0},"other":{"usedRatio":0.1},"limit_x":{"resetTime":"2025-03-01T10:00:00Z"}}})",
         {usage_share("month", 425), usage_share("week total", 1000, 1740823200), usage_share("month code", 0)}},
        {R"({"usages":{"limit_day":{"usedRatio":0.5}},"limits":[{"detail":{"used":1,"limit":2}}]})",
         {usage_counts("plan", 1, 2, 500)}},
        {R"({"usages":{"limit_day":{"usedRatio":0.5}},"limits":[]})", {usage_share("day", 500)}},
        {R"({"usages":{"limit_day":{"usedRatio":0.5}},"limits":[{"detail":{"used":1}}]})", {usage_share("day", 500)}},
        {R"({"usage":{"used":1,"limit":2},"usage":{"used":2,"limit":2}})", {usage_counts("plan", 1, 2, 500), usage_counts("plan", 2, 2, 1000)}},
        {R"({"usage":{"used":1,"limit":2,)", {usage_counts("plan", 1, 2, 500)}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        // Only windows are set, so the row also fails if the decoder reports a plan or a balance.
        QuotaSnapshot expected;
        expected.windows = c.windows;
        EXPECT_EQ(usage_decode_kimi(c.text), expected) << c.text;
    }
}

TEST(UsageDecodeCursor, ReadsCentsPercentsAndTheCycleEnd)
{
    struct Case {
        std::string_view text;
        QuotaSnapshot expected;
    };
    // Cents become millionths of a dollar by a factor of 10'000: remaining 1234 is 12'340'000. The
    // cycle end is in milliseconds, so 1500 becomes second 1, and both windows carry it. The auto
    // window comes first although the answer names apiPercentUsed first.
    QuotaSnapshot full;
    full.balance = dollars(12'340'000);
    full.spent_month = dollars(7'660'000);
    full.ceiling = dollars(20'000'000);
    full.windows = {usage_share("auto", 425, 1), usage_share("api", 1000, 1)};
    // A null share makes no window and a share of -2 is held at 0. The negative cycle end is
    // ignored, so the window has no reset.
    QuotaSnapshot no_reset;
    no_reset.windows = {usage_share("api", 0)};
    // 0.0001 cents is exactly one millionth of a dollar, the smallest amount that can be held.
    QuotaSnapshot cents_only;
    cents_only.balance = dollars(1);
    // The second planUsage cannot be read, so the 1 cent of the first one stands as 10'000.
    QuotaSnapshot first_plan;
    first_plan.balance = dollars(10'000);
    // A cycle end without any plan usage leaves the snapshot empty, since the reset is stored only
    // inside windows.
    const Case cases[] = {
        {R"({"billingCycleEnd":1500,"planUsage":{"apiPercentUsed":150,"remaining":1234,"totalSpend":"766","limit":2000,"autoPercentUsed":42.5}})",
         full},
        {R"({"planUsage":{"apiPercentUsed":-2,"autoPercentUsed":null,"remaining":"x"},"billingCycleEnd":-5})", no_reset},
        {R"({"planUsage":{"remaining":0.0001}})", cents_only},
        {R"({"billingCycleEnd":1500})", {}},
        {R"({"planUsage":[1,2]})", {}},
        {R"({"planUsage":{"remaining":1},"planUsage":{"limit":x})", first_plan},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usage_decode_cursor(c.text), c.expected) << c.text;
}

TEST(BalanceDecodeDeepseek, TakesTheLargestCountingBalance)
{
    struct Case {
        std::string_view text;
        MoneyAmount balance;
        MoneyAmount grant;
        Spendable spendable = Spendable::Unknown;
    };
    // Totals count only as strings and only in USD or CNY, whatever the case of the currency. They
    // are compared as bare numbers without conversion, so 2.000001 USD beats 2 CNY, and on a tie
    // the first entry stays. The grant belongs to the chosen entry: in the tie row the 1 USD grant
    // of the loser is not reported. A grant of "0" or one written as a number counts as no grant.
    // An is_available that is no boolean leaves no balance either.
    const Case cases[] = {
        {R"({"is_available":true,"balance_infos":[5,{"currency":"USD","total_balance":"3.50","granted_balance":"1.25"}]})",
         dollars(3'500'000), dollars(1'250'000), Spendable::Yes},
        {R"({"balance_infos":[{"currency":"USD","total_balance":3.5}]})", {}, {}},
        {R"({"balance_infos":[{"currency":"CNY","total_balance":"2"},{"currency":"USD","total_balance":"2","granted_balance":"1"}]})",
         yuan(2'000'000), {}},
        {R"({"balance_infos":[{"currency":"CNY","total_balance":"2"},{"currency":"usd","total_balance":"2.000001"}]})",
         dollars(2'000'001), {}},
        {R"({"balance_infos":[{"currency":"EUR","total_balance":"9"},{"currency":"USDT","total_balance":"9"}]})", {}, {}},
        {R"({"balance_infos":[{"currency":"CNY","total_balance":"1","granted_balance":"0"}],"is_available":false})",
         yuan(1'000'000), {}, Spendable::No},
        {R"({"balance_infos":[{"currency":"CNY","total_balance":"1","granted_balance":5}]})", yuan(1'000'000), {}},
        {R"({"is_available":"yes","balance_infos":[{"currency":"CNY","total_balance":"1"}]})", {}, {}},
        {R"({"balance_infos":{"currency":"CNY","total_balance":"1"}})", {}, {}},
    };
    for (const auto& c : cases) {
        const QuotaSnapshot snapshot = balance_decode_deepseek(c.text);
        EXPECT_EQ(snapshot.balance, c.balance) << c.text;
        EXPECT_EQ(snapshot.grant, c.grant) << c.text;
        EXPECT_EQ(snapshot.spendable, c.spendable) << c.text;
        // A DeepSeek answer carries money only, so neither windows nor a plan may appear.
        EXPECT_TRUE(snapshot.windows.empty() && !snapshot.plan) << c.text;
    }
}

TEST(QuotaDecodeForProvider, PicksTheDecoderByExactName)
{
    // The answer names no currency; the provider name decides it, so the same text is dollars for
    // moonshot and yuan for moonshot-cn.
    const std::string_view moonshot = R"({"code":0,"data":{"available_balance":1.5}})";
    EXPECT_EQ(quota_decode_for_provider("moonshot", moonshot)->balance, dollars(1'500'000));
    EXPECT_EQ(quota_decode_for_provider("moonshot-cn", moonshot)->balance, yuan(1'500'000));
    const std::string_view codex = R"({"plan_type":"team","rate_limit":{"primary_window":{"used_percent":1}}})";
    for (const std::string_view provider : {"codex", "openai"})
        EXPECT_EQ(quota_decode_for_provider(provider, codex)->plan, "team") << provider;
    EXPECT_EQ(quota_decode_for_provider("kimi", R"({"usage":{"used":1,"limit":2}})")->windows.size(), 1u);
    EXPECT_EQ(quota_decode_for_provider("cursor", R"({"planUsage":{"limit":1}})")->ceiling, dollars(10'000));
    EXPECT_EQ(quota_decode_for_provider("deepseek", R"({"is_available":false})")->spendable, Spendable::No);
    EXPECT_EQ(quota_decode_for_provider("anthropic", R"({"five_hour":{"utilization":5}})")->windows.size(), 1u);
    EXPECT_EQ(quota_decode_for_provider("antigravity", R"({"buckets":[{"bucketId":"m","remainingFraction":0.5}]})")->windows,
              std::vector<UsageWindowEntry>{usage_share("m", 500)});
    // The message is built from the inside out, because a length-prefixed field needs the finished
    // bytes of what it holds. The plan is the string in field 2 of the answer's field 2; the
    // "someone" in field 1 is there so that a decoder taking the wrong string is caught.
    std::string plan_info;
    protobuf_write_bytes_field(plan_info, 2, "Pro");
    std::string user_status;
    protobuf_write_bytes_field(user_status, 3, "someone");
    std::string answer;
    protobuf_write_bytes_field(answer, 1, user_status);
    protobuf_write_bytes_field(answer, 2, plan_info);
    for (const std::string_view provider : {"devin", "windsurf"})
        EXPECT_EQ(quota_decode_for_provider(provider, answer)->plan, "Pro") << provider;
    // The answer holds only a flag; the plan name is supplied by the decoder.
    EXPECT_EQ(quota_decode_for_provider("muse", R"({"is_subs_active":true})")->plan, "Muse Code");
    // The text is a valid moonshot answer, so a result here would mean that the name was matched
    // loosely. Names match with case, and an unknown or empty name gives no snapshot at all.
    for (const std::string_view provider : {"alibaba", "alibaba-plan", "Moonshot", ""})
        EXPECT_FALSE(quota_decode_for_provider(provider, moonshot)) << provider;
}

} // namespace
} // namespace quarnel::ai
