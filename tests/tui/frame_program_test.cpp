// The whole program's frame in a real terminal (tmux), with an account on the scripted provider:
// the welcome logo and box, the tip and its setting, the rule above the input on a branch and on
// a detached head, the status line on the last row, and outside texts (a directory name with
// escapes) drawn in their safe form.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test::frame_program {
namespace {

using namespace std::chrono_literals;
using quarnel::test::TmuxQuarnel;

const std::string TIP = "\xF0\x9F\x92\xA1 Ctrl+P \xE2\x80\x94 every command and key in one list; type to find";
const std::string KEYS = "\xE2\x95\xB0\xE2\x94\x80 Ctrl+P commands \xC2\xB7 F3 models \xC2\xB7 Shift+Tab permissions "
                         "\xC2\xB7 Esc interrupt \xC2\xB7 F1 keys";

std::string frame_trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The program's version number, as `quarnel --version` prints it second.
std::string version_number()
{
    const std::string line = run_quarnel({{"--version"}, {}, {}, {}, {}}).out;
    const size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-C", dir.string(), "-c", "user.email=t@example.com", "-c", "user.name=t"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramOutput out = run_program(program_path("git"), {all, {}, {}, {}, {}});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return frame_trimmed(out.out);
}

// The scripted provider on loopback and an account on it in the configuration; it stops by
// itself after a minute.
class FrameProgram : public testing::Test {
protected:
    TmuxQuarnel q;

    void SetUp() override
    {
        const std::filesystem::path port = q.dir() / "port";
        std::ofstream(q.dir() / "script.json") << R"([{"text": "hello"}])";
        const std::string line = "setsid " + python3_path() + " '" + PROVIDER_SERVER + "' serve chat '" +
                                 (q.dir() / "script.json").string() + "' '" + port.string() + "' '" +
                                 (q.dir() / "log").string() + "' 60 >/dev/null 2>&1 &";
        ASSERT_EQ(run_program(program_path("sh"), {{"-c", line}, {}, {}, {}, {}}).exit_code, 0);
        // The provider writes its port once it listens; a file not there yet is no port.
        std::string number;
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
            std::ifstream in(port);
            number.clear();
            in >> number;
            return !number.empty() && number.back() >= '0' && number.back() <= '9';
        }));
        std::ofstream(q.config_dir() / "auth.json")
            << R"({"providers":{"custom/main":{"type":"api-key","key":"k","base":"http://127.0.0.1:)" << number
            << R"(/v1","api":"openai"}}})";
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        std::ofstream(q.config_dir() / "models.toml")
            << "version = 1\n\n[\"custom/main\"]\nupdated = " << now.count() << "\nmodels = [\"work-model\"]\n";
    }

    void start(uint16_t cols, uint16_t rows, std::filesystem::path cwd = {})
    {
        q.start({.cols = cols, .rows = rows, .args = {"--model", "work-model@custom/main"}, .cwd = std::move(cwd)});
        ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA")) << q.screen();
    }

    void stop()
    {
        kill(q.pid(), SIGTERM);
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
    }

    // The screen row that holds the input mark's row above it: the rule above the input.
    std::string rule_row()
    {
        const std::vector<std::string> lines = q.screen_lines();
        for (size_t i = 1; i < lines.size(); ++i)
            if (lines[i].starts_with("\xE2\x80\xBA"))
                return lines[i - 1];
        return {};
    }
};

TEST_F(FrameProgram, TheFirstScreenShowsTheWelcomeAndTheTip)
{
    start(100, 50);
    const std::string version = version_number();
    ASSERT_TRUE(q.wait_screen(KEYS)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("\xE2\x95\xAD\xE2\x94\x80 quarnel " + version), std::string::npos) << screen;
    EXPECT_NE(screen.find("permissions ask"), std::string::npos) << screen;
    EXPECT_NE(screen.find("QUARNEL v" + version), std::string::npos) << screen;
    EXPECT_NE(screen.find("work-model"), std::string::npos) << screen;
    EXPECT_NE(screen.find(TIP), std::string::npos) << screen;
    // The tip stands right above the rule, the rule above the input.
    const std::vector<std::string> lines = q.screen_lines();
    size_t input = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].starts_with("\xE2\x80\xBA"))
            input = i;
    ASSERT_GE(input, 2u);
    EXPECT_EQ(lines[input - 2], TIP);
    EXPECT_TRUE(lines[input - 1].starts_with("\xE2\x94\x80")) << lines[input - 1];
    stop();
}

