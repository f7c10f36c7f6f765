// The whole program in tmux against the scripted provider, started with the options a person
// types: --url, --provider, --model, --replay, --effort, --max-steps and --yolo reach the UI's
// requests as they reach `-p`'s; /rewind and Esc Esc open the list of the person's messages; a
// turn a `!` command started gets no checkpoint; a tried theme says what Ctrl+C waits for; the
// always-allow notice names the file it wrote; /resume names sessions by their titles.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void first_ready(TmuxQuarnel& q)
{
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// The values of one JSON member of the requests the provider logged, in order (the worker's own
// follow-up requests are logged apart).
std::vector<std::string> logged_values(const TmuxTestProvider& provider, const std::string& member)
{
    std::vector<std::string> values;
    for (const std::string& line : output_lines(provider.log())) {
        for (const std::string& key : {"\"" + member + "\": \"", "\"" + member + "\":\""}) {
            const size_t at = line.find(key);
            if (at == std::string::npos)
                continue;
            const size_t from = at + key.size();
            values.push_back(line.substr(from, line.find('"', from) - from));
            break;
        }
    }
    return values;
}

TmuxStart first_start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = std::move(args);
    start.env = std::move(env);
    return start;
}

// No QUARNEL_BASE_URL: only the typed --url can bring the request to the scripted provider.
TEST(FirstStepsProgram, TheTypedUrlAndProviderTakeTheUiRequests)
{
    TmuxTestProvider provider(R"([{"text": "answered at the typed url"}])");
    TmuxQuarnel q;
    q.start(first_start({"--provider", "deepseek", "--url", provider.url()}, {{"DEEPSEEK_API_KEY", "sk-typed"}}));
    first_ready(q);
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("answered at the typed url", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("retry"), std::string::npos) << q.screen();
    ASSERT_EQ(logged_values(provider, "authorization").size(), 1u) << provider.log();
    EXPECT_EQ(logged_values(provider, "authorization")[0], "Bearer sk-typed");
    EXPECT_TRUE(logged_values(provider, "model")[0].starts_with("deepseek")) << provider.log();
    quit_with_ctrl_d_cleanly(q);
}

// A switch to another model of the account the run named keeps the typed address.
TEST(FirstStepsProgram, AModelSwitchOnTheTypedAccountKeepsTheTypedUrl)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
    TmuxQuarnel q;
    q.start(first_start({"--model", "first-model@openai", "--url", provider.url()}, {{"OPENAI_API_KEY", "sk-test-1"}}));
    first_ready(q);
    type_and_enter(q, "one");
    ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();
    type_and_enter(q, "/model other-model@openai");
    ASSERT_TRUE(q.wait_screen("the session goes on with other-model@openai")) << q.screen();
    type_and_enter(q, "two");
    ASSERT_TRUE(q.wait_screen("second answer", 20s)) << q.screen();
    EXPECT_EQ(logged_values(provider, "model"), (std::vector<std::string>{"first-model", "other-model"}))
        << provider.log();
    quit_with_ctrl_d_cleanly(q);
}

// The recorded answers stand in for the network: the provider the environment names hears nothing.
TEST(FirstStepsProgram, TheReplayedAnswersStandInForTheNetwork)
{
    TmuxTestProvider provider(R"([{"text": "from the network"}])");
    TmuxQuarnel q;
    const std::filesystem::path script = q.dir() / "replay-script.json";
    std::ofstream(script) << R"([{"text": "from the recording"}])";
    const ProgramOutput streamed =
        run_program(python3_path(), {{PROVIDER_SERVER, "stream", "chat", script.string()}, {}, {}, {}, {}});
    ASSERT_EQ(streamed.exit_code, 0) << streamed.err;
    const std::filesystem::path replay = q.dir() / "recorded.txt";
    std::ofstream(replay) << streamed.out;
    q.start(first_start({"--model", "test-model@openai", "--replay", replay.string()},
                        {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}}));
    first_ready(q);
    type_and_enter(q, "hello");
    ASSERT_TRUE(q.wait_screen("from the recording", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("from the network"), std::string::npos) << q.screen();
    EXPECT_EQ(provider.log(), "");
    quit_with_ctrl_d_cleanly(q);
}

