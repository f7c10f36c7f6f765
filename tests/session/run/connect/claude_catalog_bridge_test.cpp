// The catalog's view of the Claude Code bridge as the program installs it: a live session of this
// process answers the catalog command with its recorded list and usage, and brings that list into
// the account's model cache file.
#include "accounts/catalog/builtin/claude_catalog.h"
#include "accounts/catalog/refresh/refresh_run.h"
#include "accounts/claude/claude_models.h"
#include "session/run/connect/claude_bridge_service.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::session {
namespace {

TEST(ClaudeCatalogBridge, ALiveSessionRefreshesTheCatalogAndTheModelFile)
{
    claude_catalog_bridge_install();
    const quarnel::test::TempDir home;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}});
    const std::filesystem::path config = home / "quarnel";
    const std::string account = "claude-code/live";
    const uint64_t seq = accounts::claude_session_registry_record(
        account, R"({"models":[{"value":"opus-x","displayName":"Opus X","description":"d"}]})", std::nullopt);
    ASSERT_NE(seq, 0u);

    // The live catalog carries the initialize answer, and the usage once an answer offered one.
    accounts::CapabilityScope scope;
    scope.provider = "claude-code";
    scope.model = "claude-sonnet-5";
    auto live = accounts::claude_live_catalog(scope, state::AccountAddress{"claude-code", "live"});
    auto* catalog = std::get_if<accounts::FetchedCatalog>(&live);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->rows.size(), 1u);
    EXPECT_EQ(catalog->rows[0].name, "opus-x");
    EXPECT_EQ(catalog->documents.size(), 1u);
    accounts::claude_session_registry_offer_usage(seq, std::nullopt, R"({"opus-x":{"contextWindow":1000}})");
    live = accounts::claude_live_catalog(scope, state::AccountAddress{"claude-code", "live"});
    catalog = std::get_if<accounts::FetchedCatalog>(&live);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->documents.size(), 2u);
    EXPECT_EQ(catalog->documents[1].bytes, R"({"opus-x":{"contextWindow":1000}})");
    EXPECT_TRUE(std::holds_alternative<accounts::ClaudeLiveNotFound>(
        accounts::claude_live_catalog(scope, state::AccountAddress{"claude-code", "other"})));

    std::string lines;
    const accounts::CatalogTextSink sink = [&lines](std::string_view line) -> Result<void> {
        lines += line;
        return {};
    };
    const accounts::CatalogRefreshOutcome outcome = accounts::catalog_command_run(account, env, sink);
    EXPECT_FALSE(outcome.not_refreshed) << lines;
    EXPECT_NE(lines.find("catalog claude-code/live: refreshed from the live Claude Code initialization"),
              std::string::npos)
        << lines;
    EXPECT_EQ(accounts::claude_models_file_read(config, account),
              (std::vector<accounts::ClaudeModelInfo>{{"opus-x", "Opus X", "d"}}));
    accounts::claude_session_registry_remove(seq);
}

} // namespace
} // namespace quarnel::session
