// The prompt's keys in the whole program, in a real terminal (tmux), against the scripted provider
// on loopback: Ctrl+C's two presses, F1's keys table, Ctrl+O's transcript, F2 with no model to go
// back to, a rotation key with nowhere to go, the command palette's filter, and Ctrl+Enter (the
// kitty protocol's CSI 13;5u) sending the typed words; a double click copying a word to the
// clipboard through OSC 52; Ctrl+F's speed tiers and F4's side column written into settings.toml;
// F5's usage sheet; Alt+V attaching the image a clipboard program gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include <thread>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

#include "agent/journal/live_session.h"
#include "ai/content_block.h"
#include "platform/loopback_listener.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;


// The provider server on loopback, started in the background; it ends by itself after a minute.
class KeysProvider {
public:
    KeysProvider()
    {
        std::ofstream(m_dir / "script.json", std::ios::binary) << R"([{"text": "Steered answer arrives."}])";
        const std::string python = python3_path();
        EXPECT_FALSE(python.empty()) << "python3 is needed for the provider";
        const std::string line = "nohup '" + python + "' '" + PROVIDER_SERVER + "' serve chat '" +
                                 (m_dir / "script.json").string() + "' '" + (m_dir / "port").string() + "' '" +
                                 (m_dir / "log").string() + "' 60 >/dev/null 2>&1 &";
        const ProgramOutput started = run_program("/bin/sh", {{"-c", line}, {}, {}, {}, {}});
        EXPECT_EQ(started.exit_code, 0) << started.err;
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !read_file(m_dir / "port").empty(); }, 15s))
            << "the provider did not start";
        m_port = read_file(m_dir / "port");
    }
    std::string url() const { return "http://127.0.0.1:" + m_port + "/v1/chat/completions"; }
    std::string log() const { return read_file(m_dir / "log"); }

private:
    TempDir m_dir;
    std::string m_port;
};

void start_drawn(TmuxQuarnel& q, const KeysProvider& provider, uint16_t cols = 100)
{
    TmuxStart start;
    start.cols = cols;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void end_run(TmuxQuarnel& q)
{
    if (!q.exit_status())
        q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

TEST(KeysProgram, CtrlCArmsQuittingAndASecondEndsTheRun)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"C-c"});
    ASSERT_TRUE(q.wait_screen("Ctrl+C again \xe2\x80\x94 quit")) << q.screen();
    EXPECT_FALSE(q.exit_status().has_value());
    q.send_keys({"C-c"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
    EXPECT_EQ(*q.exit_status(), 0);
    EXPECT_EQ(q.stty_after(), q.stty_before());
}

TEST(KeysProgram, AKeyBetweenTwoCtrlCKeepsTheRunGoing)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"C-c"});
    ASSERT_TRUE(q.wait_screen("Ctrl+C again \xe2\x80\x94 quit")) << q.screen();
    q.send_keys({"-l", "a"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Ctrl+C again") == std::string::npos; }))
        << q.screen();
    q.send_keys({"C-c"}); // wipes the typed "a"
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(q.exit_status().has_value()) << "still running";
    end_run(q);
}

TEST(KeysProgram, F1ShowsTheKeysTable)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"F1"});
    ASSERT_TRUE(q.wait_screen("keys (F1 \xe2\x80\x94 this table; a letter finds in any window of text, q or Esc closes):"))
        << q.screen();
    q.send_keys({"-l", "q"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("keys (F1") == std::string::npos; })) << q.screen();
    end_run(q);
}

// git in `dir` with an identity of its own; the test fails when it does.
void keys_git(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-c", "user.name=T", "-c", "user.email=t@example.invalid"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramOutput out = run_program(program_path("git"), {all, {}, {}, {}, dir.string()});
    ASSERT_EQ(out.exit_code, 0) << "git " << args.front() << ": " << out.err;
}

// In a repository with changed files the side panel lists them; the keys table still closes on
// each of its closing keys, and the key after it reaches the prompt.
TEST(KeysProgram, F1SheetClosesInARepositoryWithChangedFiles)
{
    const std::vector<std::vector<std::string>> closers = {{"Escape"}, {"-l", "q"}, {"Enter"}, {"F1"}};
    KeysProvider provider;
    TmuxQuarnel q;
    keys_git(q.work_dir(), {"init", "-q", "-b", "main", "."});
    std::ofstream(q.work_dir() / "a.txt") << "a\n";
    keys_git(q.work_dir(), {"add", "a.txt"});
    keys_git(q.work_dir(), {"commit", "-q", "-m", "first"});
    std::ofstream(q.work_dir() / "a.txt") << "changed\n";
    std::ofstream(q.work_dir() / "new.txt") << "n\n";
    start_drawn(q, provider, 130);
    // The panel has read the repository before the sheet opens.
    ASSERT_TRUE(q.wait_screen("1 modified")) << q.screen();
    for (const std::vector<std::string>& closer : closers) {
        q.send_keys({"F1"});
        ASSERT_TRUE(q.wait_screen("keys (F1 \xe2\x80\x94 this table")) << closer.back() << "\n" << q.screen();
        q.send_keys(closer);
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("keys (F1") == std::string::npos; }))
            << closer.back() << " left the keys table open\n" << q.screen();
    }
    q.send_keys({"-l", "typed after"});
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba typed after")) << q.screen();
    q.send_keys({"C-c"}); // wipes the typed words, so that Ctrl+D ends the run
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("typed after") == std::string::npos; }))
        << q.screen();
    end_run(q);
}

TEST(KeysProgram, CtrlOOnAFreshSessionShowsAnEmptyTranscript)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"C-o"});
    ASSERT_TRUE(q.wait_screen("nothing yet: the transcript starts with the first request")) << q.screen();
    EXPECT_TRUE(q.wait_screen("transcript")) << "the sheet's title row is in sight";
    // The next key waits for the sheet to close: an Escape and a Ctrl+D read together are one
    // Alt+Ctrl+D.
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("nothing yet") == std::string::npos; }))
        << q.screen();
    end_run(q);
}

TEST(KeysProgram, F2WithNoModelBeforeSaysHowTheRotationWorks)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"F2"});
    ASSERT_TRUE(q.wait_screen("no model to go back to yet: F2 goes round the rotation \xe2\x80\x94 `/model`, Ctrl+R"))
        << q.screen();
    end_run(q);
}

