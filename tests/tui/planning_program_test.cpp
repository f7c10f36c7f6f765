// The whole program in a real terminal (tmux): with a suggester model set, a pause in typing asks
// the planning worker for the rest of the line, which shows as the input's grey tail and Tab takes.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(PlanningProgram, APauseInTypingShowsThePredictedRestOfTheLineAndTabTakesIt)
{
    TmuxTestProvider provider(R"([{"text": "parser and run the tests"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "suggestions = \"test-model@openai\"\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "fix the "});
    ASSERT_TRUE(q.wait_screen("fix the parser and run the tests", 20s)) << q.screen() << "\n" << provider.log();
    // The request asked for the rest of what is typed.
    const std::string log = provider.log();
    EXPECT_NE(log.find("You predict the message a person is about to send"), std::string::npos) << log;
    EXPECT_NE(log.find("<typed>fix the </typed>"), std::string::npos) << log;
    q.send_keys({"Tab"});
    q.send_keys({"-l", "!"});
    EXPECT_TRUE(q.wait_screen("fix the parser and run the tests!")) << q.screen();
}

// After an answer the planning worker asks for a title of what the session is doing; the answer
// loses its quotes and full stop and becomes the terminal's title.
TEST(PlanningProgram, AfterAnAnswerTheSessionNamesItselfInTheTerminalsTitle)
{
    TmuxTestProvider provider(R"([{"text": "the parser is fixed"},
                                  {"title": true, "text": "\u00abFixing the config parser.\u00bb"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "suggestions = \"test-model@openai\"\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "fix the config parser"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the parser is fixed", 20s)) << q.screen();
    const auto title = [&] { return q.tmux({"display", "-p", "-t", "q", "#{pane_title}"}); };
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return title().find("Fixing the config parser \xC2\xB7") != std::string::npos; },
                                      20s))
        << title() << "\n" << provider.titles_log();
    // One title request, with the worker's title prompt and the person's message in its input.
    const std::string log = provider.titles_log();
    EXPECT_NE(log.find("You name what a coding session with an agent is doing right now"), std::string::npos) << log;
    EXPECT_NE(log.find("fix the config parser"), std::string::npos) << log;
    EXPECT_NE(log.find("<typed></typed>"), std::string::npos) << log;
    EXPECT_EQ(provider.log().find("You name what a coding session"), std::string::npos);
}

} // namespace
} // namespace quarnel::test
