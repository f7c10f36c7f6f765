// The whole program in tmux against the scripted provider: `/model` switches the session's model
// on its worker (the next request names the new model, and a continued session comes back on
// it), a switch typed while a turn runs takes effect after that turn, and the UI's start shows the
// notice of what the system prompt is made of, as the one-shot `-v` prints it. A switch away from
// a model the built-in tables describe runs the next turn under the new model's capabilities.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <fstream>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::pair<std::string, std::string>> switch_env(const TmuxQuarnel& q, const TmuxTestProvider& p)
{
    return {{"OPENAI_API_KEY", "sk-test-1"},
            {"QUARNEL_BASE_URL", p.url()},
            {"XDG_DATA_HOME", (q.dir() / "data").string()},
            {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
}

// A run in `first`'s directories with its own arguments.
TmuxStart switch_run(const TmuxQuarnel& first, const TmuxTestProvider& provider, std::vector<std::string> args)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.cwd = first.work_dir();
    start.args = std::move(args);
    start.env = switch_env(first, provider);
    return start;
}

// The models the provider's log names, one per request, in order.
std::vector<std::string> requested_models(const TmuxTestProvider& provider)
{
    std::vector<std::string> models;
    for (const std::string& line : output_lines(provider.log())) {
        for (const std::string key : {"\"model\": \"", "\"model\":\""}) {
            const size_t at = line.find(key);
            if (at == std::string::npos)
                continue;
            const size_t from = at + key.size();
            models.push_back(line.substr(from, line.find('"', from) - from));
            break;
        }
    }
    return models;
}

TEST(ModelSwitchProgram, TheSwitchedModelTakesTheNextRequestAndComesBackWithContinue)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
    TmuxQuarnel first;
    first.start(switch_run(first, provider, {"--model", "first-model@openai"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "/model other-model@openai");
    ASSERT_TRUE(first.wait_screen("the session goes on with other-model@openai")) << first.screen();
    EXPECT_TRUE(first.wait_screen("other-model")) << "the status line names the new model: " << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("first answer", 20s)) << first.screen();
    EXPECT_EQ(requested_models(provider), std::vector<std::string>{"other-model"}) << provider.log();
    EXPECT_EQ(first.screen().find("not available yet"), std::string::npos) << first.screen();
    quit_with_ctrl_d_cleanly(first);
    // The switch is the session's own: settings.toml is not written (a new session starts on
    // the model its command line or settings name).
    EXPECT_EQ(read_file(first.config_dir() / "settings.toml").find("other-model"), std::string::npos)
        << read_file(first.config_dir() / "settings.toml");

    // The session started on first-model; the journal's model record brings other-model back.
    TmuxQuarnel second;
    second.start(switch_run(first, provider, {"--model", "first-model@openai", "--continue"}));
    ASSERT_TRUE(second.wait_screen("first answer", 20s)) << "the conversation goes on: " << second.screen();
    type_and_enter(second, "next");
    ASSERT_TRUE(second.wait_screen("second answer", 20s)) << second.screen();
    EXPECT_EQ(requested_models(provider), (std::vector<std::string>{"other-model", "other-model"})) << provider.log();
    quit_with_ctrl_d_cleanly(second);
}

// In a Russian UI the notice of the switch is Russian.
TEST(ModelSwitchProgram, TheSwitchNoticeFollowsTheUiLanguage)
{
    TmuxTestProvider provider(R"([])");
    TmuxQuarnel q;
    TmuxStart start = switch_run(q, provider, {"--model", "first-model@openai"});
    start.env.emplace_back("QUARNEL_LANG", "ru");
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/model other-model@openai");
    ASSERT_TRUE(q.wait_screen("сессия продолжается с other-model@openai")) << q.screen();
    EXPECT_EQ(q.screen().find("the session goes on"), std::string::npos) << q.screen();
}

TEST(ModelSwitchProgram, ASwitchTypedWhileATurnRunsTakesEffectAfterIt)
{
    TmuxTestProvider provider(R"([{"text": "slow answer", "hold": "slow"}, {"text": "quick answer"}])");
    TmuxQuarnel q;
    q.start(switch_run(q, provider, {"--model", "first-model@openai"}));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "take your time");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !requested_models(provider).empty(); }, 15s)) << q.screen();
    type_and_enter(q, "/model other-model@openai");
    ASSERT_TRUE(q.wait_screen("the model will change after the turn: other-model@openai")) << q.screen();
    provider.release("slow");
    ASSERT_TRUE(q.wait_screen("slow answer", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("the session goes on with other-model@openai")) << q.screen();
    type_and_enter(q, "and now");
    ASSERT_TRUE(q.wait_screen("quick answer", 20s)) << q.screen();
    EXPECT_EQ(requested_models(provider), (std::vector<std::string>{"first-model", "other-model"})) << provider.log();
    quit_with_ctrl_d_cleanly(q);
}

