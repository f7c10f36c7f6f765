// The whole program in a real terminal (tmux): a turn whose model is missing at its account goes
// on with the next entry of the settings' fallback chain, as a one-shot run does.
#include "tests/support/process_group.h"
#include "tests/tui/tmux_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>

namespace quarnel::test {
namespace {

// The scripted provider on loopback (chat completions) with the answers given.
class ScriptedProvider {
public:
    explicit ScriptedProvider(const std::string& script)
    {
        std::ofstream(m_dir / "script.json") << script;
        const std::string d = m_dir.path().string();
        const std::string line = "'" + python3_path() + "' '" + PROVIDER_SERVER + "' serve chat '" + d +
                                 "/script.json' '" + d + "/port' '" + d + "/log' 60 >/dev/null 2>&1 & echo $! > '" + d +
                                 "/pid'";
        EXPECT_EQ(std::system(line.c_str()), 0);
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !read_file(m_dir / "port").empty(); }));
    }
    ~ScriptedProvider()
    {
        if (const std::string pid = read_file(m_dir / "pid"); !pid.empty())
            (void)signal_own_process(std::stoi(pid), m_dir.path().string(), SIGTERM);
    }
    std::string base() const { return "http://127.0.0.1:" + read_file(m_dir / "port") + "/v1"; }
    std::string log() const { return read_file(m_dir / "log"); }

private:
    TempDir m_dir;
};

// Two custom accounts at the bases given and the composite `work` of their pairs, with the
// chain given; the session starts on model-one@custom/a and sends its first message.
bool work_chain_say_hello(TmuxQuarnel& q, const std::string& a_base, const std::string& b_base,
                          const std::string& fallback)
{
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + a_base +
               R"(","api":"openai"},"custom/b":{"type":"api-key","key":"kb","base":")" + b_base +
               R"(","api":"openai"}}})";
    std::ofstream(q.config_dir() / "pools.toml")
        << "[composite.work]\npolicy = \"sticky\"\nsources = [\"custom/a = model-one\", \"custom/b = model-two\"]\n";
    std::ofstream(q.config_dir() / "settings.toml") << "fallback = [\"" << fallback << "\"]\n";
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "model-one@custom/a"};
    q.start(start);
    if (!q.wait_screen("\xe2\x80\xba"))
        return false;
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    return true;
}

TEST(FallbackProgram, AMissingModelGoesOnWithTheChainsNextEntry)
{
    ScriptedProvider a(R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    ScriptedProvider b(R"([{"text":"answered by b"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/a":{"type":"api-key","key":"ka","base":")" + a.base() +
               R"(","api":"openai"},"deepseek/b":{"type":"api-key","key":"kb","base":")" + b.base() +
               R"(","api":"openai"}}})";
    std::ofstream(q.config_dir() / "settings.toml") << "fallback = [\"deepseek-flash@deepseek/b\"]\n";
    TmuxStart start;
    start.args = {"--model", "deepseek-pro@deepseek/a"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("answered by b", std::chrono::seconds(20))) << q.screen();
    EXPECT_NE(q.screen().find("fallback: deepseek-pro@deepseek/a"), std::string::npos) << q.screen();
    EXPECT_NE(b.log().find("\"deepseek-flash\""), std::string::npos) << b.log();
}

// A chain entry that names a composite takes the turn to a pair of it other than the one that
// just failed, though the failure left nothing in the registry against it.
TEST(FallbackProgram, AChainCompositeIsEnteredOnAPairOtherThanTheOneThatFailed)
{
    ScriptedProvider b(R"([{"text":"answered by b"}])");
    TmuxQuarnel q;
    // Nothing listens on custom/a's port: its provider cannot be reached.
    ASSERT_TRUE(work_chain_say_hello(q, "http://127.0.0.1:1/v1", b.base(), "work")) << q.screen();
    ASSERT_TRUE(q.wait_screen("answered by b", std::chrono::seconds(30))) << q.screen();
    EXPECT_NE(q.screen().find("\u21bb fallback: model-one@custom/a \u2192 model-two@custom/b"), std::string::npos)
        << q.screen();
    EXPECT_NE(b.log().find("\"model-two\""), std::string::npos) << b.log();
}

