// The small readers the settings keys borrow: remote-letters word, research depth, Lean
// verification mode, model-reference splits, effort ladders and efforts per model.
#include "state/models/model_parts.h"
#include "state/models/model_ref.h"
#include "state/peers/relay_config.h"
#include "state/settings/effort_for_model.h"
#include "state/settings/load.h"
#include "state/settings/deep_depth.h"
#include "state/settings/verify_mode.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Checks how short setting texts turn into values: first single words, then model references, then
// whole settings text looked up per model. The word readers return a fallback value for an unknown
// word instead of an error, and they differ in whether they heed case. The reference tests show
// which provider names allow an effort or a fast suffix to be cut from the model's name.
TEST(SettingsReadWords, RemoteDepthAndVerifyModeWords)
{
    // Blanks around the word are trimmed but case counts: "Own" is not "own" and gets 2, the same
    // as an empty word.
    const std::vector<std::pair<std::string, uint8_t>> remote = {{" off ", 0}, {"own", 1}, {"Own", 2}, {"", 2}};
    for (const auto& [word, value] : remote)
        EXPECT_EQ(state::peers_remote_parse(word), value) << word;
    // This reader ignores case, unlike the other two; 4 stands for an empty or unknown word.
    const std::vector<std::pair<std::string, uint8_t>> depth = {
        {"quick", 0}, {" Standard ", 1}, {"THOROUGH", 2}, {"max", 3}, {"", 4}, {"deep", 4}};
    for (const auto& [word, value] : depth)
        EXPECT_EQ(state::deep_depth_parse(word), value) << word;
    const std::vector<std::pair<std::string, state::LeanVerify>> verify = {{"warn", state::LeanVerify::Warn},
                                                                           {" retry\t", state::LeanVerify::Retry},
                                                                           {"off", state::LeanVerify::Off},
                                                                           {"Off", state::LeanVerify::Unset},
                                                                           {"", state::LeanVerify::Unset}};
    for (const auto& [word, value] : verify)
        EXPECT_EQ(state::lean_verify_mode_parse(word), value) << word;
}

TEST(SettingsReadModelRefs, SplitsKeepTheModelPart)
{
    struct Case {
        const char* reference;
        const char* model;
        std::optional<ai::EffortLevel> effort;
    };
    // The split is at the last '@', so "a@b@openai" gives "a@b". The "-high" ending becomes an
    // effort for antigravity, with or without an account behind the slash, and stays in the name
    // for openai.
    const std::vector<Case> cases = {
        {"gpt-x", "gpt-x", std::nullopt},
        {"gpt-x@openai/work", "gpt-x", std::nullopt},
        {"a@b@openai", "a@b", std::nullopt},
        {"gemini-3-high@antigravity", "gemini-3", ai::EffortLevel::High},
        {"gemini-3-high@antigravity/alt", "gemini-3", ai::EffortLevel::High},
        {"gemini-3-high@openai", "gemini-3-high", std::nullopt},
        {"@openai", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const state::ModelRefSplit split = state::model_ref_split(c.reference);
        EXPECT_EQ(split.model, c.model) << c.reference;
        EXPECT_EQ(split.effort, c.effort) << c.reference;
    }
    EXPECT_EQ(state::model_fast_suffix_split("openai", "gpt-x-fast").fast, true);
    EXPECT_EQ(state::model_fast_suffix_split("openai", "gpt-x-fast").base, "gpt-x");
    EXPECT_EQ(state::model_fast_suffix_split("cursor", "gpt-x-fast").fast, false);
    // Cutting the suffix here would leave an empty base, so it is not taken as one.
    EXPECT_EQ(state::model_fast_suffix_split("openai", "-fast").fast, false);
    EXPECT_EQ(state::model_fast_suffix_split("openai", "gpt-x").base, "gpt-x");
}

TEST(SettingsReadModelRefs, LevelsAndEffortsPerModel)
{
    const state::Settings s = state::settings_parse(R"([levels]
gemini-3 = "low..high"
[efforts]
gpt-x = high
gpt-y = turbo
gpt-z = medium
gpt-z = Max
)");
    ASSERT_EQ(s.model_levels.size(), 1u);
    EXPECT_EQ(s.model_levels[0].key, "gemini-3");
    // The range is stored as bits: 0x0e sets bits 1 to 3, and 0x80 is set as well.
    EXPECT_EQ(s.model_levels[0].value, ai::EffortSet(0x80 | 0x0e));
    // The provider part is dropped before the lookup, so the key gpt-x matches.
    EXPECT_EQ(state::settings_effort_for_model(s, "gpt-x@openai"), "high");
    EXPECT_EQ(state::settings_effort_for_model(s, "gpt-y"), "turbo");
    // A later custom word replaces the level; words are compared with their case.
    EXPECT_EQ(state::settings_effort_for_model(s, "gpt-z"), "Max");
    // Built by hand, without the parser: a level's own name among the custom words yields no
    // effort.
    state::Settings word_only;
    word_only.model_effort_words = {{"m", "high"}};
    EXPECT_EQ(state::settings_effort_for_model(word_only, "m"), std::nullopt);
    EXPECT_EQ(state::settings_effort_for_model(s, "none"), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
