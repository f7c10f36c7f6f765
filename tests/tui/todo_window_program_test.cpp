// The todo window (`/todo`) and the quit guard in the terminal UI, the whole program in tmux
// against the scripted provider: steps are added, reworded, marked done and moved with the
// window's keys, and the model's next request tells it what the person changed; a press on a step
// selects it; a quit with a background job running is refused once with what would be lost.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The todo window's rows begin with its border; the transcript may show the same step under the
// model's todo call.
constexpr std::string_view WINDOW_ROW = "\xe2\x94\x82";

struct WindowScreen {
    explicit WindowScreen(const char* script) : provider(script) {}

    TmuxTestProvider provider;
    TmuxQuarnel q;

    void start()
    {
        TmuxStart start;
        start.cols = 120;
        start.rows = 40;
        start.args = {"--model", "test-model@openai", "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }

    void line(const std::string& text)
    {
        q.send_keys({"-l", text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
    }

    std::string last_request() const
    {
        const std::string log = provider.log();
        const size_t at = log.rfind("\"method\"");
        return at == std::string::npos ? std::string() : log.substr(at);
    }
};

TEST(TodoWindowProgram, TheWindowsEditsReachTheModelsNextRequest)
{
    WindowScreen s(R"([{"text": "noted the steps"}])");
    s.start();
    s.line("/todo");
    ASSERT_TRUE(s.q.wait_screen("the steps of the task")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("no steps yet \xc2\xb7 Ctrl+N adds one")) << s.q.screen();

    s.q.send_keys({"C-n"});
    ASSERT_TRUE(s.q.wait_screen("Enter keep \xc2\xb7 Esc drop")) << s.q.screen();
    s.q.send_keys({"-l", "write the parser"});
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("#1")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("0/1")) << s.q.screen();
    s.q.send_keys({"C-n"});
    s.q.send_keys({"-l", "test it"});
    // The words being typed stand in the column of the steps' words.
    ASSERT_TRUE(s.q.wait_screen("test it")) << s.q.screen();
    const auto column = [&](const std::string& text) {
        for (const std::string& line : s.q.screen_lines())
            if (const size_t at = line.find(text); at != std::string::npos && line.find("\xe2\x94\x82") < at) {
                size_t cells = 0;
                for (size_t i = 0; i < at; ++i)
                    cells += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
                return cells;
            }
        return size_t(0);
    };
    EXPECT_EQ(column("test it"), column("#1 write the parser") + 3) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("0/2")) << s.q.screen();

    // Reword the second step, mark it done, then move it above the first.
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("\xc2\xb6")) << s.q.screen();
    s.q.send_keys({"C-u"});
    s.q.send_keys({"-l", "test the parser"});
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("test the parser")) << s.q.screen();
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("1/2")) << s.q.screen();
    s.q.send_keys({"C-Up"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::string screen = s.q.screen();
        const size_t moved = screen.find("test the parser");
        const size_t other = screen.find("write the parser");
        return moved != std::string::npos && other != std::string::npos && moved < other;
    })) << s.q.screen();

    // A refusal stays in the footer: a step cannot wait for itself.
    s.q.send_keys({"a"});
    ASSERT_TRUE(s.q.wait_screen("the numbers it waits for")) << s.q.screen();
    s.q.send_keys({"-l", "2"});
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("a step cannot wait for itself")) << s.q.screen();

    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("the steps of the task") == std::string::npos; }))
        << s.q.screen();
    s.line("go on");
    ASSERT_TRUE(s.q.wait_screen("noted the steps", 30s)) << s.q.screen();
    const std::string request = s.last_request();
    EXPECT_NE(request.find("The person changed the list"), std::string::npos) << request;
    EXPECT_NE(request.find("test the parser"), std::string::npos) << request;
    EXPECT_NE(request.find("reworded by the person"), std::string::npos) << request;
}