// The side requests of a replayed session take the recorded answers too: a `/btw` question is
// answered from the recording, and the provider the environment names hears no turn, title,
// follow-up nor side question.
TEST(FirstStepsProgram, TheReplayedSideRequestsTakeTheRecordingToo)
{
    TmuxTestProvider provider(R"([{"text": "from the network"}, {"text": "from the network"}, {"text": "from the network"}])");
    TmuxQuarnel q;
    const std::filesystem::path script = q.dir() / "replay-script.json";
    // The first answer is the turn's; every later one, whichever side request takes it, says so.
    std::ofstream(script) << R"([{"text": "from the recording"}, {"text": "aside from the recording"},)"
                             R"( {"text": "aside from the recording"}, {"text": "aside from the recording"},)"
                             R"( {"text": "aside from the recording"}, {"text": "aside from the recording"}])";
    const ProgramOutput streamed =
        run_program(python3_path(), {{PROVIDER_SERVER, "stream", "chat", script.string()}, {}, {}, {}, {}});
    ASSERT_EQ(streamed.exit_code, 0) << streamed.err;
    const std::filesystem::path replay = q.dir() / "recorded.txt";
    std::ofstream(replay) << streamed.out;
    q.start(first_start({"--model", "test-model@openai", "--replay", replay.string()},
                        {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}}));
    first_ready(q);
    type_and_enter(q, "hello");
    ASSERT_TRUE(q.wait_screen("from the recording", 20s)) << q.screen();
    type_and_enter(q, "/btw what now?");
    ASSERT_TRUE(q.wait_screen("aside from the recording", 30s)) << q.screen();
    EXPECT_EQ(q.screen().find("from the network"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen().find("Enter ask") == std::string::npos; })) << q.screen();
    quit_with_ctrl_d_cleanly(q);
    EXPECT_EQ(provider.log(), "");
    EXPECT_EQ(provider.titles_log(), "");
    EXPECT_EQ(provider.follow_ups_log(), "");
}

TEST(FirstStepsProgram, TheTypedLimitsEffortAndModeHoldInTheUi)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "echo step-one"}},)"
                              R"( {"tool": "bash", "args": {"command": "echo step-two"}}, {"text": "summed up"}])");
    TmuxQuarnel q;
    q.start(first_start({"--model", "test-model@openai", "--url", provider.url(), "--yolo", "--max-steps", "1",
                         "--effort", "low"},
                        {{"OPENAI_API_KEY", "sk-test-1"}}));
    first_ready(q);
    EXPECT_TRUE(q.wait_screen("effort: low")) << q.screen();
    EXPECT_TRUE(q.wait_screen("YOLO")) << q.screen();
    type_and_enter(q, "go");
    ASSERT_TRUE(q.wait_screen("the limit on steps (1) is spent", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("step-two"), std::string::npos) << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

TEST(FirstStepsProgram, RewindAndEscEscOpenTheListOfTheMessages)
{
    TmuxTestProvider provider(R"([{"text": "answer one"}, {"text": "answer two"}])");
    TmuxQuarnel q;
    q.start(first_start({"--model", "test-model@openai", "--url", provider.url()}, {{"OPENAI_API_KEY", "sk-test-1"}}));
    first_ready(q);
    type_and_enter(q, "first words");
    ASSERT_TRUE(q.wait_screen("answer one", 20s)) << q.screen();
    type_and_enter(q, "second words");
    ASSERT_TRUE(q.wait_screen("answer two", 20s)) << q.screen();

    type_and_enter(q, "/rewind");
    ASSERT_TRUE(q.wait_screen("back to before a message of yours")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba second words")) << "the newest first, chosen: " << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("back to before a message") == std::string::npos; }))
        << q.screen();

    // Two Esc on the empty line open it too (apart, or the terminal sends them as one Alt+Esc);
    // Down and Enter go back to before the first message.
    q.send_keys({"Escape"});
    std::this_thread::sleep_for(200ms);
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("back to before a message of yours")) << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba first words")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("back to before your message 1", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba first words")) << "the message is back in the input: " << q.screen();
    q.send_keys({"C-u"});
    quit_with_ctrl_d_cleanly(q);
}

