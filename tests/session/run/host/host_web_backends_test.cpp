// Web search and fetch-fallback accounts from the settings, the environment and auth.json.
#include "session/run/host/web_backends.h"

#include <gtest/gtest.h>

#include <fstream>

#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/providers.h"
#include "accounts/credentials/sources.h"
#include "session/run/run_environment.h"
#include "tests/support/temp_dir.h"

namespace quarnel::session {
namespace {

struct WebWorld {
    quarnel::test::TempDir dir;
    state::InjectedEnv::Vars vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}};

    void auth(std::string_view providers_json) {
        std::ofstream(dir / "auth.json") << R"({"providers":{)" << providers_json << "}}";
    }
    WebBackends resolve(WebSettings settings = {}) const {
        std::optional<accounts::AuthStore> cache;
        return web_backends_resolve(settings, state::InjectedEnv(vars), cache);
    }
};

std::vector<std::string> web_backend_labels(const std::vector<WebBackend>& backends) {
    std::vector<std::string> out;
    for (const WebBackend& backend : backends)
        out.push_back(backend.label);
    return out;
}

WebSettings web_search_listed(std::vector<std::string> items) {
    WebSettings settings;
    settings.search.kind = state::ListChoiceKind::List;
    settings.search.items = std::move(items);
    return settings;
}

TEST(HostWebBackends, TheProviderTableFollowsTheKeyVariables) {
    for (size_t i = 0; i < WEB_PROVIDERS.size(); ++i)
        EXPECT_EQ(accounts::web_service_index(WEB_PROVIDERS[i].name), i) << WEB_PROVIDERS[i].name;
}

TEST(HostWebBackends, AutomaticSearchFindsOnlyTheServicesWithKeys) {
    WebWorld world;
    world.vars["BRAVE_API_KEY"] = "b-key";
    world.vars["TAVILY_API_KEY"] = "   "; // blank counts as unset
    const WebBackends backends = world.resolve();
    ASSERT_EQ(backends.search.size(), 1u);
    EXPECT_EQ(backends.search[0].provider, 6u);
    EXPECT_EQ(backends.search[0].label, "brave/env");
    EXPECT_EQ(backends.search[0].key, "b-key");
    EXPECT_FALSE(backends.search[0].address);
}

TEST(HostWebBackends, AutomaticSearchKeepsTheIndexOrderAndTheUntrimmedKey) {
    WebWorld world;
    world.vars["EXA_API_KEY"] = " exa ";
    world.vars["XAI_API_KEY"] = "x";
    world.auth(R"("perplexity":{"type":"api-key","key":"pp"})");
    const WebBackends backends = world.resolve();
    EXPECT_EQ(web_backend_labels(backends.search), (std::vector<std::string>{"xai/env", "perplexity", "exa/env"}));
    EXPECT_EQ(backends.search.back().key, " exa ");
}

TEST(HostWebBackends, ListedEntriesWithoutKeysAreSkipped) {
    WebWorld world;
    world.vars["TAVILY_API_KEY"] = "t";
    const WebBackends backends =
        world.resolve(web_search_listed({"brave", "not an account!", "nobody", "sonar@perplexity", "tavily", "fast@tavily/env"}));
    EXPECT_EQ(web_backend_labels(backends.search), (std::vector<std::string>{"tavily", "tavily/env"}));
    EXPECT_EQ(backends.search[1].model, "fast");
}

TEST(HostWebBackends, SearchTurnedOffGivesNoneEvenWithKeys) {
    WebWorld world;
    world.vars["BRAVE_API_KEY"] = "b";
    WebSettings settings;
    settings.search.kind = state::ListChoiceKind::Off;
    EXPECT_TRUE(world.resolve(settings).search.empty());
}

