// Which models a back end can run (Claude Code's aliases and home list, catalog sections), and
// signed-out marks that lapse when the watched credential files change.
#include "accounts/usage/backend_usability.h"
#include "tests/support/temp_dir.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include "accounts/claude/claude_models.h"

#include <fstream>
#include <thread>

namespace quarnel::accounts {
namespace {

CatalogAccount section(std::string address, std::vector<std::string> models)
{
    CatalogAccount out;
    out.address = std::move(address);
    out.models = std::move(models);
    return out;
}

struct HomeLoaderScope {
    explicit HomeLoaderScope(ClaudeHomeLoader loader) { claude_home_models_install(std::move(loader)); }
    ~HomeLoaderScope() { claude_home_models_install({}); }
    HomeLoaderScope(const HomeLoaderScope&) = delete;
    HomeLoaderScope& operator=(const HomeLoaderScope&) = delete;
};

TEST(BackendUsability, ClaudeCodeKnowsItsAliasesAndItsHome)
{
    const std::optional<std::filesystem::path> dir = std::filesystem::path("/config/quarnel");
    int loads = 0;
    const HomeLoaderScope loader([&](const std::filesystem::path&, std::string_view account)
                                     -> std::optional<std::vector<ClaudeModelInfo>> {
        ++loads;
        if (account == "claude-code/unreadable")
            return std::nullopt;
        return std::vector<ClaudeModelInfo>{{"claude-home-9[1m]", "", ""}};
    });
    struct Case {
        std::optional<std::filesystem::path> dir;
        std::string account;
        std::string model;
        bool usable;
    };
    const Case cases[] = {
        {std::nullopt, "claude-code", "opus[1m]", true},
        {dir, "claude-code", "opus[1m]", true},
        {std::nullopt, "claude-code", "claude-other", true},
        {dir, "claude-code", "claude-home-9", true},
        {dir, "claude-code", "claude-home-9[1m]", true},
        {dir, "claude-code", "claude-other", false},
        {dir, "claude-code/unreadable", "claude-other", true},
        {dir, "claude-code/listed", "claude-listed", true},
    };
    for (const Case& c : cases) {
        CatalogSlot slot = std::vector<CatalogAccount>{section("claude-code/listed", {"claude-listed[1m]"})};
        EXPECT_EQ(model_usable_on_backend(c.dir, slot, c.account, c.model), c.usable) << c.account << " " << c.model;
    }
    EXPECT_EQ(loads, 3); // one read per home and account, also for a home that cannot be read
}

// The check reads the one model-list table: a list stored again or forgotten after the first
// check decides the next one, and a live session's list comes before both.
TEST(BackendUsability, AStoredOrForgottenClaudeListDecidesTheNextCheck)
{
    const test::TempDir config;
    const std::optional<std::filesystem::path> dir = config.path();
    const std::string account = "claude-code/again";
    const HomeLoaderScope loader(claude_models_file_read);
    claude_models_store(dir, account, std::vector<ClaudeModelInfo>{{"claude-old-1", "", ""}});
    CatalogSlot slot = std::vector<CatalogAccount>{};
    EXPECT_TRUE(model_usable_on_backend(dir, slot, account, "claude-old-1"));
    EXPECT_FALSE(model_usable_on_backend(dir, slot, account, "claude-new-2"));

    claude_models_store(dir, account, std::vector<ClaudeModelInfo>{{"claude-new-2", "", ""}});
    EXPECT_TRUE(model_usable_on_backend(dir, slot, account, "claude-new-2"));
    EXPECT_FALSE(model_usable_on_backend(dir, slot, account, "claude-old-1"));

    const uint64_t live = claude_session_registry_record(
        account, R"({"models":[{"value":"claude-live-3","displayName":"","description":""}]})", std::nullopt);
    ASSERT_NE(live, 0u);
    EXPECT_TRUE(model_usable_on_backend(dir, slot, account, "claude-live-3"));
    EXPECT_FALSE(model_usable_on_backend(dir, slot, account, "claude-new-2"));
    claude_session_registry_remove(live);

    // Forgotten: no list, so every model may be tried.
    claude_models_store(dir, account, std::nullopt);
    EXPECT_TRUE(model_usable_on_backend(dir, slot, account, "claude-old-1"));
}

TEST(BackendUsability, OtherProvidersGoByTheirCatalogSection)
{
    const std::vector<CatalogAccount> catalog = {section("openai", {"gpt-5-high"}), section("agy-cli", {"gpt-5-high"}),
                                                 section("deepseek", {})};
    struct Case {
        std::string account;
        std::string model;
        bool usable;
    };
    const Case cases[] = {
        {"openai", "gpt-5", true},       {"openai/work", "gpt-5", true}, {"openai", "gpt-5-high", true},
        {"openai", "gpt-6", false},      {"agy-cli", "gpt-5", false},    {"agy-cli", "gpt-5-high", true},
        {"deepseek", "anything", true},  {"moonshot", "anything", true},
    };
    for (const Case& c : cases) {
        CatalogSlot slot = catalog;
        EXPECT_EQ(model_usable_on_backend(std::nullopt, slot, c.account, c.model), c.usable)
            << c.account << " " << c.model;
    }
    EXPECT_EQ(model_ref_provider("openai/work"), "openai");
    EXPECT_EQ(model_ref_provider("deepseek"), "deepseek");
}

TEST(BackendUsability, ASignedOutMarkLapsesWhenItsFilesChange)
{
    quarnel::test::signed_out_reset();
    test::TempDir dir;
    const std::filesystem::path credentials = dir / "credentials.json";
    const std::filesystem::path missing = dir / "later.json";
    std::ofstream(credentials) << "{}";
    signed_out_mark_name("agy-cli/a", {credentials});
    signed_out_mark_name("agy-cli/b", {missing});
    signed_out_mark_name("agy-cli/c");
    EXPECT_TRUE(signed_out_is_marked("agy-cli/a"));
    EXPECT_TRUE(signed_out_is_marked("agy-cli/b"));
    EXPECT_TRUE(signed_out_is_marked("agy-cli/c"));
    EXPECT_FALSE(signed_out_is_marked("agy-cli"));
    EXPECT_FALSE(signed_out_is_marked(""));

    std::filesystem::last_write_time(credentials,
                                     std::filesystem::last_write_time(credentials) + std::chrono::seconds(5));
    EXPECT_FALSE(signed_out_is_marked("agy-cli/a"));
    std::ofstream(missing) << "{}";
    EXPECT_FALSE(signed_out_is_marked("agy-cli/b"));
    quarnel::test::signed_out_reset();
    EXPECT_FALSE(signed_out_is_marked("agy-cli/c"));
}

TEST(BackendUsability, ASignedOutMarkIsReplacedAndClearedByName)
{
    quarnel::test::signed_out_reset();
    test::TempDir dir;
    const std::filesystem::path token = dir / "token";
    std::ofstream(token) << "{}";
    signed_out_mark_name("agy-cli/a", {token});
    signed_out_mark_name("agy-cli/b", {token});
    // A later mark of the same account takes the files as they are now.
    std::filesystem::last_write_time(token, std::filesystem::last_write_time(token) + std::chrono::seconds(5));
    signed_out_mark_name("agy-cli/a", {token});
    EXPECT_TRUE(signed_out_is_marked("agy-cli/a"));
    EXPECT_FALSE(signed_out_is_marked("agy-cli/b"));
    signed_out_clear_name("agy-cli/a");
    EXPECT_FALSE(signed_out_is_marked("agy-cli/a"));
    quarnel::test::signed_out_reset();
}

// Marks from a live session are keyed by its launch: another environment is another launch, a
// mark by name refuses every launch of the account, and a good turn clears both kinds.
TEST(BackendUsability, ALaunchMarkRefusesOnlyThatLaunch)
{
    quarnel::test::signed_out_reset();
    const AgyLaunchKey one{"/usr/bin/agy", {{"HOME", "/slots/a"}, {"GNOME_KEYRING_CONTROL", std::nullopt}}, "agy-cli/w"};
    AgyLaunchKey other = one;
    other.env_overrides[0].second = "/slots/b";
    signed_out_mark_launch(one, one.label, {});
    EXPECT_TRUE(signed_out_check_session(one));
    EXPECT_FALSE(signed_out_check_session(other));
    EXPECT_TRUE(signed_out_is_marked("agy-cli/w")); // readers by name see it
    // Marking the same launch again replaces its mark rather than adding one.
    signed_out_mark_launch(one, one.label, {});
    EXPECT_EQ(signed_out_list(), "agy-cli/w");
    signed_out_mark_name("agy-cli/w");
    EXPECT_TRUE(signed_out_check_session(other));
    signed_out_clear_name("agy-cli/w");
    EXPECT_FALSE(signed_out_check_session(one));
    EXPECT_FALSE(signed_out_check_session(other));
    // An empty label or name marks nothing.
    signed_out_mark_launch(one, "", {});
    signed_out_mark_name("");
    EXPECT_EQ(signed_out_list(), "");
}

TEST(BackendUsability, LaunchKeysCompareProgramsAsPaths)
{
    const auto key = [](std::string program) { return AgyLaunchKey{std::move(program), {}, "agy-cli"}; };
    EXPECT_TRUE(agy_launch_key_eq(key("/opt/agy/bin/agy"), key("/opt//agy/./bin/agy")));
    EXPECT_FALSE(agy_launch_key_eq(key("/opt/agy/bin/agy"), key("/opt/Agy/bin/agy")));
    EXPECT_FALSE(agy_launch_key_eq(key("/opt/agy"), AgyLaunchKey{"/opt/agy", {}, "agy-cli/w"}));
    EXPECT_FALSE(agy_launch_key_eq(AgyLaunchKey{"/a", {{"X", std::nullopt}}, "agy-cli"},
                                   AgyLaunchKey{"/a", {{"X", ""}}, "agy-cli"}));
}

// A launch mark whose sign-in files changed (the person signed in with agy itself) is dropped by
// the next check.
TEST(BackendUsability, ALaunchMarkLapsesWhenItsFilesChange)
{
    quarnel::test::signed_out_reset();
    test::TempDir dir;
    const std::filesystem::path token = dir / "token";
    std::ofstream(token) << "{}";
    const AgyLaunchKey key{"/usr/bin/agy", {}, "agy-cli"};
    signed_out_mark_launch(key, key.label, {token});
    EXPECT_TRUE(signed_out_check_session(key));
    std::filesystem::last_write_time(token, std::filesystem::last_write_time(token) + std::chrono::seconds(5));
    EXPECT_FALSE(signed_out_check_session(key));
    EXPECT_EQ(signed_out_list(), "");
}

} // namespace
} // namespace quarnel::accounts
