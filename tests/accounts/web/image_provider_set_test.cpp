// Which image back ends a run may use: stored API-key accounts, key variables, the `image` list.
#include "accounts/web/image_provider_set.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

using SetKind = state::ImageProviderKind;

// Checks how image_providers_collect turns stored accounts, key variables and the `image` list
// into an ordered set of candidates. Accounts come from the small builders `api` and `oauth`, and
// `shown` flattens the result to strings, so that order, model and mode are compared in one step.
// Variables are handed in as a table. The last two tests cover the printed list and the mapping
// from an account name to its dialect.
AuthEntry api(std::string key, std::string secret, std::string base = "")
{
    AuthEntry entry;
    entry.key = std::move(key);
    entry.credential = ApiKeyCredential{std::move(secret)};
    entry.base = std::move(base);
    return entry;
}

// Holds tokens but no API key, so such an entry cannot become a candidate and is reported as
// skipped instead.
AuthEntry oauth(std::string key)
{
    AuthEntry entry;
    entry.key = std::move(key);
    entry.credential = OAuthCredential{"access", "refresh"};
    return entry;
}

state::ImageProviders listed(std::vector<std::string> items) { return {state::ListChoiceKind::List, std::move(items)}; }

// "name account model mode" per candidate.
std::vector<std::string> shown(const ImageProviderSet& set)
{
    std::vector<std::string> out;
    // Key, base and dialect are not part of the string, so tests that depend on them check those
    // fields separately.
    for (const ImageProviderCandidate& c : set.candidates)
        out.push_back(c.name + " " + c.account + " " + c.model + (c.explicit_only ? " explicit" : " auto"));
    return out;
}

TEST(ImageProviderSet, KeysFromAccountsElseFromTheEnvironment)
{
    // Keys are trimmed, so " g-env " becomes "g-env" and the blank BFL key yields no candidate.
    // The OPENAI variable stays unused because a stored `openai` key exists.
    const state::InjectedEnv env({{"GEMINI_API_KEY", " g-env "}, {"BFL_API_KEY", "   "}, {"OPENAI_API_KEY", "o-env"}});
    // The OAuth entry gives `google` no key, so the variable fills in as `google/env`; the account
    // is still listed as skipped.
    const std::vector<AuthEntry> entries = {oauth("google"), api("openai", "sk-1"), api("openai/work", " sk-2 ")};
    const ImageProviderSet set = image_providers_collect(env, entries, {}, std::nullopt);
    EXPECT_EQ(shown(set), (std::vector<std::string>{"google google/env gemini-nano-banana-2.1 auto",
                                                     "openai openai gpt-image-2.6-flare auto",
                                                     "openai/work openai/work gpt-image-2.6-flare auto"}));
    EXPECT_EQ(set.candidates[0].key, "g-env");
    EXPECT_EQ(set.candidates[2].key, "sk-2");
    EXPECT_EQ(set.skipped, std::vector<std::string>{"google"});
}

TEST(ImageProviderSet, AListComesFirstAndMakesTheRestExplicitOnly)
{
    const state::InjectedEnv env({{"BFL_API_KEY", "b"}, {"GEMINI_API_KEY", "g"}});
    const std::vector<AuthEntry> entries = {api("openai", "o"), oauth("xai"), api("custom/mine", "c", "https://mine/v1"),
                                            api("custom/openrouter", "r"), api("custom/nobase", "n"), oauth("custom/sso")};
    // Items are trimmed and read as model@provider: " @google" keeps the default model, while
    // "flux-2-pro@bfl" sets one. The bare "flux-2-pro", the repeated "google/env" and the
    // malformed last item add no candidate. `custom/mine` is not listed, so it follows as
    // explicit, and `custom/nobase` is missing because it has no base to send to.
    ImageProviderSet set = image_providers_collect(env, entries, listed({"openai", " @google", "flux-2-pro@bfl", "flux-2-pro", "xai",
                                                                         "google/env", "not valid @@"}),
                                                   std::string("  "));
    EXPECT_EQ(shown(set), (std::vector<std::string>{"openai openai gpt-image-2.6-flare auto",
                                                     "google google/env gemini-nano-banana-2.1 auto",
                                                     "bfl bfl/env flux-2-pro auto",
                                                     "custom/mine custom/mine gpt-image-2.6-flare explicit",
                                                     "custom/openrouter custom/openrouter google/gemini-nano-banana-2.1 auto"}));
    // The OAuth account reached twice is named once.
    EXPECT_EQ(set.skipped, (std::vector<std::string>{"xai", "custom/sso"}));
    EXPECT_EQ(set.candidates[3].base, "https://mine/v1");
    // `custom/openrouter` is recognized by its name and brings its own dialect and default model,
    // so unlike `custom/nobase` it needs no stored base.
    EXPECT_EQ(set.candidates[4].dialect, SetKind::OpenRouter);
    // An override of spaces only counts as none, so the default models stayed in place above.
    EXPECT_EQ(set.model_override, std::nullopt);

    set = image_providers_collect(env, entries, {}, std::string(" qwen-x "));
    EXPECT_EQ(set.model_override, "qwen-x");
    // A real override is trimmed and takes the place of the candidate's default model.
    EXPECT_EQ(set.candidates[0].model, "qwen-x");
    // Switching the list off returns a wholly empty set: the keys, the skipped names and the
    // override "m" are all ignored.
    EXPECT_EQ(image_providers_collect(env, entries, {state::ListChoiceKind::Off, {}}, "m"), ImageProviderSet{});
}

TEST(ImageProviderSet, ListText)
{
    ImageProviderSet set;
    EXPECT_EQ(image_providers_list_text(set), "No API-key image providers configured.");
    set.candidates.push_back({"google", "gemini-nano-banana-2.1", "google/env", "k", std::nullopt, false, SetKind::Google});
    // This name is wider than its column. It is printed in full and pushes the rest of the line
    // along, with one space still between them.
    set.candidates.push_back({"custom/a-very-long-account-name", "m", "custom/a-very-long-account-name", "k", "https://b", true,
                              SetKind::Custom});
    // These are joined into one closing line, in the order they were added.
    set.skipped = {"xai", "google/sso"};
    EXPECT_EQ(image_providers_list_text(set),
              "Configured image providers (--provider <name> --model <id>):\n"
              "  google                   dialect=google         default=gemini-nano-banana-2.1 (auto)\n"
              "  custom/a-very-long-account-name dialect=custom         default=m (explicit only)\n"
              "Skipped OAuth-only accounts (need API key): xai, google/sso");
}

TEST(ImageProviderSet, AccountsReadAsProviders)
{
    // The part after the slash only tells accounts apart; the dialect comes from `google`.
    EXPECT_EQ(image_dialect_for_account("google/work"), SetKind::Google);
    // Spaces and case are ignored, and this name gets the OpenRouter dialect although it stands
    // under `custom`.
    EXPECT_EQ(image_dialect_for_account(" Custom/OpenRouter "), SetKind::OpenRouter);
    EXPECT_EQ(image_dialect_for_account("custom/mine"), SetKind::Custom);
    EXPECT_EQ(image_dialect_for_account("custom"), SetKind::Custom);
    // A provider without an image dialect of its own falls back to Custom and is not an error.
    EXPECT_EQ(image_dialect_for_account("anthropic"), SetKind::Custom);
}

} // namespace
} // namespace quarnel::accounts
