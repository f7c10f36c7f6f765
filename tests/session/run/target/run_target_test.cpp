// The run target: which account, model and provider row a run takes from its sources and
// fallbacks, and the refusals of references that do not fit together.
#include <gtest/gtest.h>

#include "session/run/target/run_target.h"
#include "state/lang/lang.h"
#include "tests/session/run/target/target_world.h"

namespace target_resolve_tests {

using namespace quarnel;
using namespace quarnel::session;
using quarnel::test::TargetWorld;

// What a resolution gave, in one comparable line.
std::string shown(const Result<RunTarget>& target) {
    // A refusal becomes its message behind `error: `, so one expected string can describe either
    // outcome in the tables.
    if (!target)
        return "error: " + target.error().message();
    // `model=-` means the target has no model. The row is printed beside the account because the
    // two can differ: account `clef` gives row=cloudflare.
    std::string text = state::account_address_text(target->account) + " model=" + target->model.value_or("-") +
                       " row=" + std::string(target->provider->name);
    // Flags appear only when set, so an expected line without ` url` also asserts that url_allowed
    // is false.
    text += target->explicit_ ? " explicit" : "";
    text += target->url_allowed ? " url" : "";
    return text;
}

// The tables fill this by position, so moving a field silently changes the cases: `{{}, {}, {},
// {}, true, {}, "m@nosuch"}` sets `replay` and `settings_default`. New fields belong at the end.
struct Given {
    state::InjectedEnv::Vars env;
    std::optional<std::string> model;
    std::optional<std::string> provider;
    // Unset and empty are different inputs: an empty address still counts as given.
    std::optional<std::string> url;
    bool replay = false;
    std::optional<RunAgentModel> agent;
    // Empty means that the settings hold no default, and nothing is parsed.
    std::string settings_default;
};

// Adds the case's variables to those of the world, then resolves in an environment captured from
// the result. XDG_CONFIG_HOME stays in place unless a case overrides it, so files written into the
// world beforehand are found. The variables remain in the world afterwards.
std::string resolve(TargetWorld& world, const Given& given) {
    for (const auto& [name, value] : given.env)
        world.vars[name] = value;
    Invocation invocation;
    invocation.model = given.model;
    invocation.provider = given.provider;
    invocation.url = given.url;
    // No such file is created here; the cases with `replay` set still expect a target or an
    // unknown-provider refusal.
    if (given.replay)
        invocation.replay = "scenario.txt";
    state::ModelRef settings_default;
    // The default goes in already parsed, while --model, --provider, QUARNEL_MODEL and the agent
    // type's model go in as raw text. Parse refusals are therefore tested on those four.
    if (!given.settings_default.empty())
        settings_default = QUARNEL_MUST(state::model_ref_parse(given.settings_default));
    return shown(run_target_resolve(invocation, given.agent, settings_default, world.env()));
}

struct Case {
    const char* name;
    Given given;
    std::string expected;
};

// No auth.json exists here, so a key can come only from the environment. An account named by
// --model, --provider, QUARNEL_MODEL or the agent type is taken even without a key and is marked
// explicit. Next comes the settings' default, if it has a key or the run is a replay, then the
// first table row with a non-blank key, and at last deepseek.
TEST(RunTargetResolve, SourcesAndFallbacksWithoutStoredAccounts) {
    // The account's text tells how it was found. A default of `grok-4.6@xai` keeps its own
    // address, `xai`, even when XAI_API_KEY supplies the key, while a row picked for its variable
    // gets the alias `env`, as in `anthropic/env`. With both XAI_API_KEY and ANTHROPIC_API_KEY
    // set, anthropic wins because its row comes earlier, whatever the order of the variables.
    const Case cases[] = {
        {"nothing anywhere", {}, "deepseek model=deepseek-flash row=deepseek"},
        {"a blank key is no key", {{{"DEEPSEEK_API_KEY", "  "}, {"ANTHROPIC_API_KEY", "sk"}}},
         "anthropic/env model=claude-opus-5 row=anthropic"},
        {"table order decides between keys", {{{"XAI_API_KEY", "x"}, {"ANTHROPIC_API_KEY", "a"}}},
         "anthropic/env model=claude-opus-5 row=anthropic"},
        {"the second variable of a row", {{{"GOOGLE_API_KEY", "g"}, {"GEMINI_API_KEY", " "}}},
         "google/env model=gemini-3.5-flash row=google"},
        {"--model without account keeps the default's account",
         {{{"XAI_API_KEY", "x"}}, "claude-opus-5", {}, {}, false, {}, "grok-4.6@xai"},
         "xai model=claude-opus-5 row=xai url"},
        {"a blank QUARNEL_MODEL is unset", {{{"QUARNEL_MODEL", " \t "}}}, "deepseek model=deepseek-flash row=deepseek"},
        {"QUARNEL_MODEL names the account", {{{"QUARNEL_MODEL", "grok-4.6@xai"}}},
         "xai model=grok-4.6 row=xai explicit url"},
        {"a default without a key is skipped", {{}, {}, {}, {}, false, {}, "grok-4.6@xai"},
         "deepseek model=deepseek-flash row=deepseek"},
        {"--replay takes a default without a key", {{}, {}, {}, {}, true, {}, "grok-4.6@xai"},
         "xai model=grok-4.6 row=xai url"},
        {"the default's model follows only its own account",
         {{{"ANTHROPIC_API_KEY", "a"}}, {}, {}, {}, false, {}, "grok-4.6@xai"},
         "anthropic/env model=claude-opus-5 row=anthropic"},
        {"a model-only default applies to any account",
         {{{"ANTHROPIC_API_KEY", "a"}}, {}, {}, {}, false, {}, "claude-haiku-5"},
         "anthropic/env model=claude-haiku-5 row=anthropic"},
        {"--provider with --model of no account", {{}, "claude-haiku-5", "anthropic/work"},
         "anthropic/work model=claude-haiku-5 row=anthropic explicit url"},
        {"--provider and --model of the same account", {{}, "x@anthropic", "anthropic"},
         "anthropic model=x row=anthropic explicit url"},
        {"the agent type's model", {{}, {}, {}, {}, false, RunAgentModel{"reviewer", "grok-4.6@xai"}},
         "xai model=grok-4.6 row=xai explicit url"},
        {"--model beats the agent type",
         {{}, "claude-haiku-5@anthropic", {}, {}, false, RunAgentModel{"reviewer", "grok-4.6@xai"}},
         "anthropic model=claude-haiku-5 row=anthropic explicit url"},
        {"antigravity loses the effort word", {{}, "gemini-3-flash-high@antigravity"},
         "antigravity model=gemini-3-flash row=antigravity explicit url"},
        {"clef is cloudflare's row", {{}, "m@clef"}, "clef model=m row=cloudflare explicit url"},
    };
    for (const Case& c : cases) {
        // A fresh world for each case: keys and files left from the one before would change which
        // account is chosen.
        TargetWorld world;
        EXPECT_EQ(resolve(world, c.given), c.expected) << c.name;
    }
}

// The deepseek fallback gets the url flag only when an address is given, and an empty string is
// enough. The `anthropic/env` fallback is refused the flag even with an address, since its key
// would travel there. Naming `@anthropic` outright allows it although the same key is set.
TEST(RunTargetResolve, CustomAddressGoesOnlyWhereNoStoredKeyWouldFollowIt) {
    const Case cases[] = {
        {"no address given", {}, "deepseek model=deepseek-flash row=deepseek"},
        {"an account without a key", {{}, {}, {}, "https://mine.example/v1"},
         "deepseek model=deepseek-flash row=deepseek url"},
        {"an empty --url counts", {{}, {}, {}, ""}, "deepseek model=deepseek-flash row=deepseek url"},
        {"an empty QUARNEL_BASE_URL counts", {{{"QUARNEL_BASE_URL", ""}}},
         "deepseek model=deepseek-flash row=deepseek url"},
        {"a key from the environment never", {{{"ANTHROPIC_API_KEY", "a"}}, {}, {}, "https://mine.example/v1"},
         "anthropic/env model=claude-opus-5 row=anthropic"},
        {"an account named outright", {{{"ANTHROPIC_API_KEY", "a"}}, "@anthropic", {}, "https://mine.example/v1"},
         "anthropic model=claude-opus-5 row=anthropic explicit url"},
    };
    for (const Case& c : cases) {
        TargetWorld world;
        EXPECT_EQ(resolve(world, c.given), c.expected) << c.name;
    }
}

// An environment key comes first, then the account under `use` if it has an entry, then the stored
// accounts in table order, and deepseek when none fits. Accounts named outright or by a default
// with a key come before all of these.
TEST(RunTargetResolve, StoredAccountsDecideWhenNoKeyIsInTheEnvironment) {
    struct StoredCase {
        const char* name;
        // The inside of the providers object, without its braces.
        std::string providers;
        // Empty leaves the `use` field out of auth.json.
        std::string use;
        Given given;
        std::string expected;
    };
    // The first case lists xai/me before anthropic/work and still expects anthropic/work, which
    // shows that the order of the file does not count. The openai cases show where a model comes
    // from when the row has no default: the first remembered one, gpt-5 of gpt-5 and gpt-4, or the
    // sign-in's own. A bare key with no remembered models leaves it unset.
    const StoredCase cases[] = {
        {"the first stored account in table order", R"("xai/me":{"key":"x"},"anthropic/work":{"key":"a"})", "", {},
         "anthropic/work model=claude-opus-5 row=anthropic"},
        {"the account chosen with auth use", R"("anthropic":{"key":"a"},"xai/me":{"key":"x"})", "xai/me", {},
         "xai/me model=grok-4.6 row=xai"},
        {"a use without its entry is ignored", R"("xai":{"key":"x"})", "anthropic", {},
         "xai model=grok-4.6 row=xai"},
        {"gemini-interactions is never a fallback", R"("gemini-interactions":{"key":"g"})", "", {},
         "deepseek model=deepseek-flash row=deepseek"},
        {"clef entries stand for cloudflare", R"("clef/w":{"key":"c"})", "", {}, "clef/w model=- row=cloudflare"},
        {"an environment key wins over auth.json", R"("anthropic":{"key":"a"})", "anthropic",
         {{{"XAI_API_KEY", "x"}}}, "xai/env model=grok-4.6 row=xai"},
        {"the remembered model of a row without a default", R"("openai/work":{"key":"k","models":["gpt-5","gpt-4"]})",
         "", {}, "openai/work model=gpt-5 row=openai"},
        {"an API key of a ChatGPT row gives no model", R"("openai":{"key":"k"})", "", {{}, "@openai"},
         "openai model=- row=openai explicit url"},
        {"a ChatGPT sign-in gives its model",
         R"("openai":{"type":"oauth","access":"at","refresh":"rt","expires":4102444800000})", "", {{}, "@openai"},
         "openai model=gpt-6-zider row=openai explicit url"},
        {"a stored default account with a key", R"("xai/me":{"key":"x"})", "", {{}, {}, {}, {}, false, {}, "grok-4.5@xai/me"},
         "xai/me model=grok-4.5 row=xai url"},
    };
    for (const StoredCase& c : cases) {
        TargetWorld world;
        // Must come before the resolution, which reads the file.
        world.auth(c.providers, c.use);
        EXPECT_EQ(resolve(world, c.given), c.expected) << c.name;
    }
}

// Accounts are compared with their alias: `anthropic/work` against plain `anthropic` is a
// conflict, whereas `anthropic` in both options passes in the first table. The message replaces
// the model's name with an ellipsis and keeps the account, the part that clashes.
TEST(RunTargetResolve, RefusalsNameTheSourceAndTheReason) {
    // Taken from the provider table at run time, so a new provider does not break these
    // expectations.
    const std::string names = provider_names_joined();
    const Case cases[] = {
        {"accounts that differ", {{}, "claude-haiku@anthropic/home", "anthropic/work"},
         "error: --provider anthropic/work and --model …@anthropic/home name different accounts: keep one of them"},
        {"an alias against none", {{}, "x@anthropic", "anthropic/work"},
         "error: --provider anthropic/work and --model …@anthropic name different accounts: keep one of them"},
        {"an unknown provider", {{}, "m@nosuch"}, "error: unknown provider `nosuch`: available are " + names},
        {"an unknown provider from the default", {{}, {}, {}, {}, true, {}, "m@nosuch"},
         "error: unknown provider `nosuch`: available are " + names},
    };
    for (const Case& c : cases) {
        TargetWorld world;
        EXPECT_EQ(resolve(world, c.given), c.expected) << c.name;
    }

    // The parser's own message follows the source's prefix.
    struct Prefixed {
        Given given;
        std::string prefix;
    };
    // One malformed reference for each raw source: nothing after the `@`, or an alias with
    // capitals and spaces. The prefix tells the person which setting to correct.
    const Prefixed prefixed[] = {
        {{{}, "m@"}, "error: --model: "},
        {{{}, {}, "anthropic/Not An Alias"}, "error: --provider: "},
        {{{{"QUARNEL_MODEL", "m@"}}}, "error: QUARNEL_MODEL: "},
        {{{}, {}, {}, {}, false, RunAgentModel{"reviewer", "m@"}}, "error: subagent type `reviewer`, model: "},
    };
    for (const Prefixed& c : prefixed) {
        TargetWorld world;
        const std::string got = resolve(world, c.given);
        // The size check demands some text after the prefix; its wording is left to the parser's
        // own tests.
        EXPECT_TRUE(got.starts_with(c.prefix) && got.size() > c.prefix.size()) << got;
    }
}

TEST(RunTargetResolve, RefusalsAreInThePersonsLanguage) {
    // The language is state shared with other tests, so it goes back to English as soon as the
    // message is built. The other refusal tests compare English texts.
    state::set_ui_language(state::UiLanguage::Russian);
    TargetWorld world;
    const std::string got = resolve(world, {{}, "x@anthropic/home", "anthropic/work"});
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(got, "error: --provider anthropic/work и --model …@anthropic/home называют разные аккаунты: оставьте что-то одно");
}

// `cursor-cli` is rewritten to `cursor` with its alias kept, so `cursor-cli/w` becomes `cursor/w`.
// The model survives only if the catalog section of the new address lists it: with `other` listed,
// `m` gives way to the row's default. A reference already written as `cursor` skips that check.
TEST(RunTargetResolve, LegacyCursorNamesKeepOnlyModelsTheCatalogLists) {
    struct CursorCase {
        std::string reference;
        std::vector<accounts::CatalogAccount> catalog;
        std::string expected;
    };
    // Read from the provider table so that a changed default needs no edit here. An empty default
    // becomes a dash, the form in which `shown` prints a missing model.
    const std::string row_default = [] {
        const std::string_view model = accounts::provider_find("cursor")->default_model;
        return std::string(model.empty() ? "-" : model);
    }();
    const CursorCase cases[] = {
        {"m@cursor-cli", {}, "cursor model=" + row_default + " row=cursor explicit url"},
        {"m@cursor-cli", {test::catalog_section("cursor", {"other"})}, "cursor model=" + row_default + " row=cursor explicit url"},
        {"m@cursor-cli", {test::catalog_section("cursor", {"m"})}, "cursor model=m row=cursor explicit url"},
        {"m@cursor-cli/w", {test::catalog_section("cursor/w", {"m"})}, "cursor/w model=m row=cursor explicit url"},
        // The new name is taken as written.
        {"m@cursor", {}, "cursor model=m row=cursor explicit url"},
    };
    for (const CursorCase& c : cases) {
        // Each reference goes in once as --model and once as QUARNEL_MODEL with the same expected
        // line, so both ways must apply the rename alike.
        for (bool from_env : {false, true}) {
            TargetWorld world;
            world.catalog(c.catalog);
            Given given;
            if (from_env)
                given.env["QUARNEL_MODEL"] = c.reference;
            else
                given.model = c.reference;
            EXPECT_EQ(resolve(world, given), c.expected) << c.reference << (from_env ? " (QUARNEL_MODEL)" : "");
        }
    }
}

// A plain address looks at the row's variable and at its own entry in auth.json. The alias `env`
// looks only at the variable, and a named alias only at its own entry, so a key stored for
// `anthropic/work` does not serve `anthropic`. The last four addresses count as having a
// credential with nothing set or stored, among them a provider that does not exist.
TEST(RunTargetCredential, EachAliasLooksOnlyWhereItsKeyCanBe) {
    struct CredentialCase {
        std::string account;
        state::InjectedEnv::Vars env;
        std::string providers;
        bool expected;
    };
    const CredentialCase cases[] = {
        {"anthropic", {{"ANTHROPIC_API_KEY", "a"}}, "", true},
        {"anthropic", {{"ANTHROPIC_API_KEY", " "}}, "", false},
        {"anthropic", {}, R"("anthropic":{"key":"a"})", true},
        {"anthropic", {}, R"("anthropic/work":{"key":"a"})", false},
        {"anthropic/env", {}, R"("anthropic":{"key":"a"})", false},
        {"anthropic/env", {{"ANTHROPIC_API_KEY", "a"}}, "", true},
        {"anthropic/work", {{"ANTHROPIC_API_KEY", "a"}}, "", false},
        {"anthropic/work", {}, R"("anthropic/work":{"key":"a"})", true},
        {"claude-code", {}, "", true},
        {"antigravity/x", {}, "", true},
        {"agy-cli", {}, "", true},
        {"nosuch", {}, "", true},
    };
    for (const CredentialCase& c : cases) {
        TargetWorld world;
        for (const auto& [name, value] : c.env)
            world.vars[name] = value;
        // Cases with no providers write no auth.json, so they also cover a missing file.
        if (!c.providers.empty())
            world.auth(c.providers);
        const state::AccountAddress account = QUARNEL_MUST(state::account_address_parse(c.account));
        EXPECT_EQ(account_has_credential(account, world.env()), c.expected) << c.account << " " << c.providers;
    }
}

TEST(RunTargetHelpers, AddressesAndTheProviderList) {
    EXPECT_EQ(state::account_address_text(provider_env_address(*accounts::provider_find("xai"))), "xai/env");
    EXPECT_EQ(claude_code_spec().name, "claude-code");
    const std::string names = provider_names_joined();
    // Only the two ends of the list are fixed; rows may be added in the middle without touching
    // this test.
    EXPECT_TRUE(names.starts_with("deepseek, perplexity, anthropic, claude-code, openai")) << names;
    EXPECT_TRUE(names.ends_with(", ultramarine, custom")) << names;
    // Stops the test before the next line dereferences an empty lookup.
    ASSERT_TRUE(provider_spec_lookup("clef"));
    EXPECT_EQ((*provider_spec_lookup("clef"))->name, "cloudflare");
    // The lookup is case-sensitive.
    EXPECT_FALSE(provider_spec_lookup("Cloudflare"));
}

TEST(RunTargetCaches, AuthJsonIsReadOnceForAWholeResolution) {
    TargetWorld world;
    // The remembered grok-4.5 is not the one chosen: xai has a default model, grok-4.6, and that
    // comes first.
    world.auth(R"("xai":{"key":"x","models":["grok-4.5"]})");
    // Kept in one variable because the reading of auth.json is remembered by the captured
    // environment. Calling world.env() for each resolution would read the file anew and defeat the
    // test.
    const RunEnvironment env = world.env();
    Invocation invocation;
    ASSERT_EQ(shown(run_target_resolve(invocation, std::nullopt, {}, env)), "xai model=grok-4.6 row=xai");
    // A file changed under a run does not change what the same run sees.
    std::filesystem::remove(world.auth_path());
    EXPECT_EQ(shown(run_target_resolve(invocation, std::nullopt, {}, env)), "xai model=grok-4.6 row=xai");
    // A newly captured environment finds the file gone, so the resolution falls through to
    // deepseek.
    EXPECT_EQ(shown(run_target_resolve(invocation, std::nullopt, {}, world.env())),
              "deepseek model=deepseek-flash row=deepseek");
}

} // namespace target_resolve_tests