// A press on a step's row selects it: Space then marks that step done, not the one selected before.
TEST(TodoWindowProgram, APressOnAStepSelectsIt)
{
    WindowScreen s(R"([])");
    s.start();
    s.line("/todo");
    ASSERT_TRUE(s.q.wait_screen("no steps yet \xc2\xb7 Ctrl+N adds one")) << s.q.screen();
    for (const char* step : {"write the parser", "test the parser"}) {
        s.q.send_keys({"C-n"});
        ASSERT_TRUE(s.q.wait_screen("Enter keep \xc2\xb7 Esc drop")) << s.q.screen();
        s.q.send_keys({"-l", step});
        s.q.send_keys({"Enter"});
        ASSERT_TRUE(s.q.wait_screen(step)) << s.q.screen();
    }
    ASSERT_TRUE(s.q.wait_screen("0/2")) << s.q.screen();
    // The step added last is selected; the press moves the selection to the first.
    // The window's own row: the side panel lists the same step higher up.
    ASSERT_TRUE(press_on(s.q, "#1 write the parser", WINDOW_ROW)) << s.q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        for (const std::string& line : s.q.screen_lines())
            if (line.find("write the parser") != std::string::npos && line.find("\xe2\x80\xba") != std::string::npos)
                return true;
        return false;
    })) << s.q.screen();
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("1/2")) << s.q.screen();
    for (const std::string& line : s.q.screen_lines()) {
        if (line.find("write the parser") != std::string::npos) {
            EXPECT_NE(line.find("\xe2\x97\x8f"), std::string::npos) << s.q.screen();
        }
        if (line.find("test the parser") != std::string::npos) {
            EXPECT_EQ(line.find("\xe2\x97\x8f"), std::string::npos) << s.q.screen();
        }
    }
    s.q.send_keys({"Escape"});
}

// Ctrl+X asks before a step goes: Enter on the choice it starts on keeps the step; Left moves to
// remove, and Enter then removes it.
TEST(TodoWindowProgram, TheRemovalQuestionIsAnsweredWithTheArrowsAndEnter)
{
    WindowScreen s(R"([])");
    s.start();
    for (const char* line : {"/todo add write the parser", "/todo add test the parser"}) {
        s.line(line);
        ASSERT_TRUE(s.q.wait_screen("todo: ")) << s.q.screen();
    }
    s.line("/todo");
    ASSERT_TRUE(s.q.wait_screen("0/2")) << s.q.screen();
    const std::string asked = "remove \xc2\xabwrite the parser\xc2\xbb?  [ remove ]  [ cancel ]";
    s.q.send_keys({"C-x"});
    ASSERT_TRUE(s.q.wait_screen(asked)) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("Space done")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("0/2")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("#1 write the parser")) << s.q.screen();

    s.q.send_keys({"C-x"});
    ASSERT_TRUE(s.q.wait_screen(asked)) << s.q.screen();
    s.q.send_keys({"Left"});
    // The choice moved: the question stays, nothing is removed yet.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("0/2") != std::string::npos; })) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen(asked)) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("0/1")) << s.q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("#1 write the parser") == std::string::npos; }))
        << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("#2 test the parser")) << s.q.screen();
    s.q.send_keys({"Escape"});
}

