// The whole program in a real terminal (tmux): taking the terminal over and giving it back on
// every way out, the refusal without a terminal, settings-change notices, the find bar, a
// resize, the idle screen and the start in a git repository.
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <fstream>
#include <thread>

#include "console/console_state.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

const std::string START(console::START_SEQUENCE);
const std::string FULL_ENTER(console::FULLSCREEN_ENTER);
const std::string FULL_LEAVE(console::FULLSCREEN_LEAVE);
const std::string TAIL(console::LEAVE_TAIL);
constexpr std::string_view TERMINAL_INPUT_ROW = "\xe2\x80\xba"; // "›"

size_t terminal_count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Started full screen and drawn.
void terminal_start_drawn(TmuxQuarnel& q, TmuxStart start = {})
{
    // A key in the environment: not a first run, so no set-up guide covers the prompt.
    start.env.emplace_back("OPENAI_API_KEY", "sk-test-1");
    start.env.emplace_back("QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions");
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(TERMINAL_INPUT_ROW))) << q.screen();
}

TEST(TerminalProgram, FullScreenStartsWithTheStartBytesAndDrawsInSynchronizedBlocks)
{
    TmuxQuarnel q;
    terminal_start_drawn(q);
    EXPECT_TRUE(q.alternate_on());
    const std::string out = q.output();
    ASSERT_GE(out.size(), START.size() + FULL_ENTER.size());
    EXPECT_EQ(out.substr(0, START.size()), START);
    EXPECT_EQ(out.substr(START.size(), FULL_ENTER.size()), FULL_ENTER);
    // Everything after the start bytes is whole synchronized-output blocks.
    std::string rest = out.substr(START.size() + FULL_ENTER.size());
    ASSERT_FALSE(rest.empty());
    while (!rest.empty()) {
        // The window title travels after a frame's block (its save first, once).
        if (rest.starts_with("\x1b[22;0t"))
            rest.erase(0, 7);
        if (rest.starts_with("\x1b]2;")) {
            const size_t title_end = rest.find("\x1b\\");
            ASSERT_NE(title_end, std::string::npos) << rest.substr(0, 40);
            rest.erase(0, title_end + 2);
            continue;
        }
        ASSERT_TRUE(rest.starts_with("\x1b[?2026h")) << rest.substr(0, 40);
        const size_t end = rest.find("\x1b[?2026l");
        ASSERT_NE(end, std::string::npos);
        rest.erase(0, end + 8);
    }
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(TerminalProgram, InlineStaysInTheScrollback)
{
    TmuxQuarnel q;
    terminal_start_drawn(q, {.args = {"--inline"}});
    EXPECT_FALSE(q.alternate_on());
    const std::string out = q.output();
    EXPECT_TRUE(out.starts_with(START));
    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[?1002h"), std::string::npos);
    q.send_keys({"C-c", "C-c"}); // the first Ctrl+C at rest only arms
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
    EXPECT_EQ(*q.exit_status(), 0);
    EXPECT_EQ(q.output().find("\x1b[?1049l"), std::string::npos);
    EXPECT_EQ(terminal_count_of(q.output(), TAIL), 1u);
    EXPECT_EQ(q.stty_after(), q.stty_before());
}

// Resized, the inline view draws its live rows once: a narrower terminal splits the rows wider
// than it (the rules), and the tip above them is not left behind as a second copy; the history
// line above the tip stays. Each resize comes on a screen that holds still: bytes still on their
// way when the terminal reflows are placed by it at the new width, which no program can know.
TEST(TerminalProgram, InlineResizeDrawsTheLiveRowsOnce)
{
    TmuxQuarnel q;
    terminal_start_drawn(q, {.args = {"--inline"}});
    const std::string tip = "\U0001F4A1 ";
    const std::string rule = "\u2500";
    // The start-up is over: the folder's label is on the prompt's rule.
    ASSERT_TRUE(q.wait_screen(rule + " work \u00b7 ", 30s)) << q.screen();
    q.settled_lines();
    // Drawn for `cols` columns: every plain rule spans the width (a piece left by the reflow, or
    // a rule of the old width, is shorter or longer) and the status row is there.
    const auto drawn_for = [&](size_t cols) {
        bool status = false;
        for (const std::string& line : q.screen_lines()) {
            status = status || line.find(" \u00b7 ready \u00b7 ") != std::string::npos;
            if (!line.empty() && terminal_count_of(line, rule) * rule.size() == line.size() && line.size() / rule.size() != cols)
                return false;
        }
        return status;
    };
    for (const size_t cols : {90, 60, 110, 75}) {
        SCOPED_TRACE(cols);
        q.tmux({"resize-window", "-t", "q", "-x", std::to_string(cols), "-y", "30"});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return drawn_for(cols); }, 30s)) << q.screen();
        std::string screen;
        for (const std::string& line : q.settled_lines())
            screen += line + "\n";
        EXPECT_EQ(terminal_count_of(screen, tip), 1u) << screen;
        EXPECT_EQ(terminal_count_of(screen, "system prompt: built-in"), 1u) << screen;
    }
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// Killed by each signal, the program gives the terminal back once and dies by that signal.
TEST(TerminalProgram, SignalsGiveTheTerminalBackAndKill)
{
    for (int signal : {SIGTERM, SIGHUP, SIGSEGV}) {
        SCOPED_TRACE(signal);
        TmuxQuarnel q;
        terminal_start_drawn(q);
        kill(q.pid(), signal);
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
        EXPECT_EQ(*q.exit_status(), 128 + signal);
        const std::string out = q.output();
        EXPECT_EQ(terminal_count_of(out, FULL_LEAVE), 1u);
        EXPECT_EQ(terminal_count_of(out, TAIL), 1u);
        EXPECT_NE(out.find(FULL_LEAVE + TAIL), std::string::npos);
        EXPECT_EQ(q.stty_after(), q.stty_before());
        EXPECT_FALSE(q.alternate_on());
    }
}

