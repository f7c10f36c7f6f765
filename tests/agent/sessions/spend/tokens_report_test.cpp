// The per-session token report and the saving estimates of its ten measures, over hand-made
// spend pictures: series of one token a byte so that every figure can be read off.
#include "agent/sessions/spend/saving_measures.h"
#include "agent/sessions/spend/tokens_report.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// `requests` requests of `in` input each; one token a context byte, priced at `price` a token.
SessionSpend flat_spend(size_t requests, uint64_t in, double price = 0)
{
    SessionSpend spend;
    for (size_t i = 0; i < requests; ++i) {
        SpendRequest r;
        r.usage.input = in;
        r.counted = true;
        // Each request gets its own user turn, counted from 1; the thinking measure depends on
        // these numbers.
        r.user_turns = i + 1;
        spend.requests.push_back(r);
    }
    spend.token_share.assign(requests, 1.0);
    spend.token_price.assign(requests, price);
    // Both sum lists begin with 0 and so hold one entry more than there are requests. The total
    // over requests a up to, but not including, b is then sums[b] - sums[a]: for ten requests and
    // a block from 0 to 10 that is 10 - 0 = 10.
    spend.token_share_sums.push_back(0);
    spend.token_cost_sums.push_back(0);
    for (size_t i = 0; i < requests; ++i) {
        spend.token_share_sums.push_back(double(i + 1));
        spend.token_cost_sums.push_back(double(i + 1) * price);
    }
    return spend;
}

// Makes a context block carried by the requests from `from` up to, but not including, `to`. The
// turn keeps its default, and a test that needs one sets it afterwards.
ContextBlock block(BlockClass kind, std::string name, uint64_t size, uint64_t from, uint64_t to, std::string target = {},
                   std::string key = {})
{
    ContextBlock b;
    b.block_class = kind;
    b.name = std::move(name);
    b.size = size;
    b.entered_at = from;
    b.left_at = to;
    b.target = std::move(target);
    b.key = std::move(key);
    return b;
}

TEST(TokensReport, EmptySession)
{
    // With no requests at all, each ratio has a zero divisor and must come out as a dash, while
    // the counts print as 0.
    const SessionSpend spend;
    const std::string report = session_tokens_report_in(spend, 15, false, false);
    EXPECT_TRUE(report.starts_with("? · 0 requests · 0 turns · 0 folds · old tool results cleared 0 times\n"
                                   "input 0 (cache read 0 —, written 0) · output 0 · — input tokens a token of output\n"
                                   "a request carries 0 on average; the system prompt and the tools ≈0 of it\n"))
        << report;
    EXPECT_EQ(report.find("~"), std::string::npos); // no price: no cost line
    EXPECT_NE(report.find("\nthe heaviest blocks (size × requests that carried it = tax):\n"), std::string::npos);
    // Counts the minus signs (U+2212), one for each measure's row. The sign takes three bytes in
    // UTF-8, and a search resumed one byte later cannot match inside it, so none is counted twice.
    size_t measures = 0;
    for (size_t at = report.find("\u2212"); at != std::string::npos; at = report.find("\u2212", at + 1))
        ++measures;
    EXPECT_EQ(measures, 10u);
}

TEST(TokensReport, RussianPluralsAndMoney)
{
    // The Russian form depends on the last two digits: 21 goes with 1, but 12 goes with 5 and not
    // with 2.
    EXPECT_EQ(count_with_noun(1, "request", "requests", false), "1 request");
    EXPECT_EQ(count_with_noun(2, "request", "requests", false), "2 requests");
    EXPECT_EQ(count_with_noun(2, "request", "requests", true), "2 запроса");
    EXPECT_EQ(count_with_noun(5, "request", "requests", true), "5 запросов");
    EXPECT_EQ(count_with_noun(12, "request", "requests", true), "12 запросов");
    EXPECT_EQ(count_with_noun(21, "request", "requests", true), "21 запрос");

    // A price record whose has_price is unset gives an empty string and not "$0.00", so a report
    // can leave the cost out.
    SessionSpend unpriced;
    unpriced.model_prices = {SpendPricing{}};
    EXPECT_EQ(format_dollars(unpriced, 3.0), "");
    // A model the catalogs do not price has no pricing at all.
    unpriced.model_prices = {std::nullopt, SpendPricing{}};
    EXPECT_EQ(format_dollars(unpriced, 3.0), "");
    SessionSpend priced;
    priced.pricing.has_price = true;
    // Rounded to cents this would read $0.00, so a small amount is shown as below one cent.
    EXPECT_EQ(format_dollars(priced, 0.004), "<$0.01");
    EXPECT_EQ(format_dollars(priced, 1.234), "$1.23");
    // A whole of zero has no share and prints a dash.
    EXPECT_EQ(format_percent(1, 0), "—");
    EXPECT_EQ(format_percent(1, 8), "12.5%");
}

