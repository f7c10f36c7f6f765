#include "ai/usage.h"
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

TEST(StopReason, OwnWordsReadBackToTheirNumbersUpToMalformedToolCall)
{
    for (uint8_t n = 0; n <= 6; ++n) {
        const auto reason = static_cast<StopReason>(n);
        EXPECT_EQ(stop_reason_parse(stop_reason_word(reason)), reason) << stop_reason_word(reason);
    }
}

struct WireWord {
    std::string_view word;
    StopReason reason;
};

// What the Messages API documents for "stop_reason" in message_delta, and what each means.
constexpr WireWord ANTHROPIC_STOP_REASONS[] = {
    {"end_turn", StopReason::EndTurn},
    {"max_tokens", StopReason::MaxTokens},
    {"stop_sequence", StopReason::StopSequence},
    {"tool_use", StopReason::ToolUse},
    {"pause_turn", StopReason::PauseTurn},
    {"refusal", StopReason::Refusal},
};

// What Chat Completions documents for a choice's "finish_reason" ("function_call" is the
// older single-function form of "tool_calls").
constexpr WireWord CHAT_FINISH_REASONS[] = {
    {"stop", StopReason::EndTurn},
    {"length", StopReason::MaxTokens},
    {"tool_calls", StopReason::ToolUse},
    {"function_call", StopReason::ToolUse},
    {"content_filter", StopReason::Refusal},
};

// Words of compatible servers beyond those two: a sequence end that finishes the turn as a
// plain end would, and a tool call the model wrote wrong.
constexpr WireWord OTHER_SERVER_WORDS[] = {
    {"stop_sequence_end", StopReason::EndTurn},
    {"malformed_tool_call", StopReason::MalformedToolCall},
};

constexpr std::span<const WireWord> WIRE_WORDS[] = {ANTHROPIC_STOP_REASONS, CHAT_FINISH_REASONS, OTHER_SERVER_WORDS};

TEST(StopReason, EachDialectsWireWordsMeanWhatItDocuments)
{
    for (std::span<const WireWord> dialect : WIRE_WORDS)
        for (const WireWord& w : dialect)
            EXPECT_EQ(stop_reason_parse(w.word), w.reason) << w.word;
    // A word the Messages API added later, which no reason here stands for.
    EXPECT_EQ(stop_reason_parse("model_context_window_exceeded"), StopReason::Other);
}

// Spellings a careless comparison would accept: case changed, blanks around, a byte short or
// over, and the JSON escape of "_" left in (the parse gets the bytes between the quotes).
std::vector<std::string> near_misses(std::string_view word)
{
    const std::string upper = text::ascii_upper(word);
    std::string capital(word);
    capital[0] = text::ascii_upper(capital[0]);
    std::vector<std::string> out = {upper, capital, std::string(word) + " ", " " + std::string(word),
                                    std::string(word.substr(0, word.size() - 1)), std::string(word) + "s"};
    if (const size_t at = word.find('_'); at != std::string_view::npos)
        out.push_back(std::string(word.substr(0, at)) + "\\u005f" + std::string(word.substr(at + 1)));
    return out;
}

TEST(StopReason, NearMissesOfKnownWordsAndTheJournalsOwnWordsAreOther)
{
    std::vector<std::string_view> known;
    for (std::span<const WireWord> dialect : WIRE_WORDS)
        for (const WireWord& w : dialect)
            known.push_back(w.word);
    for (std::string_view word : known) {
        for (const std::string& miss : near_misses(word)) {
            if (std::ranges::find(known, miss) == known.end()) {
                EXPECT_EQ(stop_reason_parse(miss), StopReason::Other) << miss;
            }
        }
    }
    // The words the program writes for its own stops never come from a provider.
    for (std::string_view word : {"cancelled", "blocked", "other", ""})
        EXPECT_EQ(stop_reason_parse(word), StopReason::Other) << word;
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
