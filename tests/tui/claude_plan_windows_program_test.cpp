// The whole program in a real terminal (tmux): claude's stream reports the plan's windows in a
// rate-limit event (fake_claude.py through QUARNEL_CLAUDE), and the side panel's usage block of
// the claude-code account shows them as soon as the answer is in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

} // namespace claude_plan_windows_program
} // namespace quarnel::test
