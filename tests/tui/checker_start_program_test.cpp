// The session's side models as they stand, through the whole program in tmux: in auto mode the
// first call that needs a verdict is judged by the checker named in settings.toml, at the effort
// named there, from the session's start, with no settings change before it; a goal's audit after
// a fallback runs on the account the session moved to.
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
    // A model whose levels the built-in tables know: an unknown one would be sent no level.
    std::ofstream(q.config_dir() / "settings.toml") << "checker = \"gpt-5.4@openai\"\nchecker_effort = \"high\"\n";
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
    EXPECT_EQ(read.out, "[('gpt-5.4', 'high')]") << provider.log() << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "old.txt")) << q.screen();
}

// Without a checker in the settings, the session's own model judges the first call in auto mode:
// the judging request reaches the session's model and account, and its verdict lets the command
// run, as a one-shot run's does.
TEST(CheckerStartProgram, WithoutACheckerTheSessionsOwnModelJudgesTheFirstCall)
{
    TmuxTestProvider provider(
        R"([{"tool":"bash","args":{"command":"rm -f old.txt"}},{"text":"Tidied up"},)"
        R"({"when":"You are the permission checker for quarnel",)"
        R"("text":"{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}"}])");
    TmuxQuarnel q;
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
    const ProgramOutput read = run_python(
        "import json,sys\nrs=[json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
        "print([(r['body'].get('model'), r['headers'].get('authorization')) for r in rs "
        "if 'You are the permission checker for quarnel' in json.dumps(r['body'])], end='')",
        provider.log());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "[('test-model', 'Bearer sk-test-1')]") << provider.log() << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "old.txt")) << q.screen();
}

// The chat address of a scripted provider without its path: an account's base.
std::string base_of(const TmuxTestProvider& provider)
{
    const std::string url = provider.url();
    return url.substr(0, url.size() - std::string("/chat/completions").size());
}

// In auto mode the assigned checker's connection is opened when the session starts, ahead of the
// first call: a key changed in auth.json after the start is not the one it judges with.
TEST(CheckerStartProgram, InAutoModeTheCheckersConnectionIsOpenedAtTheStart)
{
    TmuxTestProvider main(R"([{"tool":"bash","args":{"command":"rm -f old.txt"}},{"text":"Tidied up"}])");
    TmuxTestProvider checker(
        R"([{"text":"{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const auto auth = [&](const std::string& checker_key) {
        return R"({"providers":{"deepseek/a":{"type":"api-key","key":"ka","base":")" + base_of(main) +
               R"(","api":"openai"},"deepseek/chk":{"type":"api-key","key":")" + checker_key + R"(","base":")" +
               base_of(checker) + R"(","api":"openai"}}})";
    };
    std::ofstream(q.config_dir() / "auth.json") << auth("kchk");
    std::ofstream(q.config_dir() / "settings.toml") << "checker = \"judge-model@deepseek/chk\"\n";
    std::ofstream(q.work_dir() / "old.txt") << "old\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 36;
    start.args = {"--model", "deepseek-pro@deepseek/a"};
    start.env = {{"QUARNEL_PERMISSION", "auto"}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    std::ofstream(q.config_dir() / "auth.json.new") << auth("kchk-later");
    std::filesystem::rename(q.config_dir() / "auth.json.new", q.config_dir() / "auth.json");
    q.send_keys({"-l", "tidy up"});
    ASSERT_TRUE(q.wait_screen("tidy up")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Tidied up", 20s)) << q.screen() << checker.log();
    const ProgramOutput read = run_python(
        "import json,sys\nrs=[json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
        "print([(r['body'].get('model'), r['headers'].get('authorization')) for r in rs if r['method'] == 'POST'], "
        "end='')",
        checker.log());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "[('judge-model', 'Bearer kchk')]") << checker.log() << q.screen();
}

// A goal turn that a fallback moved to a second account ends with the goal's audit: the audit's
// subagent asks the account and model the session moved to, not the failed ones it began on.
TEST(CheckerStartProgram, AGoalAuditAfterAFallbackRunsOnTheAccountInForce)
{
    TmuxTestProvider a(R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    TmuxTestProvider b(
        R"([{"text":"Done."},{"when":"Judge goal completion",)"
        R"("text":"{\"verdict\":\"met\",\"audit\":[{\"req\":\"done\",\"evidence\":\"said so\"}],\"blockers\":[],\"reason\":\"it holds\",\"wanted\":\"done\",\"done\":\"shown\"}"},)"
        R"({"when":"Audit this final report","text":"[{\"req\": \"done\", \"evidence\": \"the report\"}]"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/a":{"type":"api-key","key":"ka","base":")" << base_of(a)
        << R"(","api":"openai"},"deepseek/b":{"type":"api-key","key":"kb","base":")" << base_of(b)
        << R"(","api":"openai"}}})";
    std::ofstream(q.config_dir() / "settings.toml")
        << "fallback = [\"deepseek-flash@deepseek/b\"]\ngoal_audit = \"on\"\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 36;
    start.args = {"--model", "deepseek-pro@deepseek/a"};
    start.env = {{"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/goal say done"});
    ASSERT_TRUE(q.wait_screen("/goal say done")) << q.screen();
    q.send_keys({"Enter"});
    const auto audits = [&b] {
        const ProgramOutput read = run_python(
            "import json,sys\nrs=[json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
            "print([(r['body'].get('model'), r['headers'].get('authorization')) for r in rs "
            "if 'Audit this final report' in json.dumps(r['body'])], end='')",
            b.log());
        return read.out;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return audits() != "[]"; }, 40s)) << q.screen() << a.log();
    EXPECT_EQ(audits(), "[('deepseek-flash', 'Bearer kb')]") << q.screen();
    // The first account was asked once: the turn that failed over.
    const ProgramOutput first = run_python("import json,sys\nprint(len([l for l in sys.stdin.read().splitlines() "
                                           "if l.strip() and json.loads(l)['method'] == 'POST']), end='')",
                                           a.log());
    EXPECT_EQ(first.out, "1") << a.log();
}

} // namespace
} // namespace quarnel::test
