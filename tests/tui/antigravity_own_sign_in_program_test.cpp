// The whole program in a real terminal (tmux): a session on the antigravity account with nothing in
// auth.json runs on the person's own agy sign-in (the token file in its home), bound to its Cloud
// project when the session starts. The Antigravity service is a loopback stand-in: the binding
// reaches it through the Google host override, the turns through `--url`.
#include "tests/tui/tmux_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "accounts/agy/token_file.h"
#include "tests/support/answer_host.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(AntigravityOwnSignInProgram, ASessionRunsOnTheOwnAgySignIn)
{
    const std::string answer =
        "data: {\"response\":{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"hello from "
        "the own sign-in\"}]},\"finishReason\":\"STOP\"}]}}\n\n";
    AnswerHost host(std::map<std::string, HostAnswer>{
        {"/v1internal:loadCodeAssist", {200, "application/json", R"({"cloudaicompanionProject":"proj-tui"})", {}}},
        {"/v1internal:streamGenerateContent?alt=sse", {200, "text/event-stream", answer, {}}},
    });
    TmuxQuarnel q;
    const std::filesystem::path token = q.dir() / "home" / std::string(accounts::AGY_TOKEN_RELATIVE);
    std::filesystem::create_directories(token.parent_path());
    const auto expiry = std::chrono::duration_cast<std::chrono::milliseconds>(
                            (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                            .count();
    std::ofstream(token) << R"({"token":{"access_token":"ya29.tui","expiry":)" << expiry << "}}";
    std::filesystem::permissions(token, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    TmuxStart start;
    start.args = {"--model", "gemini-3-pro@antigravity", "--url", host.url("")};
    start.env = {{"GOOGLE_OAUTH_HOST", host.url("")}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba", 20s)) << q.screen();
    q.send_keys({"say hello", "Enter"});
    EXPECT_TRUE(q.wait_screen("hello from the own sign-in", 20s)) << q.screen();
    bool bound = false;
    bool turned = false;
    for (const HostRequest& request : host.requests()) {
        EXPECT_EQ(request.header("authorization"), "Bearer ya29.tui") << request.path;
        bound = bound || request.path == "/v1internal:loadCodeAssist";
        if (request.path.starts_with("/v1internal:streamGenerateContent") &&
            request.body.find("say hello") != std::string::npos) {
            EXPECT_NE(request.body.find("\"project\":\"proj-tui\""), std::string::npos) << request.body;
            turned = true;
        }
    }
    EXPECT_TRUE(bound);
    EXPECT_TRUE(turned);
}

} // namespace
} // namespace quarnel::test
