// The whole program in a real terminal (tmux): the commands picker opened with → from the prompt's
// commands button shows all ten of its rows, those that stand above the live area included; a
// click on the button, or →, opens it on the mode used last and a second click closes it; the button
// stands there without any setting and goes only when the setting turns it off.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace commands_picker_program {

TEST(CommandsPickerProgram, TheButtonIsThereUnlessTheSettingTurnsItOff)
{
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "prompt_buttons = false" : "no setting");
        TmuxTestProvider provider(R"([{"text": "unused"}])");
        TmuxQuarnel q;
        if (off)
            std::ofstream(q.config_dir() / "settings.toml") << "prompt_buttons = false\n";
        TmuxStart start;
        start.args = {"--model", "test-model@openai"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        if (!off) {
            EXPECT_TRUE(q.wait_screen(COMMANDS_BUTTON)) << q.screen();
            continue;
        }
        // Typing redraws the input row: still no button beside the text.
        q.send_keys({"-l", "hi"});
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba hi")) << q.screen();
        const std::string screen = q.screen();
        EXPECT_EQ(screen.find("[ commands"), std::string::npos) << screen;
    }
}

TEST(CommandsPickerProgram, RightOpensThePickerWithEveryRowInSight)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "prompt_buttons = true\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.wait_screen("[ commands")) << "the prompt's button: " << q.screen();

    q.send_keys({"Right"});
    // The first row and the last: the picker's top stands above the prompt's few rows.
    EXPECT_TRUE(q.wait_screen("/goal")) << q.screen();
    EXPECT_TRUE(q.wait_screen("a condition worked toward")) << q.screen();
    EXPECT_TRUE(q.wait_screen("/btw")) << q.screen();
    const std::string shown = q.screen();
    for (const char* command : {"/interview", "/enhance", "/boost", "/council", "/deep", "/design", "/pov", "/ask"})
        EXPECT_NE(shown.find(command), std::string::npos) << command << "\n" << shown;
}

TEST(CommandsPickerProgram, AClickOnTheButtonOpensThePickerOnTheModeUsedLastAndASecondClosesIt)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "prompt_buttons = true\nprompt_button = \"deep\"\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("[ commands")) << "the prompt's button: " << q.screen();

    ASSERT_TRUE(press_on(q, "[ commands"));
    ASSERT_TRUE(q.wait_screen("/interview")) << "the picker opened: " << q.screen();
    ASSERT_TRUE(press_on(q, "[ commands"));
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("/interview") == std::string::npos; }))
        << "the second click closed it: " << q.screen();

    // Opened again, Enter presses the highlighted row: the mode used last, not the first.
    ASSERT_TRUE(press_on(q, "[ commands"));
    ASSERT_TRUE(q.wait_screen("/interview")) << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba /deep")) << "the deep mode's command stands in the input: " << q.screen();
}

// → at the end of the line opens the picker on the mode used last, as a click on the button does.
TEST(CommandsPickerProgram, RightOpensThePickerOnTheModeUsedLast)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "prompt_buttons = true\nprompt_button = \"deep\"\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("[ commands")) << "the prompt's button: " << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("/interview")) << "the picker opened: " << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba /deep")) << "the deep mode's command stands in the input: " << q.screen();
}

// The words the menu offers after a typed command carry their own descriptions: those of
// `/rsi ` and, typed afresh, of `/note `.
TEST(CommandsPickerProgram, TheWordsAfterACommandSayWhatTheyDo)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/rsi "});
    ASSERT_TRUE(q.wait_screen("describe what to improve; drafts an RSI plan")) << q.screen();
    for (const char* line : {"scan recent sessions for friction and improvement ideas", "show current or latest RSI run status",
                             "pause the active RSI ratchet", "restore a previous snapshot from the RSI run"})
        EXPECT_TRUE(q.wait_screen(line)) << line << "\n" << q.screen();
    q.send_keys({"C-u"});
    q.send_keys({"-l", "/note "});
    ASSERT_TRUE(q.wait_screen("only goal/ultra milestones and turn errors")) << q.screen();
    EXPECT_TRUE(q.wait_screen("compact digests for substantial work")) << q.screen();
    EXPECT_TRUE(q.wait_screen("no automatic summaries or model tool")) << q.screen();
}

// The words offered after `/agents `, `/compact `, `/copy `, `/mcp ` and `/resume ` say what each
// does in the menu's own words.
TEST(CommandsPickerProgram, TheWordsOfTheSessionCommandsSayWhatTheyDo)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    const struct {
        const char* typed;
        std::vector<const char*> lines;
    } cases[] = {
        {"/agents ", {"open one subagent", "stop a subagent", "how many run at once", "how long one may run"}},
        {"/compact ", {"fold the history at once", "fold now, keeping what you name"}},
        {"/copy ", {"copy the last assistant reply", "copy the last fenced code block, or block N"}},
        {"/mcp ", {"restart a server, or all"}},
        {"/resume ", {"a session of this directory; bare \xe2\x80\x94 the list"}},
    };
    for (const auto& c : cases) {
        q.send_keys({"-l", c.typed});
        for (const char* line : c.lines)
            EXPECT_TRUE(q.wait_screen(line)) << c.typed << ": " << line << "\n" << q.screen();
        q.send_keys({"C-u"});
        ASSERT_TRUE(q.wait_for([&] { return q.screen().find(c.lines.front()) == std::string::npos; })) << q.screen();
    }
}

// In a Russian UI the words after `/agents ` and `/rsi ` say what they do in the Russian the rest
// of the UI uses for them: a subagent is opened as a living one, and an RSI run is a «прогон».
TEST(CommandsPickerProgram, TheWordsAfterACommandSpeakRussianInARussianUi)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    const struct {
        const char* typed;
        std::vector<const char*> lines;
    } cases[] = {
        {"/agents ", {"открыть одного субагента", "остановить субагента"}},
        {"/rsi ", {"состояние текущего или последнего прогона RSI", "восстановить прежний снимок прогона RSI"}},
    };
    for (const auto& c : cases) {
        q.send_keys({"-l", c.typed});
        for (const char* line : c.lines)
            EXPECT_TRUE(q.wait_screen(line)) << c.typed << ": " << line << "\n" << q.screen();
        q.send_keys({"C-u"});
        ASSERT_TRUE(q.wait_for([&] { return q.screen().find(c.lines.front()) == std::string::npos; })) << q.screen();
    }
}

} // namespace commands_picker_program
} // namespace quarnel::test
