// A paste into a text field of the accounts and settings window keeps only the characters of the
// field's class: a composite's name drops blanks and punctuation, a source's model drops the
// separators; the carriage returns a terminal sends for a pasted text's line ends end its lines.
// The whole program in tmux with a bracketed paste.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

void paste(TmuxQuarnel& q, const std::string& text)
{
    q.tmux({"set-buffer", "-b", "field", text});
    q.tmux({"paste-buffer", "-p", "-b", "field", "-t", "q"});
}

TEST(PastedCharsProgram, APastedCompositeNameAndModelKeepTheirClass)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    // F3 opens on Roles: one section up is Composites.
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("+ new composite")) << q.screen();
    q.send_keys({"n"});
    paste(q, "my team.v2 caf\xC3\xA9!");
    ASSERT_TRUE(q.wait_screen("+ \xE2\x80\xB9 myteamv2caf\xC3\xA9\xE2\x96\x8F \xE2\x80\xBA")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("no sources")) << q.screen();
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[1] openai")) << q.screen();
    q.send_keys({"F2"});
    q.send_keys({"C-u"});
    paste(q, "gpt-5@x, #2");
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[1] openai \xE2\x86\x92 gpt-5x2")) << q.screen();
}

// The terminal sends a pasted text's line ends as carriage returns: a one-line field takes the
// first line, never a "^M", and a question's free answer joins the lines with a space.
TEST(PastedCharsProgram, APastedTextsLinesEndAtItsCarriageReturns)
{
    TmuxTestProvider provider(R"([{"tool": "question", "args": {"questions": [{"header": "Base", "question": "Which base branch?", "options": [{"label": "main"}, {"label": "dev"}]}]}}, {"text": "Thanks, noted."}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/todo");
    ASSERT_TRUE(q.wait_screen("no steps yet")) << q.screen();
    q.send_keys({"C-n"});
    ASSERT_TRUE(q.wait_screen("Enter keep \xC2\xB7 Esc drop")) << q.screen();
    paste(q, "first step\nsecond step\n");
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("#1 first step")) << q.screen();
    EXPECT_EQ(q.screen().find("^M"), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("second step"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("no steps yet") == std::string::npos &&
                                                   q.screen().find("Space done") == std::string::npos; }))
        << q.screen();

    type_and_enter(q, "pick a base");
    ASSERT_TRUE(q.wait_screen("Which base branch?", std::chrono::seconds(20))) << q.screen();
    q.send_keys({"3"});
    paste(q, "the release\none\n");
    ASSERT_TRUE(q.wait_screen("3. the release one")) << q.screen();
    EXPECT_EQ(q.screen().find("^M"), std::string::npos) << q.screen();
}

} // namespace
} // namespace quarnel::test
