// The overflow classifier on the wordings providers use, and the number reader beside it.
#include "agent/context/overflow_words.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(OverflowWords, RateLimitsFirstThenOverflowWordsThenAnEmpty400)
{
    // The rows pin the order of the checks: rate or quota wording makes the result false even
    // beside overflow words, and letter case does not matter. Status 413 counts only in the form
    // "the provider answered 413", and a 400 counts without overflow words only when nothing but
    // white space follows its colon.
    const std::pair<const char*, bool> cases[] = {
        {"Rate limit on tokens per minute exceeded: too many tokens", false},
        {"Quota exceeded; the context length is 128000", false}, // both: the quota wins
        {"the provider answered 429: context window", false},
        {"ThrottlingException: input is too long", false},
        {"the provider answered 400: This model's Maximum Context Length is 8192 tokens", true},
        {"the provider answered 400: CONTEXT_WINDOW exceeded", true},
        {"the provider answered 400: maximum number of tokens", true},
        {"the provider answered 413: request entity too large", true},
        {"the provider answered 400: ", true}, // empty body, a trailing space
        {"the provider answered 400:\n\t", true},
        {"the provider answered 400: bad request", false},
        {"request too large (413)", false}, // a number, not the provider's answer
        {"", false},
    };
    for (const auto& [text, overflow] : cases)
        EXPECT_EQ(provider_error_rate_or_overflow(text), overflow) << text;
}

TEST(OverflowWords, GroupedNumbers)
{
    // Leading white space is skipped, commas and underscores between digits are dropped, and
    // reading ends at the first other character, so " 128,000 tokens" gives 128000. The text must
    // start with a digit after the white space. Twenty nines exceed the uint64_t maximum of
    // 18446744073709551615 and give no value, not a wrapped one.
    const std::pair<const char*, std::optional<uint64_t>> cases[] = {
        {" 128,000 tokens", 128000},     {"1_000_000", 1000000}, {"\t42)", 42},
        {"tokens 5", std::nullopt},      {"", std::nullopt},     {"_5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parse_grouped_number(text), value) << text;
}

} // namespace
} // namespace quarnel::agent
