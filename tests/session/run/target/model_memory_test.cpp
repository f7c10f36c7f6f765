// Remembering the model a connection uses: first in the account's auth.json list, and noted in
// models.toml; accounts of the environment are never written.
#include <gtest/gtest.h>

#include "accounts/credentials/auth_store.h"
#include "session/run/target/model_memory.h"
#include "tests/session/run/target/target_world.h"

namespace model_memory_tests {

using namespace quarnel;
using namespace quarnel::session;
using quarnel::test::TargetWorld;

state::AccountAddress address(std::string_view text) { return QUARNEL_MUST(state::account_address_parse(text)); }

std::vector<std::string> stored_models(const TargetWorld& world, std::string_view account) {
    Result<accounts::AuthStore> store = accounts::auth_load(world.config().string());
    return store ? accounts::auth_models_of(*store, address(account)) : std::vector<std::string>{"<unreadable>"};
}

TEST(ModelMemoryRemember, TheModelUsedMovesToTheFrontOfItsAccountsList) {
    struct Case {
        const char* name;
        std::string providers;
        std::string account;
        std::string model;
        std::vector<std::string> expected; // the account's list afterwards
    };
    const Case cases[] = {
        {"a later model moves up", R"("openai/work":{"key":"k","models":["gpt-4","gpt-5"]})", "openai/work", "gpt-5",
         {"gpt-5", "gpt-4"}},
        {"a new model goes first", R"("openai/work":{"key":"k","models":["gpt-4"]})", "openai/work", "gpt-6",
         {"gpt-6", "gpt-4"}},
        {"an antigravity model by its base name",
         R"("antigravity":{"key":"k","models":["gemini-3-pro-low","gemini-3-flash"]})", "antigravity",
         "gemini-3-pro-high", {"gemini-3-pro", "gemini-3-flash"}},
        {"an antigravity base first with a variant later",
         R"("antigravity":{"key":"k","models":["gemini-3-pro","gemini-3-pro-low"]})", "antigravity", "gemini-3-pro-max",
         {"gemini-3-pro"}},
        {"a bare account is not its aliases", R"("openai/work":{"key":"k","models":["a"]},"openai":{"key":"k"})",
         "openai", "b", {"b"}},
    };
    for (const Case& c : cases) {
        TargetWorld world;
        world.auth(c.providers);
        const RunEnvironment env = world.env();
        remember_model_for_account(env, address(c.account), c.model);
        EXPECT_EQ(stored_models(world, c.account), c.expected) << c.name;
        // The run's cached store is the one written.
        ASSERT_TRUE(env.auth_store()) << c.name;
        EXPECT_EQ(accounts::auth_models_of(*env.auth_store(), address(c.account)), c.expected) << c.name;
    }
}

TEST(ModelMemoryRemember, NothingIsWrittenWhenThereIsNothingToChange) {
    struct Case {
        const char* name;
        std::string providers;
        std::string account;
        state::InjectedEnv::Vars env;
    };
    const Case cases[] = {
        {"already first", R"("openai/work":{"key":"k","models":["gpt-5","gpt-4"]})", "openai/work", {}},
        {"an env account", R"("openai":{"key":"k","models":["gpt-4"]})", "openai/env", {{"OPENAI_API_KEY", "k"}}},
        {"no entry: the key comes from the environment", R"("xai":{"key":"x"})", "openai", {{"OPENAI_API_KEY", "k"}}},
    };
    for (const Case& c : cases) {
        TargetWorld world;
        for (const auto& [name, value] : c.env)
            world.vars[name] = value;
        // Spaces the writer would not keep: any write shows.
        const std::string text = R"({ "providers": {)" + c.providers + "} }";
        world.put(world.auth_path(), text);
        remember_model_for_account(world.env(), address(c.account), "gpt-5");
        EXPECT_EQ(world.read(world.auth_path()), text) << c.name;
    }

    TargetWorld missing;
    remember_model_for_account(missing.env(), address("openai"), "gpt-5");
    EXPECT_FALSE(std::filesystem::exists(missing.auth_path()));
}

TEST(ModelMemoryRemember, ASignInWrittenByAnotherProcessSurvives) {
    TargetWorld world;
    world.auth(R"("openai/work":{"key":"k","models":["gpt-4"]})");
    const RunEnvironment env = world.env();
    ASSERT_TRUE(env.auth_store()); // cached before the other process writes
    world.auth(R"("openai/work":{"key":"k","models":["gpt-4"]},"xai":{"type":"oauth","access":"at","refresh":"rt"})");
    remember_model_for_account(env, address("openai/work"), "gpt-5");
    EXPECT_EQ(stored_models(world, "openai/work"), (std::vector<std::string>{"gpt-5", "gpt-4"}));
    Result<accounts::AuthStore> store = accounts::auth_load(world.config().string());
    ASSERT_TRUE(store);
    EXPECT_TRUE(accounts::auth_entry_of(*store, address("xai")));
    EXPECT_TRUE(accounts::auth_entry_of(*env.auth_store(), address("xai")));
}

// Records what reaches the catalog writer, and puts back the unavailable one at the end.
class ModelMemoryCatalog : public ::testing::Test {
protected:
    std::vector<std::string> noted;
    void SetUp() override {
        catalog_note_model_install([this](const std::filesystem::path& dir, std::string_view account, std::string_view model) {
            noted.push_back(dir.filename().string() + " " + std::string(account) + " " + std::string(model));
            return Result<void>{};
        });
    }
    void TearDown() override { catalog_note_model_install({}); }
};

TEST_F(ModelMemoryCatalog, OnlyModelsKnownNowhereAreNoted) {
    struct Case {
        const char* name;
        std::string account;
        std::string model;
        std::string providers;
        std::vector<accounts::CatalogAccount> catalog;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"unknown anywhere", "xai/me", "grok-5", "", {}, {"quarnel xai/me grok-5"}},
        {"the provider's default model", "xai/me", "grok-4.6", "", {}, {}},
        {"an env account", "xai/env", "grok-5", "", {}, {}},
        {"in the auth.json list", "xai/me", "grok-5", R"("xai/me":{"key":"x","models":["grok-5"]})", {}, {}},
        {"in the account's catalog section", "xai/me", "grok-5", "", {test::catalog_section("xai/me", {"grok-5"})}, {}},
        {"in the provider's catalog section", "xai/me", "grok-5", "", {test::catalog_section("xai", {"grok-5"})}, {}},
        {"another account's section does not count", "xai/me", "grok-5", "",
         {test::catalog_section("xai/you", {"grok-5"})}, {"quarnel xai/me grok-5"}},
        {"antigravity by base name, known in auth.json", "antigravity", "gemini-3-pro-high",
         R"("antigravity":{"key":"k","models":["gemini-3-pro-low"]})", {}, {}},
        {"antigravity by base name, known in the catalog", "antigravity", "gemini-3-pro-high", "",
         {test::catalog_section("antigravity", {"gemini-3-pro-low"})}, {}},
        {"antigravity's default by base name", "antigravity", "gemini-3-flash-high", "", {}, {}},
    };
    for (const Case& c : cases) {
        noted.clear();
        TargetWorld world;
        if (!c.providers.empty())
            world.auth(c.providers);
        world.catalog(c.catalog);
        const state::AccountAddress account = address(c.account);
        note_model_in_catalog(world.env(), account, *accounts::provider_find(account.provider), c.model);
        EXPECT_EQ(noted, c.expected) << c.name;
    }
}

TEST(ModelMemoryCatalogWriter, WithoutAWriterNotingIsNotAvailable) {
    TargetWorld world;
    const Result<void> noted = catalog_note_model(world.config(), "xai", "grok-5");
    ASSERT_FALSE(noted);
    EXPECT_EQ(noted.error().kind(), ErrorKind::NotAvailable);
    // The best-effort noting drops that error.
    note_model_in_catalog(world.env(), address("xai"), *accounts::provider_find("xai"), "grok-5");
}

TEST(ModelMemoryCache, ASetStoreReplacesTheCachedOneWhole) {
    TargetWorld world;
    world.auth(R"("xai":{"key":"x"})");
    const RunEnvironment env = world.env();
    std::shared_ptr<const accounts::AuthStore> before = env.auth_store();
    ASSERT_TRUE(before);
    accounts::AuthStore next = *before;
    next.entries.clear();
    std::shared_ptr<const accounts::AuthStore> now = auth_cache_set(env, next);
    EXPECT_EQ(env.auth_store(), now);
    EXPECT_TRUE(now->entries.empty());
    EXPECT_EQ(before->entries.size(), 1u) << "a reader's reference is never changed in place";
}

} // namespace model_memory_tests
