// A bracketed paste goes to the window that holds the keys, under that window's rules, and never
// into the input line behind it: the todo window's field takes the first line, the memory window's
// filter the printable characters and its form's fields the text with every blank a space, the
// next-step window nothing. A pasted image path is input like a typed key: a Ctrl+C before it no
// longer counts toward quitting. The whole program in tmux.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/tui/memory_cli.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view PASTE_PROMPT_MARK = "\xE2\x80\xBA";

struct PasteScreen {
    explicit PasteScreen(const char* script) : provider(script) {}

    TmuxTestProvider provider;
    TmuxQuarnel q;

    void start()
    {
        TmuxStart start;
        start.cols = 100;
        start.rows = 40;
        start.args = {"--model", "test-model@openai", "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen(std::string(PASTE_PROMPT_MARK))) << q.screen();
    }

    void line(const std::string& text)
    {
        q.send_keys({"-l", text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
    }

    void paste(const std::string& text)
    {
        q.tmux({"set-buffer", "-b", "pasted", text});
        // -r: the line feeds reach the program as they were written.
        q.tmux({"paste-buffer", "-p", "-r", "-b", "pasted", "-t", "q"});
    }

    // The input line's text after its mark; none when no line starts with the mark.
    std::optional<std::string> input_line()
    {
        const std::vector<std::string> lines = q.screen_lines();
        for (size_t i = lines.size(); i-- > 1;)
            if (lines[i].starts_with(PASTE_PROMPT_MARK)) {
                std::string rest = without_commands_button(lines[i].substr(PASTE_PROMPT_MARK.size()));
                while (!rest.empty() && rest.front() == ' ')
                    rest.erase(0, 1);
                return rest;
            }
        return std::nullopt;
    }
};

TEST(WindowPasteProgram, TheTodoFieldTakesThePastesFirstLineAndTheInputNothing)
{
    PasteScreen s(R"([{"text": "unused"}])");
    s.start();
    s.line("/todo");
    ASSERT_TRUE(s.q.wait_screen("no steps yet \xc2\xb7 Ctrl+N adds one")) << s.q.screen();
    // The list itself takes no text.
    s.paste("stray words");
    s.q.send_keys({"C-n"});
    ASSERT_TRUE(s.q.wait_screen("Enter keep \xc2\xb7 Esc drop")) << s.q.screen();
    s.paste("write the parser\r\nand test it");
    ASSERT_TRUE(s.q.wait_screen("write the parser")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("0/1")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("and test it"), std::string::npos) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("stray words"), std::string::npos) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("the steps of the task") == std::string::npos; }, 5s))
        << s.q.screen();
    EXPECT_EQ(s.input_line(), std::optional<std::string>("")) << s.q.screen();
}

TEST(WindowPasteProgram, TheMemoryWindowsFilterAndFormTakeThePaste)
{
    PasteScreen s(R"([{"text": "unused"}])");
    s.start();
    s.line("/memory add build.musl use the musl target");
    s.line("/memory add lint.cmd make lint");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(s.q).find("lint.cmd") != std::string::npos; }, 10s))
        << s.q.screen();
    s.line("/memory");
    ASSERT_TRUE(s.q.wait_screen("2 facts")) << s.q.screen();
    // Control characters are dropped from the filter; the rest is lower-cased as typed.
    s.paste("MU\tSL");
    ASSERT_TRUE(s.q.wait_screen("/musl \xc2\xb7 1 of 2 facts")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("1 of 2 facts") == std::string::npos; }, 5s))
        << s.q.screen();

    // The form's key, then its text: every blank of the paste becomes a space.
    s.q.send_keys({"C-n"});
    ASSERT_TRUE(s.q.wait_screen("memory \xc2\xb7 a new fact")) << s.q.screen();
    s.paste("deploy.cmd");
    s.q.send_keys({"Tab"});
    s.paste("make\tdeploy\nnow");
    ASSERT_TRUE(s.q.wait_screen("make deploy now")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return memory_list(s.q).find("make deploy now") != std::string::npos; }, 10s))
        << memory_list(s.q) << s.q.screen();
    EXPECT_NE(memory_list(s.q).find("deploy.cmd"), std::string::npos) << memory_list(s.q);
}

TEST(WindowPasteProgram, TheNextStepWindowDropsAPaste)
{
    PasteScreen s(R"([{"text": "Fixed the parser."},
                     {"text": "VERDICT: act\nMODE: turn\nPROMPT: run the parser tests\nWHY:\n- the parser changed"}])");
    s.start();
    s.line("please fix the parser");
    ASSERT_TRUE(s.q.wait_screen("Fixed the parser.", 20s)) << s.q.screen();
    s.line("/next");
    ASSERT_TRUE(s.q.wait_screen("Enter run \xC2\xB7 g /goal", 20s)) << s.q.screen();
    s.paste("stray words");
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return s.q.screen().find("Enter run \xC2\xB7 g /goal") == std::string::npos; }, 5s))
        << s.q.screen();
    EXPECT_EQ(s.input_line(), std::optional<std::string>("")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("stray words"), std::string::npos) << s.q.screen();
}

TEST(WindowPasteProgram, APastedImagePathDisarmsCtrlC)
{
    // A 2×2 PNG.
    static constexpr unsigned char PNG[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49,
        0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x44, 0x0c, 0x10, 0x0a, 0x00, 0x1f, 0xee, 0x03, 0xfd,
        0x8b, 0x5f, 0x14, 0xd4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    PasteScreen s(R"([{"text": "unused"}])");
    const std::filesystem::path image = s.q.dir() / "shot.png";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(PNG), sizeof PNG);
    s.start();
    const std::string armed = "Ctrl+C again \xE2\x80\x94 quit";
    s.q.send_keys({"C-c"});
    ASSERT_TRUE(s.q.wait_screen(armed)) << s.q.screen();
    s.paste(image.string());
    ASSERT_TRUE(s.q.wait_screen("shot.png")) << s.q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find(armed) == std::string::npos; }, 5s))
        << s.q.screen();
    // The next Ctrl+C arms again instead of quitting.
    s.q.send_keys({"C-c"});
    ASSERT_TRUE(s.q.wait_screen(armed)) << s.q.screen();
    EXPECT_FALSE(s.q.exit_status().has_value()) << s.q.screen();
}

} // namespace
} // namespace quarnel::test
