// Folding a growing conversation request after request never leaves a message that a request
// writer would send as empty content: a message is either without blocks (the writers skip it) or
// holds something to send, the messages with blocks keep alternating between the person and the
// model, and every call that stays keeps its result right after it.
#include "agent/context/fold_notes.h"
#include "agent/context/history_fold.h"
#include "agent/context/history_size.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

// One model step of the generated conversation: thinking, text, several calls, signatures.
void fold_empty_round(std::vector<ChatMessage>& history, std::mt19937& random, size_t& next_id)
{
    const auto pick = [&](uint32_t below) { return static_cast<uint32_t>(random() % below); };
    static constexpr const char* TOOLS[] = {"read", "bash", "write", "edit", "task", "ssh_run", "grep"};
    ChatMessage call{Role::Assistant, {}};
    ChatMessage results{Role::User, {}};
    const bool signed_calls = pick(5) == 0;
    if (pick(2) == 0)
        call.blocks.push_back(ai::ThinkingBlock{std::string(1 + pick(300), 't'), signed_calls ? "sig" : "", "google"});
    if (pick(3) == 0)
        call.blocks.push_back(ai::TextBlock{std::string(1 + pick(700), 'x')});
    const uint32_t calls = 1 + pick(3);
    for (uint32_t c = 0; c < calls; ++c) {
        const std::string id = "id" + std::to_string(next_id++);
        const std::string tool = TOOLS[pick(std::size(TOOLS))];
        std::string arguments = "{\"path\":\"src/f" + std::to_string(pick(20)) + ".rs\"";
        if (pick(3) == 0)
            arguments += ",\"content\":\"" + std::string(100 + pick(2500), 'c') + "\"";
        arguments += "}";
        call.blocks.push_back(ai::ToolUseBlock{id, tool, arguments, signed_calls ? "sig" : ""});
        results.blocks.push_back(ai::ToolResultBlock{id, std::string(50 + pick(900), 'r'), pick(6) == 0});
    }
    history.push_back(std::move(call));
    history.push_back(std::move(results));
    if (pick(7) == 0) {
        // The person speaks between batches: an answer of the model, then a new prompt.
        history.push_back({Role::Assistant, {ai::TextBlock{"answer " + std::string(pick(800), 'a')}}});
        history.push_back({Role::User, {ai::TextBlock{"next " + std::string(pick(800), 'p')}}});
    }
}

// Whether a block would go out with something in it.
bool fold_empty_sendable(const ai::ContentBlock& block)
{
    if (const auto* text = std::get_if<ai::TextBlock>(&block))
        return !text->text.empty();
    if (const auto* server = std::get_if<ai::RawJsonBlock>(&block))
        return !server->json.empty();
    return !std::holds_alternative<ai::ThinkingBlock>(block);
}

void fold_empty_check(const std::vector<ChatMessage>& history, const std::string& where)
{
    std::optional<size_t> previous;
    for (size_t m = 0; m < history.size(); ++m) {
        const ChatMessage& message = history[m];
        if (message.blocks.empty())
            continue;
        for (const ai::ContentBlock& block : message.blocks) {
            if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
                EXPECT_FALSE(text->text.empty()) << where << " message " << m << ": an empty text";
            }
        }
        EXPECT_TRUE(std::ranges::any_of(message.blocks, fold_empty_sendable))
            << where << " message " << m << " holds nothing to send";
        if (previous) {
            EXPECT_NE(history[*previous].role, message.role)
                << where << " messages " << *previous << " and " << m << " of one role in a row";
            // Every result answers a call of the message before it, and every call of that
            // message is answered here.
            std::set<std::string> calls, answered;
            for (const ai::ContentBlock& block : history[*previous].blocks)
                if (const auto* call = std::get_if<ai::ToolUseBlock>(&block))
                    calls.insert(call->id);
            for (const ai::ContentBlock& block : message.blocks)
                if (const auto* result = std::get_if<ai::ToolResultBlock>(&block))
                    answered.insert(result->tool_use_id);
            if (message.role == Role::User) {
                EXPECT_EQ(calls, answered) << where << " messages " << *previous << " and " << m;
            }
        } else {
            EXPECT_EQ(message.role, Role::User) << where;
        }
        previous = m;
    }
}

TEST(FoldEmptyMessages, GrowingConversationsFoldIntoSendableMessages)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        std::vector<ChatMessage> history = {{Role::User, {ai::TextBlock{"fix the build"}}}};
        size_t next_id = 0;
        size_t keep = 0;
        uint64_t folds = 0;
        for (int step = 0; step < 60; ++step) {
            fold_empty_round(history, random, next_id);
            // The request builder's call: the estimate of the history against a small threshold.
            const FoldInputs in{.estimate_tokens = history_token_estimate(history), .threshold = 2000, .start = keep};
            const HistoryFoldOutcome outcome = fold_history_for_request(history, in);
            folds += outcome.keep_index > keep;
            keep = std::max(keep, outcome.keep_index);
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            fold_empty_check(history, where);
            if (::testing::Test::HasFailure())
                return;
        }
        EXPECT_GT(folds, 3u) << "seed " << seed << ": the conversation was folded again and again";
    }
}

// The shape the note rules name: an assistant message of thinking and one cleared call between
// the person's prompt and the cleared result leaves two messages without blocks, never a message
// holding only thinking or an empty text.
TEST(FoldEmptyMessages, AThinkingAndCallMessageLeavesNoThinkingBehind)
{
    const std::string cleared(CLEARED_RESULT_TEXT);
    std::vector<ChatMessage> history = {
        {Role::User, {ai::TextBlock{"go"}}},
        {Role::Assistant, {ai::ThinkingBlock{"why", "sig", "anthropic"}, ai::ToolUseBlock{"a", "read", "{}", "sig"}}},
        {Role::User, {ai::ToolResultBlock{"a", cleared, false}}},
        {Role::Assistant, {ai::ThinkingBlock{"hmm", "", "anthropic"}, ai::RawJsonBlock{"anthropic", "{}", ""},
                           ai::ToolUseBlock{"b", "bash", "{}", ""}}},
        {Role::User, {ai::ToolResultBlock{"b", cleared, false}}},
        {Role::Assistant, {ai::TextBlock{"next"}, ai::ToolUseBlock{"c", "read", "{}", ""}}},
        {Role::User, {ai::ToolResultBlock{"c", "kept", false}}},
    };
    fold_cleared_calls(history, 0, 5);
    for (size_t m = 1; m < 5; ++m)
        EXPECT_TRUE(history[m].blocks.empty()) << m;
    ASSERT_EQ(history[0].blocks.size(), 2u);
    EXPECT_EQ(std::get<ai::TextBlock>(history[0].blocks[1]).text,
              std::string(FOLD_NOTE_PREFIX) + "read \xC3\x97" "1, bash \xC3\x97" "1" + std::string(FOLD_NOTE_SUFFIX));
    fold_empty_check(history, "after the note");
}

} // namespace
} // namespace quarnel::agent
