// The whole program in a real terminal (tmux): what the session's MCP extension holds for the
// person (here: mcp.toml changed while the session ran) is shown after the next turn, once, with
// the re-read's own line; a file that does not read leaves the servers as they were and says so.
// The side panel and `/mcp` follow the file; `/mcp restart` tells how each start ended.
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

TEST(McpProgram, TheServersShownAreTheOnesMcpTomlDescribesNow)
{
    TmuxTestProvider provider(R"([{"text": "First answer."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "mcp.toml")
        << "[[server]]\nname = alpha\nsummary = the first\ncommand = true\n[[server]]\nname = beta\ncommand = true\n";
    TmuxStart start;
    start.cols = 130;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.wait_screen("MCP alpha \xC2\xB7 beta")) << q.screen();

    std::ofstream(q.config_dir() / "mcp.toml.new")
        << "[[server]]\nname = beta\ncommand = true\n[[server]]\nname = gamma\nsummary = the third\ncommand = true\n";
    std::filesystem::rename(q.config_dir() / "mcp.toml.new", q.config_dir() / "mcp.toml");
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("MCP: mcp.toml read afresh \xe2\x80\x94 added `gamma`; removed `alpha`", 10s)) << q.screen();
    // The side panel and `/mcp` name the servers described now, each with its own status.
    EXPECT_TRUE(q.wait_screen("MCP beta \xC2\xB7 gamma", 10s)) << q.screen();
    q.send_keys({"-l", "/mcp"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("gamma \xe2\x80\x94 the third", 10s)) << q.screen();
    EXPECT_EQ(q.screen().find("alpha \xe2\x80\x94 the first"), std::string::npos) << q.screen();
}

TEST(McpProgram, ARestartTellsThePersonHowItEnded)
{
    TmuxTestProvider provider(R"([{"text": "First answer."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    // A server that ends at once: its restart fails, and the person is told so when it has ended.
    std::ofstream(q.config_dir() / "mcp.toml") << "[[server]]\nname = beta\ncommand = true\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/mcp restart beta"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("restarting `beta`\xe2\x80\xa6", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("MCP restarted: `beta` the link to the server broke", 20s)) << q.screen();
}

// A malformed mcp.toml at the start: the session runs without servers and says why, once, before
// the first prompt, as a one-shot run does.
TEST(McpProgram, AMalformedMcpTomlAtTheStartIsToldInTheTranscript)
{
    TmuxTestProvider provider(R"([{"text": "First answer."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "mcp.toml") << "[[server]]\nname = fake\ncommand true\n";
    TmuxStart start;
    start.cols = 220; // the notice names the file's path: one line
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.wait_screen("line 3: expected `key = value` \xe2\x80\x94 no MCP servers this session")) << q.screen();
    const std::string shown = q.screen();
    EXPECT_EQ(shown.find("no MCP servers this session"), shown.rfind("no MCP servers this session")) << shown;
}

} // namespace
} // namespace quarnel::test
