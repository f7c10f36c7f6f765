// Permission questions in a real terminal (tmux) against the scripted provider: the mode the
// person picks with a key is the one the tool calls are checked in, the mode an answer switches to
// is the one the status row tells, and the card shows the change an edit call will make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// A call that asks in ask mode, then the answer after it.
const std::string TOUCH_THEN_DONE =
    R"([{"tool": "bash", "args": {"command": "touch made.txt"}}, {"text": "all done"}])";

void start_ready(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("permissions ask")) << q.screen();
}

TEST(PermissionProgram, YoloPickedWithCtrlYLetsTheNextCallRunUnasked)
{
    TmuxTestProvider provider(TOUCH_THEN_DONE);
    TmuxQuarnel q;
    start_ready(q, provider);
    q.send_keys({"C-y"});
    ASSERT_TRUE(q.wait_screen(" YOLO ")) << q.screen();
    q.send_keys({"-l", "make the file"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_for([&] {
        const std::string screen = q.screen();
        return screen.find("all done") != std::string::npos || screen.find("awaiting your decision") != std::string::npos;
    }, 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("awaiting your decision"), std::string::npos) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "made.txt"));
}

// Auto picked with Shift+Tab: the checker (the session's own model here) judges the call, and no
// card asks the person.
TEST(PermissionProgram, AutoPickedWithShiftTabHasTheCheckerJudgeTheCall)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "touch made.txt"}},)"
                              R"( {"text": "{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"routine\"}]}"},)"
                              R"( {"text": "all done"}])");
    TmuxQuarnel q;
    start_ready(q, provider);
    q.send_keys({"BTab"});
    ASSERT_TRUE(q.wait_screen("permissions auto")) << q.screen();
    q.send_keys({"-l", "make the file"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_for([&] {
        const std::string screen = q.screen();
        return screen.find("all done") != std::string::npos || screen.find("awaiting your decision") != std::string::npos;
    }, 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("awaiting your decision"), std::string::npos) << q.screen();
    EXPECT_NE(provider.log().find("You are the permission checker"), std::string::npos) << provider.log();
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "made.txt"));
}

TEST(PermissionProgram, AllowAndSwitchToAutoShowsAutoInTheStatusRow)
{
    TmuxTestProvider provider(TOUCH_THEN_DONE);
    TmuxQuarnel q;
    start_ready(q, provider);
    q.send_keys({"-l", "make the file"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("4. allow and switch to auto", 20s)) << q.screen();
    q.send_keys({"-l", "4"});
    ASSERT_TRUE(q.wait_screen("all done", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("permissions auto", 5s)) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "made.txt"));
}

// Two calls of one answer that both ask: one card at a time, in the calls' order; the second
// comes up only once the first is answered, and each answer holds for its own call.
TEST(PermissionProgram, TwoAskingCallsComeOneCardAtATimeInTheirOrder)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "touch first.txt"},
                                   "more": [{"tool": "bash", "args": {"command": "mkdir second"}}]},
                                  {"text": "all done"}])");
    TmuxQuarnel q;
    start_ready(q, provider);
    q.send_keys({"-l", "make the files"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("bash touch first.txt", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("mkdir second"), std::string::npos) << q.screen();
    q.send_keys({"-l", "1"});
    ASSERT_TRUE(q.wait_screen("bash mkdir second \xe2\x80\x94 ask mode", 20s)) << q.screen();
    // Esc refuses the second call only.
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("all done", 20s)) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "first.txt"));
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "second"));
}

