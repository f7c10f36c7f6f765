// The whole program in tmux with the side panel shown (130 columns): the model's todo list, the
// file it edited and the MCP-free session's sections appear beside the transcript after a turn; a
// click on the file shows its changes, one on the section's heading folds the section; another
// session started in the same state directory appears in the Peers section without a turn,
// through the session's watcher; the Memory section counts the session's changes by the model and
// by hand and names the newest fact; the MCP section counts each server's calls; the Tokens
// section counts every turn of the session.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::test {
namespace side_panel_program {
namespace {

using namespace std::chrono_literals;

void panel_start(TmuxQuarnel& q, const TmuxTestProvider& provider, std::vector<std::pair<std::string, std::string>> env = {},
                 std::filesystem::path cwd = {})
{
    TmuxStart start;
    start.cols = 130;
    start.rows = 40;
    start.cwd = std::move(cwd);
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_PERMISSION", "yolo"}};
    start.env.insert(start.env.end(), env.begin(), env.end());
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

TEST(SidePanelProgram, TheModelsTodoListAndTheFileItEditedShowBesideTheTranscript)
{
    TmuxTestProvider provider(
        R"([{"tool": "todo", "args": {"items": [{"text": "read the code", "state": "done"},)"
        R"( {"text": "write the fix", "state": "doing"}, {"text": "ship it"}]}},)"
        R"( {"tool": "read", "args": {"path": "notes.txt"}},)"
        R"( {"tool": "edit", "args": {"path": "notes.txt", "old": "one\n", "new": "two\nthree\n"}},)"
        R"( {"text": "halfway"}])");
    TmuxQuarnel q;
    std::ofstream(q.work_dir() / "notes.txt") << "one\n";
    panel_start(q, provider);
    type_and_enter(q, "fix it");
    ASSERT_TRUE(q.wait_screen("halfway", 20s)) << q.screen();
    // The Todo section: one of three done, the step being done and the open one listed.
    EXPECT_TRUE(q.wait_screen("Todo 1/3")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x97\x90 write the fix")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x97\x8B ship it")) << q.screen();
    // The Files section: the edited file with the lines its edit added and removed.
    EXPECT_TRUE(q.wait_screen("notes.txt")) << q.screen();
    EXPECT_TRUE(q.wait_screen("+2")) << q.screen();
    // A click on it shows what the session changed in it: the changes sheet, one edit.
    ASSERT_TRUE(press_on(q, "+2 \xE2\x88\x92" "1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("notes.txt \xC2\xB7 +2 \xE2\x88\x92" "1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("change 1 of 1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("  three")) << q.screen();
    EXPECT_EQ(q.screen().find("\xE2\x95\xAD git"), std::string::npos) << q.screen();
    // A click on the section's heading folds it to one line with the summed lines, and unfolds it.
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("change 1 of 1") == std::string::npos; }))
        << q.screen();
    ASSERT_TRUE(press_on(q, "Files 1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Files 1 \xC2\xB7 +2 \xE2\x88\x92" "1")) << q.screen();
    ASSERT_TRUE(press_on(q, "Files 1")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Files 1 \xC2\xB7") == std::string::npos; }))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("+2 \xE2\x88\x92" "1")) << q.screen();
}

TEST(SidePanelProgram, ASessionStartedBesideAppearsAmongThePeersWithoutATurn)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TempDir shared;
    std::filesystem::create_directories(shared / "shop" / "web");
    std::filesystem::create_directories(shared / "shop" / "api");
    const std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_HOME", (shared / "data").string()}};
    TmuxQuarnel web;
    panel_start(web, provider, env, shared / "shop" / "web");
    {
        TmuxQuarnel api;
        panel_start(api, provider, env, shared / "shop" / "api");
        // The watcher sees `live` change and lists the peers afresh; the rule above the input
        // names the session as its peers know it.
        EXPECT_TRUE(web.wait_screen("Peers", 15s)) << web.screen();
        EXPECT_TRUE(web.wait_screen("\xE2\x94\x80 web \xC2\xB7 ", 15s)) << web.screen();
        EXPECT_TRUE(web.wait_screen("api", 15s)) << web.screen();
        type_and_enter(api, "/quit");
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return api.exit_status().has_value(); }, 15s)) << api.screen();
    }
    // Its record gone, the section goes with it.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return web.screen().find("Peers") == std::string::npos; }, 15s))
        << web.screen();
}