TEST(TerminalProgram, InterruptSignalIsSwallowedWhileRaw)
{
    TmuxQuarnel q;
    terminal_start_drawn(q);
    kill(q.pid(), SIGINT);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(q.exit_status().has_value());
    EXPECT_NE(q.stty_now().find("-icanon"), std::string::npos);
    EXPECT_TRUE(q.alternate_on());
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// A terminal that the program's parent left non-blocking: a large window's frames do not fit
// the terminal's buffer at once and are written whole all the same; once quarnel has ended the
// terminal is non-blocking again, as it came.
TEST(TerminalProgram, ANonBlockingTerminalTakesTheWholeUiAndIsGivenBackNonBlocking)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 250;
    start.rows = 80;
    start.program = python3_path();
    start.args = {"-c",
                  "import fcntl, os, subprocess, sys; "
                  "fcntl.fcntl(0, fcntl.F_SETFL, fcntl.fcntl(0, fcntl.F_GETFL) | os.O_NONBLOCK); "
                  "code = subprocess.call(sys.argv[1:]); "
                  "print('left', 'non-blocking' if fcntl.fcntl(0, fcntl.F_GETFL) & os.O_NONBLOCK else 'blocking'); "
                  "sys.exit(code)",
                  quarnel_path()};
    terminal_start_drawn(q, start);
    q.send_keys({"-l", "typed into a wide window"});
    ASSERT_TRUE(q.wait_screen("typed into a wide window")) << q.screen();
    q.send_keys({"C-u"});
    quit_with_ctrl_d_cleanly(q);
    EXPECT_TRUE(q.wait_screen("left non-blocking")) << q.screen();
}

TEST(TerminalProgram, WithoutATerminalTheInteractiveModeIsRefused)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "config");
    ProgramRun run;
    run.env = {{"HOME", (dir / "home").string()}, {"QUARNEL_CONFIG_DIR", (dir / "config").string()},
               {"XDG_DATA_HOME", (dir / "data").string()}};
    run.cwd = dir.path().string();
    const ProgramOutput out = run_quarnel(run);
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "quarnel: the interactive mode is unavailable (the standard input and output are not a "
                       "terminal); use `quarnel -p \"prompt\"`\n");
}

