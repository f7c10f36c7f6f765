// Decisions made from a model's name: Claude versions and generations, output limits,
// fixed effort, the built-in default effort and the beta header.
#include "ai/model_gates.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::ai {
namespace {

// The major number expected for a name that starts with "claude-" but has no usable version
// segment. Being the largest uint32_t, it sorts after any real version, which agrees with
// "claude-opus-latest" not counting as at most 4.6 further down.
constexpr uint32_t UNNUMBERED = std::numeric_limits<uint32_t>::max();

TEST(ModelGates, ClaudeVersionsAreReadFromTheSegments)
{
    struct Case {
        std::string_view name;
        std::optional<ClaudeVersion> version;
    };
    // A segment that isn't wholly a number is passed over, not cut short: "claude-opus-4a-5" skips
    // "4a" and takes 5 as the major, leaving the minor at 0. An eight-digit date is no version
    // number either, so "claude-opus-4-20250514" is 4.0. Without the hyphen, "claude" gives no
    // version at all, while "claude-" gives the unnumbered one.
    const Case cases[] = {
        {"claude-sonnet-4-5-20250929", ClaudeVersion{4, 5}},
        {"claude-3-5-sonnet", ClaudeVersion{3, 5}},
        {"claude-opus-4-20250514", ClaudeVersion{4, 0}},
        {"claude-3-opus", ClaudeVersion{3, 0}},
        {"claude-opus-4.8", ClaudeVersion{4, 8}},
        {"claude-opus-4-8[1m]", ClaudeVersion{4, 8}},
        {"anthropic/claude-opus-5-1", ClaudeVersion{5, 1}},
        {"claude-opus-+5", ClaudeVersion{5, 0}},
        {"claude-opus-4a-5", ClaudeVersion{5, 0}},
        {"claude-opus-4", ClaudeVersion{4, 0}},
        {"claude-opus-latest", ClaudeVersion{UNNUMBERED, 0}},
        {"claude-", ClaudeVersion{UNNUMBERED, 0}},
        {"gpt-5", std::nullopt},
        {"claude", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claude_model_version_parse(c.name), c.version) << c.name;
}

TEST(ModelGates, VersionNumbersAreOneOrTwoDigits)
{
    struct Case {
        std::string_view segment;
        std::optional<uint32_t> number;
    };
    // The two-digit cap is what keeps a date from being read as a minor version. One leading plus
    // is accepted, but it needs a digit after it.
    const Case cases[] = {{"4", 4},          {"45", 45},           {"+5", 5},           {"+", std::nullopt},
                          {"4a", std::nullopt}, {"123", std::nullopt}, {"", std::nullopt}, {"20250514", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(version_number_parse(c.segment), c.number) << c.segment;
}

TEST(ModelGates, OutputLimitsAndTheFourSixBoundary)
{
    struct Case {
        std::string_view name;
        uint32_t max_output;
        bool at_most_4_6;
    };
    // The boundary includes 4.6 itself, and a name with no Claude version, such as "gpt-5", falls
    // on the "at most" side. The short names match whole once a provider prefix or "[1m]" is set
    // aside: "opus[1m]" gets 128000, while "opus-mini" gets the 64000 default.
    const Case cases[] = {
        {"opus[1m]", 128000, true},
        {"opusplan", 128000, true},
        {"anthropic/sonnet", 128000, true},
        {"[1m]", 64000, true},
        {"claude-sonnet-4-5", 64000, true},
        {"claude-opus-4-6", 128000, true},
        {"claude-opus-4-7", 128000, false},
        {"claude-3-7-sonnet", 64000, true},
        {"claude-opus-5", 128000, false},
        {"claude-opus-latest", 128000, false},
        {"gpt-5", 64000, true},
        {"opus-mini", 64000, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claude_default_max_output_tokens(c.name), c.max_output) << c.name;
        EXPECT_EQ(claude_version_at_most_4_6(c.name), c.at_most_4_6) << c.name;
    }
}

TEST(ModelGates, OpusFourEightAndLater)
{
    struct Case {
        std::string_view name;
        bool passes;
    };
    // Minors compare as numbers, so 4-10 is later than 4-8. A missing version fails here, although
    // the 4.6 check treats "claude-opus-latest" as newer than its boundary. The family must be the
    // whole segment, which rules out "opusx".
    const Case cases[] = {
        {"claude-opus-4-8", true},        {"claude-opus-4.8", true},         {"claude-opus-4-10", true},
        {"claude-opus-4-7", false},       {"claude-opus-4", false},          {"claude-opus-4-20260101", false},
        {"claude-opus-5", true},          {"anthropic/claude-opus-5-1", true}, {"claude-sonnet-5", false},
        {"claude-opus", false},           {"claude-opusx-5", false},         {"claude-opus-latest", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claude_opus_at_least_4_8(c.name), c.passes) << c.name;
}

TEST(ModelGates, FifthGenerationFamiliesOnAnthropicOnly)
{
    struct Case {
        std::string_view name;
        bool passes;
    };
    // The minimum depends on the family: Opus passes from 5, Sonnet 5.4 fails where 5.5 passes,
    // and Fable needs more than a bare 5. Haiku fails even at 6.
    const Case cases[] = {
        {"claude-opus-5", true},      {"claude-fable-5", false},    {"claude-fable-5-1", true},
        {"claude-mythos-5.1", true},  {"claude-sonnet-5-4", false}, {"claude-sonnet-5-5", true},
        {"claude-sonnet-6", true},    {"claude-haiku-6", false},    {"claude-opus-4-9", false},
        {"claude-opus", false},       {"gpt-6", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claude_model_at_least_gen5(c.name, "anthropic"), c.passes) << c.name;
        EXPECT_FALSE(claude_model_at_least_gen5(c.name, "openrouter")) << c.name;
        // The provider is compared with case, so "Anthropic" fails even for models that pass under
        // "anthropic".
        EXPECT_FALSE(claude_model_at_least_gen5(c.name, "Anthropic")) << c.name;
    }
}

TEST(ModelGates, FixedEffort)
{
    struct Case {
        std::string_view name;
        bool fixed;
    };
    // Trailing "-fast" parts are dropped, repeated ones too, before the effort suffix is looked
    // for: "o3-max-fast-fast" comes down to "o3-max". The suffix needs its hyphen and must end the
    // name.
    const Case cases[] = {
        {"openai/gpt-4o-mini", true},  {"gpt-5-high", true},      {"gpt-5-high-fast", true},
        {"gpt-5", false},              {"o3-max-fast-fast", true}, {"-fast", false},
        {"-max", true},                {"max", false},            {"claude-3-5-haiku", true},
        {"gemini-2.0-flash", true},    {"gemini-2.5-pro", false}, {"x/deepseek-chat", true},
        {"gpt-5-medium/other", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model_effort_is_fixed(c.name), c.fixed) << c.name;
}

TEST(ModelGates, SpecialCasesGiveMaxOnlyToTheirModels)
{
    struct Case {
        std::string account;
        std::string model;
        EffortLevel level;
    };
    // The k3.1-pro case depends on the account, with "kimi/work" counting as kimi, and allows
    // "-highspeed" but not "-mini". The ultramarine-1 case holds under openrouter too and matches
    // by prefix, so "ultramarine-1x" also gets Max.
    const Case cases[] = {
        {"kimi/work", "k3.1-pro", EffortLevel::Max},
        {"kimi", "k3.1-pro-highspeed", EffortLevel::Max},
        {"kimi", "k3.1-pro-mini", EffortLevel::High},
        {"openrouter", "k3.1-pro", EffortLevel::High},
        {"openrouter", "vendor/ultramarine-1-large", EffortLevel::Max},
        {"ultramarine", "ultramarine-1", EffortLevel::Max},
        {"ultramarine", "ultramarine-2", EffortLevel::High},
        {"ultramarine", "ultramarine-1x", EffortLevel::Max},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_special_case(c.account, c.model), c.level) << c.account << " " << c.model;
}

TEST(ModelGates, OnlyTheBetaHeaderIsRemoved)
{
    // False marks the header to drop. The whole name is compared, ignoring case as HTTP header
    // names require, so a longer name or an underscore doesn't match.
    EXPECT_FALSE(header_is_not_anthropic_beta("anthropic-beta"));
    EXPECT_FALSE(header_is_not_anthropic_beta("Anthropic-Beta"));
    EXPECT_TRUE(header_is_not_anthropic_beta("anthropic-version"));
    EXPECT_TRUE(header_is_not_anthropic_beta("anthropic-beta2"));
    EXPECT_TRUE(header_is_not_anthropic_beta("anthropic_beta"));
    EXPECT_TRUE(header_is_not_anthropic_beta(""));
}

} // namespace
} // namespace quarnel::ai