// A rotation key that has nowhere to go says why in the footer, in the UI's language, and leaves
// the transcript as it was.
TEST(KeysProgram, ARotationKeyWithNowhereToGoSaysSoInTheFooter)
{
    struct Case {
        const char* name;
        const char* settings;
        const char* language;
        const char* key;
        std::string footer;
    };
    const Case cases[] = {
        {"no rotation", "", "en", "M-Right", "the rotation is empty: `/model`, Ctrl+R on the rows"},
        {"only this model", "rotation = [\"test-model@openai\"]\n", "en", "M-Left",
         "there is one model in the rotation \xe2\x80\x94 and this is it"},
        {"no rotation, Russian", "", "ru", "M-Right",
         "\xd1\x80\xd0\xbe\xd1\x82\xd0\xb0\xd1\x86\xd0\xb8\xd1\x8f \xd0\xbf\xd1\x83\xd1\x81\xd1\x82\xd0\xb0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeysProvider provider;
        TmuxQuarnel q;
        std::filesystem::create_directories(q.config_dir());
        std::ofstream(q.config_dir() / "settings.toml") << c.settings;
        TmuxStart start;
        start.args = {"--model", "test-model@openai"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", c.language}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        q.send_keys({c.key});
        const auto footer_says = [&] {
            const std::vector<std::string> lines = q.screen_lines();
            auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
                return line.find_first_not_of(' ') != std::string::npos;
            });
            return last != lines.rend() && last->find(c.footer) != std::string::npos;
        };
        ASSERT_TRUE(TmuxQuarnel::wait_for(footer_says)) << q.screen();
        // The transcript, from the session's first note down to the input, kept no line of it.
        const std::vector<std::string> lines = q.screen_lines();
        const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("AGENTS.md") != std::string::npos;
        });
        const auto input = std::find_if(first, lines.end(), [](const std::string& line) {
            return line.starts_with("\xe2\x80\xba");
        });
        ASSERT_NE(input, lines.end()) << q.screen();
        for (auto line = first; line != input; ++line)
            EXPECT_EQ(line->find(c.footer), std::string::npos) << q.screen();
        end_run(q);
    }
}

TEST(KeysProgram, ThePaletteSaysWhenNothingMatches)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"C-p"});
    ASSERT_TRUE(q.wait_screen("commands and keys")) << q.screen();
    q.send_keys({"-l", "zzzz"});
    ASSERT_TRUE(q.wait_screen("nothing matches")) << q.screen();
    EXPECT_TRUE(q.wait_screen("type to filter \xc2\xb7 \xe2\x86\x91\xe2\x86\x93 choose \xc2\xb7 Enter \xe2\x80\x94 do it \xc2\xb7 "
                              "Esc \xe2\x80\x94 close"))
        << q.screen();
    // The first Esc empties the filter, the second closes the palette.
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("nothing matches") == std::string::npos; }))
        << q.screen();
    EXPECT_NE(q.screen().find("commands and keys"), std::string::npos);
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("commands and keys") == std::string::npos; }))
        << q.screen();
    end_run(q);
}

// While the palette is open a click on a side panel entry opens nothing: the palette keeps the
// screen and the keys, and the entry works again once it is closed.
TEST(KeysProgram, ThePaletteKeepsTheScreenFromASidePanelClick)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider, 120);
    ASSERT_TRUE(q.wait_screen("Context \xc2\xb7 ")) << q.screen();
    q.send_keys({"C-p"});
    ASSERT_TRUE(q.wait_screen("commands and keys")) << q.screen();
    ASSERT_TRUE(press_on(q, "Context \xc2\xb7 ")) << q.screen();
    q.send_keys({"-l", "zzzz"});
    ASSERT_TRUE(q.wait_screen("nothing matches")) << q.screen();
    EXPECT_EQ(q.screen().find("the context:"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("nothing matches") == std::string::npos; }))
        << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("commands and keys") == std::string::npos; }))
        << q.screen();
    ASSERT_TRUE(press_on(q, "Context \xc2\xb7 ")) << q.screen();
    ASSERT_TRUE(q.wait_screen("the context:")) << q.screen();
    end_run(q);
}

// Below 120 columns the sidebar is not on the screen: F6 says how to show it.
TEST(KeysProgram, F6OnANarrowScreenSaysTheSidebarIsNotShown)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider, 119);
    q.send_keys({"F6"});
    ASSERT_TRUE(q.wait_screen("the sidebar is not on the screen \xe2\x80\x94 F4 shows it (a full screen of 120 columns and "
                              "more)"))
        << q.screen();
    end_run(q);
}

// Ctrl+F steps the model's speed tier and writes it into settings.toml at once; round again it
// comes back to the standard tier, which the file keeps as "standard".
TEST(KeysProgram, CtrlFStepsTheSpeedTierAndWritesIt)
{
    KeysProvider provider;
    TmuxQuarnel q;
    // The catalogue names both of the model's fast tiers.
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nupdated = 1\nmodels = [\"test-model\"]\ntiers = [3]\n";
    start_drawn(q, provider);
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    q.send_keys({"C-f"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("\"priority\"") != std::string::npos; }))
        << read_file(file) << q.screen();
    EXPECT_NE(read_file(file).find("test-model"), std::string::npos) << read_file(file);
    q.send_keys({"C-f"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("\"ultrafast\"") != std::string::npos; }))
        << read_file(file);
    q.send_keys({"C-f"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("\"standard\"") != std::string::npos; }))
        << read_file(file);
    q.send_keys({"C-f"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("\"priority\"") != std::string::npos; }))
        << "from the standard tier the round goes on to fast\n"
        << read_file(file);
    EXPECT_EQ(q.screen().find("not available"), std::string::npos) << q.screen();
    end_run(q);
}