// The turn a failed `!` command starts makes a tool call at once: its clock starts then, not at the
// machine's boot.
TEST(FirstStepsProgram, ABangCommandsFirstTurnHasNoCheckpoint)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "echo looked"}}, {"text": "all clear"}])");
    TmuxQuarnel q;
    q.start(first_start({"--model", "test-model@openai", "--url", provider.url(), "--yolo"},
                        {{"OPENAI_API_KEY", "sk-test-1"}}));
    first_ready(q);
    type_and_enter(q, "!false");
    ASSERT_TRUE(q.wait_screen("all clear", 30s)) << q.screen();
    EXPECT_EQ(output_lines(provider.log()).size(), 2u) << provider.log();
    EXPECT_EQ(provider.log().find("checkpoint"), std::string::npos) << provider.log();
    EXPECT_EQ(q.screen().find("elapsed"), std::string::npos) << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

// A theme tried and not saved: the first Ctrl+C promises no quit, the second is the quit guard's
// warning, and only then the hint says the next one quits, which it does.
TEST(FirstStepsProgram, WithATriedThemeTheHintSaysWhatCtrlCWaitsFor)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start = first_start({"--model", "test-model@openai", "--url", provider.url()}, {{"OPENAI_API_KEY", "sk-test-1"}});
    start.cols = 160;
    q.start(start);
    first_ready(q);
    type_and_enter(q, "/theme");
    ASSERT_TRUE(q.wait_screen("try on")) << q.screen();
    // Each key on its own, as a person presses them: the window tries each theme on, Enter
    // chooses one (not saved), Esc closes the window.
    for (const char* key : {"Down", "Down", "Enter", "Escape"}) {
        std::this_thread::sleep_for(300ms);
        q.send_keys({key});
    }
    ASSERT_TRUE(q.wait_screen("the settings edits are in force in this session")) << q.screen();

    q.send_keys({"C-c"});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(q.screen().find("Ctrl+C again"), std::string::npos) << "the next press will not quit: " << q.screen();
    q.send_keys({"C-c"});
    ASSERT_TRUE(q.wait_screen("quit again \xe2\x80\x94 drop them")) << q.screen();
    EXPECT_FALSE(q.exit_status().has_value());
    ASSERT_TRUE(q.wait_screen("Ctrl+C again \xe2\x80\x94 quit")) << q.screen();
    q.send_keys({"C-c"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
    EXPECT_EQ(q.exit_status(), 0);
}

// The quit guard's warning covers the edits made before it: a theme tried after the warning is
// warned about again, and only the quit after that drops it.
TEST(FirstStepsProgram, AnEditAfterTheQuitWarningIsWarnedAboutAgain)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start = first_start({"--model", "test-model@openai", "--url", provider.url()}, {{"OPENAI_API_KEY", "sk-test-1"}});
    start.cols = 160;
    q.start(start);
    first_ready(q);
    const std::string warning = "quit again \xe2\x80\x94 drop them";
    const auto theme_tried = [&](std::vector<const char*> keys) {
        type_and_enter(q, "/theme");
        ASSERT_TRUE(q.wait_screen("try on")) << q.screen();
        for (const char* key : keys) {
            std::this_thread::sleep_for(300ms);
            q.send_keys({key});
        }
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("try on") == std::string::npos; }))
            << q.screen();
    };
    const auto warnings = [&] {
        const std::string screen = q.screen();
        size_t count = 0;
        for (size_t at = screen.find(warning); at != std::string::npos; at = screen.find(warning, at + 1))
            ++count;
        return count;
    };
    theme_tried({"Down", "Down", "Enter", "Escape"});
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return warnings() == 1; })) << q.screen();
    theme_tried({"Down", "Enter", "Escape"});
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return warnings() == 2 || q.exit_status().has_value(); })) << q.screen();
    EXPECT_FALSE(q.exit_status().has_value()) << "the second edit was dropped without a word: " << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
    EXPECT_EQ(q.exit_status(), 0);
}