// Outside changes of settings.toml are noticed; find, resize and the idle screen follow on the
// same notices.
TEST(TerminalProgram, SettingsChangesFindResizeAndIdle)
{
    TmuxQuarnel q;
    write_file(q.config_dir() / "settings.toml", "steps = 5\n");
    terminal_start_drawn(q);
    std::this_thread::sleep_for(1100ms); // a new modification time
    write_file(q.config_dir() / "settings.toml", "steps = 9\n");
    ASSERT_TRUE(q.wait_screen("settings.toml: steps changed")) << q.screen();
    EXPECT_NE(q.screen().find("in force after a restart of this session"), std::string::npos);
    std::this_thread::sleep_for(1100ms);
    write_file(q.config_dir() / "settings.toml", "steps = 9\npermission = \"yolo\"\n");
    ASSERT_TRUE(q.wait_screen("permissions yolo were chosen outside this session")) << q.screen();
    std::filesystem::remove(q.config_dir() / "settings.toml");
    ASSERT_TRUE(q.wait_screen("settings.toml was removed")) << q.screen();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(terminal_count_of(q.screen(), "settings.toml was removed"), 1u);

    // Find: Alt+/ opens the bar on the top row, a typed word is found once, Esc closes it.
    q.send_keys({"M-/"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen_lines().front().starts_with(" find: \xe2\x96\x8f (0/0)"); }))
        << q.screen();
    EXPECT_EQ(q.screen_lines().front(), " find: \xe2\x96\x8f (0/0) \xc2\xb7 Enter \xe2\x80\x94 next \xc2\xb7 Esc "
                                        "\xe2\x80\x94 close");
    q.send_keys({"-l", "steps"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen_lines().front().find("(1/1)") != std::string::npos; }))
        << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen_lines().front().find("find:") == std::string::npos; }));

    // A narrower window folds the notices again; none is cut.
    q.tmux({"resize-window", "-t", "q", "-x", "50"});
    ASSERT_TRUE(q.wait_for([&] {
        // An ASCII line longer than the window would be one the fold missed.
        for (const std::string& line : q.screen_lines())
            if (line.size() > 50 && std::none_of(line.begin(), line.end(), [](char c) { return uint8_t(c) >= 0x80; }))
                return false;
        return q.screen().find("restart of this") != std::string::npos;
    }));
    std::string joined;
    for (const std::string& line : q.screen_lines())
        joined += line + " ";
    EXPECT_NE(joined.find("settings.toml was removed: this session keeps its settings, a new one starts with "
                          "the defaults"),
              std::string::npos)
        << q.screen();

    // Idle: once the footer's four-second flash of the last change has given the status row back,
    // nothing is written for 3 seconds.
    ASSERT_TRUE(q.wait_for([&] { return q.screen().find("\xc2\xb7 ready \xc2\xb7") != std::string::npos; }))
        << q.screen();
    std::this_thread::sleep_for(500ms);
    const size_t before = q.output().size();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(q.output().size(), before) << q.output().substr(before);
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(TerminalProgram, AGitRepositoryWithNoOtherSessionStartsWithoutAQuestion)
{
    TmuxQuarnel q;
    ASSERT_EQ(run_program(program_path("git"), {{"init", "-q", q.work_dir().string()}, {}, {}, {}, {}}).exit_code, 0);
    terminal_start_drawn(q);
    std::this_thread::sleep_for(300ms);
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("working copy"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("occupancy"), std::string::npos) << screen;
    q.send_keys({"C-c", "C-c"}); // the first Ctrl+C at rest only arms
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
    EXPECT_EQ(*q.exit_status(), 0);
    EXPECT_EQ(q.stty_after(), q.stty_before());
    EXPECT_FALSE(q.alternate_on());
}

} // namespace
} // namespace quarnel::test
