// The whole program in a real terminal (tmux): with a suggester model set, a pause in typing asks
// the planning worker for the rest of the line, which shows as the input's grey tail and Tab takes.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The worker's system texts, as the person's sessions send them.
const std::string NEXT_MESSAGE_PROMPT =
    R"(You predict the message a person is about to send to a coding agent in a terminal. You are )"
    R"(shown where the work is headed (the goal, the plan's current and next steps, the session's )"
    R"(first request), the person's earlier messages, a summary of the last task (its request, the )"
    R"(files it edited, the commands it ran, what failed, whether the agent finished, asked a )"
    R"(question or is still working), the latest turns of the conversation, newest last — the )"
    R"(agent's last words are what the person most likely answers — and what is typed so far. Reply )"
    R"(with ONLY the text that should come right after what is typed: no quotes, no explanation, no )"
    R"(repetition of what is already typed, a single line, in the person's language and style. You )"
    R"(write the person's words, never the agent's: no report of what was done, no summary, no )"
    R"(answer on the agent's behalf. If the typed text stops in the middle of a word, go on with )"
    R"(that word's missing letters; if the next word is a new one, begin with a space. If nothing )"
    R"(is typed, write the whole next message: the natural next step of this work right now — )"
    R"(answer the agent's question, confirm or correct its plan, ask to check or fix what just )"
    R"(failed, or go on to the next step. Read the last task to choose: if the agent asked a )"
    R"(question or offered options, answer it; if a command failed and no later run of it )"
    R"(succeeded, ask to fix that very thing; if it edited files and ran no tests or build, ask to )"
    R"(run them; if it finished and checked its work, go on to the plan's next step or ask to )"
    R"(commit. A result not back yet or unknown is neither a pass nor a failure. Never ask for what )"
    R"(the last task already did, and never repeat its request. Prefer the names of the files, )"
    R"(functions and commands the conversation uses. Keep it short and likely. If you cannot guess )"
    R"(with confidence, reply with nothing at all.)";
const std::string TITLE_PROMPT =
    R"(You name what a coding session with an agent is doing right now, for a terminal's title bar. )"
    R"(You are shown where the work is headed, the person's messages and the latest turns of the )"
    R"(conversation, newest last. Reply with ONLY 2 to 6 words in the person's language, like a )"
    R"(task title: the concrete thing being worked on now ("fixing jeep collision physics", )"
    R"("рефакторинг парсера конфигов"); when the conversation ends with the agent's answer rather )"
    R"(than its calls, its turn is over: name what the turn did ("jeep collision physics fixed"). )"
    R"(No quotes, no final period, no preamble.)";

// The system texts of the requests a log holds, in order.
std::vector<std::string> system_texts(const std::string& log)
{
    const ProgramOutput read = run_python(
        "import json, sys\n"
        "for line in sys.stdin:\n"
        "    if line.strip():\n"
        "        for m in json.loads(line)['body'].get('messages', []):\n"
        "            if m['role'] == 'system':\n"
        "                c = m['content']\n"
        "                sys.stdout.write((c if isinstance(c, str) else ''.join(p.get('text', '') for p in c)) + '\\0')\n",
        log);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    std::vector<std::string> texts;
    for (size_t at = 0, end; (end = read.out.find('\0', at)) != std::string::npos; at = end + 1)
        texts.push_back(read.out.substr(at, end - at));
    return texts;
}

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
    ASSERT_EQ(NEXT_MESSAGE_PROMPT.size(), 1840u);
    const std::vector<std::string> systems = system_texts(log);
    ASSERT_FALSE(systems.empty()) << log;
    for (const std::string& text : systems)
        EXPECT_EQ(text, NEXT_MESSAGE_PROMPT) << "byte for byte";
    q.send_keys({"Tab"});
    q.send_keys({"-l", "!"});
    EXPECT_TRUE(q.wait_screen("fix the parser and run the tests!")) << q.screen();
}

// Without colours no tail can be told from the typed words: Tab with a suggester set says so in
// the transcript and leaves the line as it is.
TEST(PlanningProgram, WithoutColoursTabSaysTheTailCannotShow)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "suggestions = \"test-model@openai\"\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"NO_COLOR", "1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "fix the"});
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba fix the")) << q.screen();
    q.send_keys({"Tab"});
    EXPECT_TRUE(q.wait_screen("suggestions: the tail is grey, and this terminal shows no colours")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba fix the")) << q.screen();
}

// Typed right after the first frame, while the session's own connection to the provider is
// still open and idle, and a key at a time: every key puts the pause off again, so one request
// goes, for the whole line, and its tail shows once the person stops, well within the
// prediction's own 8-second time-out.
TEST(PlanningProgram, OneRequestAfterTheLastKeyAndItsTailShowsSoonAfter)
{
    TmuxTestProvider provider(R"([{"text": "parser and run the tests"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "suggestions = \"test-model@openai\"\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    for (const char key : std::string("fix the "))
        q.send_keys({"-l", std::string(1, key)});
    ASSERT_TRUE(q.wait_screen("fix the parser and run the tests", 8s)) << q.screen() << "\n" << provider.log();
    const std::string log = provider.log();
    size_t asked = 0;
    for (size_t at = 0; (at = log.find("You predict the message", at)) != std::string::npos; ++at)
        ++asked;
    EXPECT_EQ(asked, 1u) << log;
    EXPECT_NE(log.find("<typed>fix the </typed>"), std::string::npos) << log;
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
    ASSERT_EQ(TITLE_PROMPT.size(), 605u);
    EXPECT_EQ(system_texts(log), std::vector<std::string>{TITLE_PROMPT}) << "byte for byte";
    EXPECT_EQ(provider.log().find("You name what a coding session"), std::string::npos);
}

} // namespace
} // namespace quarnel::test
