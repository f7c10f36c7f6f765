// The history fold's view in a real terminal (tmux): while `/compact` waits for the summary, which
// the model streams piece by piece, the fold card moves on to writing the summary and shows what
// has come in and at what rate; the fold's result line with its gauge follows and the card goes.
// A second fold whose summary is not whole says that it failed.
#include <gtest/gtest.h>

#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(FoldViewProgram, TheCardFollowsTheStreamedSummaryUntilTheResultLine)
{
    const std::string summary = "## Goal\\nSay hello to the person at the keyboard.\\n## Constraints\\nNone\\n## "
                                "Decisions\\nNone\\n## Rejected Approaches\\nNone\\n## Files and Checks\\nNone\\n## "
                                "Unresolved Issues\\nNone\\n## Next Steps\\nNone\\n<!-- compact:complete -->";
    // Twelve pieces, half a second apart: the card is watched while they come.
    TmuxTestProvider provider(R"([{"text": "Hello there."}, {"text": ")" + summary +
                              R"(", "pieces": 12, "pace": 0.5}, {"text": "Still here."}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 100;
    start.rows = 30;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "say hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Hello there.", 20s)) << q.screen();

    q.send_keys({"-l", "/compact now"});
    q.send_keys({"Enter"});
    // The card's current step is the summary's writing once its first pieces are in, with the
    // tokens received and the live rate on its status row.
    ASSERT_TRUE(q.wait_screen("\xe2\x96\xb8 writing the summary", 20s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string screen = q.screen();
            return screen.contains(" tps") && screen.contains("\xe2\x96\x88 summary ") &&
                   screen.contains("\xe2\x86\x93 ");
        },
        10s))
        << q.screen();
    // The result line: the history's size before (the last exchange's count) and the summary's
    // after, then the time the fold took; below it the gauge draws both (a summary larger than
    // the history fills the row), and nothing stayed word for word.
    ASSERT_TRUE(q.wait_screen("history folded: 17 \xe2\x86\x92 \xe2\x89\x88" "46 tokens \xc2\xb7 ", 30s)) << q.screen();
    const std::string row = [] {
        std::string bars;
        for (int i = 0; i < 24; ++i)
            bars += "\xe2\x96\xb0";
        return bars;
    }();
    EXPECT_TRUE(q.screen().contains(row + " 17 \xe2\x86\x92 " + row + " \xe2\x89\x88" "46 \xc2\xb7 the summary alone"))
        << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains("writing the summary"); }, 10s))
        << "the card goes with the fold\n" << q.screen();
    EXPECT_FALSE(q.screen().contains("not available yet")) << q.screen();

    // A summary the model does not finish folds nothing, and the line says so.
    q.send_keys({"-l", "/compact now"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("fold failed: summary is incomplete \xe2\x80\x94 the history is unchanged", 30s))
        << q.screen();
}

// A turn whose history the provider refuses as too long folds it by itself: the result line says
// why the fold ran and that the turn goes on, and the turn's answer follows.
TEST(FoldViewProgram, ATurnsOwnFoldSaysWhyItRanAndTheTurnGoesOn)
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
    start.cols = 160;
    start.rows = 30;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();
    q.send_keys({"-l", "go on"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the second answer", 30s)) << q.screen();
    const std::string screen = q.screen();
    const size_t line = screen.find("history folded: ");
    ASSERT_NE(line, std::string::npos) << screen;
    const std::string result = screen.substr(line, screen.find('\n', line) - line);
    EXPECT_TRUE(result.contains(" tokens \xc2\xb7 ")) << result;
    EXPECT_TRUE(result.contains(" \xc2\xb7 the window overflowed mid-turn, and the turn goes on")) << result;
    EXPECT_FALSE(screen.contains("the window overflowed mid-turn: the history is folded")) << screen;
}

// A session started with --url folds its history through that address too, as its turns go.
TEST(FoldViewProgram, CompactGoesToTheAddressGivenWithUrl)
{
    const std::string summary = "## Goal\\nSay hello.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected "
                                "Approaches\\nNone\\n## Files and Checks\\nNone\\n## Unresolved Issues\\nNone\\n## Next "
                                "Steps\\nNone\\n<!-- compact:complete -->";
    TmuxTestProvider provider(R"([{"text": "Hello there."}, {"text": ")" + summary + R"("}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 100;
    start.rows = 30;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_LANG", "en"}};
    std::ofstream(q.config_dir() / "settings.toml") << "compactor = \"other-model@openai\"\n";
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "say hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Hello there.", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 test-model", 20s)) << q.screen();
    q.send_keys({"-l", "/compact now"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("history folded: ", 30s)) << q.screen();
    EXPECT_EQ(q.screen().find("fold failed"), std::string::npos) << q.screen();
    // The compactor the settings name was asked there, not the session's model after it failed.
    EXPECT_NE(provider.log().find("\"model\": \"other-model\""), std::string::npos) << provider.log();
}

} // namespace
} // namespace quarnel::test