// After the fallback the status line names the selection the chain's entry brings: a composite
// entry its composite, a plain entry none, never the account moved to as if it were a composite.
TEST(FallbackProgram, TheStatusLineNamesTheEntrysCompositeOrNothingAfterTheFallback)
{
    struct Case {
        const char* fallback;
        const char* shown; // the status line's label after the move
    };
    const Case cases[] = {
        {"work", "\u2756 work \u00b7 model-two@custom/b"},
        {"model-two@custom/b", "model-two@custom/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fallback);
        ScriptedProvider a(R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
        ScriptedProvider b(R"([{"text":"answered by b"}])");
        TmuxQuarnel q;
        ASSERT_TRUE(work_chain_say_hello(q, a.base(), b.base(), c.fallback)) << q.screen();
        ASSERT_TRUE(q.wait_screen("answered by b", std::chrono::seconds(30))) << q.screen();
        // The status line begins with the label.
        const std::string lead = std::string(c.shown) + " \u00b7 ";
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
            return std::ranges::any_of(q.screen_lines(), [&](const std::string& line) { return line.starts_with(lead); });
        })) << q.screen();
        EXPECT_EQ(q.screen().find("\u2756 custom/b"), std::string::npos) << q.screen();
    }
}

// While the chain's entry answers, the status row already names the pair it moved the turn to,
// not the one that failed: the row tells which model and account the words on screen come from.
TEST(FallbackProgram, TheStatusRowNamesThePairMovedToWhileItAnswers)
{
    struct Case {
        const char* fallback;
        const char* shown; // the status row while the entry answers
    };
    const Case cases[] = {
        {"work", "\u2756 work \u00b7 model-two@custom/b \u00b7 working"},
        {"model-two@custom/b", "model-two@custom/b \u00b7 working"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fallback);
        TmuxTestProvider a(R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
        TmuxTestProvider b(R"([{"hold":"answer","text":"answered by b"}])");
        const auto base = [](const TmuxTestProvider& p) { return p.url().substr(0, p.url().find("/chat/completions")); };
        TmuxQuarnel q;
        ASSERT_TRUE(work_chain_say_hello(q, base(a), base(b), c.fallback)) << q.screen();
        // The entry is asked and holds its answer: the turn runs on it now.
        ASSERT_TRUE(TmuxQuarnel::wait_for(
            [&] { return b.log().find("\"model\": \"model-two\"") != std::string::npos; }, std::chrono::seconds(30)))
            << b.log();
        EXPECT_TRUE(q.wait_screen(c.shown)) << q.screen();
        b.release("answer");
        ASSERT_TRUE(q.wait_screen("answered by b", std::chrono::seconds(30))) << q.screen();
    }
}

// The fallback's line is English whatever the UI language, and tells nothing of the cache.
TEST(FallbackProgram, TheSwitchLineStaysEnglishInARussianUi)
{
    ScriptedProvider a(R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    ScriptedProvider b(R"([{"text":"answered by b"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/a":{"type":"api-key","key":"ka","base":")" + a.base() +
               R"(","api":"openai"},"deepseek/b":{"type":"api-key","key":"kb","base":")" + b.base() +
               R"(","api":"openai"}}})";
    std::ofstream(q.config_dir() / "settings.toml") << "fallback = [\"deepseek-flash@deepseek/b\"]\n";
    TmuxStart start;
    start.cols = 160;
    start.args = {"--model", "deepseek-pro@deepseek/a"};
    start.env = {{"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("answered by b", std::chrono::seconds(20))) << q.screen();
    const std::string screen = q.screen();
    const size_t at = screen.find("\u21bb fallback: deepseek-pro@deepseek/a \u2192 deepseek-flash@deepseek/b \u2014 the "
                                  "model was not found");
    EXPECT_NE(at, std::string::npos) << screen;
    EXPECT_EQ(screen.find("cache starts cold"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\u043a\u044d\u0448"), std::string::npos) << screen; // "кэш"
}

// The fallback moves the lead to another account within its turn: a swarm member the lead adds
// after the move runs on the model and account now in force.
TEST(FallbackProgram, ASwarmMemberAddedAfterTheFallbackRunsOnTheAccountInForce)
{
    ScriptedProvider a(R"([{"status":404,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
    ScriptedProvider b(R"([{"tool": "swarm_add", "args": {"name": "ann", "brief": "say hello"}},)"
                       R"( {"text": "@lead hello from ann"}, {"text": "@lead hello from ann"},)"
                       R"( {"text": "the swarm said hello"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/a":{"type":"api-key","key":"ka","base":")" + a.base() +
               R"(","api":"openai"},"deepseek/b":{"type":"api-key","key":"kb","base":")" + b.base() +
               R"(","api":"openai"}}})";
    std::ofstream(q.config_dir() / "settings.toml") << "fallback = [\"deepseek-flash@deepseek/b\"]\n";
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "deepseek-pro@deepseek/a", "--yolo"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/swarm greet the person"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the swarm said hello", std::chrono::seconds(60))) << q.screen() << "\n" << b.log();
    // The lead's first request is the only one that reached the first account.
    const std::string first = a.log();
    EXPECT_NE(first.find("\"method\": \"POST\""), std::string::npos) << first;
    EXPECT_EQ(first.find("\"method\": \"POST\""), first.rfind("\"method\": \"POST\"")) << first;
    EXPECT_NE(b.log().find("You are @ann, a member"), std::string::npos) << b.log();
}

} // namespace
} // namespace quarnel::test