TEST(HostWebBackends, StoredBaseAddressesBecomeServiceAddresses) {
    struct Case {
        std::string_view provider;
        std::string_view entry_model; // the settings entry's model, empty for the automatic order
        std::string_view address;
    };
    const Case cases[] = {
        {"google", "", "https://proxy.example/v1/models/gemini-3.5-flash-lite:generateContent"},
        {"google", "gemini-x", "https://proxy.example/v1/models/gemini-x:generateContent"},
        {"xai", "", "https://proxy.example/v1/responses"},
        {"openai", "", "https://proxy.example/v1/responses"},
        {"openrouter", "", "https://proxy.example/v1/chat/completions"},
        {"perplexity", "", "https://proxy.example/v1/chat/completions"},
        {"brave", "", "https://proxy.example/v1"},
    };
    for (const Case& c : cases) {
        WebWorld world;
        world.auth(std::string("\"") + std::string(c.provider) +
                   R"(":{"type":"api-key","key":"k","base":"https://proxy.example/v1//"})");
        const WebBackends backends =
            c.entry_model.empty() ? world.resolve()
                                  : world.resolve(web_search_listed({std::string(c.entry_model) + "@" + std::string(c.provider)}));
        ASSERT_EQ(backends.search.size(), 1u) << c.provider;
        EXPECT_EQ(backends.search[0].address, std::optional<std::string>(c.address)) << c.provider;
    }
}

TEST(HostWebBackends, ASignInMakesTheBareAccountUnusableButNotTheEnvAccount) {
    WebWorld world;
    world.auth(R"("openai":{"type":"oauth","access":"tok","refresh":"r"})");
    world.vars["OPENAI_API_KEY"] = "sk-env";
    state::InjectedEnv env(world.vars);
    std::optional<accounts::AuthStore> cache;
    const WebBackends backends = web_backends_resolve({}, env, cache);
    EXPECT_EQ(web_backend_labels(backends.search), std::vector<std::string>{"openai/env"});
    ASSERT_TRUE(cache);
    EXPECT_FALSE(web_backend_for_account(1, {"openai", std::nullopt}, "", cache->entries, env));
}

