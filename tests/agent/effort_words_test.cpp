// The effort ladder of a model and the effort words of a request.
#include "agent/agent_state.h"
#include "agent/effort_words.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::EffortLevel;

// Checks how a model's effort levels are found, and which effort, verbosity and speed words follow
// from a request or from its refusal. Most tests run a table of independent rows through one
// function and compare the result with the value written in the row. The expected sets are built
// here: a level's enum value is its bit number, and the bits of EFFORT_SET_KNOWN go into every set
// built, while the row that expects no ladder writes a plain 0. The tests share no state.
constexpr uint16_t effort_bits(std::initializer_list<EffortLevel> levels)
{
    uint16_t set = ai::EFFORT_SET_KNOWN;
    for (EffortLevel level : levels)
        set |= static_cast<uint16_t>(1u << static_cast<unsigned>(level));
    return set;
}

// The rows show which source wins. A declared set comes before what the model's name would give:
// gpt-6-sol declared with Low alone yields exactly Low. kimi-k3-preview has a documented row under
// moonshot, but under the account "someone" it falls back to Off, Low, Medium and High, and the
// source then reads Observed although the facts are empty.
TEST(EffortWords, LadderFromFactsRowsAndDefaults)
{
    using enum EffortLevel;
    // An empty account means that the account is read from the model name after "@". Empty facts
    // mean that nothing was declared, observed or masked.
    struct Case {
        const char* what;
        const char* account;
        const char* model;
        EffortFacts facts;
        EffortSource source;
        uint16_t set; // bits 0-7
    } const CASES[] = {
        {"a family row serves another provider's account", "claude-code", "claude-opus-4-8-20261101", {},
         EffortSource::Documented, effort_bits({Off, Low, Medium, High, Xhigh, Max})},
        {"a provider row needs its provider", "moonshot", "kimi-k3-preview", {}, EffortSource::Documented,
         effort_bits({Low, High, Max})},
        {"the same model elsewhere takes the default", "someone", "kimi-k3-preview", {}, EffortSource::Observed,
         effort_bits({Off, Low, Medium, High})},
        {"a model whose effort is fixed", "openai", "gpt-4o", {}, EffortSource::OpenAiDefault, effort_bits({Off})},
        {"ultramarine", "ultramarine", "ultramarine-1-pro", {}, EffortSource::Documented, effort_bits({Low, High, Max})},
        {"a declared set wins", "openai", "gpt-6-sol", {.tag = 1, .declared = static_cast<ai::EffortSet>(effort_bits({Low}))},
         EffortSource::Declared, effort_bits({Low})},
        {"an observed set next", "someone", "m", {.observed = static_cast<ai::EffortSet>(effort_bits({High}))},
         EffortSource::Observed, effort_bits({High})},
        {"the account given with the model", "", "kimi-k3@moonshot/work", {}, EffortSource::Documented,
         effort_bits({Low, High, Max})},
        {"on agy-cli an Off-only ladder is no ladder", "agy-cli", "gpt-4o", {}, EffortSource::Observed, 0},
        {"on agy-cli a family row with levels holds", "agy-cli", "claude-opus-4-8-20261101", {},
         EffortSource::Documented, effort_bits({Off, Low, Medium, High, Xhigh, Max})},
        {"on agy-cli a declared Off stands", "agy-cli", "gpt-4o", {.tag = 1, .declared = static_cast<ai::EffortSet>(effort_bits({Off}))},
         EffortSource::Declared, effort_bits({Off})},
    };
    for (const Case& c : CASES) {
        const ResolvedEffort resolved = resolve_effort_from_facts(c.account, c.model, c.facts);
        EXPECT_EQ(resolved.source, c.source) << c.what;
        // Only the low eight bits are compared, so higher bits in the resolved set do not fail a
        // row. The bits of EFFORT_SET_KNOWN must lie within those eight, because the expected sets
        // carry them.
        EXPECT_EQ(resolved.set & 0xFF, c.set) << c.what;
    }
}

