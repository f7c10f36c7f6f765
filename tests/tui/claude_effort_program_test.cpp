// The whole program in a real terminal (tmux) on a claude-code session through the stand-in
// claude (fake_claude.py through QUARNEL_CLAUDE): the level `/effort` sets is the effort level
// claude is set to for the next turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/tui/claude_stand_in.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace claude_effort_program {

using namespace std::chrono_literals;

TEST(ClaudeEffortProgram, TheLevelEffortSetsIsTheOneClaudeIsSetTo)
{
    TmuxQuarnel q;
    const std::filesystem::path log = claude_stand_in_log(q);
    TmuxStart start = claude_stand_in_start(
        q, R"({"version":"2.1.300","turns":[{"text":"First answer"},{"text":"Second answer"}]})", 140);
    start.args = {"--model", "opus@claude-code"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/effort max"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("effort: max")) << q.screen();
    q.send_keys({"-l", "hi"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("First answer", 30s)) << q.screen();
    std::string in = read_file(log / "in.jsonl");
    EXPECT_NE(in.find(R"("settings": {"effortLevel": "max"})"), std::string::npos) << in;
    EXPECT_EQ(in.find(R"("effortLevel": "low")"), std::string::npos) << in;

    // A lower level goes to the same claude before the next message.
    q.send_keys({"-l", "/effort medium"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("effort: medium")) << q.screen();
    q.send_keys({"-l", "again"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Second answer", 30s)) << q.screen();
    in = read_file(log / "in.jsonl");
    const size_t medium = in.find(R"("settings": {"effortLevel": "medium"})");
    EXPECT_NE(medium, std::string::npos) << in;
    EXPECT_LT(medium, in.find(R"("text": "again")")) << in;
}

} // namespace claude_effort_program
} // namespace quarnel::test
