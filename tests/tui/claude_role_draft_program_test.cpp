// The whole program in a real terminal (tmux) on a claude-code session through the stand-in
// claude (fake_claude.py through QUARNEL_CLAUDE): `/role TEXT` drafts the role with the side
// requests' own settings of a claude-code session, whatever model the session runs on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/read_file.h"
#include "tests/tui/claude_stand_in.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace claude_role_draft_program {

using namespace std::chrono_literals;

TEST(ClaudeRoleDraftProgram, ARoleDraftOnClaudeCodeAsksForTheSideRequestsModel)
{
    TmuxQuarnel q;
    const std::filesystem::path log = claude_stand_in_log(q);
    q.start(claude_stand_in_start(
        q, R"({"version":"2.1.300","turns":[{"text":"Code reviewer\nRead every diff before it lands."}]})", 140));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/role someone who reviews code"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Read every diff before it lands.", 30s)) << q.screen();
    // claude starts on the session's model; the draft's request turns it to the side requests' one.
    EXPECT_NE(read_file(log / "argv.json").find(R"("--model", "claude-sonnet-5")"), std::string::npos);
    const std::string in = read_file(log / "in.jsonl");
    EXPECT_NE(in.find(R"("subtype": "set_model", "model": "claude-opus-5")"), std::string::npos) << in;
}

} // namespace claude_role_draft_program
} // namespace quarnel::test
