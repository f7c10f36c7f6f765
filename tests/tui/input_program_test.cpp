// The whole program typing in a real terminal (tmux): words and undo, a bracketed paste shown as
// its placeholder, Shift+Tab switching the permission mode, Ctrl+D quitting from the empty prompt
// with the terminal given back; the program runs on the scripted provider.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/process_group.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace input_program {

constexpr std::string_view INPUT_ROW = "\xe2\x80\xba"; // "›"

// The scripted provider on loopback (chat completions); it stops by itself after a minute, and
// at the end of the test.
class Provider {
public:
    Provider()
    {
        std::ofstream(m_dir / "script.json") << R"([{"text": "hello there"}])";
        const std::string d = m_dir.path().string();
        const std::string line = "'" + python3_path() + "' '" QUARNEL_SOURCE_DIR "/tests/cli/oneshot/provider_server.py' serve chat '" +
                                 d + "/script.json' '" + d + "/port' '" + d + "/log' 60 >/dev/null 2>&1 & echo $! > '" + d +
                                 "/pid'";
        EXPECT_EQ(std::system(line.c_str()), 0);
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !read_file(m_dir / "port").empty(); }));
    }
    ~Provider()
    {
        if (const std::string pid = read_file(m_dir / "pid"); !pid.empty())
            (void)signal_own_process(std::stoi(pid), m_dir.path().string(), SIGTERM);
    }
    std::string url() const { return "http://127.0.0.1:" + read_file(m_dir / "port") + "/v1/chat/completions"; }
    std::string log() const { return read_file(m_dir / "log"); }

private:
    TempDir m_dir;
};