// Ctrl+F asks the catalogue for the model's fast modes; when that question fails, the catalogue
// read later (models.toml changed) is no answer to it: the speed tier stays as it was, and the
// file gets none.
TEST(KeysProgram, AFailedFastModesQuestionLeavesTheSpeedTierAlone)
{
    KeysProvider provider;
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::filesystem::path models = q.config_dir() / "models.toml";
    std::ofstream(models) << "version = 1\n\n[\"openai\"]\nupdated = 1\nmodels = [\"test-model\"]\n";
    start_drawn(q, provider);
    q.send_keys({"C-f"});
    ASSERT_TRUE(q.wait_screen("openai: catalog request failed", 20s)) << q.screen();
    std::ofstream(models, std::ios::trunc)
        << "version = 1\n\n[\"openai\"]\nupdated = 2\nmodels = [\"test-model\"]\ntiers = [3]\n";
    // The effort window shows the speeds once the new catalogue is in; the tier in force is the
    // standard one.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        q.send_keys({"C-t"});
        const bool in = TmuxQuarnel::wait_for([&] { return q.screen().contains("effort \xC2\xB7 output"); }, 5s) &&
                        q.screen().contains("speed");
        // An Esc followed at once by the next Ctrl+T reads as Alt+Ctrl+T: the window is closed
        // before it is opened again.
        if (!in) {
            q.send_keys({"Escape"});
            (void)TmuxQuarnel::wait_for([&] { return !q.screen().contains("effort \xC2\xB7 output"); }, 5s);
        }
        return in;
    })) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xA2 standard")) << q.screen();
    EXPECT_EQ(read_file(q.config_dir() / "settings.toml").find("priority"), std::string::npos)
        << read_file(q.config_dir() / "settings.toml");
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains("effort \xC2\xB7 output"); })) << q.screen();
    end_run(q);
}

// F4 on a full screen of 140 columns: the side column goes wide, then hidden, each kept in
// settings.toml; below 120 columns it shows the panel's content in a sheet and closes it again.
TEST(KeysProgram, F4StepsTheSidebarAndKeepsIt)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider, 140);
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    q.send_keys({"F4"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("\"wide\"") != std::string::npos; }))
        << read_file(file) << q.screen();
    q.send_keys({"F4"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("\"off\"") != std::string::npos; }))
        << read_file(file) << q.screen();
    end_run(q);

    TmuxQuarnel narrow;
    start_drawn(narrow, provider, 100);
    narrow.send_keys({"F4"});
    ASSERT_TRUE(narrow.wait_screen("\xE2\x95\xAD session ")) << "the panel in a sheet of its own: " << narrow.screen();
    EXPECT_TRUE(narrow.wait_screen("Context \xC2\xB7 window")) << narrow.screen();
    narrow.send_keys({"F4"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return narrow.screen().find("\xE2\x95\xAD session ") == std::string::npos; }))
        << "F4 again closes it: " << narrow.screen();
    EXPECT_EQ(read_file(narrow.config_dir() / "settings.toml").find("sidebar"), std::string::npos)
        << "the sheet changes no setting";
    end_run(narrow);
}

// F5 opens the usage sheet as /usage does; Esc closes it.
TEST(KeysProgram, F5ShowsTheUsageSheet)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"F5"});
    ASSERT_TRUE(q.wait_screen("usage \xC2\xB7 test-model")) << q.screen();
    EXPECT_TRUE(q.wait_screen("session  nothing spent yet")) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("nothing spent yet") == std::string::npos; }))
        << q.screen();
    end_run(q);
}

TEST(KeysProgram, ThePaletteOnATinyScreenAsksForALargerWindow)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider, 29);
    q.send_keys({"C-p"});
    // The one line is cut to the 29 columns.
    ASSERT_TRUE(q.wait_screen("commands: make the window la\xe2\x80\xa6")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("make the window la") == std::string::npos; }))
        << q.screen();
    end_run(q);
}

TEST(KeysProgram, CtrlEnterSendsTheTypedWords)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"-l", "steer me"});
    ASSERT_TRUE(q.wait_screen("steer me")) << q.screen();
    q.tmux({"send-keys", "-t", "q", "-H", "1b", "5b", "31", "33", "3b", "35", "75"});
    ASSERT_TRUE(q.wait_screen("Steered answer arrives.", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("steer me"), std::string::npos) << provider.log();
    end_run(q);
}

// The user messages of the provider's requests, one JSON line each.
std::string user_messages(const std::string& log)
{
    return run_python("import json,sys\n"
                      "for l in sys.stdin:\n"
                      "    if not l.startswith('{'): continue\n"
                      "    for m in json.loads(l).get('body', {}).get('messages', []):\n"
                      "        if m['role'] in ('user', 'tool'): print(json.dumps(m))\n",
                      log)
        .out;
}