// What the model's turns used while a step was in progress stands under that step when it is
// selected, and goes with the selection. (The open step may make the turn go on once more on the
// same answer: its usage then counts twice.)
TEST(TodoWindowProgram, TheSelectedStepShowsWhatItsTurnsUsed)
{
    WindowScreen s(R"([{"text": "Planned.", "tool": "todo", "args": {"items": [)"
                   R"({"text": "write the parser", "state": "done"}, {"text": "test it", "state": "doing"},)"
                   R"( {"text": "ship it"}]}}, {"text": "On it.", "usage": {"prompt_tokens": 12345, "completion_tokens": 420, "total_tokens": 12765}}])");
    s.start();
    s.line("plan it");
    ASSERT_TRUE(s.q.wait_screen("On it.", 20s)) << s.q.screen();
    s.line("/todo");
    ASSERT_TRUE(s.q.wait_screen("the steps of the task")) << s.q.screen();
    const auto usage_under = [&](const std::string& step) {
        const std::vector<std::string> lines = s.q.screen_lines();
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].find(step) != std::string::npos && lines[i].find("\xe2\x80\xba") != std::string::npos)
                return lines[i + 1].find("\xe2\x94\x82        input 12.3k \xc2\xb7 answer 4") != std::string::npos ||
                       lines[i + 1].find("\xe2\x94\x82        input 24.6k \xc2\xb7 answer 8") != std::string::npos;
        return false;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return usage_under("#2 test it"); })) << s.q.screen();
    s.q.send_keys({"Up"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::vector<std::string> lines = s.q.screen_lines();
        return std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("\xe2\x94\x82        input ") != std::string::npos;
        });
    })) << s.q.screen();
    s.q.send_keys({"Down"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return usage_under("#2 test it"); })) << s.q.screen();
    // The step under the usage line is one line lower: a press on it selects that step.
    ASSERT_TRUE(press_on(s.q, "#3 ship it", WINDOW_ROW)) << s.q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        for (const std::string& line : s.q.screen_lines())
            if (line.find("#3 ship it") != std::string::npos && line.find("\xe2\x80\xba") != std::string::npos)
                return true;
        return false;
    })) << s.q.screen();
    s.q.send_keys({"Escape"});
}

// A new step without words is refused in the footer; the selection stays on the place the step
// would have taken.
TEST(TodoWindowProgram, ARefusedNewStepLeavesTheSelectionOnItsPlace)
{
    WindowScreen s(R"([])");
    s.start();
    for (const char* line : {"/todo add write the parser", "/todo add test the parser", "/todo add ship the parser"}) {
        s.line(line);
        ASSERT_TRUE(s.q.wait_screen("todo: ")) << s.q.screen();
    }
    s.line("/todo");
    ASSERT_TRUE(s.q.wait_screen("0/3")) << s.q.screen();
    s.q.send_keys({"C-n"});
    ASSERT_TRUE(s.q.wait_screen("Enter keep \xc2\xb7 Esc drop")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("a step needs words")) << s.q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        for (const std::string& line : s.q.screen_lines())
            if (line.find("#2 test the parser") != std::string::npos && line.find("\xe2\x80\xba") != std::string::npos)
                return true;
        return false;
    })) << s.q.screen();
    s.q.send_keys({"Escape"});
}

// Shift+Down moves the selection as Down does; Ctrl+Down moves the step.
TEST(TodoWindowProgram, ShiftWithTheArrowsStillMovesTheSelection)
{
    WindowScreen s(R"([])");
    s.start();
    for (const char* line : {"/todo add write the parser", "/todo add test the parser"}) {
        s.line(line);
        ASSERT_TRUE(s.q.wait_screen("todo: ")) << s.q.screen();
    }
    s.line("/todo");
    ASSERT_TRUE(s.q.wait_screen("0/2")) << s.q.screen();
    const auto selected = [&](const std::string& row) {
        for (const std::string& line : s.q.screen_lines())
            if (line.find(row) != std::string::npos && line.find("\xe2\x80\xba") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return selected("#1 write the parser"); })) << s.q.screen();
    s.q.send_keys({"S-Down"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return selected("#2 test the parser"); })) << s.q.screen();
    s.q.send_keys({"Escape"});
}

// A click on a step in the side panel opens the window on that step, where `/todo` alone would
// open on the first ready one.
TEST(TodoWindowProgram, AClickOnAStepInTheSidePanelOpensTheWindowOnIt)
{
    WindowScreen s(R"([])");
    s.start();
    for (const char* line : {"/todo add write the parser", "/todo add test the parser", "/todo add ship the parser"}) {
        s.line(line);
        ASSERT_TRUE(s.q.wait_screen("todo: ")) << s.q.screen();
    }
    ASSERT_TRUE(s.q.wait_screen("\xE2\x97\x8B test the parser")) << s.q.screen();
    ASSERT_TRUE(press_on(s.q, "\xE2\x97\x8B test the parser")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("the steps of the task")) << s.q.screen();
    const auto selected = [&](const std::string& row) {
        for (const std::string& line : s.q.screen_lines())
            if (line.find(row) != std::string::npos && line.find("\xe2\x80\xba") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return selected("#2 test the parser"); })) << s.q.screen();
    EXPECT_FALSE(selected("#1 write the parser")) << s.q.screen();
    // Space marks the clicked step done, not the first.
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("1/3")) << s.q.screen();
    for (const std::string& line : s.q.screen_lines())
        if (line.find("#1 write the parser") != std::string::npos) {
            EXPECT_EQ(line.find("\xe2\x97\x8f"), std::string::npos) << s.q.screen();
        }
    s.q.send_keys({"Escape"});
}

