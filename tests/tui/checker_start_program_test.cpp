// The permission checker of settings.toml through the whole program in tmux: in auto mode the
// first call that needs a verdict is judged by the checker named in settings.toml, at the effort
// named there, from the session's start, with no settings change before it.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(CheckerStartProgram, TheSettingsCheckerJudgesTheFirstCallOfTheSession)
{
    TmuxTestProvider provider(
        R"([{"tool":"bash","args":{"command":"rm -f old.txt"}},{"text":"Tidied up"},)"
        R"({"when":"You are the permission checker for quarnel",)"
        R"("text":"{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "settings.toml") << "checker = \"judge-model@openai\"\nchecker_effort = \"high\"\n";
    std::ofstream(q.work_dir() / "old.txt") << "old\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 36;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_PERMISSION", "auto"},
                 {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "tidy up"});
    ASSERT_TRUE(q.wait_screen("tidy up")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Tidied up", 20s)) << q.screen();
    // The checker's one request: its own model at its own effort, with the checker's instructions.
    const ProgramOutput read = run_python(
        "import json,sys\nrs=[json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
        "print([(r['body'].get('model'), r['body'].get('reasoning_effort')) for r in rs "
        "if 'You are the permission checker for quarnel' in json.dumps(r['body'])], end='')",
        provider.log());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "[('judge-model', 'high')]") << provider.log() << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "old.txt")) << q.screen();
}

} // namespace
} // namespace quarnel::test
