// `/ask` and `/btw` in the terminal UI, the whole program in tmux against the scripted provider:
// the advisor answers under its request's title and reaches the model with the next message; the
// refusals say why and ask nothing; the side question window opens, asks, and says what it cannot
// do yet without touching the conversation.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <fstream>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

struct AdviceScreen {
    explicit AdviceScreen(const char* script) : provider(script) {}

    TmuxTestProvider provider;
    TmuxQuarnel q;

    void start(const std::string& settings)
    {
        std::ofstream(q.config_dir() / "settings.toml") << settings;
        TmuxStart start;
        start.cols = 120;
        start.rows = 40;
        start.args = {"--model", "test-model@openai", "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }

    void line(const std::string& text)
    {
        q.send_keys({text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
    }

    size_t requests() const
    {
        const std::string log = provider.log();
        size_t count = 0;
        for (size_t at = log.find("\"method\""); at != std::string::npos; at = log.find("\"method\"", at + 1))
            ++count;
        return count;
    }
};

TEST(AdviceSideProgram, TheAdvisorAnswersUnderItsTitleAndTheModelGetsItNext)
{
    AdviceScreen s(R"([{"text": "split the parser first"}, {"text": "noted the advice"}])");
    s.start("advisor = \"test-model@openai\"\n");
    s.line("/ask which way?");
    ASSERT_TRUE(s.q.wait_screen("split the parser first", 60s)) << s.q.screen();
    const std::string screen = s.q.screen();
    EXPECT_NE(screen.find("advisor test-model \xc2\xb7 \xc2\xabwhich way?\xc2\xbb"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    const std::string asked = s.provider.log();
    EXPECT_NE(asked.find("which way?"), std::string::npos) << asked;

    s.line("go on");
    ASSERT_TRUE(s.q.wait_screen("noted the advice", 30s)) << s.q.screen();
    const std::string log = s.provider.log();
    const std::string last = log.substr(log.rfind("\"method\""));
    EXPECT_NE(last.find("split the parser first"), std::string::npos) << last;
}

TEST(AdviceSideProgram, AskRefusalsSayWhyAndAskNothing)
{
    AdviceScreen s("[]");
    s.start("");
    s.line("/ask   ");
    ASSERT_TRUE(s.q.wait_screen("what to ask about: `/ask QUESTION`")) << s.q.screen();
    s.line("/ask which way?");
    ASSERT_TRUE(s.q.wait_screen("no advisor set: `/model`, Ctrl+H on a row")) << s.q.screen();
    EXPECT_EQ(s.requests(), 0u) << s.provider.log();
}

TEST(AdviceSideProgram, BtwOpensItsWindowAsksAndEscClosesIt)
{
    AdviceScreen s("[]");
    s.start("");
    // Alone, the window opens and asks nothing.
    s.line("/btw");
    ASSERT_TRUE(s.q.wait_screen("Esc close")) << s.q.screen();
    EXPECT_NE(s.q.screen().find("btw"), std::string::npos) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_for([&] { return s.q.screen().find("Esc close") == std::string::npos; }, 10s))
        << s.q.screen();

    // With a question the window opens on it, and its exchange says what it cannot do yet; the
    // conversation's model was never asked.
    s.line("/btw what was that?");
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba what was that?")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("not available yet", 20s)) << s.q.screen();
    EXPECT_EQ(s.requests(), 0u) << s.provider.log();
    // A follow-up typed into the window is its own, not the prompt's.
    s.q.send_keys({"and then?"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba and then?")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_for([&] {
        const std::string screen = s.q.screen();
        const size_t first = screen.find("not available yet");
        return first != std::string::npos && screen.find("not available yet", first + 1) != std::string::npos;
    }, 20s)) << s.q.screen();
    EXPECT_EQ(s.requests(), 0u) << s.provider.log();
}

} // namespace
} // namespace quarnel::test
