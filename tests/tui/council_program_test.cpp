// `/council` in the terminal UI, the whole program in tmux against the scripted provider: the
// question goes to two models for two rounds and a synthesis (each a subagent child of the
// program), the report shows in the transcript under the request's title, and the model gets it
// with the next message, framed as other models' opinion.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <fstream>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The provider's answers in order: four seats (two rounds of two), the synthesis, then the
// session's own turn. The seats of a round run at the same time, so theirs are alike.
constexpr const char* COUNCIL_SCRIPT =
    R"([{"text": "first opinion"}, {"text": "first opinion"},)"
    R"( {"text": "second thoughts"}, {"text": "second thoughts"},)"
    R"( {"text": "the synthesised verdict"}, {"text": "noted the council"}])";

struct CouncilScreen {
    TmuxTestProvider provider{COUNCIL_SCRIPT};
    TmuxQuarnel q;

    void start(const std::string& settings)
    {
        std::ofstream(q.config_dir() / "settings.toml") << settings;
        TmuxStart start;
        start.cols = 120;
        start.rows = 50;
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
};

TEST(CouncilProgram, TheCouncilSitsAndItsReportReachesTheTranscriptAndTheModel)
{
    CouncilScreen s;
    s.start("council = [\"test-model@openai\", \"second-model@openai\"]\n");
    s.line("/council which way?");
    ASSERT_TRUE(s.q.wait_screen("the synthesised verdict", 60s)) << s.q.screen();
    const std::string screen = s.q.screen();
    // Drawn as another model's answer: the diamond line with the request's title.
    EXPECT_NE(screen.find("\xe2\x97\x87 council 2 models \xc2\xb7 \xc2\xabwhich way?\xc2\xbb"), std::string::npos) << screen;
    // The header line that repeats the question is not shown; the rounds are.
    EXPECT_EQ(screen.find("[Council of"), std::string::npos) << screen;
    EXPECT_NE(screen.find("first opinion"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    // Five children asked the provider: every seat read the question.
    const std::string before = s.provider.log();
    EXPECT_NE(before.find("The human's question to the council:\\nwhich way?"), std::string::npos) << before;

    s.line("go on");
    ASSERT_TRUE(s.q.wait_screen("noted the council", 30s)) << s.q.screen();
    const std::string log = s.provider.log();
    const std::string last = log.substr(log.rfind("\"method\""));
    EXPECT_NE(last.find("Advice from model council"), std::string::npos) << last;
    EXPECT_NE(last.find("the synthesised verdict"), std::string::npos) << last;
}

// The effort of every seat's and the synthesis's request.
std::string seat_efforts(const std::string& log)
{
    const ProgramOutput read = run_python("import json, sys\n"
                                          "for l in sys.stdin:\n"
                                          "    if l.strip() and 'which way?' in l:\n"
                                          "        print(json.loads(l)['body'].get('reasoning_effort'))\n",
                                          log);
    return read.out + read.err;
}

// The seats run with `checker_effort` as the session holds it when the council sits: an edit of
// settings.toml made while the session runs reaches the next council.
TEST(CouncilProgram, TheSeatsTakeTheCheckerEffortSetWhileTheSessionRuns)
{
    TmuxTestProvider provider(COUNCIL_SCRIPT);
    TmuxQuarnel q;
    const std::string council = "council = [\"gpt-5.4@openai\", \"gpt-5.5@openai\"]\n";
    std::ofstream(q.config_dir() / "settings.toml") << council << "checker_effort = \"low\"\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 50;
    start.args = {"--model", "gpt-5.4@openai", "--url", provider.url(), "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // Written again until the session's watch, which may start after the first frame, has seen it.
    bool followed = false;
    for (int tries = 0; tries < 6 && !followed; ++tries) {
        std::ofstream(q.config_dir() / "settings.toml") << council << "checker_effort = \"medium\"\n";
        followed = q.wait_screen("the session follows it", 3s);
    }
    ASSERT_TRUE(followed) << q.screen();
    q.send_keys({"-l", "/council which way?"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the synthesised verdict", 60s)) << q.screen();
    EXPECT_EQ(seat_efforts(provider.log()), "medium\nmedium\nmedium\nmedium\nmedium\n") << provider.log();
}

TEST(CouncilProgram, RefusalsSayWhyAndConveneNothing)
{
    CouncilScreen s;
    s.start("");
    s.line("/council   ");
    ASSERT_TRUE(s.q.wait_screen("what to ask the council: `/council QUESTION`")) << s.q.screen();
    s.line("/council which way?");
    ASSERT_TRUE(s.q.wait_screen("the council needs two different models")) << s.q.screen();
    EXPECT_EQ(s.provider.log().find("\"method\""), std::string::npos) << s.provider.log();
}

} // namespace
} // namespace quarnel::test