// Started full screen on the provider's model and drawn.
void start_drawn(TmuxQuarnel& q, const Provider& provider)
{
    TmuxStart start;
    start.args = {"--model", "m@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(INPUT_ROW))) << q.screen();
}

// The screen line holding the prompt mark, without the commands button, or empty.
std::string input_line(TmuxQuarnel& q)
{
    for (const std::string& line : q.screen_lines())
        if (line.starts_with(INPUT_ROW))
            return without_commands_button(line);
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
    Provider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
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

// Ctrl+R shows the search over the earlier prompts as it is typed, newest first, and Enter puts
// the chosen one into the input.
TEST(InputProgram, CtrlRShowsTheEarlierPromptsAsTheSearchIsTyped)
{
    Provider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    size_t answers = 0;
    for (const std::string prompt : {"alpha one", "beta two"}) {
        q.send_keys({"-l", prompt});
        ASSERT_TRUE(input_is(q, prompt)) << q.screen();
        q.send_keys({"Enter"});
        ++answers;
        // Each turn ends before the next prompt, so the prompt is sent, not queued.
        ASSERT_TRUE(TmuxQuarnel::wait_for(
            [&] {
                const std::string screen = q.screen();
                size_t seen = 0;
                for (size_t at = screen.find("hello there"); at != std::string::npos; at = screen.find("hello there", at + 1))
                    ++seen;
                return seen == answers;
            },
            std::chrono::seconds(20)))
            << q.screen();
    }
    q.send_keys({"C-r"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA history:")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Enter take \xC2\xB7 Ctrl+R older \xC2\xB7 Esc back")) << q.screen();
    // Newest first: the selected row is the last prompt.
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA beta two")) << q.screen();
    q.send_keys({"-l", "alp"});
    ASSERT_TRUE(q.wait_screen("history: alp")) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA alpha one")) << q.screen();
    q.send_keys({"-l", "zzz"});
    ASSERT_TRUE(q.wait_screen("nothing holds it \xC2\xB7 Esc back")) << q.screen();
    for (int i = 0; i < 3; ++i)
        q.send_keys({"BSpace"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA alpha one")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(input_is(q, "alpha one")) << q.screen();
    EXPECT_EQ(q.screen().find("history:"), std::string::npos) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// The characters drawn bold on the last screen line that holds `text` (the recall window is
// drawn under the transcript), read from tmux's capture with
// its escapes: each SGR sequence turns bold on (1) or off (0, 22, or none), colour arguments
// (38 and 48 with their numbers) passed over.
std::string bold_on_line(TmuxQuarnel& q, const std::string& text)
{
    const std::string coloured = q.tmux({"capture-pane", "-p", "-e"});
    std::string found = "(no line holds " + text + ")";
    size_t start = 0;
    for (size_t end = coloured.find('\n'); start < coloured.size(); end = coloured.find('\n', start)) {
        if (end == std::string::npos)
            end = coloured.size();
        const std::string line = coloured.substr(start, end - start);
        start = end + 1;
        std::string plain, bold;
        bool on = false;
        for (size_t i = 0; i < line.size();) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                const size_t m = line.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
                if (m == std::string::npos)
                    break;
                if (line[m] == 'm') {
                    std::vector<int> args;
                    std::string arg;
                    for (size_t k = i + 2; k <= m; ++k) {
                        if (k == m || line[k] == ';' || line[k] == ':') {
                            args.push_back(arg.empty() ? 0 : std::stoi(arg));
                            arg.clear();
                        } else {
                            arg += line[k];
                        }
                    }
                    for (size_t a = 0; a < args.size(); ++a) {
                        if (args[a] == 38 || args[a] == 48 || args[a] == 58)
                            a += a + 1 < args.size() && args[a + 1] == 2 ? 4 : 2;
                        else if (args[a] == 1)
                            on = true;
                        else if (args[a] == 0 || args[a] == 22)
                            on = false;
                    }
                }
                i = m + 1;
                continue;
            }
            plain += line[i];
            if (on)
                bold += line[i];
            ++i;
        }
        if (plain.find(text) != std::string::npos)
            found = bold;
    }
    return found;
}

// The recall window sets off the characters that matched in bold, whatever their case: Russian
// capitals (and Ё) for a query in small letters, and a query in capitals.
TEST(InputProgram, CtrlRSetsOffTheMatchInBoldWhateverItsCase)
{
    Provider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    size_t answers = 0;
    for (const std::string prompt : {"Починить ЁЛКУ в модуле", "run the Parser again"}) {
        q.send_keys({"-l", prompt});
        ASSERT_TRUE(input_is(q, prompt)) << q.screen();
        q.send_keys({"Enter"});
        ++answers;
        ASSERT_TRUE(TmuxQuarnel::wait_for(
            [&] {
                const std::string screen = q.screen();
                size_t seen = 0;
                for (size_t at = screen.find("hello there"); at != std::string::npos; at = screen.find("hello there", at + 1))
                    ++seen;
                return seen == answers;
            },
            std::chrono::seconds(20)))
            << q.screen();
    }
    q.send_keys({"C-r"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA history:")) << q.screen();
    q.send_keys({"-l", "елку"});
    ASSERT_TRUE(q.wait_screen("history: елку")) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA Починить ЁЛКУ в модуле")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return bold_on_line(q, "Починить") == "ЁЛКУ"; }))
        << bold_on_line(q, "Починить");
    q.send_keys({"C-u"});
    q.send_keys({"-l", "PARSER"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA run the Parser again")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return bold_on_line(q, "run the Parser") == "Parser"; }))
        << bold_on_line(q, "run the Parser");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// `/attach` alone lists what goes with the next message, `/detach N` drops one and a number
// that names none is refused; nothing reaches the provider.
TEST(InputProgram, AttachListsAndDetachDropsByNumber)
{
    Provider provider;
    TmuxQuarnel q;
    for (const char* name : {"one.png", "two.png"})
        std::ofstream(q.work_dir() / name, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(32, '\0');
    start_drawn(q, provider);
    const auto command = [&](const std::string& line) {
        q.send_keys({"-l", line});
        ASSERT_TRUE(input_is(q, line)) << q.screen();
        q.send_keys({"Enter"});
        ASSERT_TRUE(input_is(q, "")) << q.screen();
    };
    command("/attach");
    ASSERT_TRUE(q.wait_screen("there are no attachments: `/attach path`, or an `@path` in the text")) << q.screen();
    command("/attach one.png");
    command("/attach two.png");
    command("/attach");
    ASSERT_TRUE(q.wait_screen("  2  \u25A4 two.png \u00B7 image \u00B7 40 B")) << q.screen();
    command("/detach 3");
    ASSERT_TRUE(q.wait_screen("there is no attachment `3`; `/attach` \xE2\x80\x94 the list with numbers")) << q.screen();
    command("/detach 1");
    command("/attach");
    ASSERT_TRUE(q.wait_for([&] {
        const std::string screen = q.screen();
        const size_t last = screen.rfind("the attachments of the next message");
        return last != std::string::npos && screen.find("  1  \u25A4 two.png", last) != std::string::npos &&
               screen.find("one.png", last) == std::string::npos;
    })) << q.screen();
    EXPECT_EQ(provider.log(), "");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// An attached file shows under the input as its chip (name, kind, pixel size, size) and, once
// the message is sent, under the message's echo; the request carries the image.
TEST(InputProgram, AnAttachedFileShowsAsItsChipAndUnderTheSentMessage)
{
    Provider provider;
    TmuxQuarnel q;
    std::ofstream(q.work_dir() / "my shot.png", std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x05\x00\0\0\x02\xd0", 24) << std::string(9, '\0');
    start_drawn(q, provider);
    q.send_keys({"-l", "/attach my shot.png"});
    ASSERT_TRUE(input_is(q, "/attach my shot.png")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\u25A4 my shot.png \u00B7 image 1280\u00D7720 \u00B7 33 B")) << q.screen();
    q.send_keys({"-l", "what is in it"});
    ASSERT_TRUE(input_is(q, "what is in it")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("hello there")) << q.screen();
    ASSERT_TRUE(q.wait_screen("\u258C \u25A4 my shot.png (image 1280\u00D7720, 33 B)")) << q.screen();
    const std::string screen = q.screen();
    EXPECT_LT(screen.find("what is in it"), screen.find("\u25A4 my shot.png (")) << screen;
    EXPECT_EQ(screen.find("\u25A4 my shot.png \u00B7"), std::string::npos) << "the chip left the input with the message";
    EXPECT_NE(provider.log().find("image"), std::string::npos) << provider.log();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// `/theme NAME` puts the theme in force and writes it into settings.toml, keeping the person's
// lines; the footer says so and no "changed outside" notice follows the program's own write.
TEST(InputProgram, ThemeByNameIsWrittenIntoTheSettingsFile)
{
    Provider provider;
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "settings.toml") << "# my settings\n";
    start_drawn(q, provider);
    q.send_keys({"-l", "/theme nord"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("theme nord: written into settings.toml")) << q.screen();
    const std::string written = test::read_file(q.config_dir() / "settings.toml");
    EXPECT_TRUE(written.starts_with("# my settings\n")) << written;
    EXPECT_NE(written.find("theme = \"nord\""), std::string::npos) << written;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the watcher's round
    EXPECT_EQ(q.screen().find("changed outside this session"), std::string::npos) << q.screen();
    EXPECT_EQ(provider.log(), "");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// `/resume` goes to the session worker as its job: with no other session of the directory the
// worker says so, and nothing reaches the provider.
TEST(InputProgram, ResumeGoesToTheSessionWorker)
{
    Provider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"-l", "/resume"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("there are no other sessions in this directory yet")) << q.screen();
    EXPECT_FALSE(q.wait_screen("not available yet", std::chrono::milliseconds(2000))) << q.screen();
    EXPECT_TRUE(input_is(q, "")) << q.screen();
    EXPECT_EQ(provider.log(), "");
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// Esc pressed just before an arrow, the arrow's bytes coming in a read of their own after the two
// ESC: the Esc key and the arrow, never Alt+Esc with the arrow's rest typed into the prompt.
TEST(InputProgram, EscBeforeAnArrowSplitAfterItsEscTypesNothing)
{
    Provider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"-H", "1b", "1b"});
    q.send_keys({"-l", "[A"});
    q.send_keys({"-l", "ok"});
    ASSERT_TRUE(input_is(q, "ok")) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(InputProgram, ABracketedPasteOfEightLinesIsAPlaceholder)
{
    Provider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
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
    Provider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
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
    Provider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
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
    Provider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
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