// The configuration directory comes from XDG_CONFIG_HOME here: the notice names that file, and the
// file's first line speaks to the person.
TEST(FirstStepsProgram, TheAlwaysAllowNoticeNamesTheFileItWrote)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "make lint"}}, {"text": "linted"}])");
    TmuxQuarnel q;
    const std::filesystem::path xdg = q.dir() / "xdg";
    TmuxStart start = first_start({"--model", "test-model@openai", "--url", provider.url()},
                                  {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_CONFIG_DIR", ""},
                                   {"XDG_CONFIG_HOME", xdg.string()}});
    start.cols = 220;
    q.start(start);
    first_ready(q);
    type_and_enter(q, "run the linter");
    ASSERT_TRUE(q.wait_screen("allow bash(make lint) for the project", 20s)) << q.screen();
    q.send_keys({"2"});
    const std::filesystem::path file = xdg / "quarnel" / "permissions.toml";
    ASSERT_TRUE(q.wait_screen("written to " + file.string() + ", section [project.", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("~/.config"), std::string::npos) << q.screen();
    const std::vector<std::string> lines = output_lines(read_file(file));
    ASSERT_GE(lines.size(), 3u) << read_file(file);
    EXPECT_EQ(lines[0], "# quarnel: your own permission rules, one [project.\"\xe2\x80\xa6\"] section per project directory");
    EXPECT_EQ(read_file(file).find("PLAN.md"), std::string::npos);
    ASSERT_TRUE(q.wait_screen("linted", 20s)) << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

// The id of the one session the run kept, from its journal's name.
std::string first_session_id(const TmuxQuarnel& q)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(q.dir() / "data", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().extension() == ".jsonl")
            return it->path().stem().string();
    ADD_FAILURE() << "no journal";
    return "no journal";
}

