// The whole program in a real terminal (tmux): F3, then a row without card lines: the card
// column explains the row, in English and in Russian.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_card_help_program {

// F3 opens on Roles; one section down is Permissions, whose first row is the "ask" mode, the
// session's own.
void open_permissions(TmuxQuarnel& q, const TmuxTestProvider& provider, std::string_view language)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 36;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_LANG", std::string(language)}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
}

TEST(SettingsCardHelpProgram, APermissionModesCardColumnExplainsTheMode)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    open_permissions(q, provider, "en");
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA (\xE2\x80\xA2) ask")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Every tool call asks you first.")) << q.screen();
    q.send_keys({"Down"});
    EXPECT_TRUE(q.wait_screen("A checker model judges every")) << q.screen();
}

TEST(SettingsCardHelpProgram, TheModesHelpReadsInRussian)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    open_permissions(q, provider, "ru");
    EXPECT_TRUE(q.wait_screen("Каждый вызов инструмента сначала"))
        << q.screen();
}

} // namespace settings_card_help_program
} // namespace quarnel::test