TEST(EffortWords, MaskTakesLevelsOut)
{
    // The mask uses the same bit numbers as the set. Bit 3 is High, so Low, Medium and High become
    // Low and Medium.
    const EffortFacts facts{.tag = 1,
                            .declared = static_cast<ai::EffortSet>(
                                effort_bits({EffortLevel::Low, EffortLevel::Medium, EffortLevel::High})),
                            .mask = static_cast<ai::EffortSet>(1u << 3),
                            .mask_value = 42};
    const ResolvedEffort resolved = resolve_effort_from_facts("openai", "gpt-6-sol", facts);
    // The mask changes the source from Declared to Masked. The result also names the level that
    // was taken out and passes on the mask's value, so level is not a member of the set here.
    EXPECT_EQ(resolved.source, EffortSource::Masked);
    EXPECT_EQ(resolved.level, EffortLevel::High);
    EXPECT_EQ(resolved.mask_value, 42u);
    // Here the whole set is compared, without the 0xFF cut of the ladder test, so a stray higher
    // bit would fail.
    EXPECT_EQ(resolved.set, effort_bits({EffortLevel::Low, EffortLevel::Medium}));
}

TEST(EffortWords, ReferencesAreNormalised)
{
    // The pair holds the account first, then the model. With no account given, everything after
    // "@" becomes the account, its slash included.
    EXPECT_EQ(effort_ref_normalize("", "m@acct/x"), (std::pair<std::string, std::string>{"acct/x", "m"}));
    // A given account wins over the one after "@", but the suffix is still cut from the model
    // name.
    EXPECT_EQ(effort_ref_normalize("given", "m@acct"), (std::pair<std::string, std::string>{"given", "m"}));
    // With this account the effort level that ends the model name is cut off as well.
    EXPECT_EQ(effort_ref_normalize("antigravity/me", "gemini-4-neon-high"),
              (std::pair<std::string, std::string>{"antigravity/me", "gemini-4-neon"}));
    // With std::nullopt as the last argument the ladder still comes back with a chosen level.
    const EffortLadder ladder = resolve_model_effort_ladder("anthropic", "claude-opus-4-8", std::nullopt);
    EXPECT_EQ(ladder.source, EffortSource::Documented);
    EXPECT_EQ(ladder.chosen, EffortLevel::High);
}

TEST(EffortWords, EffortUpdateWord)
{
    using ai::WireDialect;
    // Capital letters in the model name do not prevent a match.
    EXPECT_EQ(effort_update_word(WireDialect::OpenAiResponses, "openai", "GPT-6-sol", false, EffortLevel::Max), "max");
    // Off has a word of its own and must not be confused with std::nullopt, which means that there
    // is no update to send.
    EXPECT_EQ(effort_update_word(WireDialect::OpenAiResponses, "codex", "gpt-6.2-sol", false, EffortLevel::Off), "off");
    EXPECT_EQ(effort_update_word(WireDialect::OpenAiResponses, "openai", "gpt-6-sol", false, std::nullopt), std::nullopt)
        << "no change pending";
    EXPECT_EQ(effort_update_word(WireDialect::OpenAiResponses, "openai", "gpt-6-sol", true, EffortLevel::Low), std::nullopt)
        << "the provider refused the item";
    // The last three calls differ from an accepted one in the model, the provider and the dialect
    // in turn. Each difference alone is enough to get no word.
    EXPECT_EQ(effort_update_word(WireDialect::OpenAiResponses, "openai", "gpt-5.5", false, EffortLevel::Low), std::nullopt);
    EXPECT_EQ(effort_update_word(WireDialect::OpenAiResponses, "xai", "gpt-6-sol", false, EffortLevel::Low), std::nullopt);
    EXPECT_EQ(effort_update_word(WireDialect::ChatCompletions, "openai", "gpt-6-sol", false, EffortLevel::Low), std::nullopt);
}