// The last row is the status line: the model, the state and the permission mode, which follows
// Shift+Tab.
TEST_F(FrameProgram, TheLastRowIsTheStatusLineWithTheLiveMode)
{
    start(100, 50);
    const auto last_row_starts = [&](const std::string& text) {
        return TmuxQuarnel::wait_for([&] {
            const std::vector<std::string> lines = q.screen_lines();
            return !lines.empty() && lines.back().starts_with(text);
        });
    };
    const std::string head = "work-model@custom/main \xC2\xB7 ready \xC2\xB7 permissions ";
    ASSERT_TRUE(last_row_starts(head + "ask")) << q.screen();
    q.send_keys({"BTab"});
    ASSERT_TRUE(last_row_starts(head + "auto")) << q.screen();
    q.send_keys({"BTab"});
    ASSERT_TRUE(last_row_starts(head + "ask")) << q.screen();
    stop();
}

TEST_F(FrameProgram, TipsOffInTheSettingsShowNoTip)
{
    std::ofstream(q.config_dir() / "settings.toml") << "hints = \"off\"\n";
    start(100, 50);
    ASSERT_TRUE(q.wait_screen(KEYS)) << q.screen();
    EXPECT_EQ(q.screen().find("\xF0\x9F\x92\xA1"), std::string::npos) << q.screen();
    stop();
}

TEST_F(FrameProgram, ANarrowTerminalGetsTheBoxWithoutTheLogo)
{
    start(51, 40);
    ASSERT_TRUE(q.wait_screen("\xE2\x95\xB0\xE2\x94\x80 Ctrl+P commands")) << q.screen();
    EXPECT_EQ(q.screen().find("QUARNEL v"), std::string::npos) << q.screen();
    EXPECT_EQ(q.output().find("QUARNEL v"), std::string::npos);
    stop();
}

TEST_F(FrameProgram, TheRuleAboveTheInputNamesTheBranchOrTheDetachedCommit)
{
    git(q.work_dir(), {"init", "-q", "-b", "feature-x"});
    git(q.work_dir(), {"commit", "-q", "--allow-empty", "-m", "first"});
    start(100, 40);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return rule_row().find("feature-x") != std::string::npos; }))
        << q.screen();
    EXPECT_TRUE(rule_row().starts_with("\xE2\x94\x80 ")) << rule_row();
    stop();
}

// A switch made in another shell reaches the rule, as it reaches the side panel; a detached
// HEAD then shows its commit.
TEST_F(FrameProgram, TheRuleFollowsABranchSwitchMadeOutside)
{
    git(q.work_dir(), {"init", "-q", "-b", "feature-x"});
    git(q.work_dir(), {"commit", "-q", "--allow-empty", "-m", "first"});
    start(100, 40);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return rule_row().find("feature-x") != std::string::npos; }))
        << q.screen();
    git(q.work_dir(), {"switch", "-q", "-c", "feature-y"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return rule_row().find("feature-y") != std::string::npos; },
                                      std::chrono::seconds(10)))
        << q.screen();
    EXPECT_EQ(rule_row().find("feature-x"), std::string::npos) << rule_row();
    git(q.work_dir(), {"switch", "-q", "--detach"});
    const std::string short_id = git(q.work_dir(), {"rev-parse", "--short=7", "HEAD"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return rule_row().find(short_id) != std::string::npos; },
                                      std::chrono::seconds(10)))
        << q.screen();
    stop();
}

TEST_F(FrameProgram, ADetachedHeadShowsItsShortCommit)
{
    git(q.work_dir(), {"init", "-q", "-b", "main"});
    git(q.work_dir(), {"commit", "-q", "--allow-empty", "-m", "first"});
    git(q.work_dir(), {"commit", "-q", "--allow-empty", "-m", "second"});
    git(q.work_dir(), {"checkout", "-q", "--detach", "HEAD~1"});
    const std::string short_id = git(q.work_dir(), {"rev-parse", "--short=7", "HEAD"});
    ASSERT_EQ(short_id.size(), 7u);
    start(100, 40);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return rule_row().find(short_id) != std::string::npos; })) << q.screen();
    EXPECT_TRUE(rule_row().starts_with("\xE2\x94\x80 ")) << rule_row();
    EXPECT_EQ(rule_row().find("main"), std::string::npos) << rule_row();
    stop();
}