void start_steering(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// Words queued while a bash command runs, sent now with Enter on the empty line: the command goes
// on as a job and the turn's next request carries the words, long before the command would end.
TEST(KeysProgram, EnterOnTheEmptyLineLetsTheRunningBashGoOnAndTheTurnTakesTheWords)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "sleep 40; echo slept"}},)"
                              R"( {"text": "Took the words."}])");
    TmuxQuarnel q;
    start_steering(q, provider);
    q.send_keys({"-l", "run the slow one"});
    ASSERT_TRUE(q.wait_screen("run the slow one")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("sleep 40", 20s)) << q.screen();
    q.send_keys({"-l", "and the docs"});
    ASSERT_TRUE(q.wait_screen("and the docs")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("queued \xc2\xb7 and the docs")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Took the words.", 20s)) << q.screen();
    const std::string asked = user_messages(provider.log());
    EXPECT_NE(asked.find("and the docs"), std::string::npos) << asked;
    EXPECT_NE(q.screen().find("job 1"), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    // The command still runs as a job: quitting asks once more.
    q.send_keys({"C-d"});
    ASSERT_TRUE(q.wait_screen("1 background job is running")) << q.screen();
    end_run(q);
}

// In a Russian UI the quit guard names the running job in Russian.
TEST(KeysProgram, TheQuitGuardNamesARunningJobInTheUiLanguage)
{
    TmuxTestProvider provider(R"([{"text": "noted"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "!sleep 40"});
    ASSERT_TRUE(q.wait_screen("!sleep 40")) << q.screen();
    q.send_keys({"Enter"});
    std::this_thread::sleep_for(500ms);
    q.send_keys({"C-b"});
    ASSERT_TRUE(q.wait_screen("/jobs", 20s)) << q.screen();
    // The command's turn has ended: Ctrl+D then asks only about the job.
    ASSERT_TRUE(q.wait_screen("noted", 20s)) << q.screen();
    q.send_keys({"C-d"});
    // "идёт 1 фоновая задача"
    ASSERT_TRUE(q.wait_screen("\xd0\xb8\xd0\xb4\xd1\x91\xd1\x82 1 \xd1\x84\xd0\xbe\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x8f "
                              "\xd0\xb7\xd0\xb0\xd0\xb4\xd0\xb0\xd1\x87\xd0\xb0"))
        << q.screen();
    EXPECT_EQ(q.screen().find("background job is running"), std::string::npos) << q.screen();
    EXPECT_FALSE(q.exit_status().has_value());
    end_run(q);
}

// The provider's requests to the chat endpoint, one JSON line each (follow-up and title requests
// are logged apart).
std::vector<std::string> chat_requests(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("{") && line.find("\"POST\"") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// Sent now while the model is still answering: the answer stops where it is (what came stays on
// the screen and in the conversation), and the turn's next request carries the words at once,
// long before the stalled answer would have ended.
TEST(KeysProgram, EnterOnTheEmptyLineDuringTheAnswerCutsItAndTheNextRequestCarriesTheWords)
{
    TmuxTestProvider provider(R"([{"text": "A slow answer begins.", "stall": 40}, {"text": "Read the words."}])");
    TmuxQuarnel q;
    start_steering(q, provider);
    q.send_keys({"-l", "answer slowly"});
    ASSERT_TRUE(q.wait_screen("answer slowly")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("A slow answer begins.", 20s)) << q.screen();
    q.send_keys({"-l", "and the docs"});
    ASSERT_TRUE(q.wait_screen("and the docs")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("queued \xc2\xb7 and the docs")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Read the words.", 15s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("A slow answer begins."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("queued \xc2\xb7 and the docs"), std::string::npos) << screen;
    const std::vector<std::string> requests = chat_requests(provider.log());
    ASSERT_EQ(requests.size(), 2u) << provider.log();
    EXPECT_EQ(requests[0].find("and the docs"), std::string::npos) << requests[0];
    const std::string next = run_python("import json,sys\n"
                                        "for m in json.loads(sys.stdin.read())['body']['messages']:\n"
                                        "    print(m['role'], json.dumps(m.get('content')))\n",
                                        requests[1])
                                 .out;
    // The cut answer once, as the model's, then the person's words with the steering note.
    const size_t answer = next.find("assistant \"A slow answer begins.\"");
    ASSERT_NE(answer, std::string::npos) << next;
    EXPECT_EQ(next.find("A slow answer begins.", answer + 30), std::string::npos) << next;
    const size_t words = next.find("and the docs", answer);
    ASSERT_NE(words, std::string::npos) << next;
    EXPECT_NE(next.find("The person wrote the message below to you while you worked"), std::string::npos) << next;
    end_run(q);

    // The session's journal keeps the cut answer and the words once each, in their order.
    std::optional<std::filesystem::path> journal;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(q.dir() / "data"))
        if (entry.path().extension() == ".jsonl" && entry.path().parent_path().parent_path().filename() == "sessions")
            journal = entry.path();
    ASSERT_TRUE(journal) << "a session was kept";
    Result<agent::LoadedSession> loaded = agent::session_load_branch(*journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    std::vector<std::string> kept;
    for (const ai::ChatMessage& message : loaded->history)
        for (const ai::ContentBlock& block : message.blocks)
            if (const auto* text = std::get_if<ai::TextBlock>(&block))
                for (std::string_view piece : {"answer slowly", "A slow answer begins.", "and the docs", "Read the words."})
                    if (text->text.find(piece) != std::string::npos)
                        kept.emplace_back(piece);
    EXPECT_EQ(kept, (std::vector<std::string>{"answer slowly", "A slow answer begins.", "and the docs", "Read the words."}));
}

// Words steered with Ctrl+Enter wait for the step's end; Enter on the empty line sends them now
// as well: the stalled answer is cut and the next request carries them, once.
TEST(KeysProgram, SteeredWordsGoInAtOnceWithEnterOnTheEmptyLine)
{
    TmuxTestProvider provider(R"([{"text": "A slow answer begins.", "stall": 40}, {"text": "Steered at once."}])");
    TmuxQuarnel q;
    start_steering(q, provider);
    q.send_keys({"-l", "answer slowly"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("A slow answer begins.", 20s)) << q.screen();
    q.send_keys({"-l", "mind the tests"});
    ASSERT_TRUE(q.wait_screen("mind the tests")) << q.screen();
    q.tmux({"send-keys", "-t", "q", "-H", "1b", "5b", "31", "33", "3b", "35", "75"});
    ASSERT_TRUE(q.wait_screen("steer \xc2\xb7 mind the tests")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Steered at once.", 15s)) << q.screen();
    const std::vector<std::string> requests = chat_requests(provider.log());
    ASSERT_EQ(requests.size(), 2u) << provider.log();
    const size_t first = requests[1].find("mind the tests");
    ASSERT_NE(first, std::string::npos) << requests[1];
    EXPECT_EQ(requests[1].find("mind the tests", first + 1), std::string::npos) << requests[1];
    end_run(q);
}

// Words steered with Ctrl+Enter that the turn ended without taking become one message, sent next:
// the texts in the order typed with a blank line between them.
TEST(KeysProgram, SteeredWordsTheTurnDidNotTakeGoNextAsOneMessage)
{
    TmuxTestProvider provider(R"([{"text": "A slow answer begins.", "stall": 6}, {"text": "Read both."}, {"text": "spare"}])");
    TmuxQuarnel q;
    start_steering(q, provider);
    q.send_keys({"-l", "answer slowly"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("A slow answer begins.", 20s)) << q.screen();
    for (const char* words : {"mind the tests", "and the docs"}) {
        q.send_keys({"-l", words});
        ASSERT_TRUE(q.wait_screen(words)) << q.screen();
        q.tmux({"send-keys", "-t", "q", "-H", "1b", "5b", "31", "33", "3b", "35", "75"});
        ASSERT_TRUE(q.wait_screen(std::string("steer \xc2\xb7 ") + words)) << q.screen();
    }
    ASSERT_TRUE(q.wait_screen("Read both.", 30s)) << q.screen();
    const std::vector<std::string> asked = wait_last_user_messages(provider, 2);
    ASSERT_EQ(asked.size(), 2u) << joined_messages(asked);
    EXPECT_NE(asked[1].find("mind the tests\n\nand the docs"), std::string::npos) << asked[1];
    EXPECT_EQ(chat_requests(provider.log()).size(), 2u) << joined_messages(last_user_messages(provider));
    end_run(q);
}

// A loopback port that takes connections and never answers.
class SilentPort {
public:
    SilentPort()
    {
        Result<platform::LoopbackListener> opened = platform::LoopbackListener::open(platform::AddressFamily::V4, 0);
        EXPECT_TRUE(opened) << opened.error().message();
        if (!opened)
            return;
        m_listener.emplace(std::move(*opened));
        if (Result<uint16_t> port = m_listener->local_port())
            m_port = *port;
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path); }

private:
    std::optional<platform::LoopbackListener> m_listener;
    uint16_t m_port = 0;
};

// Sent now while the model's web search waits on a service that never answers: the call ends at
// once (long before its two minutes), the turn goes on, and its next request carries the call's
// result, which says the words ended it, and the words.
TEST(KeysProgram, EnterOnTheEmptyLineEndsAWaitingWebCallAndTheNextRequestCarriesTheWords)
{
    SilentPort service;
    TmuxTestProvider provider(R"([{"tool": "web_search", "args": {"query": "stalled service"}},)"
                              R"( {"text": "Read the words."}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"brave":{"type":"api-key","key":"kb","base":")" + service.url("/search") + R"("}}})";
    std::ofstream(q.config_dir() / "settings.toml") << "search = [\"brave\"]\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--url", provider.url(), "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "search for it"});
    ASSERT_TRUE(q.wait_screen("search for it")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("stalled service", 20s)) << q.screen();
    q.send_keys({"-l", "and the docs"});
    ASSERT_TRUE(q.wait_screen("and the docs")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("queued \xc2\xb7 and the docs")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Read the words.", 15s)) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    const std::vector<std::string> requests = chat_requests(provider.log());
    ASSERT_EQ(requests.size(), 2u) << provider.log();
    const std::string next = run_python("import json,sys\n"
                                        "for m in json.loads(sys.stdin.read())['body']['messages']:\n"
                                        "    print(m['role'], json.dumps(m.get('content')))\n",
                                        requests[1])
                                 .out;
    const size_t result = next.find("tool \"the call was interrupted: the person's words came first\"");
    ASSERT_NE(result, std::string::npos) << next;
    EXPECT_NE(next.find("and the docs", result), std::string::npos) << next;
    end_run(q);
}

// One answer asks for a bash command and a web search after it. Words sent now while the command
// runs (queued and moved in with Enter, or steered with Ctrl+Enter and then Enter) send the
// command to the background and end the rest of the step too: the search waiting behind it is
// not run, and the next request carries both results and the words long before the search's
// stalled service would have let it end.
TEST(KeysProgram, WordsSentNowDuringBashEndTheCallsOfTheStepAfterItToo)
{
    const struct {
        const char* name;
        bool steered; // Ctrl+Enter instead of Enter for the words
    } cases[] = {{"queued, then Enter", false}, {"steered, then Enter", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SilentPort service;
        TmuxTestProvider provider(
            R"([{"tool": "bash", "args": {"command": "sleep 30; echo slept"},)"
            R"(   "more": [{"tool": "web_search", "args": {"query": "stalled service"}}]},)"
            R"( {"text": "Took the words."}])");
        TmuxQuarnel q;
        std::ofstream(q.config_dir() / "auth.json")
            << R"({"providers":{"brave":{"type":"api-key","key":"kb","base":")" + service.url("/search") + R"("}}})";
        std::ofstream(q.config_dir() / "settings.toml") << "search = [\"brave\"]\n";
        TmuxStart start;
        start.args = {"--model", "test-model@openai", "--url", provider.url(), "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        q.send_keys({"-l", "run both"});
        ASSERT_TRUE(q.wait_screen("run both")) << q.screen();
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("sleep 30", 20s)) << q.screen();
        q.send_keys({"-l", "and the docs"});
        ASSERT_TRUE(q.wait_screen("and the docs")) << q.screen();
        if (c.steered) {
            q.tmux({"send-keys", "-t", "q", "-H", "1b", "5b", "31", "33", "3b", "35", "75"});
            ASSERT_TRUE(q.wait_screen("steer \xc2\xb7 and the docs")) << q.screen();
        } else {
            q.send_keys({"Enter"});
            ASSERT_TRUE(q.wait_screen("queued \xc2\xb7 and the docs")) << q.screen();
        }
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("Took the words.", 15s)) << q.screen();
        const std::vector<std::string> requests = chat_requests(provider.log());
        ASSERT_EQ(requests.size(), 2u) << provider.log();
        const std::string next = run_python("import json,sys\n"
                                            "for m in json.loads(sys.stdin.read())['body']['messages']:\n"
                                            "    print(m['role'], m.get('tool_call_id', ''), json.dumps(m.get('content')))\n",
                                            requests[1])
                                     .out;
        const size_t bash = next.find("tool call_1 ");
        ASSERT_NE(bash, std::string::npos) << next;
        EXPECT_NE(next.find("job 1", bash), std::string::npos) << next;
        // Under load the search may have started before the words came: it is then cut by them
        // instead of never run. Either way it ends with the interruption.
        size_t search = next.find("tool call_2 \"the call was not run: the turn was interrupted\"");
        if (search == std::string::npos)
            search = next.find("tool call_2 \"the call was interrupted: the person's words came first\"");
        ASSERT_NE(search, std::string::npos) << next;
        EXPECT_NE(next.find("and the docs", search), std::string::npos) << next;
        q.send_keys({"C-d"});
        ASSERT_TRUE(q.wait_screen("1 background job is running")) << q.screen();
        end_run(q);
    }
}

// Two web searches of one answer run side by side, both waiting on a service that never answers:
// words sent now end both at once, each result says the words ended it, and the next request
// carries both and the words.
TEST(KeysProgram, WordsSentNowEndEveryWebCallRunningSideBySide)
{
    SilentPort service;
    TmuxTestProvider provider(R"([{"tool": "web_search", "args": {"query": "stalled one"},)"
                              R"(   "more": [{"tool": "web_search", "args": {"query": "stalled two"}}]},)"
                              R"( {"text": "Read the words."}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"brave":{"type":"api-key","key":"kb","base":")" + service.url("/search") + R"("}}})";
    std::ofstream(q.config_dir() / "settings.toml") << "search = [\"brave\"]\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--url", provider.url(), "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "search for both"});
    ASSERT_TRUE(q.wait_screen("search for both")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("stalled one", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("stalled two")) << q.screen();
    q.send_keys({"-l", "and the docs"});
    ASSERT_TRUE(q.wait_screen("and the docs")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("queued \xc2\xb7 and the docs")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Read the words.", 15s)) << q.screen();
    const std::vector<std::string> requests = chat_requests(provider.log());
    ASSERT_EQ(requests.size(), 2u) << provider.log();
    const std::string next = run_python("import json,sys\n"
                                        "for m in json.loads(sys.stdin.read())['body']['messages']:\n"
                                        "    print(m['role'], m.get('tool_call_id', ''), json.dumps(m.get('content')))\n",
                                        requests[1])
                                 .out;
    for (const char* id : {"call_1", "call_2"})
        EXPECT_NE(next.find(std::string("tool ") + id + " \"the call was interrupted: the person's words came first\""),
                  std::string::npos)
            << id << "\n" << next;
    EXPECT_NE(next.find("and the docs"), std::string::npos) << next;
    end_run(q);
}

// Esc while the model's web search waits on a service that never answers: the call ends at once
// with the tool's own words (not as if words were sent), the turn stops long before the search's
// two minutes, and the next message goes out with the call's result.
TEST(KeysProgram, EscEndsAWaitingWebCallAndTheNextMessageGoesOut)
{
    SilentPort service;
    TmuxTestProvider provider(R"([{"tool": "web_search", "args": {"query": "stalled service"}},)"
                              R"( {"text": "After the stop."}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"brave":{"type":"api-key","key":"kb","base":")" + service.url("/search") + R"("}}})";
    std::ofstream(q.config_dir() / "settings.toml") << "search = [\"brave\"]\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--url", provider.url(), "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "search for it"});
    ASSERT_TRUE(q.wait_screen("search for it")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("stalled service", 20s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("\xe2\xa8\xaf interrupted")) << q.screen();
    EXPECT_NE(q.screen().find("request cancelled"), std::string::npos) << q.screen();
    q.send_keys({"-l", "go on"});
    ASSERT_TRUE(q.wait_screen("go on")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("After the stop.", 15s)) << q.screen();
    const std::vector<std::string> requests = chat_requests(provider.log());
    ASSERT_EQ(requests.size(), 2u) << provider.log();
    EXPECT_EQ(requests[1].find("the person's words came first"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("request cancelled"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("go on"), std::string::npos) << requests[1];
    end_run(q);
}

// From a job's output in /jobs: Esc back to the list, Esc out of the window, then Ctrl+D, which
// the running job holds back. Each Esc is seen before the next key goes: keys that come together
// after an Esc are read as one key with Alt.
void jobs_output_leave_and_quit(TmuxQuarnel& q)
{
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Enter output", 30s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("background jobs") == std::string::npos; }, 30s))
        << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(q.wait_screen("1 background job is running", 30s)) << q.screen();
}

// The rows inside the job output window's frame, between its title row and the rule above its key
// line: what the window itself shows, apart from the transcript behind it.
std::vector<std::string> job_output_rows(TmuxQuarnel& q)
{
    const std::vector<std::string> lines = q.screen_lines();
    std::vector<std::string> rows;
    auto top = std::ranges::find_if(lines, [](const std::string& line) {
        return line.find("\xe2\x95\xad job ") != std::string::npos;
    });
    if (top == lines.end())
        return rows;
    for (auto row = std::next(top); row != lines.end(); ++row) {
        if (row->find("\xe2\x94\x9c\xe2\x94\x80") != std::string::npos)
            break;
        rows.push_back(*row);
    }
    return rows;
}

std::string joined_rows(const std::vector<std::string>& rows)
{
    std::string all;
    for (const std::string& row : rows)
        all += row + "\n";
    return all;
}

// The command sent to the background: it prints a line, marks that with the file `printed`, waits
// for the file `go`, then prints another and runs on. Kept in a script so that its running row is
// short enough to show the key's hint, and so that the lines it prints are on screen only where
// they were printed.
void write_job_script(TmuxQuarnel& q)
{
    std::ofstream(q.work_dir() / "late.sh")
        << "echo early-2\ntouch printed\nuntil [ -e go ]; do sleep 0.1; done\necho late-4\nsleep 40\n";
}

// The script has printed its first line (so the key comes after it).
bool job_script_printed(TmuxQuarnel& q)
{
    return TmuxQuarnel::wait_for([&] { return std::filesystem::exists(q.work_dir() / "printed"); });
}

// Opens job 1's output from /jobs while the job waits for the file `go`, then lets it print: the
// window follows the job and shows, inside its frame, the line printed after it opened.
void job_output_follows_what_it_prints(TmuxQuarnel& q)
{
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xe2\x95\xad job 1 \xc2\xb7 ", 10s)) << q.screen();
    std::ofstream(q.work_dir() / "go").close();
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] { return joined_rows(job_output_rows(q)).find("late-4") != std::string::npos; }, 10s))
        << q.screen();
}

void start_with_job_logs(TmuxQuarnel& q, const TmuxTestProvider& provider, std::vector<std::string> args)
{
    TmuxStart start;
    start.args = std::move(args);
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
    std::filesystem::create_directories(q.dir() / "run");
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// Ctrl+B while the model's bash command runs: the command goes on as job 1, the model is told so
// at once and answers long before the command would end, and /jobs opens the job's output, which
// shows what the job prints from then on.
TEST(KeysProgram, CtrlBSendsTheModelsRunningBashToTheBackgroundAsAJob)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "sh late.sh"}},)"
                              R"( {"text": "Went on without it."}])");
    TmuxQuarnel q;
    write_job_script(q);
    start_with_job_logs(q, provider, {"--model", "test-model@openai", "--yolo"});
    q.send_keys({"-l", "run the slow one"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("bash sh late.sh", 20s)) << q.screen();
    // The running row offers the key once the command has run a while.
    ASSERT_TRUE(q.wait_screen("Ctrl+B background", 10s)) << q.screen();
    ASSERT_TRUE(job_script_printed(q)) << q.screen();
    q.send_keys({"C-b"});
    ASSERT_TRUE(q.wait_screen("the command goes on in the background \xc2\xb7 /jobs")) << q.screen();
    // What it printed before the key stays with the command's own row.
    EXPECT_TRUE(q.wait_screen("early-2")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Went on without it.", 20s)) << q.screen();
    const std::string told = user_messages(provider.log());
    EXPECT_NE(told.find("the person sent the command to the background (Ctrl+B): it goes on as job 1"),
              std::string::npos)
        << told;

    q.send_keys({"-l", "/jobs"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1 running of 1", 10s)) << q.screen();
    job_output_follows_what_it_prints(q);
    jobs_output_leave_and_quit(q);
    end_run(q);
}

// The person's own `!` command is sent away by the same key; the line editor does not see it.
TEST(KeysProgram, CtrlBSendsThePersonsRunningCommandToTheBackground)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    write_job_script(q);
    start_with_job_logs(q, provider, {"--model", "test-model@openai"});
    q.send_keys({"-l", "!sh late.sh"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("jobs 1", 20s)) << q.screen();
    ASSERT_TRUE(job_script_printed(q)) << q.screen();
    q.send_keys({"C-b"});
    ASSERT_TRUE(q.wait_screen("the command goes on in the background \xc2\xb7 /jobs")) << q.screen();
    // What it printed before the key stays with the command's own row.
    EXPECT_TRUE(q.wait_screen("early-2")) << q.screen();
    q.send_keys({"-l", "/jobs"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("1 running of 1", 15s)) << q.screen();
    job_output_follows_what_it_prints(q);
    jobs_output_leave_and_quit(q);
    end_run(q);
}

TEST(KeysProgram, ADoubleClickCopiesAWord)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.tmux({"set-option", "-g", "set-clipboard", "on"});
    q.send_keys({"-l", "hello world"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Steered answer arrives.", 20s)) << q.screen();
    // The turn's end adds its footer and the tip line, moving the words up: the click's place is
    // read once the footer is there and the screen holds still.
    std::string settled;
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string before = q.screen();
            if (before.find("\xe2\x94\x97 test-model") == std::string::npos)
                return false;
            std::this_thread::sleep_for(300ms);
            settled = q.screen();
            return settled == before;
        },
        20s))
        << q.screen();
    const std::vector<std::string> lines = output_lines(settled);
    size_t row = 0, col = std::string::npos;
    for (; row < lines.size(); ++row)
        if ((col = lines[row].find("hello world")) != std::string::npos)
            break;
    ASSERT_LT(row, lines.size()) << q.screen();
    // The prompt's line holds only ASCII before the words here, so bytes are columns; the
    // click lands on the "r" of "world" (SGR reports count from 1).
    std::string before = lines[row].substr(0, col);
    size_t cells = 0;
    for (unsigned char c : before)
        cells += (c & 0xC0) != 0x80;
    const std::string at = std::to_string(cells + 6 + 3 + 1) + ";" + std::to_string(row + 1);
    for (int press = 0; press < 2; ++press) {
        send_bytes(q, "\x1b[<0;" + at + "M");
        send_bytes(q, "\x1b[<0;" + at + "m");
    }
    ASSERT_TRUE(q.wait_screen("copied 5 characters")) << at << "\n" << q.screen();
    std::string buffer;
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        buffer = q.tmux({"show-buffer"});
        return buffer.find("world") != std::string::npos;
    })) << buffer;
    EXPECT_EQ(buffer.substr(0, 5), "world");
    // Any other key drops the message.
    q.send_keys({"-l", "x"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("copied 5") == std::string::npos; })) << q.screen();
    q.send_keys({"BSpace"});
    end_run(q);
}

// Alt+V with neither WAYLAND_DISPLAY nor DISPLAY set and nothing saying WSL: powershell.exe on
// PATH is asked for the clipboard's image, which is saved and attached.
TEST(KeysProgram, AltVTakesTheImageFromPowershellWithoutADisplay)
{
    KeysProvider provider;
    TmuxQuarnel q;
    const std::filesystem::path bin = q.dir() / "bin";
    const std::filesystem::path run = q.dir() / "run";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(run);
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29) +
                            std::string(64, 'p');
    std::ofstream(q.dir() / "clip.png", std::ios::binary) << png;
    std::ofstream(bin / "powershell.exe") << "#!/bin/sh\ncat '" << (q.dir() / "clip.png").string() << "'\n";
    std::filesystem::permissions(bin / "powershell.exe", std::filesystem::perms::owner_all);
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"},
                 {"XDG_RUNTIME_DIR", run.string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"M-v"});
    ASSERT_TRUE(q.wait_screen("-clip-0.png \xc2\xb7 image 16\xc3\x97" "16")) << q.screen();
    EXPECT_NE(q.screen().find("attached 1"), std::string::npos) << q.screen();
    std::vector<std::filesystem::path> saved;
    for (const auto& entry : std::filesystem::directory_iterator(run))
        saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(read_file(saved.front()), png);
    end_run(q);
}

// A plain click on the prompt's words puts the caret there: the next letter goes in before the
// clicked one.
TEST(KeysProgram, AClickOnThePromptsWordsMovesTheCaret)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"-l", "hello world"});
    ASSERT_TRUE(q.wait_screen("hello world")) << q.screen();
    const std::vector<std::string> lines = q.settled_lines();
    size_t row = lines.size(), col = std::string::npos;
    for (size_t r = lines.size(); r-- > 0;)
        if ((col = lines[r].find("\xe2\x80\xba hello world")) != std::string::npos) {
            row = r;
            break;
        }
    ASSERT_LT(row, lines.size()) << q.screen();
    size_t cells = 0;
    for (unsigned char c : lines[row].substr(0, col))
        cells += (c & 0xC0) != 0x80;
    // "› " takes two cells; the click lands on the "w" (SGR reports count from 1).
    const std::string at = std::to_string(cells + 2 + 6 + 1) + ";" + std::to_string(row + 1);
    send_bytes(q, "\x1b[<0;" + at + "M");
    send_bytes(q, "\x1b[<0;" + at + "m");
    q.send_keys({"-l", "X"});
    ASSERT_TRUE(q.wait_screen("hello Xworld")) << at << "\n" << q.screen();
    std::vector<std::string> erase = {"End"};
    erase.insert(erase.end(), 12, "BSpace");
    q.send_keys(erase);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Xworld") == std::string::npos; })) << q.screen();
    end_run(q);
}

// Esc and ← sent by tmux in one go reach the program in one read (ESC, then the arrow's ESC [ D):
// the caret moves one character left and nothing of the arrow's sequence is typed; Esc and a
// letter together are still Alt and that letter.
TEST(KeysProgram, EscRightBeforeAnArrowIsEscThenTheArrow)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"-l", "abc def"});
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba abc def")) << q.screen();
    q.send_keys({"Escape", "Left"});
    q.send_keys({"-l", "X"});
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba abc deXf")) << q.screen();
    EXPECT_EQ(q.screen().find("[D"), std::string::npos) << q.screen();
    // Two more: the caret goes on moving from where the first arrow left it.
    q.send_keys({"Escape", "Left", "Escape", "Left"});
    q.send_keys({"-l", "Y"});
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba abc dYeXf")) << q.screen();
    // Esc and a letter in one write stay Alt and that letter: Alt+F moves to the word's end.
    q.send_keys({"Home"});
    q.send_keys({"Escape", "f"});
    q.send_keys({"-l", "Z"});
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba abcZ dYeXf")) << q.screen();
    q.send_keys({"End"});
    q.send_keys({"C-u"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("dYeXf") == std::string::npos; })) << q.screen();
    end_run(q);
}

