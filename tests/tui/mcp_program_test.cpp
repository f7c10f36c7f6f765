// The whole program in a real terminal (tmux): what the session's MCP extension holds for the
// person (here: mcp.toml changed while the session ran) is shown after the next turn, once, with
// the re-read's own line; a file that does not read leaves the servers as they were and says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(McpProgram, AChangedMcpTomlIsToldAfterTheNextTurn)
{
    TmuxTestProvider provider(R"([{"text": "First answer."}, {"text": "Second answer."}, {"text": "Third answer."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "mcp.toml") << "[[server]]\nname = fake\ncommand = true\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    // Written beside and renamed into place, as an editor saves: a watcher that reads between a
    // truncation and the write would see an empty file.
    std::ofstream(q.config_dir() / "mcp.toml.new")
        << "[[server]]\nname = fake\ncommand = true\n[[server]]\nname = other\nsummary = the second\ncommand = true\n";
    std::filesystem::rename(q.config_dir() / "mcp.toml.new", q.config_dir() / "mcp.toml");
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("mcp.toml was read afresh: `other` added — the second", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("MCP: mcp.toml read afresh — added `other`", 10s)) << q.screen();

    q.send_keys({"-l", "again"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();
    const std::string shown = q.screen();
    for (const std::string notice : {"mcp.toml was read afresh", "MCP: mcp.toml read afresh"})
        EXPECT_EQ(shown.find(notice), shown.rfind(notice)) << shown; // told once

    std::ofstream(q.config_dir() / "mcp.toml.new") << "[[server]\nname = broken\n";
    std::filesystem::rename(q.config_dir() / "mcp.toml.new", q.config_dir() / "mcp.toml");
    q.send_keys({"-l", "third"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Third answer.", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("MCP: mcp.toml changed but did not read (line 1: unknown section", 10s)) << q.screen();
}

} // namespace
} // namespace quarnel::test