// A directory whose name holds an ESC sequence, an OSC 52 clipboard write and a C1 byte: the
// welcome box and the rule show it in its written form; none of it reaches the terminal raw.
TEST_F(FrameProgram, ADirectoryNameWithEscapesIsDrawnSafely)
{
    const std::string name = "odd\x1b[31mred\x1b]52;c;aGk=\x07\xc2\x9b";
    const std::filesystem::path dir = q.dir() / name;
    std::filesystem::create_directories(dir);
    start(100, 40, dir);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return rule_row().find("odd^[[31mred") != std::string::npos; }))
        << q.screen();
    const std::string out = q.output();
    EXPECT_EQ(out.find("\x1b]52;"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[31mred"), std::string::npos);
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(rule_row().find("odd^[[31mred^[]52;c;aGk=^G\xEF\xBF\xBD"), std::string::npos) << rule_row();
    stop();
}


// The screen lines under the input row, as far as the status footer.
std::vector<std::string> rows_under_input(TmuxQuarnel& q)
{
    const std::vector<std::string> lines = q.screen_lines();
    std::vector<std::string> under;
    bool seen = false;
    for (const std::string& line : lines) {
        if (seen)
            under.push_back(line);
        else if (line.starts_with("\xE2\x80\xBA"))
            seen = true;
    }
    return under;
}

bool any_row_holds(const std::vector<std::string>& rows, std::string_view text)
{
    for (const std::string& row : rows)
        if (row.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(FrameProgram, TheSlashMenuListsMatchesWithHintsUnderTheInput)
{
    start(100, 40);
    q.send_keys({"-l", "/re"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return any_row_holds(rows_under_input(q), "/restart"); })) << q.screen();
    const std::vector<std::string> rows = rows_under_input(q);
    size_t at = 0;
    for (const char* name : {"/resume", "/rewind", "/rename", "/recap", "/remind", "/restart"}) {
        size_t found = rows.size();
        for (size_t i = at; i < rows.size(); ++i)
            if (rows[i].find(name) != std::string::npos) {
                found = i;
                break;
            }
        ASSERT_LT(found, rows.size()) << name << " in order\n" << q.screen();
        at = found + 1;
    }
    EXPECT_TRUE(any_row_holds(rows, "pick a session of this directory to go back to")) << q.screen();

    q.send_keys({"C-u"});
    q.send_keys({"-l", "/goal c"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return any_row_holds(rows_under_input(q), "check"); })) << q.screen();

    q.send_keys({"C-u"});
    q.send_keys({"-l", "/effort Hi"});
    ASSERT_TRUE(q.wait_screen("/effort Hi")) << q.screen();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(any_row_holds(rows_under_input(q), "/effort")) << q.screen();
    stop();
}

TEST_F(FrameProgram, AnAtListsTheDirectoryWithoutHiddenEntriesUnlessAsked)
{
    std::filesystem::create_directories(q.work_dir() / "src" / "Zeta");
    std::ofstream(q.work_dir() / "src" / "main.c") << "int main;\n";
    std::ofstream(q.work_dir() / "src" / "math.h") << "\n";
    std::ofstream(q.work_dir() / ".hidden") << "\n";
    start(100, 40);
    q.send_keys({"-l", "@src/"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return any_row_holds(rows_under_input(q), "math.h"); })) << q.screen();
    std::vector<std::string> rows = rows_under_input(q);
    EXPECT_TRUE(any_row_holds(rows, "Zeta/")) << q.screen();
    EXPECT_TRUE(any_row_holds(rows, "main.c")) << q.screen();

    q.send_keys({"C-u"});
    q.send_keys({"-l", "@"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return any_row_holds(rows_under_input(q), "src/"); })) << q.screen();
    EXPECT_FALSE(any_row_holds(rows_under_input(q), ".hidden")) << q.screen();

    q.send_keys({"-l", "."});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return any_row_holds(rows_under_input(q), ".hidden"); })) << q.screen();
    rows = rows_under_input(q);
    EXPECT_FALSE(any_row_holds(rows, "./ ")) << q.screen();
    EXPECT_FALSE(any_row_holds(rows, "../")) << q.screen();
    stop();
}

TEST_F(FrameProgram, TheSidePanelFollowsTheWidthAndThePermissionMode)
{
    const std::string keys_compact = "F4 hide \xC2\xB7 F6 walk \xC2\xB7 \xE2\x87\xA7" "F4 compact";
    start(130, 40);
    ASSERT_TRUE(q.wait_screen(keys_compact)) << q.screen();
    auto model_line_ends = [&](std::string_view tail) {
        for (const std::string& line : q.screen_lines())
            if (line.find("work-model") != std::string::npos) {
                std::string panel = line.size() > 96 ? line.substr(96) : line;
                while (!panel.empty() && panel.back() == ' ')
                    panel.pop_back();
                if (panel.ends_with(tail))
                    return true;
            }
        return false;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return model_line_ends(" \xC2\xB7 ask"); })) << q.screen();
    q.send_keys({"BTab"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return model_line_ends(" \xC2\xB7 auto"); })) << q.screen();

    q.tmux({"resize-window", "-t", "q", "-x", "119", "-y", "40"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("F6 walk") == std::string::npos; })) << q.screen();
    q.tmux({"resize-window", "-t", "q", "-x", "140", "-y", "40"});
    ASSERT_TRUE(q.wait_screen("F4 wide \xC2\xB7 F6 walk \xC2\xB7 \xE2\x87\xA7" "F4 compact")) << q.screen();
    stop();
}