// A drag over words of the prompt, then Backspace: the selected words go through the editor (Ctrl+Z
// brings them back), the rest of the line stays.
TEST(KeysProgram, BackspaceOverASelectionInThePromptDeletesTheSelection)
{
    KeysProvider provider;
    TmuxQuarnel q;
    start_drawn(q, provider);
    q.send_keys({"-l", "hello brave world"});
    ASSERT_TRUE(q.wait_screen("hello brave world")) << q.screen();
    const std::vector<std::string> lines = q.settled_lines();
    size_t row = lines.size(), col = std::string::npos;
    for (size_t r = lines.size(); r-- > 0;)
        if ((col = lines[r].find("\xe2\x80\xba hello brave world")) != std::string::npos) {
            row = r;
            break;
        }
    ASSERT_LT(row, lines.size()) << q.screen();
    size_t cells = 0;
    for (unsigned char c : lines[row].substr(0, col))
        cells += (c & 0xC0) != 0x80;
    // From the "b" of "brave" to its "e" and the blank after it (SGR reports count from 1).
    const std::string y = ";" + std::to_string(row + 1);
    const std::string from = std::to_string(cells + 2 + 6 + 1) + y;
    const std::string to = std::to_string(cells + 2 + 11 + 1) + y;
    send_bytes(q, "\x1b[<0;" + from + "M");
    send_bytes(q, "\x1b[<32;" + to + "M");
    send_bytes(q, "\x1b[<0;" + to + "m");
    q.send_keys({"BSpace"});
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba hello world")) << from << " " << to << "\n" << q.screen();
    EXPECT_EQ(q.screen().find("brave"), std::string::npos) << q.screen();
    q.send_keys({"C-z"});
    EXPECT_TRUE(q.wait_screen("hello brave world")) << q.screen();
    std::vector<std::string> erase = {"End"};
    erase.insert(erase.end(), 17, "BSpace");
    q.send_keys(erase);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("hello") == std::string::npos; })) << q.screen();
    end_run(q);
}

