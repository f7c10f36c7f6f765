// A new person's first session on a small package, in the whole program: the UI in a real
// terminal (tmux) and `-p`, against the scripted provider. What a read's title says, what a failed
// command's preview shows, a command typed on a permission card, `/usage` after the turn, and the
// files a search could not look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void write_package(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "package.json") << R"({"name": "pkg", "version": "1.0.0"})" << "\n";
    std::ofstream index(dir / "index.js");
    for (int i = 1; i <= 200; ++i)
        index << "console.log(" << i << ");\n";
}

TEST(FirstSessionProgram, ReadTitleFailedPreviewCommandOnTheCardAndUsage)
{
    TmuxTestProvider provider(R"([
        {"tool": "read", "args": {"path": "index.js", "offset": 1, "limit": 40}},
        {"tool": "bash", "args": {"command": "for i in 1 2 3 4 5 6 7 8; do echo line$i; done; echo 'Error: the real cause' >&2; exit 3"}},
        {"text": "all done"}])");
    TmuxQuarnel q;
    write_package(q.work_dir());
    TmuxStart start;
    start.cols = 110;
    start.rows = 45;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("permissions ask")) << q.screen();
    q.send_keys({"-l", "go"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1. allow", 20s)) << q.screen();

    // The short file came back whole: its title names no window.
    EXPECT_TRUE(q.wait_screen("read index.js \xc2\xb7 200 lines")) << q.screen();
    EXPECT_EQ(q.screen().find("1-40"), std::string::npos) << q.screen();

    // A command typed on the card runs as a command; its window takes Esc, and the card waits.
    q.send_keys({"-l", "/jobs"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("background jobs")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("background jobs") == std::string::npos; }, 5s))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("1. allow")) << q.screen();
    EXPECT_EQ(q.screen().find("denied"), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("/jobs"), std::string::npos) << "the typed command stays drawn\n" << q.screen();

    // The failed command's preview ends with its error, the lines above it counted.
    q.send_keys({"-l", "1"});
    ASSERT_TRUE(q.wait_screen("all done", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("    \xe2\x80\xa6 6 more lines \xc2\xb7 Ctrl+O")) << q.screen();
    EXPECT_TRUE(q.wait_screen("    line8")) << q.screen();
    EXPECT_TRUE(q.wait_screen("    Error: the real cause")) << q.screen();
    EXPECT_EQ(q.screen().find("    line1"), std::string::npos) << q.screen();
    const std::string log = provider.log();
    EXPECT_EQ(log.find("/jobs"), std::string::npos) << "the command became a reason\n" << log;

    // The session's spend: three exchanges of 12 input and 5 output tokens.
    q.send_keys({"-l", "/usage"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("usage \xc2\xb7 test-model@openai")) << q.screen();
    EXPECT_TRUE(q.wait_screen("session  input 36 \xc2\xb7 output 15")) << q.screen();
    EXPECT_EQ(q.screen().find("nothing spent yet"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("usage \xc2\xb7") == std::string::npos; }, 5s))
        << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

// A file whose name is not valid UTF-8 cannot be searched; grep and find say so instead of
// answering as if the text were nowhere.
TEST(FirstSessionProgram, SearchesCountTheFilesWhoseNamesAreNotUtf8)
{
    TmuxTestProvider provider(R"([
        {"tool": "grep", "args": {"pattern": "hello"}},
        {"tool": "find", "args": {"pattern": "*.txt"}},
        {"text": "searched"}])");
    TempDir dir;
    const std::filesystem::path work = dir.path() / "work";
    write_package(work);
    std::ofstream(work / "caf\xe9.txt") << "hello world\n";
    ProgramRun run;
    run.args = {"-p", "look", "--model", "test-model@openai"};
    run.env = {{"HOME", (dir.path() / "home").string()},
               {"XDG_DATA_HOME", (dir.path() / "data").string()},
               {"QUARNEL_CONFIG_DIR", (dir.path() / "config").string()},
               {"OPENAI_API_KEY", "sk-test-1"},
               {"QUARNEL_BASE_URL", provider.url()}};
    run.cwd = work.string();
    const ProgramOutput out = run_quarnel(run);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "searched\n");
    const std::string log = provider.log();
    const std::string note = "not looked at: 1 file or folder whose name is not valid UTF-8";
    const size_t first = log.find("no matches; files looked through: 2; " + note);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("no files; looked through: 2; " + note), std::string::npos) << log;
}

// `/mcp` lists each server of mcp.toml once: its name and description, then what it is doing.
TEST(FirstSessionProgram, McpShowsEachServersStateOnce)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    write_package(q.work_dir());
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "mcp.toml") << "[[server]]\nname = files\nsummary = local files\ncommand = mcp-files\n";
    TmuxStart start;
    start.cols = 110;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("permissions ask")) << q.screen();
    q.send_keys({"-l", "/mcp"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("  files \xe2\x80\x94 local files")) << q.screen();
    const std::string shown = q.screen();
    const std::string status = "not started \xe2\x80\x94 it starts at the model's first call";
    const size_t first = shown.find(status);
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_EQ(shown.find(status, first + 1), std::string::npos) << shown;
}

} // namespace
} // namespace quarnel::test
