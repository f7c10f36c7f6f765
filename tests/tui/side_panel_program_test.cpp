// The whole program in tmux with the side panel shown (130 columns): the model's todo list, the
// file it edited and the MCP-free session's sections appear beside the transcript after a turn;
// another session started in the same state directory appears in the Peers section without a
// turn, through the session's watcher.
#include <gtest/gtest.h>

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

void type_line(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    ASSERT_TRUE(q.wait_screen(text)) << q.screen();
    q.send_keys({"Enter"});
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
    type_line(q, "fix it");
    ASSERT_TRUE(q.wait_screen("halfway", 20s)) << q.screen();
    // The Todo section: one of three done, the step being done and the open one listed.
    EXPECT_TRUE(q.wait_screen("Todo 1/3")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x97\x90 write the fix")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x97\x8B ship it")) << q.screen();
    // The Files section: the edited file with the lines its edit added and removed.
    EXPECT_TRUE(q.wait_screen("notes.txt")) << q.screen();
    EXPECT_TRUE(q.wait_screen("+2")) << q.screen();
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
        type_line(api, "/quit");
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return api.exit_status().has_value(); }, 15s)) << api.screen();
    }
    // Its record gone, the section goes with it.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return web.screen().find("Peers") == std::string::npos; }, 15s))
        << web.screen();
}

} // namespace
} // namespace side_panel_program
} // namespace quarnel::test