TEST(HostWebBackends, AnEnvironmentKeyNeverGoesToAStoredAddress) {
    WebWorld world;
    world.vars["BRAVE_API_KEY"] = "from-env";
    world.auth(R"("brave/env":{"type":"api-key","key":"stored","base":"https://elsewhere.example"})");
    const WebBackends backends = world.resolve();
    ASSERT_EQ(web_backend_labels(backends.search), std::vector<std::string>{"brave/env"});
    EXPECT_EQ(backends.search[0].key, "from-env");
    EXPECT_FALSE(backends.search[0].address);
}

TEST(HostWebBackends, AliasedAccountsUseOnlyTheirStoredKey) {
    WebWorld world;
    world.vars["EXA_API_KEY"] = "from-env";
    world.auth(R"("exa/team":{"type":"api-key","key":"team-key"},"exa/blank":{"type":"api-key","key":"  "})");
    state::InjectedEnv env(world.vars);
    std::optional<accounts::AuthStore> cache;
    (void)web_backends_resolve({}, env, cache);
    const auto team = web_backend_for_account(8, {"exa", "team"}, "", cache->entries, env);
    ASSERT_TRUE(team);
    EXPECT_EQ(team->key, "team-key");
    EXPECT_FALSE(web_backend_for_account(8, {"exa", "blank"}, "", cache->entries, env));
    EXPECT_FALSE(web_backend_for_account(8, {"exa", "missing"}, "", cache->entries, env));
}

TEST(HostWebBackends, AModelProvidersOwnVariablesComeFirstAndBlankOnesAreSkipped) {
    using Vars = state::InjectedEnv::Vars;
    struct Case {
        size_t provider;
        Vars vars;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        // google's row reads GEMINI_API_KEY, then GOOGLE_API_KEY.
        {2, Vars{{"GOOGLE_API_KEY", "g2"}}, "g2"},
        {2, Vars{{"GEMINI_API_KEY", " "}, {"GOOGLE_API_KEY", "g2"}}, "g2"},
        {2, Vars{{"GEMINI_API_KEY", "g1"}, {"GOOGLE_API_KEY", "g2"}}, "g1"},
        {9, Vars{{"ONION_API_KEY", "\t "}}, std::nullopt},
        {9, Vars{{"ONION_API_KEY", " o "}}, " o "},
        {9, Vars{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web_provider_key(c.provider, state::InjectedEnv(c.vars)), c.key) << c.provider;
}

TEST(HostWebBackends, FetchFallbackFollowsTheSetting) {
    struct Case {
        std::optional<state::FetchFallback> setting;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {std::nullopt, "firecrawl/env"},
        {state::FetchFallback::Firecrawl, "firecrawl/env"},
        {state::FetchFallback::Off, std::nullopt},
        {state::FetchFallback::Onion, "onion"},
        {state::FetchFallback::ContextDev, std::nullopt},
        {state::FetchFallback::Rucaptcha, "rucaptcha/env"},
    };
    for (const Case& c : cases) {
        WebWorld world;
        world.vars["FIRECRAWL_API_KEY"] = "fc";
        world.vars["RUCAPTCHA_API_KEY"] = "rc";
        world.auth(R"("onion":{"type":"api-key","key":"on"})");
        WebSettings settings;
        settings.fetch_fallback = c.setting;
        const WebBackends backends = world.resolve(settings);
        EXPECT_EQ(backends.fetch_fallback ? std::optional(backends.fetch_fallback->label) : std::nullopt, c.label);
    }
}

TEST(HostWebBackends, FetchFallbackFallsBackToAnyStoredAccountOfTheService) {
    WebWorld world;
    world.auth(R"("firecrawl/spare":{"type":"api-key","key":"fs"})");
    const WebBackends backends = world.resolve();
    ASSERT_TRUE(backends.fetch_fallback);
    EXPECT_EQ(backends.fetch_fallback->label, "firecrawl/spare");
    EXPECT_EQ(backends.fetch_fallback->key, "fs");
}

TEST(HostWebBackends, CatalogLimitComesFromTheSearchesColumnTimesAThousand) {
    WebWorld world;
    world.vars["BRAVE_API_KEY"] = "b";
    world.vars["EXA_API_KEY"] = "e";
    world.vars["TAVILY_API_KEY"] = "t";
    accounts::CatalogAccount brave;
    brave.address = "brave"; // the provider's section serves brave/env
    brave.models = {"brave"};
    brave.searches = {20};
    accounts::CatalogAccount exa;
    exa.address = "exa/env";
    exa.models = {"exa"};
    exa.searches = {UINT64_MAX / 100}; // too large once multiplied
    std::ofstream(world.dir / "models.toml") << accounts::models_catalog_write_text({brave, exa});
    const WebBackends backends = world.resolve();
    ASSERT_EQ(web_backend_labels(backends.search), (std::vector<std::string>{"brave/env", "tavily/env", "exa/env"}));
    EXPECT_EQ(backends.search[0].catalog_limit, std::optional<uint64_t>(20000));
    EXPECT_FALSE(backends.search[1].catalog_limit);
    EXPECT_FALSE(backends.search[2].catalog_limit);
}

TEST(HostWebBackends, ARunEnvironmentSharesItsCachedAuthJson) {
    WebWorld world;
    world.auth(R"("exa":{"type":"api-key","key":"first"})");
    const RunEnvironment env(std::make_shared<state::InjectedEnv>(world.vars));
    ASSERT_EQ(web_backends_resolve({}, env).search.at(0).key, "first");
    // A later change of the file is not seen through the same caches, as with every other reader.
    world.auth(R"("exa":{"type":"api-key","key":"second"})");
    EXPECT_EQ(web_backends_resolve({}, env).search.at(0).key, "first");
    EXPECT_EQ(web_backends_resolve({}, env.with_fresh_caches()).search.at(0).key, "second");
}

TEST(HostWebBackends, AccountRowsListOnlyTheWebOnlyServices) {
    WebWorld world;
    world.vars["BRAVE_API_KEY"] = "b";
    world.vars["XAI_API_KEY"] = "x";
    world.vars["ONION_API_KEY"] = " ";
    world.auth(R"("tavily/w":{"type":"api-key","key":"t","base":"https://t.example"})");
    std::optional<accounts::AuthStore> cache;
    state::InjectedEnv env(world.vars);
    (void)web_backends_resolve({}, env, cache);
    std::vector<std::string> names;
    for (const accounts::CredentialSource& row : accounts::web_key_sources(env, *cache, std::nullopt))
        names.push_back(row.address);
    EXPECT_EQ(names, (std::vector<std::string>{"brave/env", "tavily/w"}));
}

} // namespace
} // namespace quarnel::session