// The edit tool takes `old_string` and `new_string` as well as `old` and `new`: the card shows
// that change before the person allows it.
TEST(PermissionProgram, TheCardShowsTheDiffOfAnEditUnderEitherKeys)
{
    TmuxTestProvider provider(
        R"([{"tool": "edit", "args": {"path": "a.txt", "old_string": "beta", "new_string": "BETA"}},)"
        R"( {"text": "all done"}])");
    TmuxQuarnel q;
    std::ofstream(q.work_dir() / "a.txt") << "alpha\nbeta\ngamma\n";
    start_ready(q, provider);
    q.send_keys({"-l", "change it"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1. allow", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("- beta", 2s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("+ BETA", 2s)) << q.screen();
    q.send_keys({"-l", "1"});
    ASSERT_TRUE(q.wait_screen("all done", 20s)) << q.screen();
}

// A Russian UI: the card of a long command folds it with a hint that reads as in English, as the
// command does.
TEST(PermissionProgram, ALongCommandsFoldHintIsEnglishInARussianUi)
{
    std::string command;
    for (int i = 1; i <= 30; ++i)
        command += (i > 1 ? "\\n" : "") + std::string("touch f") + std::to_string(i);
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": ")" + command + R"("}}, {"text": "all done"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("ask")) << q.screen();
    q.send_keys({"-l", "run them"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("touch f1", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen(" more lines \xc2\xb7 Ctrl+O", 5s)) << q.screen();
}

// A Russian UI: a write whose line is wider than the card says so in Russian.
TEST(PermissionProgram, AWriteWithALineWiderThanTheCardSaysSoInARussianUi)
{
    TmuxTestProvider provider(R"([{"tool": "write", "args": {"path": "a.txt", "content": "short\\n)" + std::string(160, 'w') +
                              R"(\\n"}}, {"text": "all done"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("ask")) << q.screen();
    q.send_keys({"-l", "write it"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("+ short", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xa6 \xd1\x81\xd1\x82\xd1\x80\xd0\xbe\xd0\xba\xd0\xb0 \xd0\xbe\xd0\xb1\xd1\x80\xd0\xb5\xd0\xb7\xd0\xb0\xd0\xbd\xd0\xb0 "
                              "\xc2\xb7 Ctrl+O \xd0\xbf\xd0\xbe\xd0\xba\xd0\xb0\xd0\xb6\xd0\xb5\xd1\x82 \xd1\x86\xd0\xb5\xd0\xbb\xd0\xb8\xd0\xba\xd0\xbe\xd0\xbc",
                              5s))
        << q.screen();
}

// Ctrl+C on the card refuses the call and stops the turn: the model is not asked again.
TEST(PermissionProgram, CtrlCOnTheCardRefusesTheCallAndStopsTheTurn)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "touch made.txt"}},)"
                              R"( {"text": "should not come", "delay": 2}])");
    TmuxQuarnel q;
    start_ready(q, provider);
    q.send_keys({"-l", "make the file"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1. allow", 20s)) << q.screen();
    q.send_keys({"C-c"});
    ASSERT_TRUE(q.wait_screen("interrupted", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("ready", 10s)) << q.screen();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(q.screen().find("should not come"), std::string::npos) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "made.txt"));
}

// "/permissions" typed while the card waits shows the overview and leaves the question waiting.
TEST(PermissionProgram, PermissionsTypedOnTheCardShowsTheOverviewAndTheQuestionWaits)
{
    TmuxTestProvider provider(TOUCH_THEN_DONE);
    TmuxQuarnel q;
    start_ready(q, provider);
    q.send_keys({"-l", "make the file"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1. allow", 20s)) << q.screen();
    q.send_keys({"-l", " /permissions "});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("permissions: ask", 10s)) << q.screen();
    EXPECT_EQ(q.screen().find("not available"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen().find("permissions: ask") == std::string::npos; }, 5s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("1. allow", 5s)) << q.screen();
    q.send_keys({"-l", "1"});
    ASSERT_TRUE(q.wait_screen("all done", 20s)) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "made.txt"));
}