// With the side panel on the screen the top row is the header: the session's title (the first
// message) and a rule; a narrower screen without the panel has none.
TEST_F(FrameProgram, TheHeaderLineNamesTheSessionWhileThePanelIsShown)
{
    const std::string rule = "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80";
    start(130, 40);
    ASSERT_TRUE(q.wait_screen("F6 walk")) << q.screen();
    q.send_keys({"-l", "hi"});
    q.send_keys({"Enter"});
    auto header_shown = [&] {
        const std::vector<std::string> lines = q.screen_lines();
        return !lines.empty() && lines[0].starts_with("hi \xC2\xB7 ") && lines[0].find(rule) != std::string::npos;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for(header_shown)) << q.screen();
    q.tmux({"resize-window", "-t", "q", "-x", "119", "-y", "40"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("F6 walk") == std::string::npos; })) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !header_shown(); })) << q.screen();
    stop();
}

// F6 gives the keys to the side panel; Enter on a line opens what its section stands for.
TEST_F(FrameProgram, EnterOnASidePanelLineOpensItsWindow)
{
    start(130, 40);
    ASSERT_TRUE(q.wait_screen("F6 walk")) << q.screen();
    // The first line is the session's title, the second its account: the settings window.
    q.send_keys({"F6"});
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x95\xAD settings")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("\xE2\x95\xAD settings") == std::string::npos; }))
        << q.screen();
    // The window had the keys; closed, the panel has them again, on the same line. Two lines
    // further down is the context heading: the context sheet.
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x95\xAD context")) << q.screen();
    // The key stayed the panel's: nothing went to the model.
    EXPECT_EQ(q.screen().find("Enter: continuing"), std::string::npos) << q.screen();
    stop();
}

TEST_F(FrameProgram, APastedImagePathBecomesAnAttachmentAndAFifoLeavesThePromptLive)
{
    // A 2×2 PNG.
    const std::filesystem::path image = q.dir() / "a b.png";
    static constexpr unsigned char PNG[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49,
        0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x44, 0x0c, 0x10, 0x0a, 0x00, 0x1f, 0xee, 0x03, 0xfd,
        0x8b, 0x5f, 0x14, 0xd4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(PNG), sizeof PNG);
    ASSERT_TRUE(std::filesystem::exists(image));
    const std::filesystem::path fifo = q.dir() / "pipe";
    ASSERT_EQ(run_program(program_path("mkfifo"), {{fifo.string()}, {}, {}, {}, {}}).exit_code, 0);

    start(100, 40);
    q.tmux({"set-buffer", "-b", "img", "'" + image.string() + "' describe it"});
    q.tmux({"paste-buffer", "-p", "-b", "img", "-t", "q"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::vector<std::string> lines = q.screen_lines();
        for (size_t i = 1; i < lines.size(); ++i)
            if (lines[i].starts_with("\xE2\x80\xBA"))
                return without_commands_button(lines[i]) == "\xE2\x80\xBA  describe it";
        return false;
    })) << q.screen();
    EXPECT_NE(q.screen().find("a b.png"), std::string::npos) << q.screen();

    q.send_keys({"C-u"});
    q.tmux({"set-buffer", "-b", "fifo", fifo.string()});
    q.tmux({"paste-buffer", "-p", "-b", "fifo", "-t", "q"});
    q.send_keys({"-l", "x"});
    ASSERT_TRUE(q.wait_screen("x", 1000ms)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        for (const std::string& line : q.screen_lines())
            if (line.starts_with("\xE2\x80\xBA") && without_commands_button(line).ends_with("x"))
                return true;
        return false;
    })) << q.screen();
    stop();
}

