// A paste into a text field of the accounts and settings window keeps only the characters of the
// field's class: a composite's name drops blanks and punctuation, a source's model drops the
// separators. The whole program in tmux with a bracketed paste.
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

} // namespace
} // namespace quarnel::test
