// The spend replay over hand-made branch rows: requests and their context, blocks and the
// requests that carried them, clearings of old tool results, folds, heads merged into their
// request, attachments' sizes, the fixed prefix and the price series.
#include "agent/sessions/spend/spend_replay.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

BranchUsageRow spend_row(SessionRecordKind kind, SessionRecordBody body, std::optional<uint64_t> in = std::nullopt)
{
    BranchUsageRow row;
    row.record = session_record_make(kind, std::move(body));
    row.record.time = 1000;
    if (in) {
        ai::Usage usage;
        usage.input = *in;
        row.usage = usage;
    }
    return row;
}

BranchUsageRow spend_message(ai::Role role, std::vector<ai::ContentBlock> blocks, std::optional<uint64_t> in = std::nullopt)
{
    return spend_row(SessionRecordKind::Message, ai::ChatMessage{role, std::move(blocks)}, in);
}

BranchUsageRow spend_user(std::string text) { return spend_message(ai::Role::User, {ai::TextBlock{std::move(text)}}); }

TEST(SpendReplay, WithoutCountsEveryRequestIsAQuarterOfItsContext)
{
    const std::vector<BranchUsageRow> rows = {
        spend_row(SessionRecordKind::Meta, MetaRecord{"/w", "m1"}),
        spend_user(std::string(400, 'a')),
        spend_message(ai::Role::Assistant, {ai::TextBlock{std::string(200, 'b')}}),
        spend_user(std::string(400, 'c')),
        spend_message(ai::Role::Assistant, {ai::TextBlock{"d"}}),
    };
    const SessionSpend spend = spend_replay_session(rows, {});
    ASSERT_EQ(spend.requests.size(), 2u);
    EXPECT_EQ(spend.fixed_prefix, 0u);
    EXPECT_EQ(spend.requests[0].usage.input, 100u);
    EXPECT_EQ(spend.requests[0].usage.cache_read, 0u);
    EXPECT_EQ(spend.requests[1].context_bytes, 1000u);
    EXPECT_EQ(spend.requests[1].usage.input, 250u);
    EXPECT_EQ(spend.requests[1].usage.cache_read, 100u);
    EXPECT_EQ(spend.user_turns, 2u);
    EXPECT_EQ(spend.models, (std::vector<std::string>{"", "m1"}));
    // The first answer is carried from the second request on, to the end.
    ASSERT_EQ(spend.blocks.size(), 4u);
    EXPECT_EQ(spend.blocks[1].block_class, BlockClass::Answers);
    EXPECT_EQ(spend.blocks[1].entered_at, 1u);
    EXPECT_EQ(spend.blocks[1].left_at, 2u);
    EXPECT_EQ(spend.token_share_sums.size(), 3u);
}

// A turn that reads many files, then a request whose count dropped: were old results cleared?
std::vector<BranchUsageRow> clearing_rows(size_t result_bytes)
{
    std::vector<BranchUsageRow> rows = {spend_user("go")};
    std::vector<ai::ContentBlock> calls;
    std::vector<ai::ContentBlock> results;
    for (int i = 0; i < 8; ++i) {
        const std::string id = "c" + std::to_string(i);
        calls.push_back(ai::ToolUseBlock{id, "read", R"({"command":"x","path":"src/f)" + std::to_string(i) + R"(.rs"})", ""});
        results.push_back(ai::ToolResultBlock{id, std::string(result_bytes, 'r'), false});
    }
    results.push_back(ai::ToolResultBlock{"t", std::string(50000, 'k'), false}); // a task's result is never cleared
    calls.push_back(ai::ToolUseBlock{"t", "task", "{}", ""});
    rows.push_back(spend_message(ai::Role::Assistant, calls, 50000));
    rows.push_back(spend_message(ai::Role::User, results));
    rows.push_back(spend_message(ai::Role::Assistant, {ai::TextBlock{"next"}}, 50000));
    rows.push_back(spend_message(ai::Role::Assistant, {ai::TextBlock{"then"}}, 30000));
    return rows;
}

TEST(SpendReplay, OldResultsThatExplainADropAreCleared)
{
    const SessionSpend cleared = spend_replay_session(clearing_rows(20000), {});
    EXPECT_EQ(cleared.clearings, 1u);
    EXPECT_EQ(cleared.user_turns, 1u) << "a message of tool results is no turn";
    size_t replaced = 0;
    for (const ContextBlock& block : cleared.blocks) {
        if (block.target.starts_with("(cleared) ")) {
            ++replaced;
            EXPECT_EQ(block.size, 96u);
            EXPECT_EQ(block.entered_at, 2u);
            EXPECT_EQ(block.target, "(cleared) src/f" + std::to_string(replaced - 1) + ".rs") << "the path is the target";
        }
        if (block.block_class == BlockClass::ToolResults && block.size == 20000) {
            const bool newest = block.target >= "src/f6";
            EXPECT_EQ(block.left_at, newest ? 3u : 2u) << block.target;
        }
        if (block.name == "task" && block.block_class == BlockClass::ToolResults) {
            EXPECT_EQ(block.left_at, 3u);
        }
    }
    EXPECT_EQ(replaced, 6u) << "the three newest results stay";
    EXPECT_EQ(cleared.requests[2].context_bytes, cleared.requests[1].context_bytes - 6 * 20000 + 6 * 96 + 4);

    // 6 × 6,000 bytes free 9,000 tokens, less than half the drop of 20,000.
    EXPECT_EQ(spend_replay_session(clearing_rows(6000), {}).clearings, 0u);
    // Results of 120 bytes or less are never candidates.
    EXPECT_EQ(spend_replay_session(clearing_rows(120), {}).clearings, 0u);
}