// The card offers to remember only the call it asks about: for one `rm -rf ~/important` the rule
// is that call, not every `rm`. Remembered, the same call runs unasked; another deletion asks.
TEST(PermissionProgram, TheRuleTheCardRemembersLiftsOnlyTheCallItAskedAbout)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "rm -rf ~/important"}}, {"text": "first gone"},)"
                              R"( {"tool": "bash", "args": {"command": "rm -rf ~/important"}}, {"text": "again gone"},)"
                              R"( {"tool": "bash", "args": {"command": "rm -rf ~/other"}}, {"text": "other asked"}])");
    TmuxQuarnel q;
    const std::filesystem::path home = q.dir() / "home";
    for (const char* name : {"important", "other"})
        std::filesystem::create_directories(home / name);
    TmuxStart start;
    start.cols = 160;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("permissions ask")) << q.screen();
    q.send_keys({"-l", "clear it out"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1. allow", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("2. allow bash(rm -rf ~/important) for the project", 2s)) << q.screen();
    EXPECT_EQ(q.screen().find("bash(rm *)"), std::string::npos) << q.screen();
    q.send_keys({"-l", "2"});
    ASSERT_TRUE(q.wait_screen("first gone", 20s)) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(home / "important"));
    const std::string rules = read_file(q.config_dir() / "permissions.toml");
    EXPECT_NE(rules.find("\"bash(rm -rf ~/important)\""), std::string::npos) << rules;

    std::filesystem::create_directories(home / "important");
    q.send_keys({"-l", "once more"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("again gone", 20s)) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(home / "important"));
    EXPECT_EQ(q.screen().find("1. allow"), std::string::npos) << q.screen();

    q.send_keys({"-l", "and the other"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1. allow", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("2. allow bash(rm -rf ~/other) for the project", 2s)) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(home / "other"));
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("other asked", 20s)) << q.screen();
    EXPECT_TRUE(std::filesystem::exists(home / "other"));
}

// A copy's card offers that copy (its scp form, word for word), not every scp.
TEST(PermissionProgram, ACopysCardOffersOnlyThatCopy)
{
    TmuxTestProvider provider(
        R"([{"tool": "ssh_put", "args": {"host": "web1", "local": "a.txt", "remote": "/srv/a.txt"}}, {"text": "not sent"}])");
    TmuxQuarnel q;
    std::ofstream(q.work_dir() / "a.txt") << "alpha\n";
    TmuxStart start;
    start.cols = 160;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("permissions ask")) << q.screen();
    q.send_keys({"-l", "send it"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1. allow", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("2. allow bash(scp a.txt web1:/srv/a.txt) for the project", 2s)) << q.screen();
    EXPECT_EQ(q.screen().find("bash(scp *)"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("not sent", 20s)) << q.screen();
}

// `/permissions checker` typed at the prompt: a name settings.toml cannot hold (Claude Code's
// long-context "opus[1m]") is refused on the screen and is not held for the next save to drop; a
// good one is held and written with the settings (here by `/permissions ask`) and read back.
TEST(PermissionProgram, ACheckerTypedIsRefusedOrWrittenWithTheSettings)
{
    TmuxTestProvider provider(R"([{"text": "never asked"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 160;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("permissions ask")) << q.screen();
    const std::filesystem::path settings = q.config_dir() / "settings.toml";
    const auto type = [&](const std::string& text) {
        q.send_keys({"-l", text});
        q.send_keys({"Enter"});
    };
    const auto saved = [&](const std::string& line) {
        return q.wait_for([&] { return read_file(settings).find(line) != std::string::npos; }, 10s);
    };

    type("/permissions checker opus[1m]@claude-code");
    ASSERT_TRUE(q.wait_screen("no checker set: a model name in settings.toml cannot contain \" , = [ ] or \\", 10s))
        << q.screen();
    type("/permissions ask");
    ASSERT_TRUE(saved("permission = \"ask\"\n")) << read_file(settings) << q.screen();
    EXPECT_EQ(read_file(settings).find("checker = "), std::string::npos) << read_file(settings);
    type("/permissions");
    EXPECT_TRUE(q.wait_screen("no checker set: in auto the session's model judges", 10s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen().find("in auto the session's model judges") == std::string::npos; },
                           5s))
        << q.screen();

    type("/permissions checker gpt-5.4@openai");
    type("/permissions auto");
    EXPECT_TRUE(saved("checker = \"gpt-5.4@openai\"\n")) << read_file(settings) << q.screen();
    EXPECT_NE(read_file(settings).find("permission = \"auto\"\n"), std::string::npos) << read_file(settings);
}

} // namespace
} // namespace quarnel::test
