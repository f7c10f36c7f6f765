// The catalog's view of the Claude Code bridge as the program installs it: a live session of this
// process answers the catalog command with its recorded list and usage, and brings that list into
// the account's model cache file.
#include "accounts/catalog/builtin/claude_catalog.h"
#include "accounts/catalog/refresh/refresh_run.h"
#include "accounts/claude/backend.h"
#include "accounts/claude/claude_models.h"
#include "agent/provider_connection.h"
#include "session/run/connect/claude_bridge_service.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace quarnel::session {
namespace {

// Follows what a Claude Code session records about itself into the catalog code that reads it. The
// first test writes a record straight into the process's session registry, reads it back as a live
// catalog and then lets the catalog command store the model list in a file. The second runs a real
// bridge against a scripted program and watches how registering a scope changes the recorded
// usage. Both use the registry that the whole process shares, so each works under its own account
// name and has its record removed at the end.
TEST(ClaudeCatalogBridge, ALiveSessionRefreshesTheCatalogAndTheModelFile)
{
    // The installation comes before any live lookup, because the catalog reaches this process's
    // sessions through the bridge installed here.
    claude_catalog_bridge_install();
    const quarnel::test::TempDir home;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}});
    // With XDG_CONFIG_HOME set to home, the configuration directory is its quarnel subdirectory;
    // the model file is read back from there at the end.
    const std::filesystem::path config = home / "quarnel";
    const std::string account = "claude-code/live";
    // The number returned names this record in the later offer and remove calls. Zero is not a
    // usable number, so the test stops if it gets one.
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
    // Assigning to live replaced the object that catalog pointed into, so the pointer has to be
    // fetched again before it is used.
    catalog = std::get_if<accounts::FetchedCatalog>(&live);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->documents.size(), 2u);
    // The usage comes second, after the initialization answer, and its bytes are kept exactly as
    // they were offered.
    EXPECT_EQ(catalog->documents[1].bytes, R"({"opus-x":{"contextWindow":1000}})");
    // A record answers for its own account alone: the same provider with another alias is reported
    // as not found.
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
    // The value, displayName and description of the recorded answer end up in the three fields in
    // that order.
    EXPECT_EQ(accounts::claude_models_file_read(config, account),
              (std::vector<accounts::ClaudeModelInfo>{{"opus-x", "Opus X", "d"}}));
    // The record would otherwise outlive the test, as the registry belongs to the process and not
    // to a local object.
    accounts::claude_session_registry_remove(seq);
}

// The program's configuration directory for one test, given back at its end: a session records
// its model list there.
struct ConfigDirScope {
    // Empty means the variable was not set at all, which differs from set to an empty text. The
    // destructor needs this to choose between unsetting and restoring.
    std::optional<std::string> before;
    explicit ConfigDirScope(const std::filesystem::path& dir)
    {
        // The value is copied before setenv runs, since changing the environment may invalidate
        // the pointer that getenv gave.
        if (const char* was = std::getenv("QUARNEL_CONFIG_DIR"))
            before = was;
        ::setenv("QUARNEL_CONFIG_DIR", dir.c_str(), 1);
    }
    ~ConfigDirScope()
    {
        if (before)
            ::setenv("QUARNEL_CONFIG_DIR", before->c_str(), 1);
        else
            ::unsetenv("QUARNEL_CONFIG_DIR");
    }
    // A copy would run the destructor a second time and could put the old value back while the
    // scope is still in use.
    ConfigDirScope(const ConfigDirScope&) = delete;
    ConfigDirScope& operator=(const ConfigDirScope&) = delete;
};

// The model routing's scope reaches the running session's record: what an answer under the old
// scope offered goes, and the next answer's usage is kept under the new one.
TEST(ClaudeCatalogBridge, TheRoutedScopeDecidesWhichUsageTheRecordKeeps)
{
    const quarnel::test::TempDir dir;
    // Declared after dir and before the bridge, so on the way out the bridge goes first, then the
    // variable is restored, and the directory is released last.
    const ConfigDirScope config(dir / "config");
    std::filesystem::create_directories(dir / "log");
    std::filesystem::create_directories(dir / "home");
    std::ofstream(dir / "script.json") << R"({"turns":[{"text":"one"},{"text":"two"},{"text":"three"}]})";
    accounts::ClaudeCodeBackend backend =
        accounts::claude_backend_base(QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py", "claude-sonnet-5");
    backend.env_pairs = {{"FAKE_CLAUDE_SCRIPT", (dir / "script.json").string()},
                         {"FAKE_CLAUDE_LOG", (dir / "log").string()},
                         {"CLAUDE_CONFIG_DIR", (dir / "home").string()}};
    backend.account_text = "claude-code/routed";
    // The bridge is made once the environment and the account text are filled in. That text is
    // also the key under which the record is looked up below.
    const std::shared_ptr<agent::ClaudeBridge> bridge = claude_bridge_make(backend);
    accounts::CapabilityScope sonnet;
    sonnet.provider = "claude-code";
    sonnet.model = "claude-sonnet-5";
    accounts::CapabilityScope opus = sonnet;
    opus.model = "claude-opus-5";
    // A failed ASSERT leaves just this lambda, not the test, so the checks after a failed exchange
    // still run.
    const auto exchange = [&](std::string_view body) {
        agent::WatchdogRecord record;
        auto ran = bridge->turn_exchange(body, [](std::string_view) {}, record);
        ASSERT_TRUE(ran) << ran.error().message;
    };
    // Gives nothing both when no session is live and when a live one has no usage. The last check
    // therefore asks the registry directly, as this lambda couldn't tell a removed record from an
    // emptied one.
    const auto usage = [&]() -> std::optional<std::string> {
        const std::optional<accounts::ClaudeLiveEntry> live = accounts::claude_session_registry_live("claude-code/routed");
        if (!live || !live->model_usage)
            return std::nullopt;
        return *live->model_usage;
    };

    // The scope is registered before the first exchange so that the answer's usage has a scope to
    // be kept under.
    bridge->child_scope_register(sonnet);
    exchange(R"({"model":"claude-sonnet-5","messages":[{"role":"user","content":"hi"}]})");
    ASSERT_TRUE(usage()) << "the answer's modelUsage is kept under the session's scope";
    EXPECT_NE(usage()->find("contextWindow"), std::string::npos);
    bridge->child_scope_register(sonnet);
    EXPECT_TRUE(usage()) << "the same scope changes nothing";
    bridge->child_scope_register(opus);
    EXPECT_FALSE(usage()) << "it described the old scope";
    // The body repeats the first question and its scripted answer "one" ahead of the new message,
    // so it reads as the same conversation going on under another model.
    exchange(R"({"model":"claude-opus-5","messages":[{"role":"user","content":"hi"},)"
             R"({"role":"assistant","content":"one"},{"role":"user","content":"more"}]})");
    EXPECT_TRUE(usage()) << "the next answer is read under the new scope";
    bridge->sessions_close_all();
    EXPECT_FALSE(accounts::claude_session_registry_live("claude-code/routed")) << "closing removes the record";
}

} // namespace
} // namespace quarnel::session