// Esc on a running turn gives back the words that waited for it: the input box's own text, then
// the steered words, then the queued lines, one per line; nothing of them is sent until Enter,
// which sends them as one message.
TEST(KeysProgram, EscOnARunningTurnPutsTheWaitingWordsBackInTheInput)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "sleep 30; echo slept"}},)"
                              R"( {"text": "Took them all."}])");
    TmuxQuarnel q;
    start_steering(q, provider);
    q.send_keys({"-l", "run it"});
    ASSERT_TRUE(q.wait_screen("run it")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("sleep 30", 20s)) << q.screen();
    for (const std::string words : {"first queued", "second queued"}) {
        q.send_keys({"-l", words});
        ASSERT_TRUE(q.wait_screen(words)) << q.screen();
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("queued \xc2\xb7 " + words)) << q.screen();
    }
    q.send_keys({"-l", "steer words"});
    ASSERT_TRUE(q.wait_screen("steer words")) << q.screen();
    q.tmux({"send-keys", "-t", "q", "-H", "1b", "5b", "31", "33", "3b", "35", "75"});
    ASSERT_TRUE(q.wait_screen("steer \xc2\xb7 steer words")) << q.screen();
    q.send_keys({"-l", "mine"});
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba mine")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("ready", 20s)) << q.screen();
    std::string screen = q.screen();
    EXPECT_EQ(screen.find("queued \xc2\xb7 "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("steer \xc2\xb7 "), std::string::npos) << screen;
    const size_t mine = screen.find("\xe2\x80\xba mine");
    ASSERT_NE(mine, std::string::npos) << screen;
    const size_t steered = screen.find("steer words", mine);
    const size_t first = screen.find("first queued", mine);
    const size_t second = screen.find("second queued", mine);
    EXPECT_TRUE(steered != std::string::npos && first != std::string::npos && second != std::string::npos &&
                steered < first && first < second)
        << screen;
    EXPECT_EQ(chat_requests(provider.log()).size(), 1u) << provider.log();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Took them all.", 20s)) << q.screen();
    EXPECT_NE(user_messages(provider.log()).find(R"(mine\nsteer words\nfirst queued\nsecond queued)"),
              std::string::npos)
        << user_messages(provider.log());
    end_run(q);
}

// Esc on the person's own running `!` command at rest takes it off, and the footer says so.
TEST(KeysProgram, EscTakesThePersonsRunningCommandOff)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    start_with_job_logs(q, provider, {"--model", "test-model@openai"});
    q.send_keys({"-l", "!touch ../command-ran; sleep 40; echo never-printed"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("jobs 1", 20s)) << q.screen();
    // The worker has started it.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return std::filesystem::exists(q.dir() / "command-ran"); }, 20s));
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("the command has been taken off", 10s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("jobs 1") == std::string::npos; }, 15s))
        << q.screen();
    // Only the command's own line names the words: the echo never ran.
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("never-printed"), screen.rfind("never-printed")) << screen;
    EXPECT_NE(screen.find("\xc2\xb7 taken off"), std::string::npos) << screen;
    end_run(q);
}

} // namespace
} // namespace quarnel::test
