#include "app/models/accounts_refresh.h"
#include "tests/app/models/app_fixture.h"
#include "tests/support/temp_dir.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::app {
namespace {

SignInProbeRow probe(std::string name, bool configured, bool program, bool featured = false)
{
    return {std::move(name), "detail", configured, program, featured};
}

std::vector<std::string> names(const std::vector<SignInEntry>& entries)
{
    std::vector<std::string> out;
    for (const SignInEntry& e : entries)
        out.push_back(e.display);
    return out;
}

TEST(AccountsRefresh, OverviewSections)
{
    AppState state;
    state.models->sign_in_sources.emplace();
    std::vector<SignInProbeRow> rows = {
        probe("anthropic", true, false, true), probe("google", false, false, true),
        probe("claude-code", false, true, true), probe("codex", true, false, true),
        probe("kimi", false, false, true), probe("agy-cli", false, true, true),
    };
    accounts_refresh(state, {}, rows, state::InjectedEnv());
    const SignInSources& s = *state.models->sign_in_sources;
    EXPECT_EQ(names(s.detected), (std::vector<std::string>{"Anthropic", "Google", "Claude Code", "Codex"}));
    EXPECT_EQ(names(s.sections[0]), (std::vector<std::string>{"ChatGPT · Codex", "Claude · Claude Code"}));
    EXPECT_EQ(names(s.sections[1]), (std::vector<std::string>{"Google"})) << "a configured anthropic is set up";
    EXPECT_EQ(names(s.sections[2]), (std::vector<std::string>{"Claude Code", "Antigravity CLI (agy)"}));
    EXPECT_EQ(s.summary_ready, "Codex, Claude Code");
    EXPECT_EQ(s.summary_missing, "Google");
    // The window was closed and no pick waited: the window stays as it was.
    EXPECT_FALSE(state.accounts_window.open);
    EXPECT_FALSE(state.models->picker_sync_due);

    // A second refresh does not rebuild the built lists.
    accounts_refresh(state, {}, {}, state::InjectedEnv());
    EXPECT_EQ(state.models->sign_in_sources->detected.size(), 4u);
    EXPECT_EQ(sign_in_display_name("someone"), "someone");
}

TEST(AccountsRefresh, RelayKeyIsReadFromTheConfiguredDirectory)
{
    quarnel::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "cfg");
    state::InjectedEnv env({{"QUARNEL_CONFIG_DIR", (dir.path() / "cfg").string()},
                            {"HOME", (dir.path() / "home").string()}});
    struct Case {
        const char* what;
        const char* auth; // none: no file
        bool mark;
    };
    const Case cases[] = {
        {"no file", nullptr, false},
        {"a key", R"({"providers":{"peer-relay":{"type":"api-key","key":"s3cret"}}})", true},
        {"a blank key", R"({"providers":{"peer-relay":{"type":"api-key","key":"  "}}})", false},
        {"sign-in tokens", R"({"providers":{"peer-relay":{"type":"oauth","access":"a","refresh":"r","expires":0,"account":null,"base":"","id":""}}})", false},
        {"an unreadable file", "{not json", false},
        {"another entry's key", R"({"providers":{"openai":{"type":"api-key","key":"sk"}}})", false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir.path() / "cfg" / "auth.json");
        if (c.auth)
            std::ofstream(dir.path() / "cfg" / "auth.json") << c.auth;
        AppState state;
        state.models->peer_relay_key = !c.mark;
        accounts_refresh(state, {}, {}, env);
        EXPECT_EQ(state.models->peer_relay_key, c.mark) << c.what;
        EXPECT_TRUE(state.models->picker_sync_due) << c.what;
    }
}

TEST(AccountsRefresh, HistoryWarning)
{
    struct Case {
        uint64_t tokens;
        const char* n;
    };
    for (const Case& c : {Case{19'999, nullptr}, Case{20'000, "20"}, Case{20'499, "20"}, Case{20'500, "21"}}) {
        AppState state;
        state.history_tokens = c.tokens;
        accounts_refresh(state, {}, {}, state::InjectedEnv());
        const auto lines = test::plain_lines(state);
        if (!c.n) {
            EXPECT_TRUE(lines.empty()) << c.tokens;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("the history is ≈ ") + c.n +
                                " thousand input tokens: the first turn on another model will run with no cache — "
                                "/compact before the change will shorten the input");
    }
}

} // namespace
} // namespace quarnel::app
