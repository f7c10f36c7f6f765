// Model references: account splitting, own effort controls, output families, caps and the
// output limit ladders by effort level, the context window and folding threshold.
#include "state/models/model_parts.h"
#include "state/models/model_ref.h"
#include "agent/model_resolve.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::EffortLevel;

TEST(AgentResolveModelRef, SplitsAtTheLastAt)
{
    struct Case {
        const char* reference;
        const char* model;
        std::optional<EffortLevel> level;
    };
    // An effort suffix is split off for the antigravity rows, with or without an alias after the
    // slash; gpt-6-high@openai keeps its suffix as part of the model name. Because the last "@"
    // divides, "a@b@openai" gives the model "a@b", and a reference that starts with its only "@"
    // gives an empty model.
    const Case cases[] = {
        {"gpt-6@openai/work", "gpt-6", std::nullopt},
        {"gemini-3-pro-high@antigravity", "gemini-3-pro", EffortLevel::High},
        {"gemini-3-pro-high@antigravity/second", "gemini-3-pro", EffortLevel::High},
        {"gpt-6-high@openai", "gpt-6-high", std::nullopt},
        {"@anthropic", "", std::nullopt},
        {"a@b@openai", "a@b", std::nullopt},
    };
    for (const Case& c : cases) {
        const state::ModelRefSplit split = state::model_ref_split(c.reference);
        EXPECT_EQ(split.model, c.model) << c.reference;
        EXPECT_EQ(split.effort, c.level) << c.reference;
    }
    // With no provider passed in, it is taken from the text after the "@", without the alias
    // behind the slash. `last` is the model without its vendor prefix, the form the output family
    // is judged by.
    const state::ModelRefParts parts = state::model_ref_parts("", "vendor/model-x@openrouter/alias");
    EXPECT_EQ(parts.provider, "openrouter");
    EXPECT_EQ(parts.model, "vendor/model-x");
    EXPECT_EQ(parts.last, "model-x");
}

