/*
 * Pins the line that sums up a turn, from the short forms of its numbers to the joined whole, and
 * the adding of one set of totals to another. The part functions append to a string the caller
 * owns, and turn_signature_format joins what is present with " · ". Sums stop at the largest
 * 64-bit value instead of wrapping. The cache word depends on the UI language, which is shared
 * state, so a test that changes it must set it back.
 */
#include "agent/turn_signature.h"
#include "text/number_format.h"

#include "state/lang/lang.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quarnel::agent {
namespace {

constexpr uint64_t MAX64 = std::numeric_limits<uint64_t>::max();

TEST(TurnSignatureShortForms, DurationsAndCounts)
{
    // Durations are cut, not rounded: 59'999 ms is 59.9s and never 60.0s. From one hour on the
    // seconds are dropped, and hours do not turn into days, so 93'600'000 ms stays 26h.
    const std::pair<uint64_t, std::string_view> durations[] = {
        {400, "0.4s"},        {1000, "1.0s"},          {12'345, "12.3s"},        {59'999, "59.9s"},
        {60'000, "1m 00s"},   {65'000, "1m 05s"},      {3'599'999, "59m 59s"},   {3'600'000, "1h 00m"},
        {7'620'000, "2h 07m"}, {93'600'000, "26h 00m"}};
    for (auto [ms, want] : durations) {
        std::string out;
        duration_short_format(ms, out);
        EXPECT_EQ(out, want) << ms;
    }
    // Counts are cut too: 1999 gives 1.9k. The decimal goes once there are three whole digits, so
    // 99'999 is 99.9k but 100'000 is 100k. Millions are the largest unit, which is why five
    // billion reads 5000M.
    const std::pair<uint64_t, std::string_view> counts[] = {
        {0, "0"},           {999, "999"},         {1000, "1.0k"},        {1999, "1.9k"},
        {99'950, "99.9k"},  {99'999, "99.9k"},    {100'000, "100k"},     {999'999, "999k"},
        {1'000'000, "1.0M"}, {123'456'789, "123M"}, {5'000'000'000, "5000M"}, {MAX64, "18446744073709M"}};
    for (auto [n, want] : counts) {
        std::string out;
        text::push_count_compact(n, out);
        EXPECT_EQ(out, want) << n;
    }
}

TEST(TurnSignatureParts, CostRoundsToCentsAndShowsThemOnce)
{
    // One dollar is 10^12 units, so a cent is 10^10 and half a cent, 5'000'000'000, is the first
    // cost to round up to $0.01. 125'000'000'000 is 12.5 cents and becomes $0.13. The choice to
    // drop the cents is made after rounding: 99'995'000'000'000 rounds to 10000 cents and shows as
    // $100, not $100.00.
    const std::pair<std::optional<uint64_t>, std::string_view> cases[] = {
        {std::nullopt, ""},
        {0, ""},
        {1, "~<$0.01"},
        {4'000'000'000, "~<$0.01"},
        {4'999'999'999, "~<$0.01"},
        {5'000'000'000, "~$0.01"},
        {125'000'000'000, "~$0.13"},
        {3'500'000'000'000, "~$3.50"},
        {99'994'999'999'999, "~$99.99"},
        {99'995'000'000'000, "~$100"},
        {123'450'000'000'000, "~$123"},
        // Near the top of the range the rounding saturates instead of wrapping to a tiny amount.
        {MAX64, "~$18446744"},
    };
    for (auto [cost, want] : cases) {
        TurnSignature report;
        report.cost = cost;
        std::string out;
        signature_cost_part(report, out);
        EXPECT_EQ(out, want) << (cost ? *cost : 0);
    }
}

TEST(TurnSignatureParts, CacheShareNeverExceedsAHundred)
{
    struct Case {
        std::optional<ai::Usage> usage;
        std::string_view want;
    };
    auto usage = [](uint64_t input, uint64_t cache_read) {
        ai::Usage u;
        u.input = input;
        u.cache_read = cache_read;
        return std::optional<ai::Usage>(u);
    };
    // The share is cut, so 999 of 1000 is 99%, and capped when more was read from the cache than
    // was sent. With no input or no cached tokens the part is left out, which also avoids dividing
    // by zero.
    const Case cases[] = {{std::nullopt, ""},          {usage(0, 50), ""},           {usage(50, 0), ""},
                          {usage(1000, 999), "cache 99%"}, {usage(10, 500), "cache 100%"}, {usage(MAX64, MAX64), "cache 100%"}};
    for (const Case& c : cases) {
        std::string out;
        signature_cache_part(c.usage, out);
        EXPECT_EQ(out, c.want);
    }
    // The word follows the UI language; the rest of the line stays as it is.
    state::set_ui_language(state::UiLanguage::Russian);
    // The string is not empty, so the part has to put the separator before itself.
    std::string out = "x";
    signature_cache_part(usage(1000, 870), out);
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(out, "x · кэш 87%");
}

TEST(TurnSignatureLine, JoinsPartsWithoutLeadingSeparator)
{
    TurnSignature full;
    full.models = {{"model-a", true, false, ai::EffortLevel::High}, {"model-b", false, true, ai::EffortLevel::Off}};
    full.duration_ms = 65'000;
    full.input = 10'000;
    full.output = 2'300;
    full.thinking = 2'100;
    ai::Usage request;
    request.input = 1000;
    request.cache_read = 870;
    full.request = request;
    full.cost = 420'000'000'000;
    // The token count is input plus output, 10'000 + 2'300 = 12.3k. The cache share comes from the
    // single request, 870 of 1000, not from the turn's input. An effort of Off adds nothing after
    // the model's name.
    EXPECT_EQ(turn_signature_format(full),
              "model-a · high (fallback) → model-b (limits) · 1m 05s · 12.3k tok (thinking 2.1k) · cache 87% · ~$0.42");

    TurnSignature bare;
    // Under a second the duration is left out of the line, although duration_short_format can
    // print one.
    bare.duration_ms = 999;
    bare.input = 999;
    bare.cost_partial = true;
    EXPECT_EQ(turn_signature_format(bare), "999 tok · web cost unknown");

    TurnSignature unsafe;
    // The escape byte is shown as ^[ so that a model's name cannot send control sequences to the
    // terminal.
    unsafe.models = {{"bad\x1b[2Jname", false, false, std::nullopt}};
    unsafe.input = MAX64;
    unsafe.output = 5; // the sum saturates
    EXPECT_EQ(turn_signature_format(unsafe), "bad^[[2Jname · 18446744073709M tok");
}

TEST(TurnTotalsAdd, MergesRowsKeepsOrderAndSaturates)
{
    TurnTotals totals;
    tool_call_count_add(totals.calls, "read");
    tool_call_count_add(totals.calls, "bash");
    tool_call_count_add(totals.calls, "read");
    totals.requests = MAX64 - 1;
    totals.edits = 2;

    TurnTotals addend;
    addend.calls = {{"grep", 4}, {"bash", MAX64}, {"Read", 1}};
    addend.requests = 5;
    addend.edits = 3;
    addend.cache_read = 7;
    usage_totals_add(totals, addend);

    // Rows keep the place of their first use and new names follow in the addend's order. Names
    // match by exact case, so "Read" gets its own row beside "read". The count for bash, 1 +
    // MAX64, stays at MAX64.
    const std::vector<std::pair<std::string, uint64_t>> want = {{"read", 2}, {"bash", MAX64}, {"grep", 4}, {"Read", 1}};
    EXPECT_EQ(totals.calls, want);
    EXPECT_EQ(totals.requests, MAX64);
    EXPECT_EQ(totals.edits, 5u);
    EXPECT_EQ(totals.cache_read, 7u);

    tool_call_count_add(totals.calls, "bash");
    EXPECT_EQ(totals.calls[1].second, MAX64);
}

} // namespace
} // namespace quarnel::agent
