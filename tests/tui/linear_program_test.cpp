// `/linear` in the UI (tmux) against the Linear stand-in on loopback: the session's Linear client
// answers on its own thread with a notice, and what is not built says so.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/linear_standin.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

void linear_start(TmuxQuarnel& q, const LinearStandin& standin, const std::string& key)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"},
                 {"LINEAR_API_KEY", key},
                 {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void linear_type(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    ASSERT_TRUE(q.wait_screen(text)) << q.screen();
    q.send_keys({"Enter"});
}

TEST(LinearProgram, SlashLinearShowsAnIssueFromTheSessionsClient)
{
    LinearStandin standin(R"({"workspace":{"issues":[{"id":"issue-42","identifier":"ENG-42","title":"Crash on paste",)"
                          R"("description":"Steps: paste.","stateId":"st-todo"}]}})");
    TmuxQuarnel q;
    linear_start(q, standin, "lin_api_TEST");
    linear_type(q, "/linear show eng-42");
    ASSERT_TRUE(q.wait_screen("Steps: paste.")) << q.screen();
    EXPECT_NE(q.screen().find("ENG-42 · Crash on paste"), std::string::npos) << q.screen();
    linear_type(q, "/linear priority ENG-42 soon");
    ASSERT_TRUE(q.wait_screen("priority `soon` is none of urgent, high, medium, low, none (or 0-4)")) << q.screen();
    linear_type(q, "/linear run ENG-42");
    ASSERT_TRUE(q.wait_screen("`/linear run` is not available yet")) << q.screen();
    linear_type(q, "/linear run stop");
    ASSERT_TRUE(q.wait_screen("Linear autopilot is not running.")) << q.screen();
    EXPECT_EQ(standin.reads("[(r['op'], r['headers']['authorization'], r['variables']) for r in rs]"),
              R"([["issue", "lin_api_TEST", {"id": "ENG-42"}]])"
              "\n");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(LinearProgram, WithoutAKeyTheRequestIsRefusedAtOnce)
{
    LinearStandin standin;
    TmuxQuarnel q;
    linear_start(q, standin, "  ");
    linear_type(q, "/linear mine");
    ASSERT_TRUE(q.wait_screen("linear: no API key: set LINEAR_API_KEY or sign in with `quarnel login linear`"))
        << q.screen();
    linear_type(q, "/linear auto ENG-1");
    ASSERT_TRUE(q.wait_screen("Use /linear auto on or /linear auto off.")) << q.screen();
    EXPECT_EQ(standin.log(), "");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

} // namespace
} // namespace quarnel::test