namespace quarnel::test {
namespace {

// An answer whose stream breaks off after its first words is asked for again: the words shown stay
// in view, marked as not part of the answer, and the answer asked again follows on its own.
TEST(FallbackProgram, AnAnswerThatBrokeOffIsMarkedAndReplaced)
{
    TmuxTestProvider provider(R"([{"text":"the first words of it","pieces":2,"pace":0.1,"cut_event":true},)"
                              R"( {"text":"the whole answer, asked again"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the whole answer, asked again", std::chrono::seconds(30))) << q.screen();
    const std::string screen = q.screen();
    const size_t partial = screen.find("the first words");
    // The line is cut to the transcript's width; the retry line under it names the failure again.
    const size_t marked = screen.find("the answer broke off (network: ");
    const size_t whole = screen.find("the whole answer, asked again");
    ASSERT_NE(partial, std::string::npos) << screen;
    ASSERT_NE(marked, std::string::npos) << screen;
    EXPECT_LT(partial, marked) << screen;
    EXPECT_LT(marked, whole) << screen;
}

// A provider whose window the program does not know refuses the history as too long: the turn
// folds the history once by itself and goes again.
TEST(FallbackProgram, AnOverflowingHistoryFoldsOnceAndTheTurnGoesOn)
{
    const std::string overflow = R"({"status":400,"body":"{\"error\":{\"message\":\"This model's maximum context )"
                                 R"(length is 100000 tokens. However, your messages resulted in 150000 tokens.\",)"
                                 R"(\"type\":\"invalid_request_error\",\"code\":\"context_length_exceeded\"}}"})";
    const std::string summary = "## Goal\\nGo on.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected "
                                "Approaches\\nNone\\n## Files and Checks\\nNot recorded\\n## Unresolved Issues\\n"
                                "None\\n## Next Steps\\nAnswer.\\n<!-- compact:complete -->";
    TmuxTestProvider provider("[{\"text\":\"first answer\"}," + overflow + ",{\"text\":\"" + summary +
                              "\"},{\"text\":\"the second answer\"}]");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("first answer", std::chrono::seconds(30))) << q.screen();
    q.send_keys({"-l", "go on"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the second answer", std::chrono::seconds(30))) << q.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("Summarize this conversation"), std::string::npos) << log;
    EXPECT_EQ(q.screen().find("maximum context length"), std::string::npos) << q.screen();
}

} // namespace
} // namespace quarnel::test