TEST(EffortWords, VerbosityWordOfARequest)
{
    using ai::WireDialect;
    using state::Verbosity;
    // Every row below gets this table, but it decides only the one for "gpt-6-astra-pro@openai",
    // where Medium beats the session's Low. The plain "gpt-6-astra" row still gets its default
    // "high", so a name that is merely the start of a key does not match.
    const std::vector<state::KeyedValue<Verbosity>> table = {{"gpt-6-astra-pro", Verbosity::Medium}};
    struct Case {
        WireDialect dialect;
        std::string_view provider;
        std::string_view model;
        // This has three states: std::nullopt leaves the decision to the model's name, true lets
        // even gpt-5.5 take a word, and false withholds it even from gpt-6-astra.
        std::optional<bool> record;
        Verbosity session;
        bool refused;
        std::optional<std::string> word;
    };
    const Case cases[] = {
        // Without a capability record: the gpt-6 astra and sol models only, their defaults unset.
        {WireDialect::OpenAiResponses, "openai", "gpt-6-astra", std::nullopt, Verbosity::Unset, false, "high"},
        {WireDialect::OpenAiResponses, "codex", "GPT-6.2-sol-fast", std::nullopt, Verbosity::Unset, false, "medium"},
        {WireDialect::OpenAiResponses, "openai", "gpt-6-mini", std::nullopt, Verbosity::High, false, std::nullopt},
        {WireDialect::OpenAiResponses, "codex", "gpt-6.2-sol@codex", std::nullopt, Verbosity::Low, false, "low"},
        // The per-model choice wins over the session's; the name is read before "@".
        {WireDialect::OpenAiResponses, "openai", "gpt-6-astra-pro@openai", std::nullopt, Verbosity::Low, false, "medium"},
        // A record decides whether the model takes a word; the word is still the person's.
        {WireDialect::OpenAiResponses, "openai", "gpt-5.5", true, Verbosity::High, false, "high"},
        {WireDialect::OpenAiResponses, "openai", "gpt-5.5", true, Verbosity::Unset, false, std::nullopt},
        {WireDialect::OpenAiResponses, "openai", "gpt-6-astra", false, Verbosity::High, false, std::nullopt},
        // Other dialects and providers, and a refusal of this session, send nothing.
        {WireDialect::ChatCompletions, "openai", "gpt-6-astra", std::nullopt, Verbosity::High, false, std::nullopt},
        {WireDialect::OpenAiResponses, "xai", "gpt-6-astra", std::nullopt, Verbosity::High, false, std::nullopt},
        {WireDialect::OpenAiResponses, "openai", "gpt-6-astra", std::nullopt, Verbosity::High, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + std::string(c.model));
        VerbosityInputs in;
        in.dialect = c.dialect;
        in.provider = c.provider;
        in.model = c.model;
        in.record_allows = c.record;
        in.session = c.session;
        in.refused = c.refused;
        in.per_model = &table;
        EXPECT_EQ(verbosity_word_for_request(in), c.word);
    }
}

TEST(EffortWords, APlainSystemPromptCarriesNoVerbosityWord)
{
    // The capability record, the refusal and the per-model table keep their defaults, so the
    // session's choice gives the word.
    VerbosityInputs in;
    in.dialect = ai::WireDialect::OpenAiResponses;
    in.provider = "openai";
    in.model = "gpt-6-astra";
    in.session = state::Verbosity::Low;
    EXPECT_EQ(verbosity_word_for_request(in), "low");
    // Nothing else changes between the two calls, so the missing word can only come from this
    // flag.
    in.plain_prompt = true;
    EXPECT_EQ(verbosity_word_for_request(in), std::nullopt);
}

TEST(EffortWords, SpeedRefusalClass)
{
    struct Case {
        TurnError failure;
        // 0 is a rate limit or an overload, 1 a refusal of the speed itself, and 2 anything else.
        // The word "fast" alone does not make a 1: a 400 that names speed is a 1, but a 500 or a
        // network failure with "fast" in its text is a 2.
        uint8_t kind;
    } const CASES[] = {
        {TurnError::provider_coded("rate_limit_error", "fast mode limit"), 0},
        {TurnError::provider_coded("overloaded_error", "speed"), 0},
        {TurnError::provider_coded("invalid_request_error", "speed: fast is not available"), 1},
        {TurnError::provider_coded("invalid_request_error", "bad field"), 2},
        {TurnError::provider_text("the provider answered 429: the fast speed is rate limited"), 0},
        {TurnError::provider_text("the provider answered 400: unknown parameter speed"), 1},
        {TurnError::provider_text("the provider answered 500: fast"), 2},
        {TurnError::provider_text("network: fast connection dropped"), 2},
        {TurnError::refusal("Fast mode refused"), 1},
        {TurnError::refusal(""), 2},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(speed_refusal_class(c.failure), c.kind) << c.failure.text;
}

} // namespace
} // namespace quarnel::agent