// A model the built-in tables describe, then one they do not, on the same account: the second
// turn is sent under the new model's own capabilities, not refused for the old model's.
TEST(ModelSwitchProgram, ASwitchFromADescribedModelToAnotherOfTheAccountSendsTheTurn)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
    TmuxQuarnel q;
    TmuxStart start = switch_run(q, provider, {"--model", "gpt-5.4@openai", "--url", provider.url()});
    q.start(start);
    ASSERT_TRUE(q.wait_screen("effort: high")) << q.screen();
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();
    type_and_enter(q, "/model other-model@openai");
    ASSERT_TRUE(q.wait_screen("the session goes on with other-model@openai")) << q.screen();
    type_and_enter(q, "and now");
    ASSERT_TRUE(q.wait_screen("second answer", 20s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("belong to another connection"), std::string::npos) << screen;
    EXPECT_EQ(requested_models(provider), (std::vector<std::string>{"gpt-5.4", "other-model"})) << provider.log();
    quit_with_ctrl_d_cleanly(q);
}

// The other account has no credentials here: the connect fails, and the session keeps its model.
TEST(ModelSwitchProgram, AnAccountThatCannotConnectIsRefusedAndTheSessionGoesOn)
{
    TmuxTestProvider provider(R"([{"text": "still here"}])");
    TmuxQuarnel q;
    q.start(switch_run(q, provider, {"--model", "first-model@openai"}));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/model their-model@anthropic");
    ASSERT_TRUE(q.wait_screen("the model was not switched: ")) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    type_and_enter(q, "hello");
    ASSERT_TRUE(q.wait_screen("still here", 20s)) << q.screen();
    EXPECT_EQ(requested_models(provider), std::vector<std::string>{"first-model"}) << provider.log();
    quit_with_ctrl_d_cleanly(q);
}

// A model name the connection cannot take leaves it refusing every send; `/model` with one it can
// take brings the session back on the same account.
TEST(ModelSwitchProgram, AModelTheConnectionTakesBringsBackAConnectionThatRefusedOne)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}])");
    TmuxQuarnel q;
    q.start(switch_run(q, provider, {"--model", "bad\\name@openai"}));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("account identity changed", 20s)) << q.screen();
    type_and_enter(q, "/model good-model@openai");
    ASSERT_TRUE(q.wait_screen("the session goes on with good-model@openai")) << q.screen();
    type_and_enter(q, "and again");
    ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();
    EXPECT_EQ(requested_models(provider), std::vector<std::string>{"good-model"}) << provider.log();
    quit_with_ctrl_d_cleanly(q);
}

// A connection that refuses every send for a changed account identity is not waited out as a
// lost network: the turn ends with the refusal, and nothing continues by itself.
TEST(ModelSwitchProgram, ARefusedIdentityEndsTheTurnWithoutWaitingForTheNetwork)
{
    TmuxTestProvider provider(R"([{"text": "never sent"}])");
    TmuxQuarnel q;
    q.start(switch_run(q, provider, {"--model", "bad\\name@openai"}));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("account identity changed", 20s)) << q.screen();
    std::string shown;
    for (const std::string& line : q.settled_lines())
        shown += line + "\n";
    EXPECT_EQ(shown.find("waiting for the network"), std::string::npos) << shown;
    EXPECT_TRUE(requested_models(provider).empty()) << provider.log();
    quit_with_ctrl_d_cleanly(q);
}

TEST(ModelSwitchProgram, TheStartShowsTheSystemPromptNoticeTheOneShotPrints)
{
    TmuxTestProvider provider(R"([{"text": "Hello there"}])");
    TmuxQuarnel q;
    std::ofstream(q.work_dir() / "AGENTS.md") << "Run the tests before you finish.\n";
    ProgramRun oneshot{{"-p", "hi", "-v", "--model", "first-model@openai"}, {}, {}, {}, q.work_dir().string()};
    for (const auto& [name, value] : switch_env(q, provider))
        oneshot.env[name] = value;
    const ProgramOutput printed = run_quarnel(oneshot);
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    std::string line;
    for (const std::string& each : output_lines(printed.err))
        if (each.starts_with("quarnel: system prompt: "))
            line = each.substr(std::string("quarnel: ").size());
    ASSERT_EQ(line, "system prompt: built-in + AGENTS.md") << printed.err;

    q.start(switch_run(q, provider, {"--model", "first-model@openai"}));
    ASSERT_TRUE(q.wait_screen(line)) << "the UI's start shows the same notice: " << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

} // namespace
} // namespace quarnel::test
