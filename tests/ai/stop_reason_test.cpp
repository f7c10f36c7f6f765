#include "ai/usage.h"

#include <gtest/gtest.h>

namespace quarnel::ai {
namespace {

TEST(StopReason, OwnWordsReadBackToTheirNumbersUpToMalformedToolCall)
{
    for (uint8_t n = 0; n <= 6; ++n) {
        const auto reason = static_cast<StopReason>(n);
        EXPECT_EQ(stop_reason_parse(stop_reason_word(reason)), reason) << stop_reason_word(reason);
    }
}

TEST(StopReason, ProviderWordsAndUnknownWords)
{
    struct Case {
        std::string_view word;
        StopReason reason;
    };
    const Case cases[] = {
        {"stop", StopReason::EndTurn},
        {"end_turn", StopReason::EndTurn},
        {"stop_sequence_end", StopReason::EndTurn},
        {"tool_use", StopReason::ToolUse},
        {"tool_calls", StopReason::ToolUse},
        {"function_call", StopReason::ToolUse},
        {"pause_turn", StopReason::PauseTurn},
        {"length", StopReason::MaxTokens},
        {"max_tokens", StopReason::MaxTokens},
        {"stop_sequence", StopReason::StopSequence},
        {"refusal", StopReason::Refusal},
        {"content_filter", StopReason::Refusal},
        {"malformed_tool_call", StopReason::MalformedToolCall},
        {"STOP", StopReason::Other},
        {"Stop", StopReason::Other},
        {"stop ", StopReason::Other},
        {"MAX_TOKENS", StopReason::Other},
        {"cancelled", StopReason::Other},
        {"blocked", StopReason::Other},
        {"other", StopReason::Other},
        {"", StopReason::Other},
        {"END_TURN", StopReason::Other},
        {"end_turn ", StopReason::Other},
        {"tool\\u005fuse", StopReason::Other}, // still escaped: not unescaped here
    };
    for (const Case& c : cases)
        EXPECT_EQ(stop_reason_parse(c.word), c.reason) << c.word;
}

TEST(StopReason, EveryTextFormReadsBackFromTheJournal)
{
    for (uint8_t n = 0; n < 10; ++n) {
        const auto reason = static_cast<StopReason>(n);
        EXPECT_EQ(stop_reason_parse_journal(stop_reason_word(reason)), reason) << stop_reason_word(reason);
    }
    EXPECT_EQ(stop_reason_parse_journal("tool_calls"), StopReason::ToolUse);
    EXPECT_EQ(stop_reason_parse_journal("Cancelled"), StopReason::Other);
}

TEST(StopReason, WordsOfAllTenReasons)
{
    const std::string_view words[] = {"end_turn",      "tool_use", "pause_turn", "max_tokens", "stop_sequence",
                                      "refusal", "malformed_tool_call", "cancelled", "blocked", "other"};
    for (uint8_t n = 0; n < 10; ++n)
        EXPECT_EQ(stop_reason_word(static_cast<StopReason>(n)), words[n]);
}

} // namespace
} // namespace quarnel::ai
