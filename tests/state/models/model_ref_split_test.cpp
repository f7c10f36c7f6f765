// The one split of MODEL[@PROVIDER[/ALIAS]]: the last "@", the account in force for a reference
// without one, and the effort suffix of antigravity model names.
#include "state/models/model_parts.h"
#include "state/models/model_ref.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quarnel::state {
namespace {

using ai::EffortLevel;

TEST(ModelRefSplit, CutsAtTheLastAtAndSplitsAntigravitySuffixes)
{
    struct Case {
        std::string_view reference;
        std::string_view in_force;
        std::string_view name;
        std::optional<std::string_view> written;
        std::string_view account;
        std::string_view provider;
        std::string_view model;
        std::optional<EffortLevel> effort;
    };
    const Case cases[] = {
        {"gpt-6", "", "gpt-6", std::nullopt, "", "", "gpt-6", std::nullopt},
        {"gpt-6", "openai", "gpt-6", std::nullopt, "openai", "openai", "gpt-6", std::nullopt},
        {"gpt-6@xai/me", "openai", "gpt-6", "xai/me", "xai/me", "xai", "gpt-6", std::nullopt},
        {"vendor/model-x@openrouter/alias", "", "vendor/model-x", "openrouter/alias", "openrouter/alias", "openrouter",
         "vendor/model-x", std::nullopt},
        // Model names never hold "@": the account is after the last one (the request builders
        // once cut at the first).
        {"a@b@deepseek", "", "a@b", "deepseek", "deepseek", "deepseek", "a@b", std::nullopt},
        {"@anthropic", "", "", "anthropic", "anthropic", "anthropic", "", std::nullopt},
        {"gpt-6@", "openai", "gpt-6", "", "", "", "gpt-6", std::nullopt},
        {"gemini-3-pro-high@antigravity", "", "gemini-3-pro-high", "antigravity", "antigravity", "antigravity",
         "gemini-3-pro", EffortLevel::High},
        {"gemini-3-pro-high@antigravity/second", "openai", "gemini-3-pro-high", "antigravity/second",
         "antigravity/second", "antigravity", "gemini-3-pro", EffortLevel::High},
        {"gemini-3-pro@antigravity", "", "gemini-3-pro", "antigravity", "antigravity", "antigravity", "gemini-3-pro",
         std::nullopt},
        // An antigravity account without "@" in the reference: the account in force decides
        // (once kept whole by the settings lookups, split by the agent's).
        {"gemini-x-high", "antigravity", "gemini-x-high", std::nullopt, "antigravity", "antigravity", "gemini-x",
         EffortLevel::High},
        {"gemini-x-max", "antigravity/two", "gemini-x-max", std::nullopt, "antigravity/two", "antigravity", "gemini-x",
         EffortLevel::Max},
        {"gemini-x-high", "", "gemini-x-high", std::nullopt, "", "", "gemini-x-high", std::nullopt},
        // The written account wins over the one in force (model_ref_parts once let a given
        // provider win).
        {"gemini-x-high@openai", "antigravity", "gemini-x-high", "openai", "openai", "openai", "gemini-x-high",
         std::nullopt},
        {"gemini-x-high@antigravity", "openai", "gemini-x-high", "antigravity", "antigravity", "antigravity", "gemini-x",
         EffortLevel::High},
        {"gpt-6-high@openai", "", "gpt-6-high", "openai", "openai", "openai", "gpt-6-high", std::nullopt},
        {"antigravity", "", "antigravity", std::nullopt, "", "", "antigravity", std::nullopt},
        {"x-high@antigravityx", "", "x-high", "antigravityx", "antigravityx", "antigravityx", "x-high", std::nullopt},
    };
    for (const Case& c : cases) {
        const ModelRefSplit split = model_ref_split(c.reference, c.in_force);
        const std::string what = std::string(c.reference) + " on " + std::string(c.in_force);
        EXPECT_EQ(split.name, c.name) << what;
        EXPECT_EQ(split.account_written, c.written) << what;
        EXPECT_EQ(split.account, c.account) << what;
        EXPECT_EQ(split.provider, c.provider) << what;
        EXPECT_EQ(split.model, c.model) << what;
        EXPECT_EQ(split.effort, c.effort) << what;

        const ModelRefParts parts = model_ref_parts(c.in_force, c.reference);
        EXPECT_EQ(parts.provider, c.provider) << what;
        EXPECT_EQ(parts.model, c.model) << what;
    }
}

} // namespace
} // namespace quarnel::state
