// The whole program in a real terminal (tmux): the accounts of the helper roles are read for usage
// like the session's own, once a prompt opens a round, and the usage sheet lists each role on
// another account with that account's reading. The usage address is a local stand-in.
#include "tests/tui/tmux_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "accounts/credentials/auth_store.h"
#include "tests/support/answer_host.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(RoleUsageProgram, TheAdvisorsAccountIsReadAndShownWithItsShare)
{
    const std::string usage =
        R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":40,"limit_window_seconds":18000,)"
        R"("reset_at":4102444800}}})";
    AnswerHost host(std::map<std::string, HostAnswer>{{"/backend-api/wham/usage", {200, "application/json", usage, {}}}});
    TmuxTestProvider provider(R"([{"text":"Answered on the session's account."}])");
    TmuxQuarnel q;
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    // The session's account is a custom one on the scripted provider; the advisor's is a Codex
    // sign-in whose usage address is the stand-in.
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + base + R"(","api":"openai"}}})";
    Result<accounts::AuthStore> loaded = accounts::auth_load(q.config_dir().string());
    ASSERT_TRUE(loaded.has_value());
    accounts::AuthStore store = std::move(*loaded);
    accounts::OAuthCredential tokens;
    tokens.access = "tok-2";
    tokens.refresh = "ref-2";
    tokens.base = host.url("");
    tokens.id = "acct-2";
    accounts::auth_put_credential(store, "codex/second", tokens);
    ASSERT_TRUE(accounts::auth_save(store));
    std::ofstream(q.config_dir() / "settings.toml") << "advisor = \"gpt-5@codex/second\"\n";

    TmuxStart start;
    start.args = {"--model", "model-one@custom/a"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Answered on the session's account.", 30s)) << q.screen();
    const auto asked = [&] {
        for (const HostRequest& request : host.requests())
            if (request.path == "/backend-api/wham/usage")
                return true;
        return false;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for(asked, 30s)) << "the advisor's account was never read";

    // The request reaching the stand-in does not mean its answer was read yet, and the sheet shows
    // what the session holds when it opens: a loaded machine may need the sheet opened again.
    bool shown = false;
    for (int attempt = 0; attempt < 6 && !shown; ++attempt) {
        q.send_keys({"-l", "/usage"});
        q.send_keys({"Enter"});
        // 40% of the window used: the sheet gives what is left.
        shown = q.wait_screen("advisor  codex/second 60%", 5s);
        if (!shown) {
            q.send_keys({"q"});
            ASSERT_TRUE(TmuxQuarnel::wait_for(
                [&] { return q.screen().find("\xe2\x95\xad usage") == std::string::npos; }, 10s))
                << q.screen();
        }
    }
    EXPECT_TRUE(shown) << q.screen();
}

} // namespace
} // namespace quarnel::test
