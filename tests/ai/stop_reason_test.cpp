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
        {"stop", StopReason::EndTurn},          {"tool_calls", StopReason::ToolUse},
        {"length", StopReason::MaxTokens},      {"content_filter", StopReason::Refusal},
        {"MAX_TOKENS", StopReason::MaxTokens},  {"cancelled", StopReason::Other},
        {"blocked", StopReason::Other},         {"", StopReason::Other},
        {"END_TURN", StopReason::Other},        {"end_turn ", StopReason::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stop_reason_parse(c.word), c.reason) << c.word;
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
