/*
 * Checks how a chat history is sorted into rows of message count, bytes and estimated tokens, and
 * how a token total is then shared out among such rows. The histories are built in memory, and
 * `session_stats_summary` turns their blocks into `CompositionRow` values, with estimates for
 * attachments only. `context_tokens_apportion` takes rows of the same form, which its test writes
 * by hand to reach rounding and overflow. The two steps share no state, so the tests can run in
 * any order.
 */
#include "agent/history_composition.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarnel::agent {
namespace {

ai::ChatMessage message(ai::Role role, std::vector<ai::ContentBlock> blocks) { return {role, std::move(blocks)}; }

// Without data `bytes` stays null, which makes it a picture whose content was dropped while its
// name and size remain.
ai::ImageBlock periph_image(uint32_t w, uint32_t h, bool with_data)
{
    ai::ImageBlock block;
    block.width = w;
    block.height = h;
    block.name = "shot.png";
    if (with_data)
        block.bytes = std::make_shared<const std::string>("png");
    return block;
}

TEST(HistoryComposition, SortsBlocksIntoRows)
{
    ai::DocumentBlock document;
    // A page count of zero still leads to an estimate of 2000 tokens in the attachments row below.
    document.pages = 0;
    document.bytes = std::make_shared<const std::string>("pdf");
    ai::DocumentBlock dropped_document;
    dropped_document.name = "a.pdf";
    const std::vector<ai::ChatMessage> history = {
        message(ai::Role::User, {ai::TextBlock{"summary text"}}),
        message(ai::Role::User, {ai::TextBlock{"hello"}, ai::TextBlock{"again"}, periph_image(100, 100, true)}),
        message(ai::Role::Assistant, {ai::ThinkingBlock{"hmm", "sig", "p"}, ai::RawJsonBlock{"p", "{\"x\":1}", "…"},
                                      ai::ToolUseBlock{"id", "read", "{\"path\":\"a\"}", ""}}),
        message(ai::Role::User, {ai::ToolResultBlock{"id", "contents", false}, periph_image(10, 10, false), document,
                                 dropped_document}),
    };
    // An attachment with data counts 64 bytes whatever its real size, and a dropped one counts the
    // length of its name: 8 for "shot.png" and 5 for "a.pdf". Only those with data add tokens, 13
    // for the picture and 2000 for the document. The tool call has 4 bytes of name and 12 of
    // input, which makes 16.
    const std::vector<CompositionRow> want = {
        {"summary", 0, 12, 0},       {"your messages", 1, 10, 0}, {"answers", 1, 3, 0}, {"thinking", 0, 7, 0},
        {"tool calls", 1, 16, 0},    {"tool results", 1, 8, 0},
        {"attachments", 4, 64 + 8 + 64 + 5, 13 + 2000},
    };
    EXPECT_EQ(session_stats_summary(history, true), want);

    const std::vector<ai::ChatMessage> only_summary = {history[0]};
    // The flag says that the history opens with a summary. The same message then gets a row of its
    // own with a count of 0; without the flag it is an ordinary message of the person.
    EXPECT_EQ(session_stats_summary(only_summary, true), (std::vector<CompositionRow>{{"summary", 0, 12, 0}}));
    EXPECT_EQ(session_stats_summary(only_summary, false), (std::vector<CompositionRow>{{"your messages", 1, 12, 0}}));
    EXPECT_TRUE(session_stats_summary({}, true).empty());
}

TEST(HistoryComposition, ImageTokenEstimates)
{
    // Small pictures count by their area but never below 1, and the estimate stops at 1600. A side
    // of zero gives no usable area and takes that upper value. The last area is close to the
    // 64-bit limit and would wrap in 32 bits.
    const std::tuple<uint32_t, uint32_t, uint64_t> cases[] = {
        {100, 100, 13}, {10, 10, 1}, {4000, 3000, 1600}, {0, 500, 1600}, {0xFFFFFFFF, 0xFFFFFFFF, 1600}};
    for (auto [w, h, want] : cases) {
        auto rows = session_stats_summary({message(ai::Role::User, {periph_image(w, h, true)})}, false);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].tokens, want) << w << "x" << h;
    }
}

TEST(HistoryComposition, Apportion)
{
    const std::vector<CompositionRow> text_rows = {{"a", 1, 30'000, 0}, {"b", 1, 10'000, 0}};
    // Three quarters of the 40,000 bytes belong to the first row, so it gets 7,500 of the 10,000
    // tokens.
    EXPECT_EQ(context_tokens_apportion(text_rows, true, 10'000), (std::vector<uint64_t>{7'500, 2'500}));
    // With the flag off the total is not used and four bytes count as one token; 30,000 / 4
    // happens to give the same 7,500.
    EXPECT_EQ(context_tokens_apportion(text_rows, false, 10'000), (std::vector<uint64_t>{7'500, 2'500}));
    // A measured total of zero falls back to sizes even with the flag on: 5 bytes make 2 tokens,
    // plus the estimate of 2.
    EXPECT_EQ(context_tokens_apportion({{"a", 1, 5, 2}}, true, 0), (std::vector<uint64_t>{4}));
    // By size, a started quarter counts whole, and the estimates come on top.
    EXPECT_EQ(context_tokens_apportion({{"a", 0, 5, 3}, {"b", 0, 8, 0}}, false, 1'000), (std::vector<uint64_t>{5, 2}));
    // The measured count goes to the estimates first, the rest by size.
    EXPECT_EQ(context_tokens_apportion({{"a", 0, 100, 50}, {"b", 0, 100, 0}}, true, 1'000),
              (std::vector<uint64_t>{525, 475}));
    // Sizes near the top of the range saturate instead of wrapping.
    EXPECT_EQ(context_tokens_apportion({{"a", 0, UINT64_MAX, UINT64_MAX}}, false, 0), (std::vector<uint64_t>{UINT64_MAX}));
    // The rounding remainder goes to the row with most bytes, the later one on a tie.
    EXPECT_EQ(context_tokens_apportion({{"a", 1, 1, 0}, {"b", 1, 1, 0}, {"c", 1, 1, 0}}, true, 10),
              (std::vector<uint64_t>{3, 3, 4}));
    // Attachment estimates above the measured count are capped by it.
    EXPECT_EQ(context_tokens_apportion({{"img", 1, 0, 1600}, {"doc", 1, 0, 4000}}, true, 1000),
              (std::vector<uint64_t>{1000, 1000}));
    // The picture's 500 come off the 800 first, and the text row takes the 300 that are left.
    EXPECT_EQ(context_tokens_apportion({{"t", 1, 100, 0}, {"img", 1, 0, 500}}, true, 800),
              (std::vector<uint64_t>{300, 500}));
    EXPECT_TRUE(context_tokens_apportion({}, true, 100).empty());
}

} // namespace
} // namespace quarnel::agent
