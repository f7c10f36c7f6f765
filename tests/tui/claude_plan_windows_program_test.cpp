// The whole program in a real terminal (tmux): claude's stream reports the plan's windows in a
// rate-limit event (fake_claude.py through QUARNEL_CLAUDE), and the side panel's usage block of
// the claude-code account shows them as soon as the answer is in; an account handed down as
// signed out is answered without claude.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/read_file.h"
#include "tests/tui/claude_stand_in.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace claude_plan_windows_program {

using namespace std::chrono_literals;

TEST(ClaudePlanWindowsProgram, TheStreamsWindowsReachTheUsageBlock)
{
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    // The usage probe says nothing, so only the stream's windows can show.
    q.start(claude_stand_in_start(
        q,
        R"({"usage_error":"not now","turns":[{"text":"first answer","rate_limit":{"status":"allowed",)"
        R"("unifiedWindows":{"five_hour":{"utilization":0.37,"resetsAt":4102444800},)"
        R"("seven_day_opus":{"utilization":0.81,"resetsAt":4102444800}}}}]})",
        160));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("first answer", 30s)) << q.screen();
    // The five-hour window holds sonnet back; the opus window does not, so it is not its figure.
    ASSERT_TRUE(q.wait_screen("Usage \xc2\xb7 sonnet-5 \xc2\xb7 claude-code", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("5h \xe2\x94\x81\xe2\x94\x81\xe2\x94\x81\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"
                              "\xe2\x94\x80\xe2\x94\x80 37%",
                              10s))
        << q.screen();
    EXPECT_EQ(q.screen().find("81%"), std::string::npos) << q.screen();
}

// A session handed down as signed out answers /usage with the sign-in to run, without asking claude.
TEST(ClaudePlanWindowsProgram, ASignedOutAccountsUsageNamesItsSignIn)
{
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    TmuxStart start = claude_stand_in_start(
        q, R"({"usage":{"rate_limits_available":true,"subscription_type":"max","rate_limits":{"five_hour":{"utilization":12}}}})",
        160);
    start.env.emplace_back("QUARNEL_CLAUDE_SIGNED_OUT", "claude-code");
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/usage"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("balance  signed out: claude-code is signed out: `quarnel login claude-code`", 20s))
        << q.screen();
    EXPECT_EQ(read_file(claude_stand_in_log(q) / "events.jsonl").find("get_usage"), std::string::npos);
}

} // namespace claude_plan_windows_program
} // namespace quarnel::test