TEST(AgentResolveModelRef, OwnEffortControl)
{
    struct Case {
        const char* provider;
        const char* reference;
        bool own;
    };
    // False means that the effort is already fixed by the name or not controlled separately for
    // that provider. Repeated "-fast" endings are all looked through, so "-xhigh-fast-fast" still
    // shows its effort. The cursor row passes no provider and takes it from the reference.
    // "ultramarine-1" is matched by its prefix with the hyphen, which the bare "ultramarine"
    // lacks.
    const Case cases[] = {
        {"anthropic", "claude-opus-5", true},
        {"anthropic", "claude-opus-5-high-fast", false}, // a trailing -fast does not hide the effort
        {"anthropic", "claude-opus-5-fast", true},
        {"anthropic", "claude-opus-5-xhigh-fast-fast", false},
        {"devin", "swe-2", false},
        {"", "claude-opus-5@cursor", false},
        {"agy-cli", "gemini-pro-orchestrator", false},
        {"agy-cli", "gemini-3-pro", true},
        {"openai", "vendor/ultramarine-1-mini", false},
        {"openai", "ultramarine-1", false},
        {"openai", "ultramarine", true},
        {"openai", "gpt-6-medium", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state::model_has_own_effort(c.provider, c.reference), c.own) << c.provider << " " << c.reference;
}

TEST(AgentResolveModelRef, OutputFamiliesAndCaps)
{
    struct Family {
        const char* provider;
        const char* last;
        state::OutputFamily family;
    };
    // The provider can decide alone, as kimi does for "k3", or leave it to the name, as custom
    // does for "opus" and "gpt". With an empty provider the name decides; with an unrecognised one
    // even "claude-x" falls to Other.
    const Family families[] = {
        {"", "claude-x", state::OutputFamily::Claude},     {"", "gemini-3", state::OutputFamily::Gemini},
        {"", "gpt-6", state::OutputFamily::Other},         {"kimi", "k3", state::OutputFamily::Claude},
        {"custom", "opus", state::OutputFamily::Claude},   {"custom", "gpt", state::OutputFamily::Other},
        {"agent-platform", "x", state::OutputFamily::Gemini}, {"a-very-long-provider", "claude-x", state::OutputFamily::Other},
    };
    for (const Family& f : families)
        EXPECT_EQ(state::output_budget_family(f.provider, f.last), f.family) << f.provider << " " << f.last;

    struct Cap {
        const char* provider;
        const char* reference;
        uint64_t requested;
        uint32_t cap;
    };
    // A request of 0 yields the model's own maximum, and a larger request is lowered to it. The
    // result is not simply the smaller figure: gemini-4-argon-pro is asked for 100000 and gives
    // 1048576. Where no maximum applies the request is returned, as with custom at 300000, but a
    // 64-bit request too large for the 32-bit result stops at UINT32_MAX.
    const Cap caps[] = {
        {"", "claude-opus-5", 200000, 200000},
        {"anthropic", "claude-opus-5", 0, 128000},
        {"anthropic", "claude-opus-5", 200000, 128000},
        {"anthropic", "claude-3-5-sonnet", 100000, 64000},
        {"google", "gemini-3-pro", 100000, 65536},
        {"google", "gemini-4-argon-pro", 100000, 1048576},
        {"agent-platform", "gemini-4-argon-pro", 100000, 65536},
        {"openai", "gpt-6", 100000, 100000},
        {"ultramarine", "u-2", 0, 65536},
        {"custom", "claude-opus-5", 300000, 300000},
        {"openai", "gpt-6", uint64_t{1} << 40, UINT32_MAX},
    };
    for (const Cap& c : caps)
        EXPECT_EQ(state::model_output_cap(c.provider, c.reference, c.requested), c.cap) << c.provider << " " << c.reference;
}

TEST(AgentResolveModelRef, EffortOutputLimits)
{
    // 0x3f sets the six lowest level bits. In the two sets below, 0x02 is low, 0x04 medium, 0x08
    // high and 0x10 xhigh. EFFORT_SET_KNOWN must be present to mark the set as stated.
    const ai::EffortSet all = ai::EFFORT_SET_KNOWN | 0x3f;
    const ai::EffortSet low_medium_xhigh = ai::EFFORT_SET_KNOWN | 0x02 | 0x04 | 0x10;
    const ai::EffortSet low_high = ai::EFFORT_SET_KNOWN | 0x02 | 0x08;
    struct Case {
        const char* name;
        const char* provider;
        const char* model;
        EffortLevel level;
        // Empty when the model's levels are not stated, which is a different case from a set that
        // lacks the requested level.
        std::optional<ai::EffortSet> efforts;
        // 0 means that the catalog gives no cap; the same goes for a zero explicit limit below.
        uint64_t catalog;
        uint32_t explicit_limit;
        uint32_t expected;
    };
    // A level missing from the set is mapped first, then its limit is looked up: high on low,
    // medium and xhigh becomes xhigh, 96000, while medium on low and high becomes low, 34048. With
    // no set, max counts as high, 56576. The catalog then lowers the figure, 128000 to 100000,
    // though for gpt-6 a cap of 100 still gives the floor of 1024. An explicit 50000 replaces the
    // ladder but stays under a catalog cap of 20000.
    const Case cases[] = {
        {"claude 128k at xhigh", "anthropic", "claude-opus-5", EffortLevel::Xhigh, all, 0, 0, 96000},
        {"claude 128k at max", "anthropic", "claude-opus-5", EffortLevel::Max, all, 0, 0, 128000},
        {"claude 128k at max, catalog cap", "anthropic", "claude-opus-5", EffortLevel::Max, all, 100000, 0, 100000},
        {"claude 5 off uses the larger base", "anthropic", "claude-opus-5", EffortLevel::Off, all, 0, 0, 34048},
        {"older claude off", "anthropic", "claude-sonnet-4-5", EffortLevel::Off, all, 0, 0, 32000},
        {"older claude max capped by its maximum", "anthropic", "claude-sonnet-4-5", EffortLevel::Max, all, 0, 0, 64000},
        {"high on low, medium, xhigh uses xhigh", "anthropic", "claude-opus-5", EffortLevel::High, low_medium_xhigh, 0,
         0, 96000},
        {"medium on low, high uses low", "anthropic", "claude-opus-5", EffortLevel::Medium, low_high, 0, 0, 34048},
        {"no set: max falls to high", "anthropic", "claude-opus-5", EffortLevel::Max, std::nullopt, 0, 0, 56576},
        {"gemini high", "google", "gemini-3-pro", EffortLevel::High, all, 0, 0, 56576},
        {"gemini argon max", "google", "gemini-4-argon-pro", EffortLevel::Max, all, 0, 0, 1048576},
        {"gemini squeezed by the catalog", "google", "gemini-3-pro", EffortLevel::Max, all, 40000, 0, 55616},
        {"other at high with room", "openai", "gpt-6", EffortLevel::High, all, 100000, 0, 56576},
        {"other at max with room", "openai", "gpt-6", EffortLevel::Max, all, 200000, 0, 81152},
        {"other below its ladder", "openai", "gpt-6", EffortLevel::Low, all, 0, 0, 32000},
        {"other squeezed", "openai", "gpt-6", EffortLevel::Low, all, 10000, 0, 10000},
        {"other squeezed to the floor", "openai", "gpt-6", EffortLevel::Low, all, 100, 0, 1024},
        {"ultramarine without catalog", "ultramarine", "u-2", EffortLevel::Max, all, 0, 0, 32000},
        {"explicit limit", "anthropic", "claude-opus-5", EffortLevel::Max, all, 0, 50000, 50000},
        {"explicit above the cap", "openai", "gpt-6", EffortLevel::Max, all, 20000, 50000, 20000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state::effort_output_limit(c.provider, c.model, c.level, c.efforts, c.catalog, c.explicit_limit),
                  c.expected)
            << c.name;
}

TEST(AgentResolveModelRef, ContextWindowAndThreshold)
{
    // The threshold packs two figures: the percentage in the low byte and a token cap from bit 8
    // up. 80 percent capped at 250000 tokens is 250000 * 256 + 80 = 64000080.
    const uint64_t default_threshold = 80 | (uint64_t{250000} << 8);
    accounts::CatalogAccount section;
    section.address = "openai";
    // The three lists run in parallel by index and must have equal length: gpt-6 has 400000 and 0,
    // gpt-odd has 100000 and 200000. The 0 sets no bound, so gpt-6 is trusted, whereas 100000 is
    // below 200000 and gpt-odd is not.
    section.models = {"gpt-6", "gpt-odd"};
    section.windows = {400000, 100000};
    section.widest = {0, 200000}; // a first figure below the second is not trusted
    const std::vector<accounts::CatalogAccount> catalog = {section};

    // The reference carries its account, yet the row listed as plain "gpt-6" is found. The final
    // true says that the window came from the catalog.
    ContextWindowResult plain = model_context_window_resolve({}, {}, catalog, "openai", "gpt-6@openai", 0);
    EXPECT_EQ(plain, (ContextWindowResult{true, 400000, default_threshold, true}));

    ContextWindowResult odd = model_context_window_resolve({}, {}, catalog, "openai", "gpt-odd", 0);
    EXPECT_FALSE(odd.known);

    ContextSettings settings;
    // A window from the settings wins over the catalog's 400000, and the last field turns false to
    // show that. The settings' percentage and cap replace the defaults in the same packing: 90000
    // * 256 + 60 = 23040060.
    settings.windows = {{"gpt-6", 128000}};
    settings.percent = 60;
    settings.token_cap = 90000;
    ContextWindowResult set = model_context_window_resolve({}, settings, catalog, "openai", "gpt-6@openai", 0);
    EXPECT_EQ(set, (ContextWindowResult{true, 128000, 60 | (uint64_t{90000} << 8), false}));

    // An explicit absolute threshold is kept under the cap and capped above it.
    ContextExplicit given{std::nullopt, 100000};
    // An absolute threshold is a token count with the THRESHOLD_ABSOLUTE flag, not a packed
    // percentage. 100000 is under the default cap of 250000 and stays; 300000 is cut to 250000.
    EXPECT_EQ(model_context_window_resolve(given, {}, catalog, "openai", "gpt-6", 0).threshold,
              100000 | THRESHOLD_ABSOLUTE);
    given.threshold = 300000;
    EXPECT_EQ(model_context_window_resolve(given, {}, catalog, "openai", "gpt-6", 0).threshold,
              250000 | THRESHOLD_ABSOLUTE);

    // The alias table stands in for a model without a trusted row, for its own provider only.
    const ModelAliasLookup aliases = [](std::string_view provider, std::string_view) -> std::optional<ModelAliasRow> {
        // The lookup always returns a row, but names "other" as its provider unless asked for
        // google. The openai check below thus gets a row of a foreign provider, which must be
        // ignored.
        return ModelAliasRow{std::string(provider == "google" ? "google" : "other"), "target", 1000000};
    };
    EXPECT_EQ(model_context_window_resolve({}, {}, {}, "google", "gemini-3", 0, aliases).window, 1000000u);
    EXPECT_TRUE(model_context_window_resolve({}, {}, {}, "google", "gemini-3", 0, aliases).known);
    // The figure before the lookup is 2000000, more than the alias row's window of 1000000, and
    // the window then counts as unknown. With 0 the same row is accepted.
    EXPECT_FALSE(model_context_window_resolve({}, {}, {}, "google", "gemini-3", 2000000, aliases).known);
    EXPECT_FALSE(model_context_window_resolve({}, {}, {}, "openai", "gemini-3", 0, aliases).known);
}

} // namespace
} // namespace quarnel::agent