// Typed slash commands: a typo gets the nearest command, a word far from all gets the list, and a
// pasted two-line text that begins with a slash goes to the model as a message.
TEST_F(FrameProgram, SlashTyposGetTheNearestCommandAndPastedLinesGoToTheModel)
{
    start(100, 40);
    q.send_keys({"-l", "/stahs"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("there is no `/stahs` command \xE2\x80\x94 did you mean `/stats`? \xC2\xB7 /help "
                              "\xE2\x80\x94 the list"))
        << q.screen();
    q.send_keys({"-l", "/ab"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("there is no `/ab` command; `/help` \xE2\x80\x94 the list")) << q.screen();

    q.tmux({"set-buffer", "-b", "two", "/usage\nof the disk"});
    q.tmux({"paste-buffer", "-p", "-b", "two", "-t", "q"});
    q.send_keys({"Enter"});
    const std::filesystem::path log = q.dir() / "log";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        return read_file(log).find("of the disk") != std::string::npos;
    })) << q.screen();
    stop();
}


// While the provider keeps the answer back, the row above the prompt says what the turn waits
// on; the answer takes its place.
TEST(FrameProgress, TheProgressRowSaysWhatTheTurnWaitsOnUntilTheAnswer)
{
    TmuxTestProvider provider(R"([{"text": "The late answer.", "hold": "late"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 100;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA")) << q.screen();
    q.send_keys({"-l", "are you there?"});
    q.send_keys({"Enter"});
    const auto row_above_prompt = [&](std::string_view text) {
        const std::vector<std::string> lines = q.screen_lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                for (size_t j = i + 1; j < lines.size(); ++j)
                    if (lines[j].starts_with("\xE2\x80\xBA"))
                        return true;
        return false;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return row_above_prompt("waiting on the provider"); }, 10s))
        << q.screen();
    provider.release("late");
    ASSERT_TRUE(q.wait_screen("The late answer.", 15s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("waiting on the provider") == std::string::npos; }))
        << q.screen();
}

// The transcript scrolled up shows its mark on the top row; a window that fills the screen (the
// keys table, the help sheet, the models window) keeps its own top border there, and the mark
// comes back when it closes.
TEST(FrameScrollMark, AWindowOverTheScreenKeepsItsTopBorder)
{
    std::string answer;
    for (int i = 0; i < 80; ++i)
        answer += "line " + std::to_string(i) + " of the answer\\n";
    TmuxTestProvider provider(R"([{"text": ")" + answer + R"("}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA")) << q.screen();
    q.send_keys({"-l", "a long one"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("line 79 of the answer", 15s)) << q.screen();
    q.send_keys({"PageUp"});
    const auto marked = [&] { return q.screen_lines().front().find("\xE2\x86\x91") != std::string::npos; };
    ASSERT_TRUE(TmuxQuarnel::wait_for(marked)) << q.screen();
    const struct {
        std::vector<std::string> keys;
        std::string title;
    } windows[] = {{{"F1"}, "\xE2\x95\xAD keys "}, {{"-l", "/help"}, "\xE2\x95\xAD commands of the session "},
                   {{"F3"}, "\xE2\x95\xAD settings "}};
    for (const auto& window : windows) {
        q.send_keys(window.keys);
        if (window.keys.size() > 1)
            q.send_keys({"Enter"});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen_lines().front().starts_with(window.title); }))
            << window.title << "\n" << q.screen();
        const std::string top = q.screen_lines().front();
        EXPECT_EQ(top.find("\xE2\x86\x91"), std::string::npos) << top;
        EXPECT_TRUE(top.ends_with("\xE2\x95\xAE")) << top; // the border's corner
        q.send_keys({"Escape"});
        ASSERT_TRUE(TmuxQuarnel::wait_for(marked)) << window.title << "\n" << q.screen();
    }
}

// The model's thinking shows above the prompt while it streams: dim rows of its last lines, gone
// once the answer comes.
TEST(FrameThinking, TheThinkingStreamsAboveThePromptUntilTheAnswer)
{
    TmuxTestProvider provider(R"([{"thinking": "weighing the parser against the lexer", "text": "Answer ready.",)"
                              R"( "stall": 3}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 100;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA")) << q.screen();
    q.send_keys({"-l", "which first?"});
    q.send_keys({"Enter"});
    // While the stream waits after the thinking: no answer yet, and no closed thinking block in
    // the transcript ("∗ thought").
    const auto thinking_above_prompt = [&] {
        const std::vector<std::string> lines = q.screen_lines();
        const std::string screen = q.screen();
        if (screen.find("Answer ready.") != std::string::npos || screen.find("\xE2\x88\x97 thought") != std::string::npos)
            return false;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find("weighing the parser against the lexer") != std::string::npos)
                for (size_t j = i + 1; j < lines.size(); ++j)
                    if (lines[j].starts_with("\xE2\x80\xBA"))
                        return true;
        return false;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for(thinking_above_prompt, 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("Answer ready.", 15s)) << q.screen();
}

} // namespace
} // namespace quarnel::test::frame_program