TEST(TokensReport, NotCountedStepsAndPrices)
{
    SessionSpend spend = flat_spend(2, 1000);
    // This request stays in the list and in the total of 2; it is only reported as not counted.
    spend.requests[0].counted = false;
    spend.requests[1].cause = CacheCause::Cold;
    spend.pricing.has_price = true;
    spend.pricing.input_per_million = 3;
    spend.pricing.output_per_million = 15;
    const std::string report = session_tokens_report_in(spend, 15, true, false);
    EXPECT_NE(report.find("1 of 2 requests were not counted by the provider"), std::string::npos) << report;
    // The input comes to 2 × 1000 × 3 / 1,000,000 = 0.006 dollars, which rounds to $0.01, so the
    // request that was not counted is priced too. An output of 0 prints as below one cent.
    EXPECT_NE(report.find("~$0.01 at $3/15 a million in/out: the input $0.01, the output <$0.01\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\ncache by cause (why):\n  cold"), std::string::npos) << report;
    EXPECT_NE(report.find("  cold\n"), std::string::npos) << report; // the per-step label

    // Two entries make it a session of several models. One of them having a price is enough for a
    // cost line, which then says "across models" in place of a single rate.
    spend.model_prices = {std::nullopt, SpendPricing{true, 1, 2, 0, 0, 0, false}};
    spend.requests[1].model_index = 1;
    EXPECT_NE(session_tokens_report_in(spend, 15, false, false).find("across models: the input"), std::string::npos);
}

TEST(SavingMeasures, CapAndRereadAndClearing)
{
    SessionSpend spend = flat_spend(10, 40000);
    spend.blocks.push_back(block(BlockClass::ToolResults, "bash", 20000, 0, 10));
    // With one token a byte the cap in bytes is also a cap in tokens: 20000 - 16384 = 3616 saved
    // in each of 10 requests, 36,160 in all.
    EXPECT_DOUBLE_EQ(measure_cap_bash_output(spend, 16384, false).tokens, (20000.0 - 16384) * 10);
    EXPECT_DOUBLE_EQ(measure_cap_bash_output(spend, 8192, false).tokens, (20000.0 - 8192) * 10);
    EXPECT_EQ(measure_cap_bash_output(spend, 16384, false).label, "cap the output of bash at 16 KiB (rest to a file)");

    SessionSpend reads = flat_spend(6, 1000);
    // The two keys name the same file with different ranges. Neither partial read covers the
    // other, so the first check expects no saving.
    reads.blocks.push_back(block(BlockClass::ToolResults, "read", 1000, 0, 6, "a.rs", "read\n{\"path\":\"a.rs\",\"offset\":1}"));
    reads.blocks.push_back(block(BlockClass::ToolResults, "read", 1000, 2, 6, "a.rs", "read\n{\"path\":\"a.rs\",\"limit\":5}"));
    EXPECT_DOUBLE_EQ(measure_reread(reads, false).tokens, 0.0);
    reads.blocks.push_back(block(BlockClass::ToolResults, "read", 1000, 4, 6, "a.rs", "read\n{\"path\":\"a.rs\"}"));
    // Both partial reads give way to the whole one from request 4 on: (1000 - 60) × 2 each.
    EXPECT_DOUBLE_EQ(measure_reread(reads, false).tokens, 940.0 * 2 * 2);

    // Inputs under the threshold never clear; the 3 newest results stay.
    SessionSpend small = flat_spend(5, 20000);
    // Five results are enough to have candidates; the input of 20000, below the threshold of
    // 30000, is what stops the clearing.
    for (int i = 0; i < 5; ++i)
        small.blocks.push_back(block(BlockClass::ToolResults, "grep", 5000, 0, 5));
    EXPECT_DOUBLE_EQ(measure_clear_old_results(small, 30000, false).tokens, 0.0);
    // Four of the five blocks are grep results and the newest three are kept, which leaves one to
    // drop. Its 20000 tokens shrink to a remainder of 60, over 3 requests: 19,940 × 3 = 59,820.
    SessionSpend big = flat_spend(3, 200000);
    for (int i = 0; i < 5; ++i)
        big.blocks.push_back(block(BlockClass::ToolResults, i == 0 ? "task" : "grep", 20000, 0, 3));
    // Results 1 and 2 are dropped at request 0 (task is never a candidate, the last 3 stay).
    EXPECT_DOUBLE_EQ(measure_clear_old_results(big, 30000, false).tokens, (20000.0 - 60) * 3 * 1);
}

TEST(SavingMeasures, FoldsAndThinking)
{
    SessionSpend spend = flat_spend(3, 25000);
    // No request reaches 30000, so there is no fold and nothing is saved.
    EXPECT_DOUBLE_EQ(measure_fold_threshold(spend, 30000, false).tokens, 0.0);
    SessionSpend heavy = flat_spend(2, 100000);
    // Request 0 passes 50k: 90,000 tokens go; request 1 then carries 10,000, below the threshold.
    EXPECT_DOUBLE_EQ(measure_fold_threshold(heavy, 50000, false).tokens, 90000.0 * 2);
    // flat_spend() was given no price, so the rewrite after a fold costs nothing here.
    EXPECT_DOUBLE_EQ(measure_fold_threshold(heavy, 50000, false).rewrite_dollars, 0.0);

    SessionSpend thinking = flat_spend(4, 1000);
    ContextBlock thought = block(BlockClass::Thinking, "", 500, 0, 4);
    // Set by hand, since block() leaves the turn alone; without it the measure could not tell
    // which requests belong to later turns.
    thought.turn = 1;
    thinking.blocks.push_back(thought);
    // Turns are 1..4: the thinking of turn 1 goes from request 1 (turn 2) on.
    EXPECT_DOUBLE_EQ(measure_thinking(thinking, false).tokens, 500.0 * 3);
    // Sizes stay in bytes up to 1023 and turn to KiB above that: 2048 / 1024 = 2. The flag selects
    // the Russian unit.
    EXPECT_EQ(format_size(1023, false), "1023 B");
    EXPECT_EQ(format_size(2048, true), "2 КиБ");
}

} // namespace
} // namespace quarnel::agent