// `/todo` opens on the step to take up next: after a done first step, the second is ready and
// selected, and the third names only the step that still holds it back.
TEST(TodoWindowProgram, TheWindowOpensOnTheReadyStepAndNamesWhatStillHoldsOthersBack)
{
    WindowScreen s(R"([])");
    s.start();
    for (const char* line : {"/todo add write the parser", "/todo add test the parser", "/todo add ship the parser",
                             "/todo after 2 1", "/todo after 3 1 2", "/todo done 1"}) {
        s.line(line);
        ASSERT_TRUE(s.q.wait_screen("todo: ")) << s.q.screen();
    }
    ASSERT_TRUE(s.q.wait_screen("todo: 1/3 done")) << s.q.screen();
    s.line("/todo");
    ASSERT_TRUE(s.q.wait_screen("the steps of the task")) << s.q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        for (const std::string& line : s.q.screen_lines())
            if (line.find("#2 test the parser") != std::string::npos && line.find("\xe2\x80\xba") != std::string::npos)
                return true;
        return false;
    })) << s.q.screen();
    bool third_shown = false;
    for (const std::string& line : s.q.screen_lines()) {
        if (line.find("#2 test the parser") != std::string::npos) {
            EXPECT_EQ(line.find("after"), std::string::npos) << "a done step holds nothing back\n" << s.q.screen();
        }
        if (line.find("#3 ship the parser") != std::string::npos) {
            third_shown = true;
            EXPECT_NE(line.find("after #2"), std::string::npos) << s.q.screen();
            EXPECT_EQ(line.find("after #1"), std::string::npos) << s.q.screen();
        }
    }
    EXPECT_TRUE(third_shown) << s.q.screen();
    // Space marks the selected step, the ready one, done.
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("2/3")) << s.q.screen();
    s.q.send_keys({"Escape"});
}

// The list made in the window is journaled with the turn: a session continued with -c opens
// /todo on the same steps, and its next request carries them in the <todo> note.
TEST(TodoWindowProgram, TheListComesBackInAContinuedSession)
{
    TmuxTestProvider provider(R"([{"text": "noted the steps"}, {"text": "still on it"}])");
    TmuxQuarnel first;
    const auto run = [&](std::vector<std::string> args) {
        TmuxStart start;
        start.cols = 120;
        start.rows = 40;
        start.cwd = first.work_dir();
        start.args = std::move(args);
        start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                     {"QUARNEL_BASE_URL", provider.url()},
                     {"XDG_DATA_HOME", (first.dir() / "data").string()},
                     {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
        return start;
    };
    const auto type = [](TmuxQuarnel& q, const std::string& text) {
        q.send_keys({"-l", text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
    };
    const auto quit = [](TmuxQuarnel& q) {
        q.send_keys({"C-d"});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
    };

    first.start(run({"--model", "test-model@openai", "--yolo"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type(first, "/todo");
    ASSERT_TRUE(first.wait_screen("no steps yet \xc2\xb7 Ctrl+N adds one")) << first.screen();
    first.send_keys({"C-n"});
    ASSERT_TRUE(first.wait_screen("Enter keep \xc2\xb7 Esc drop")) << first.screen();
    first.send_keys({"-l", "write the parser"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(first.wait_screen("0/1")) << first.screen();
    first.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.screen().find("the steps of the task") == std::string::npos; }))
        << first.screen();
    type(first, "go on");
    ASSERT_TRUE(first.wait_screen("noted the steps", 30s)) << first.screen();
    quit(first);

    TmuxQuarnel second;
    second.start(run({"--model", "test-model@openai", "--yolo", "-c"}));
    ASSERT_TRUE(second.wait_screen("\xe2\x80\xba")) << second.screen();
    type(second, "/todo");
    ASSERT_TRUE(second.wait_screen("the steps of the task")) << second.screen();
    EXPECT_TRUE(second.wait_screen("#1 write the parser")) << second.screen();
    EXPECT_TRUE(second.wait_screen("0/1")) << second.screen();
    second.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return second.screen().find("the steps of the task") == std::string::npos; }))
        << second.screen();
    type(second, "and now");
    ASSERT_TRUE(second.wait_screen("still on it", 30s)) << second.screen();
    const std::string log = provider.log();
    const std::string last = log.substr(log.rfind("\"method\""));
    EXPECT_NE(last.find("<todo>"), std::string::npos) << last;
    EXPECT_NE(last.find("write the parser"), std::string::npos) << last;
    quit(second);
}

// Whether a process runs whose command line holds `text` (read from /proc).
bool process_with_args(const std::string& text)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        std::string args = read_file(it->path() / "cmdline");
        std::replace(args.begin(), args.end(), '\0', ' ');
        if (args.find(text) != std::string::npos)
            return true;
    }
    return false;
}