TEST(SidePanelProgram, TheMemorySectionCountsTheSessionsChangesAndNamesTheNewestFact)
{
    TmuxTestProvider provider(
        R"([{"tool": "memory_write", "args": {"key": "lint.cmd", "text": "the linter is ruff", "source": "ruff.toml"}},)"
        R"( {"text": "noted"}])");
    TmuxQuarnel q;
    std::ofstream(q.work_dir() / "ruff.toml") << "line-length = 100\n";
    panel_start(q, provider);
    // Nothing remembered yet: no Memory section.
    EXPECT_EQ(q.screen().find("Memory"), std::string::npos) << q.screen();
    type_and_enter(q, "/memory add build.cmd the build runs make check");
    ASSERT_TRUE(q.wait_screen("Memory 1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("+1 this session")) << q.screen();
    EXPECT_TRUE(q.wait_screen("by hand +1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("last the build runs make")) << q.screen();
    // The model's own write counts apart, and is the newest fact now.
    type_and_enter(q, "remember the linter");
    ASSERT_TRUE(q.wait_screen("noted", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("Memory 2")) << q.screen();
    EXPECT_TRUE(q.wait_screen("model +1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("last the linter is ruff")) << q.screen();
    EXPECT_EQ(q.screen().find("last the build runs make"), std::string::npos) << q.screen();
    // No window hook answers the memory's change events in an error any more.
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
}

// Facts remembered before the session started show from its first screen, with no change yet.
TEST(SidePanelProgram, FactsRememberedEarlierShowAtTheStart)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    ProgramRun add;
    add.args = {"memory", "add", "build.cmd", "the build runs make check"};
    add.env = {{"HOME", (q.dir() / "home").string()},
               {"XDG_DATA_HOME", (q.dir() / "data").string()},
               {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    add.cwd = q.work_dir().string();
    const ProgramOutput added = run_quarnel(add);
    ASSERT_EQ(added.exit_code, 0) << added.err;
    panel_start(q, provider);
    ASSERT_TRUE(q.wait_screen("Memory 1")) << q.screen();
    EXPECT_EQ(q.screen().find("this session"), std::string::npos) << q.screen();
}

TEST(SidePanelProgram, TheMcpSectionCountsTheCallsSentToEachServer)
{
    const std::filesystem::path everything = std::filesystem::path(QUARNEL_SOURCE_DIR) /
                                             "tests/peers/sdk/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    ASSERT_TRUE(std::filesystem::exists(everything)) << "run scripts/setup-deps.sh --tests";
    ProgramRun which;
    which.args = {"-c", "command -v node"};
    std::string node = run_program("/bin/sh", which).out;
    while (!node.empty() && node.back() == '\n')
        node.pop_back();
    ASSERT_FALSE(node.empty()) << "node is not on PATH: scripts/setup-deps.sh --tests installs it";
    TmuxTestProvider provider(
        R"([{"tool": "mcp_call", "args": {"server": "everything", "tool": "echo", "args": {"message": "one"}}},)"
        R"( {"tool": "mcp_call", "args": {"server": "everything", "tool": "echo", "args": {"message": "two"}}},)"
        R"( {"tool": "mcp_tools", "args": {"server": "everything"}},)"
        R"( {"text": "echoed"}])");
    TmuxQuarnel q;
    const std::filesystem::path wrapper = q.dir() / "everything.sh";
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" << node << "' '" << everything.string() << "' stdio\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "mcp.toml") << "[[server]]\nname = everything\ncommand = " << wrapper.string()
                                                << "\n[[server]]\nname = idle\ncommand = true\n";
    panel_start(q, provider);
    // Described, not called yet: the names without counts.
    ASSERT_TRUE(q.wait_screen("MCP everything \xC2\xB7 idle")) << q.screen();
    type_and_enter(q, "echo twice");
    ASSERT_TRUE(q.wait_screen("echoed", 60s)) << q.screen();
    // Two calls sent; the listing is no call.
    EXPECT_TRUE(q.wait_screen("MCP everything 2 \xC2\xB7 idle")) << q.screen();
}

// The Tokens section counts the whole session: it stays once a turn has ended and the next turn
// adds to it (each scripted answer reports 12 in and 5 out).
TEST(SidePanelProgram, TheTokensSectionCountsEveryTurnOfTheSession)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
    TmuxQuarnel q;
    panel_start(q, provider);
    type_and_enter(q, "one");
    ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("Tokens in 12 \xC2\xB7 out 5")) << q.screen();
    type_and_enter(q, "two");
    ASSERT_TRUE(q.wait_screen("second answer", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("Tokens in 24 \xC2\xB7 out 10")) << q.screen();
}

} // namespace
} // namespace side_panel_program
} // namespace quarnel::test
