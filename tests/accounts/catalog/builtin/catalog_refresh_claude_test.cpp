// The refresh of a claude-code account: the live session's models taken first, a freshly started
// Claude Code's list handed to the bridge, and the lines that say which happened.
#include "accounts/catalog/builtin/claude_catalog.h"
#include "accounts/catalog/refresh/refresh_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

// Runs the refresh of a claude-code account through catalog_command_run and checks the printed
// text, the outcome and what the bridge was handed. Constructing a Bridge installs its lambdas as
// the process-wide Claude services, so it must be alive before the run starts and until the run
// ends. The run asks live_models_take first; only the answer ClaudeLiveModelsNone leads on to a
// started Claude Code, whose list then goes to fresh_models_keep. Text reaches the test through
// the ClaudeLines sink.
struct ClaudeLines {
    std::string text;
    CatalogTextSink sink()
    {
        // The lambda holds this, so the ClaudeLines object has to outlive the sink made from it.
        return [this](std::string_view line) -> Result<void> {
            text += line;
            return {};
        };
    }
};

// Stands in for the Claude Code bridge, recording what the refresh hands it.
struct Bridge {
    // Read when the service is called, not when it is installed, so a case can set it after
    // construction.
    ClaudeLiveModelsTaken live = ClaudeLiveModelsNone{};
    std::vector<std::string> taken_keys;
    std::vector<std::vector<ClaudeModelInfo>> kept;
    std::filesystem::path kept_home;

    Bridge()
    {
        ClaudeCatalogServices services;
        services.account_describe = [](const state::EnvSource&, const state::AccountAddress&) { return std::optional<std::string>(); };
        services.initialize = [](const state::EnvSource&, const state::AccountAddress&, std::string_view)
            -> std::expected<ClaudeInitAnswer, ClaudeInitFailure> {
            // These two entries are the "2 models" of the fresh-start line and the size checked in
            // kept[0].
            return ClaudeInitAnswer{std::vector<ClaudeModelInfo>{{"claude-a", "A", ""}, {"claude-b", "B", ""}},
                                    R"({"models":[]})"};
        };
        services.account_matches = [](const state::EnvSource&, const state::AccountAddress&, const ClaudeInitAnswer&) { return true; };
        services.live_models_take = [this](const std::filesystem::path&, std::string_view key) {
            taken_keys.emplace_back(key);
            return live;
        };
        services.fresh_models_keep = [this](const std::filesystem::path& home, const state::AccountAddress&,
                                            const std::vector<ClaudeModelInfo>& models) {
            kept_home = home;
            kept.push_back(models);
        };
        claude_catalog_services_install(std::move(services));
    }
    // The installed lambdas point at this object, so an empty set of services replaces them before
    // it goes away.
    ~Bridge() { claude_catalog_services_install({}); }
};

TEST(CatalogRefreshClaude, LiveSessionThenFreshStart)
{
    quarnel::test::TempDir home;
    // The configuration directory becomes the "quarnel" folder under this temporary one, which is
    // the path later expected in kept_home.
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}});
    struct Case {
        const char* name;
        ClaudeLiveModelsTaken live;
        std::string lines;
        bool refreshed;
        size_t kept;
    };
    const std::vector<Case> cases = {
        {"a live session's models", ClaudeLiveModelsTook{},
         "catalog claude-code: refreshed from the live Claude Code initialization\n", true, 0},
        {"the bridge's message", std::string("the live session is busy"), "the live session is busy\n", false, 0},
        {"no live session: a fresh start", ClaudeLiveModelsNone{},
         "catalog claude-code: 2 models, from a freshly started Claude Code\n", true, 1},
    };
    for (const Case& c : cases) {
        Bridge bridge;
        bridge.live = c.live;
        ClaudeLines lines;
        const CatalogRefreshOutcome outcome = catalog_command_run("claude-code", env, lines.sink());
        EXPECT_EQ(outcome.not_refreshed, !c.refreshed) << c.name;
        // A search rather than an equality, so further lines around the expected one do not fail
        // the case.
        EXPECT_NE(lines.text.find(c.lines), std::string::npos) << c.name << "\n" << lines.text;
        // One key in every case: the live session is asked exactly once, also when a fresh start
        // follows.
        EXPECT_EQ(bridge.taken_keys, std::vector<std::string>{"claude-code"}) << c.name;
        ASSERT_EQ(bridge.kept.size(), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(bridge.kept[0].size(), 2u);
            EXPECT_EQ(bridge.kept_home, home / "quarnel");
        }
        EXPECT_FALSE(std::filesystem::exists(home / "quarnel/models.toml")) << "Claude Code keeps its own list";
    }
}

} // namespace
} // namespace quarnel::accounts
