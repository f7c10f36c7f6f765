// The whole program in a real terminal (tmux): a session on a Codex sign-in whose plan has a used-up
// window and a banked limit reset tells the person once, from the usage reading it makes at its
// start, that the reset is there and how to use it; the reset used with `/usage reset` has the
// account's usage read again at once. The usage address is a local stand-in.
#include "tests/tui/tmux_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "accounts/credentials/auth_store.h"
#include "tests/support/answer_host.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(LimitResetNoticeProgram, ABankedCodexResetIsToldAtTheSessionsStart)
{
    const std::string usage =
        R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":100,"limit_window_seconds":18000,)"
        R"("reset_at":4102444800}},"rate_limit_reset_credits":{"available_count":1}})";
    AnswerHost host(std::map<std::string, HostAnswer>{{"/backend-api/wham/usage", {200, "application/json", usage, {}}}});
    TmuxQuarnel q;
    accounts::AuthStore store;
    store.path = (q.config_dir() / "auth.json").string();
    accounts::OAuthCredential tokens;
    tokens.access = "tok-1";
    tokens.refresh = "ref-1";
    tokens.base = host.url("");
    tokens.id = "acct-7";
    accounts::auth_put_credential(store, "codex", tokens);
    ASSERT_TRUE(accounts::auth_save(store));

    TmuxStart start;
    start.args = {"--model", "gpt-5.5@codex"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    EXPECT_TRUE(q.wait_screen("a banked Codex limit reset is available", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("run /usage reset")) << q.screen();
    bool asked = false;
    for (const HostRequest& request : host.requests())
        asked = asked || request.path == "/backend-api/wham/usage";
    EXPECT_TRUE(asked);
}

// `/usage reset`, asked and asked again, uses the banked reset; the account's usage is then read
// afresh at once, not at its next turn on the refresh plan.
TEST(LimitResetNoticeProgram, AUsedResetReadsTheUsageAgain)
{
    const std::string full =
        R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":100,"limit_window_seconds":18000,)"
        R"("reset_at":4102444800}},"rate_limit_reset_credits":{"available_count":1}})";
    const std::string fresh =
        R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":3,"limit_window_seconds":18000,)"
        R"("reset_at":4102444800}},"rate_limit_reset_credits":{"available_count":0}})";
    AnswerHost host({{200, "application/json", full, {}}, {200, "application/json", fresh, {}}},
                    std::map<std::string, HostAnswer>{
                        {"/backend-api/wham/rate-limit-reset-credits/consume",
                         {200, "application/json", R"({"code":"reset","windows_reset":1})", {}}}});
    TmuxQuarnel q;
    accounts::AuthStore store;
    store.path = (q.config_dir() / "auth.json").string();
    accounts::OAuthCredential tokens;
    tokens.access = "tok-1";
    tokens.refresh = "ref-1";
    tokens.base = host.url("");
    tokens.id = "acct-7";
    accounts::auth_put_credential(store, "codex", tokens);
    ASSERT_TRUE(accounts::auth_save(store));

    TmuxStart start;
    start.rows = 40;
    start.cols = 150; // wide enough for the side panel
    start.args = {"--model", "gpt-5.5@codex"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("a banked Codex limit reset is available", 20s)) << q.screen();
    type_and_enter(q, "/usage reset");
    ASSERT_TRUE(q.wait_screen("is gone for good", 20s)) << q.screen();
    type_and_enter(q, "/usage reset");
    ASSERT_TRUE(q.wait_screen("the limit is reset: 1 window turned over", 20s)) << q.screen();
    // The side panel's usage section shows the new reading: the reset is gone.
    ASSERT_TRUE(q.wait_screen("\xE2\x86\xBA no resets left", 20s)) << q.screen();
    size_t reads_after = 0;
    bool used = false;
    for (const HostRequest& request : host.requests()) {
        used = used || request.path == "/backend-api/wham/rate-limit-reset-credits/consume";
        reads_after += used && request.method == "GET" && request.path == "/backend-api/wham/usage";
    }
    EXPECT_TRUE(used);
    EXPECT_EQ(reads_after, 1u);
}

} // namespace
} // namespace quarnel::test
