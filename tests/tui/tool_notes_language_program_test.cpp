// The whole program in a real terminal (tmux) in Russian: a command that goes on as a background
// job shows its notice translated under the call, led by the job's number, and so does the
// transcript sheet; a refused ssh call says why in Russian on its head line.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(ToolNotesLanguageProgram, JobNoticesAndSshRefusalsAreShownInRussian)
{
    TmuxTestProvider provider(
        R"([{"text": "Running.", "tool": "bash", "args": {"command": "echo first-line; sleep 60", "timeout_ms": 1500}},)"
        R"( {"text": "Remote.", "tool": "ssh_run", "args": {"host": "bad host!", "command": "ls"}},)"
        R"( {"text": "Done here."}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 110;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"},
                 {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
    std::filesystem::create_directories(q.dir() / "run");
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "run it");
    ASSERT_TRUE(q.wait_screen("Done here.", 30s)) << q.screen();

    EXPECT_TRUE(q.wait_screen("    задача 1 \xc2\xb7 команда всё ещё выполняется", 5s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("`host` — не адрес ssh", 5s)) << q.screen();
    EXPECT_EQ(q.screen().find("is not an ssh destination"), std::string::npos) << q.screen();

    // The transcript sheet holds the notice as the person reads it too.
    q.send_keys({"C-o"});
    ASSERT_TRUE(q.wait_screen("продолжается в фоне как задача", 10s)) << q.screen();
    EXPECT_EQ(q.screen().find("goes on in the background"), std::string::npos) << q.screen();
}

// The person's own command sent away with Ctrl+B: its closing line about the job is Russian in
// the transcript and in the sheet.
TEST(ToolNotesLanguageProgram, APersonsCommandSentAwayIsToldInRussian)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 110;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"},
                 {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
    std::filesystem::create_directories(q.dir() / "run");
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "!echo early-ru; touch printed; sleep 30");
    ASSERT_TRUE(q.wait_screen("задачи 1", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return std::filesystem::exists(q.work_dir() / "printed"); })) << q.screen();
    q.send_keys({"C-b"});
    ASSERT_TRUE(q.wait_screen("  команда продолжается в фоне как задача 1 (группа процессов ", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("goes on in the background as job"), std::string::npos) << q.screen();

    q.send_keys({"C-o"});
    ASSERT_TRUE(q.wait_screen("продолжается в фоне как задача 1", 10s)) << q.screen();
    EXPECT_EQ(q.screen().find("goes on in the background as job"), std::string::npos) << q.screen();
}

} // namespace
} // namespace quarnel::test
