// The whole program typing in a real terminal (tmux): words and undo, a bracketed paste shown as
// its placeholder, Shift+Tab switching the permission mode, Ctrl+D quitting from the empty prompt
// with the terminal given back.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace input_program {

constexpr std::string_view INPUT_ROW = "\xe2\x80\xba"; // "›"

void start_drawn(TmuxQuarnel& q)
{
    q.start({});
    ASSERT_TRUE(q.wait_screen(std::string(INPUT_ROW))) << q.screen();
}

// The screen line holding the prompt mark, or empty.
std::string input_line(TmuxQuarnel& q)
{
    for (const std::string& line : q.screen_lines())
        if (line.starts_with(INPUT_ROW))
            return line;
    return {};
}

// The screen shows no trailing blanks.
bool input_is(TmuxQuarnel& q, const std::string& text)
{
    const std::string wanted = text.empty() ? std::string(INPUT_ROW) : std::string(INPUT_ROW) + " " + text;
    return TmuxQuarnel::wait_for([&] { return input_line(q) == wanted; });
}

TEST(InputProgram, TypedWordsAndUndo)
{
    TmuxQuarnel q;
    start_drawn(q);
    q.send_keys({"-l", "hello world"});
    ASSERT_TRUE(input_is(q, "hello world")) << q.screen();
    q.send_keys({"C-z"});
    ASSERT_TRUE(input_is(q, "hello")) << q.screen();
    EXPECT_EQ(q.screen().find("world"), std::string::npos) << q.screen();
    // Alt+Enter breaks the line; the next words go on the new one.
    q.send_keys({"M-Enter"});
    q.send_keys({"-l", "again"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen().find("  again") != std::string::npos; })) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(InputProgram, ABracketedPasteOfEightLinesIsAPlaceholder)
{
    TmuxQuarnel q;
    start_drawn(q);
    std::string lines;
    for (int i = 1; i <= 8; ++i)
        lines += std::to_string(i) + "\n";
    q.tmux({"set-buffer", "-b", "eight", lines});
    q.tmux({"paste-buffer", "-p", "-b", "eight", "-t", "q"});
    ASSERT_TRUE(input_is(q, "[paste #1 \xc2\xb7 8 lines]")) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(InputProgram, ShiftTabSwitchesThePermissionsFromAskToAuto)
{
    TmuxQuarnel q;
    start_drawn(q);
    ASSERT_TRUE(q.wait_screen("permissions ask")) << q.screen();
    q.send_keys({"BTab"});
    ASSERT_TRUE(q.wait_screen("permissions auto")) << q.screen();
    q.send_keys({"BTab"});
    ASSERT_TRUE(q.wait_screen("permissions ask")) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(InputProgram, CtrlDOnTheEmptyPromptQuitsAndGivesTheTerminalBack)
{
    TmuxQuarnel q;
    start_drawn(q);
    q.send_keys({"-l", "x"});
    ASSERT_TRUE(input_is(q, "x")) << q.screen();
    q.send_keys({"C-d"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(q.exit_status().has_value()) << "Ctrl+D with words typed deletes, it does not quit";
    q.send_keys({"BSpace"});
    ASSERT_TRUE(input_is(q, "")) << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
    EXPECT_EQ(*q.exit_status(), 0);
    EXPECT_EQ(q.stty_after(), q.stty_before());
    EXPECT_FALSE(q.alternate_on());
}

TEST(InputProgram, CtrlCQuitsOnlyWhenPressedTwice)
{
    TmuxQuarnel q;
    start_drawn(q);
    q.send_keys({"C-c"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(q.exit_status().has_value());
    q.send_keys({"C-c"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
    EXPECT_EQ(*q.exit_status(), 0);
    EXPECT_EQ(q.stty_after(), q.stty_before());
}

} // namespace input_program
} // namespace quarnel::test