TEST(FirstStepsProgram, ResumeListsTheSessionsByTheirTitles)
{
    TmuxTestProvider provider(R"([{"text": "looked at it"}])");
    TmuxQuarnel first;
    first.start(first_start({"--model", "test-model@openai", "--url", provider.url()}, {{"OPENAI_API_KEY", "sk-test-1"}}));
    first_ready(first);
    type_and_enter(first, "please fix the parser bug");
    ASSERT_TRUE(first.wait_screen("looked at it", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);
    const std::string id = first_session_id(first);

    TmuxQuarnel second;
    TmuxStart start = first_start({"--model", "test-model@openai", "--url", provider.url()},
                                  {{"OPENAI_API_KEY", "sk-test-1"}, {"XDG_DATA_HOME", (first.dir() / "data").string()}});
    start.cwd = first.work_dir();
    second.start(start);
    first_ready(second);
    type_and_enter(second, "/resume");
    ASSERT_TRUE(second.wait_screen("1 request \xc2\xb7 please fix the parser bug")) << second.screen();
    EXPECT_EQ(second.screen().find(id), std::string::npos) << "by its title, not its id: " << second.screen();
    second.send_keys({"C-u"});
    quit_with_ctrl_d_cleanly(second);
}

// In a Russian UI the `/resume` list counts the requests with their Russian word and says in
// Russian how long ago each session was used.
TEST(FirstStepsProgram, ResumeListSpeaksTheUiLanguage)
{
    TmuxTestProvider provider(R"([{"text": "looked at it"}])");
    TmuxQuarnel first;
    first.start(first_start({"--model", "test-model@openai", "--url", provider.url()}, {{"OPENAI_API_KEY", "sk-test-1"}}));
    first_ready(first);
    type_and_enter(first, "please fix the parser bug");
    ASSERT_TRUE(first.wait_screen("looked at it", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);

    TmuxQuarnel second;
    TmuxStart start = first_start({"--model", "test-model@openai", "--url", provider.url()},
                                  {{"OPENAI_API_KEY", "sk-test-1"}, {"XDG_DATA_HOME", (first.dir() / "data").string()},
                                   {"QUARNEL_LANG", "ru"}});
    start.cwd = first.work_dir();
    second.start(start);
    first_ready(second);
    type_and_enter(second, "/resume");
    // "1 запрос · please fix the parser bug"
    ASSERT_TRUE(second.wait_screen("1 \xd0\xb7\xd0\xb0\xd0\xbf\xd1\x80\xd0\xbe\xd1\x81 \xc2\xb7 please fix the "
                                   "parser bug"))
        << second.screen();
    const std::string shown = second.screen();
    // "только что" or "… назад", whichever the minute it was used in gives.
    EXPECT_TRUE(shown.find("\xd1\x82\xd0\xbe\xd0\xbb\xd1\x8c\xd0\xba\xd0\xbe \xd1\x87\xd1\x82\xd0\xbe") !=
                    std::string::npos ||
                shown.find(" \xd0\xbd\xd0\xb0\xd0\xb7\xd0\xb0\xd0\xb4") != std::string::npos)
        << shown;
    for (const char* english : {"just now", " ago", " request"})
        EXPECT_EQ(shown.find(english), std::string::npos) << english << "\n" << shown;
    second.send_keys({"C-u"});
    quit_with_ctrl_d_cleanly(second);
}

// The `/resume` list marks a session whose history was compacted, in the UI's language.
TEST(FirstStepsProgram, ResumeListMarksACompactedSessionInTheUiLanguage)
{
    const std::string summary = "## Goal\\nFiles.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected "
                                "Approaches\\nNone\\n## Files and Checks\\nNone\\n## Unresolved Issues\\nNone\\n## "
                                "Next Steps\\nNone\\n<!-- compact:complete -->";
    TmuxTestProvider provider(R"([{"text": "looked at it"}, {"when": "Summarize this conversation", "text": ")" +
                              summary + R"("}])");
    TmuxQuarnel first;
    first.start(first_start({"--model", "test-model@openai", "--url", provider.url()}, {{"OPENAI_API_KEY", "sk-test-1"}}));
    first_ready(first);
    type_and_enter(first, "please fix the parser bug");
    ASSERT_TRUE(first.wait_screen("looked at it", 20s)) << first.screen();
    type_and_enter(first, "/compact now");
    ASSERT_TRUE(first.wait_screen("history folded", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);

    struct Case {
        const char* lang;
        std::string shown;
        std::string not_shown;
    };
    const Case cases[] = {
        {"en", " \xc2\xb7 compacted \xc2\xb7 please fix the parser bug", " \xc2\xb7 \xd1\x81\xd0\xb6\xd0\xb0\xd1\x82\xd0\xb0"},
        // " · сжата · please fix the parser bug"
        {"ru", " \xc2\xb7 \xd1\x81\xd0\xb6\xd0\xb0\xd1\x82\xd0\xb0 \xc2\xb7 please fix the parser bug", "compacted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        TmuxQuarnel second;
        TmuxStart start = first_start({"--model", "test-model@openai", "--url", provider.url()},
                                      {{"OPENAI_API_KEY", "sk-test-1"},
                                       {"XDG_DATA_HOME", (first.dir() / "data").string()},
                                       {"QUARNEL_LANG", c.lang}});
        start.cwd = first.work_dir();
        second.start(start);
        first_ready(second);
        type_and_enter(second, "/resume");
        ASSERT_TRUE(second.wait_screen(c.shown)) << second.screen();
        EXPECT_EQ(second.screen().find(c.not_shown), std::string::npos) << second.screen();
        second.send_keys({"C-u"});
        quit_with_ctrl_d_cleanly(second);
    }
}

} // namespace
} // namespace quarnel::test