TEST(QuitGuardProgram, ARunningJobHoldsTheFirstQuitAndTheSecondEndsBoth)
{
    WindowScreen s(R"([{"text": "Starting it.", "tool": "job_start", "args": {"command": "sleep 3017"}},)"
                   R"( {"text": "It runs in the background."}])");
    s.start();
    s.line("start the job");
    ASSERT_TRUE(s.q.wait_screen("It runs in the background.", 20s)) << s.q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([] { return process_with_args("sleep 3017"); }, 10s));
    s.line("/quit");
    ASSERT_TRUE(s.q.wait_screen("1 background job is running: quit again to stop it (/jobs shows it)", 20s))
        << s.q.screen();
    EXPECT_FALSE(s.q.exit_status().has_value());
    s.line("/quit");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.exit_status().has_value(); }, 20s)) << s.q.screen();
    EXPECT_EQ(*s.q.exit_status(), 0);
    EXPECT_TRUE(TmuxQuarnel::wait_for([] { return !process_with_args("sleep 3017"); }, 10s))
        << "the job outlived the session";
}

// Without the side panel (a terminal under 120 columns) the list stands under the prompt, each
// step with its mark, its number and what it waits for, and the rule above the input counts it.
TEST(TodoWindowProgram, TheListStandsUnderThePromptWhenThePanelIsNotShown)
{
    TmuxTestProvider provider(
        R"([{"text": "Planned.", "tool": "todo", "args": {"items": [)"
        R"({"text": "write the parser", "state": "done"}, {"text": "test it", "state": "doing"},)"
        R"( {"text": "ship it", "after": [2]}]}}, {"text": "On it."}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 100;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "plan it"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("On it.", 20s)) << q.screen();
    // Under the prompt: the last rows before the status line.
    const auto under_prompt = [&](const std::string& row) {
        const std::vector<std::string> lines = q.screen_lines();
        size_t prompt = lines.size();
        for (size_t i = lines.size(); i-- > 0;)
            if (lines[i].starts_with("\xe2\x80\xba")) {
                prompt = i;
                break;
            }
        for (size_t i = prompt + 1; i < lines.size(); ++i)
            if (lines[i].starts_with(row))
                return true;
        return false;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return under_prompt("\xE2\x97\x8F #1 write the parser"); }, 5s))
        << q.screen();
    EXPECT_TRUE(under_prompt("\xE2\x97\x90 #2 test it")) << q.screen();
    EXPECT_TRUE(under_prompt("\xE2\x97\x8C #3 ship it  after #2")) << q.screen();
    EXPECT_TRUE(q.wait_screen("todo 1/3")) << q.screen();
    // A fresh conversation says what of the list it drops.
    q.send_keys({"-l", "/new"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("steps of the todo list open: 2 \xE2\x80\x94 dropped", 10s)) << q.screen();
}

} // namespace
} // namespace quarnel::test
