// A `codex` session in a real terminal (tmux) with a Codex home of its own: the window and fold
// point that the home's config.toml names are the ones the context gauge and `/context` show from
// the start, and an edit of the file while the session runs changes the gauge and the session's
// own fold point; a move to a Codex account later in the session watches that account's home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace codex_limits_program {

using namespace std::chrono_literals;

constexpr std::string_view INPUT_ROW = "\xe2\x80\xba"; // "›"
const std::string GAUGE = "context \xE2\x80\x93/"; // "context –/": nothing counted yet

void config_write(const std::filesystem::path& home, const std::string& text)
{
    // Written whole under another name and moved in, as an editor saves it.
    std::ofstream(home / "config.toml.new") << text;
    std::filesystem::rename(home / "config.toml.new", home / "config.toml");
}

// A Codex home signed in with a key, in the scratch directory.
std::filesystem::path codex_home_make(TmuxQuarnel& q)
{
    const std::filesystem::path home = q.dir() / "codex-home";
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    {
        std::ofstream auth(home / "auth.json");
        auth << R"({"auth_mode": "apikey", "OPENAI_API_KEY": "sk-codex-test-1", "tokens": null, "last_refresh": null})";
    }
    std::filesystem::permissions(home / "auth.json", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return home;
}

TEST(CodexLimitsProgram, TheHomesWindowIsShownAndFollowsAnEdit)
{
    TmuxQuarnel q;
    const std::filesystem::path home = codex_home_make(q);
    // A table's key is not the home's own: only the top-level one counts.
    config_write(home, "model_context_window = 123_456 # small\nmodel_auto_compact_token_limit = 100000\n"
                       "[profiles.big]\nmodel_context_window = 9000000\n");
    TmuxStart start;
    start.cols = 110;
    start.rows = 36;
    // A model the built-in tables do not describe: only the home names its window.
    start.args = {"--model", "gpt-4.1@codex", "--url", "http://127.0.0.1:9/v1/responses"};
    start.env = {{"CODEX_HOME", home.string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(INPUT_ROW))) << q.screen();
    // The gauge, on the row above the status row, shows the window before anything was counted.
    ASSERT_TRUE(q.wait_screen(GAUGE + "123k")) << q.screen();

    q.send_keys({"-l", "/context"});
    q.send_keys({"Enter"});
    // The session's own count: the home's window, and its fold point.
    ASSERT_TRUE(q.wait_screen("of 123k tokens by size")) << q.screen();
    EXPECT_TRUE(q.screen().contains("folded into a summary before the next message at 100000 tokens")) << q.screen();
    q.send_keys({"Escape"});

    // The session runs on; the file changes under it.
    config_write(home, "model_context_window = 654321\nmodel_auto_compact_token_limit = 200000\n");
    ASSERT_TRUE(q.wait_screen(GAUGE + "654k", 15s)) << q.screen();
    EXPECT_FALSE(q.screen().contains(GAUGE + "123k")) << q.screen();

    // The session itself takes the edit: its count and its fold point are the new ones too.
    q.send_keys({"-l", "/context"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("of 654k tokens by size")) << q.screen();
    EXPECT_TRUE(q.screen().contains("folded into a summary before the next message at 200000 tokens")) << q.screen();
}

// A session that starts on another provider and moves to a Codex account with `/model`: from
// the move on, the Codex home of that account is watched as well, so the gauge takes its window
// and follows an edit of its config.toml.
TEST(CodexLimitsProgram, AMoveToACodexAccountWatchesItsHomeFromThen)
{
    TmuxQuarnel q;
    const std::filesystem::path home = codex_home_make(q);
    config_write(home, "model_context_window = 123_456\nmodel_auto_compact_token_limit = 100000\n");
    TmuxStart start;
    start.cols = 110;
    start.rows = 36;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"CODEX_HOME", home.string()}, {"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(INPUT_ROW))) << q.screen();
    EXPECT_FALSE(q.screen().contains(GAUGE + "123k")) << q.screen();

    q.send_keys({"-l", "/model gpt-4.1@codex"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen(GAUGE + "123k", 15s)) << q.screen();

    config_write(home, "model_context_window = 654321\nmodel_auto_compact_token_limit = 200000\n");
    ASSERT_TRUE(q.wait_screen(GAUGE + "654k", 15s)) << q.screen();
    q.send_keys({"-l", "/context"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("of 654k tokens by size")) << q.screen();
    EXPECT_TRUE(q.screen().contains("folded into a summary before the next message at 200000 tokens")) << q.screen();
}

} // namespace codex_limits_program
} // namespace quarnel::test