TEST(SpendReplay, AHeadJoinsItsRequestUntilThePersonSpeaksAgain)
{
    BranchUsageRow head = spend_row(SessionRecordKind::Head, HeadRecord{}, 500);
    head.cause = CacheCause::Fold;
    head.cache.sys_hash = 7;
    const std::vector<BranchUsageRow> rows = {
        spend_user("a"), spend_message(ai::Role::Assistant, {ai::TextBlock{"b"}}), head, spend_user("c"), head,
    };
    const SessionSpend spend = spend_replay_session(rows, {});
    ASSERT_EQ(spend.requests.size(), 2u);
    EXPECT_TRUE(spend.requests[0].counted);
    EXPECT_EQ(spend.requests[0].usage.input, 500u);
    EXPECT_EQ(spend.requests[0].cause, CacheCause::Fold);
    EXPECT_EQ(spend.requests[0].cache.sys_hash, 7u);
    EXPECT_EQ(spend.requests[1].user_turns, 2u);
    // A head without usage is no request.
    EXPECT_EQ(spend_replay_session({spend_user("a"), spend_row(SessionRecordKind::Head, HeadRecord{})}, {}).requests.size(),
              0u);
}

TEST(SpendReplay, ASummaryEndsEveryLiveBlock)
{
    const std::vector<BranchUsageRow> rows = {
        spend_user("a"),
        spend_message(ai::Role::Assistant, {ai::TextBlock{"b"}}, 1000),
        spend_row(SessionRecordKind::Summary, SummaryRecord{"\n  so far: the parser\nmore"}),
        spend_message(ai::Role::Assistant, {ai::TextBlock{"c"}}, 200),
    };
    const SessionSpend spend = spend_replay_session(rows, {});
    EXPECT_EQ(spend.folds, 1u);
    EXPECT_TRUE(spend.requests[1].after_fold);
    ASSERT_EQ(spend.blocks.size(), 4u);
    const ContextBlock& summary = spend.blocks[2];
    EXPECT_EQ(spend.requests[1].context_bytes, summary.size);
    EXPECT_EQ(spend.blocks[0].left_at, 1u);
    EXPECT_EQ(spend.blocks[1].left_at, 1u) << "the answer was never carried";
    EXPECT_EQ(summary.block_class, BlockClass::Summary);
    EXPECT_EQ(summary.target, "so far: the parser");
}

TEST(SpendReplay, AttachmentsThinkingAndPreviews)
{
    ai::ImageBlock big;
    big.width = 1000;
    big.height = 1000;
    ai::ImageBlock small = big;
    small.width = small.height = 20;
    ai::DocumentBlock pdf;
    pdf.pages = 3;
    const SessionSpend spend =
        spend_replay_session({spend_message(ai::Role::User, {big, small, pdf}),
                              spend_message(ai::Role::Assistant, {ai::ThinkingBlock{"hmm", "", "x"}})},
                             {});
    ASSERT_EQ(spend.blocks.size(), 4u);
    EXPECT_EQ(spend.blocks[0].size, 5332u);
    EXPECT_EQ(spend.blocks[1].size, 4u);
    EXPECT_EQ(spend.blocks[2].size, 24000u);
    EXPECT_EQ(spend.blocks[3].left_at, spend.blocks[3].entered_at) << "thinking not kept counts nothing";
    EXPECT_EQ(text_preview_line(std::string(61, 'x') + "\r\n"), std::string(60, 'x') + "\u2026");
    EXPECT_EQ(text_preview_line(" \r\n\t\n"), "");
}

TEST(SpendReplay, PricesFollowTheCacheShares)
{
    BranchUsageRow answer = spend_message(ai::Role::Assistant, {ai::TextBlock{"b"}}, 1'000'000);
    answer.usage->cache_read = 600'000;
    answer.usage->cache_write = 100'000;
    SpendPricing pricing;
    pricing.has_price = true;
    pricing.input_per_million = 3;
    pricing.write_5m_factor = 1.25;
    pricing.read_factor = 0.1;
    const SessionSpend spend = spend_replay_session({spend_user(std::string(1000, 'a')), answer}, pricing);
    ASSERT_EQ(spend.token_price.size(), 1u);
    // 300,000 plain + 100,000 × 1.25 + 600,000 × 0.1 tokens at $3 a million, per input token.
    EXPECT_NEAR(spend.token_price[0], (300000 + 125000 + 60000) * 3.0 / 1e6 / 1e6, 1e-15);
    EXPECT_NEAR(spend.token_cost_sums[1], spend.token_share[0] * spend.token_price[0], 1e-18);
}

} // namespace
} // namespace quarnel::agent
