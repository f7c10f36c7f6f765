// The whole program in a real terminal (tmux): the models, accounts and settings window opened
// by F3 and by /model, walked with the keys a person uses, a permission mode chosen in it and
// written into settings.toml with Ctrl+S, and closed with Esc.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_window_program {

using namespace std::chrono_literals;

void window_start_on(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

TEST(SettingsWindowProgram, F3OpensTheRolesAndAPermissionModeIsChosenAndSaved)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    EXPECT_TRUE(q.wait_screen(" settings ")) << "the rail at 100 columns: " << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 Enter use or change")) << q.screen();

    // ← to the sections, ↓ to Permissions, → into it, ↓↓ to yolo, Enter.
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("every call asks you")) << q.screen();
    q.send_keys({"Right"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("(\xE2\x80\xA2) yolo")) << q.screen();
    EXPECT_TRUE(q.wait_screen("* unsaved")) << q.screen();

    q.send_keys({"C-s"});
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("yolo") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();

    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("every call asks you") == std::string::npos; }))
        << q.screen();
}

// A terminal too narrow for the window: F3 shows one line in its place, and Esc closes it.
TEST(SettingsWindowProgram, F3OnATerminalTooNarrowSaysSo)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 31;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("models: make the window larger\xe2\x80\xa6")) << q.screen();
    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("make the window") == std::string::npos; }))
        << q.screen();
}

// Narrowed while open, the window gives way to the line asking for more room: the keys pressed
// then move and choose nothing, and once the terminal is wide again the same row is selected;
// Esc on the line closes the window.
TEST(SettingsWindowProgram, KeysWhileTheTerminalIsTooSmallLeaveTheWindowAsItWas)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x97\x86 start")) << q.screen();
    q.tmux({"resize-window", "-t", "q", "-x", "31", "-y", "30"});
    ASSERT_TRUE(q.wait_screen("models: make the window larger\xe2\x80\xa6")) << q.screen();
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Left"});
    q.send_keys({"F1"});
    q.tmux({"resize-window", "-t", "q", "-x", "100", "-y", "30"});
    ASSERT_TRUE(q.wait_screen("\xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 Enter use or change")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x97\x86 start")) << q.screen();
    EXPECT_EQ(q.screen().find("\xE2\x80\xBA \xE2\x86\xBA ring"), std::string::npos) << q.screen();

    q.tmux({"resize-window", "-t", "q", "-x", "31", "-y", "30"});
    ASSERT_TRUE(q.wait_screen("models: make the window larger\xe2\x80\xa6")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("make the window") == std::string::npos; }))
        << q.screen();
    q.tmux({"resize-window", "-t", "q", "-x", "100", "-y", "30"});
    ASSERT_TRUE(q.wait_screen("[ commands")) << q.screen();
    EXPECT_EQ(q.screen().find("\xE2\x97\x86 start"), std::string::npos) << "closed: " << q.screen();
}

// The hint row follows the focus and the section as a person walks the window; F1 shows the
// window's keys page in place of the page and Esc gives the page back.
TEST(SettingsWindowProgram, TheHintRowFollowsTheFocusAndF1ShowsTheKeysPage)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 Enter use or change \xC2\xB7 \xE2\x86\x92 card "
                              "\xC2\xB7 \xE2\x86\x90 sections \xC2\xB7 F1 keys \xC2\xB7 Esc close"))
        << q.screen();

    // The checker's row holds nobody: Ctrl+X there says how to give the role.
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Down"});
    q.send_keys({"C-x"});
    ASSERT_TRUE(q.wait_screen("nobody holds this role: Enter chooses a model for it")) << q.screen();

    q.send_keys({"F1"});
    ASSERT_TRUE(q.wait_screen("Tab Shift+Tab   next / previous column in Composites")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x94\xAC Keys ")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x86\x91\xE2\x86\x93 scroll \xC2\xB7 Esc back")) << q.screen();
    q.send_keys({"End"});
    ASSERT_TRUE(q.wait_screen("Ctrl+N          add an account \xC2\xB7 Ctrl+X forget the row (asks)")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xC2\xB6 suggester \xC2\xB7 * edited and not yet saved")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Enter use or change")) << q.screen();
    EXPECT_EQ(q.screen().find("next / previous column"), std::string::npos) << q.screen();

    // The section list, then the Session page at 100 columns with its live and next-start marks.
    q.send_keys({"Left"});
    ASSERT_TRUE(q.wait_screen("\xE2\x86\x91\xE2\x86\x93 section \xC2\xB7 Enter or \xE2\x86\x92 open \xC2\xB7 Esc close"))
        << q.screen();
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Enter change \xC2\xB7 \xE2\x86\x90 sections \xC2\xB7 Esc close \xC2\xB7 \xE2\x86\xBB live "
                              "\xC2\xB7 \xE2\x8F\xBB next start"))
        << q.screen();
    q.send_keys({"-l", "bell"});
    ASSERT_TRUE(q.wait_screen("\xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 Enter change \xC2\xB7 Esc clears")) << q.screen();
}

TEST(SettingsWindowProgram, SlashModelOpensTheModelsWithTheSessionsModelAndEscClosesIt)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    window_start_on(q, provider);
    q.send_keys({"-l", "/model"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
    // The session's model's row, selected.
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x97\x8F test-model")) << q.screen();
    // A search that matches nothing, then Esc clears it and a second Esc closes the window.
    q.send_keys({"-l", "zz"});
    ASSERT_TRUE(q.wait_screen("\xE2\x8A\x99 zz")) << q.screen();
    EXPECT_TRUE(q.wait_screen("nothing of that name")) << q.screen();
    EXPECT_FALSE(q.wait_screen("\xE2\x97\x8F test-model", 300ms)) << q.screen();
    q.send_keys({"C-u"});
    q.send_keys({"-l", "test"});
    // A search lists the account's row above the models it finds.
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x8F test-model  openai")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x97\x8F openai")) << "the account's row: " << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("\xE2\x8A\x99 test") == std::string::npos; }))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x97\x8F test-model")) << q.screen();
    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("type to search") == std::string::npos; }))
        << q.screen();
}

// Esc and ← pressed together in the models' search (tmux sends them in one write): Esc clears the
// search and ← goes to the sections; the arrow's bytes are never typed into the search.
TEST(SettingsWindowProgram, EscAndLeftTogetherClearTheSearchAndGoToTheSections)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    window_start_on(q, provider);
    q.send_keys({"-l", "/model"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
    q.send_keys({"-l", "zz"});
    ASSERT_TRUE(q.wait_screen("\xE2\x8A\x99 zz")) << q.screen();
    q.send_keys({"Escape", "Left"});
    ASSERT_TRUE(q.wait_screen("\xE2\x86\x91\xE2\x86\x93 section \xC2\xB7 Enter or \xE2\x86\x92 open")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x8A\x99 type to search")) << q.screen();
    EXPECT_EQ(q.screen().find("[D"), std::string::npos) << q.screen();
    // The rail has the keys: ↓ picks the next section.
    q.send_keys({"Down"});
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xBA\xE2\x96\xB8 Accounts")) << q.screen();
}

// Session's first preference edited in the card: the typed value is in force at once, marked
// unsaved, and Ctrl+S writes it; a toggle switched with Enter on its row goes with it. Python's
// tomllib reads the file as a TOML reader would.
TEST(SettingsWindowProgram, APreferenceEditedInTheCardIsSavedIntoSettingsToml)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    // F3 opens on Roles: two sections down is Session.
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("Turns per move")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("The ceiling on the turns")) << "the card's help: " << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("Back to the default")) << q.screen();
    // A refused value keeps the editor open with the message; Ctrl+U empties it.
    q.send_keys({"-l", "lots"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("not a number of turns:")) << q.screen();
    q.send_keys({"C-u"});
    q.send_keys({"-l", "1_000"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("* unsaved")) << q.screen();
    EXPECT_TRUE(q.wait_screen("1000")) << q.screen();

    // Back to the list (its hint shows it has the keys), down to the bell, Enter switches it.
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Enter change \xC2\xB7 \xE2\x86\x90 sections")) << q.screen();
    for (int i = 0; i < 9; ++i)
        q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("One terminal bell when")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[\xE2\x88\x9A] on Bell when idle")) << q.screen();

    q.send_keys({"C-s"});
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("bell") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
    const std::string script = "import sys, tomllib\n"
                               "d = tomllib.loads(sys.stdin.read())\n"
                               "print(d.get('steps'), d.get('bell'))\n";
    const ProgramOutput read = run_python(script, read_file(file));
    EXPECT_EQ(read.out, "1000 on\n") << read.err << read_file(file);
}

// Roles: the checker given to the session's model through the role picker is in force at once
// and written into settings.toml with Ctrl+S.
TEST(SettingsWindowProgram, TheCheckerGivenToAModelIsWrittenToSettingsToml)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x88\x9A checker     \xE2\x80\x94 nobody")) << q.screen();
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Who gets \xE2\x88\x9A checker")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x88\x9A checker     test-model@openai")) << q.screen();
    q.send_keys({"C-s"});
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("checker") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
    const ProgramOutput read =
        run_python("import sys, tomllib\nprint(tomllib.loads(sys.stdin.read()).get('checker'))\n", read_file(file));
    EXPECT_EQ(read.out, "test-model@openai\n") << read.err << read_file(file);
}

// The subagent time limit edited in the window: 60, its default, replaces the 30 that
// settings.toml held, and a session started afterwards runs its subagents for 60 minutes.
TEST(SettingsWindowProgram, TheSubagentTimeLimitSetInTheWindowIsReadBackByTheNextSession)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    std::ofstream(file) << "task_minutes = 30\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/agents"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("30 min each at most")) << q.screen();
    q.send_keys({"Escape"});

    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    q.send_keys({"-l", "Subagent time"});
    ASSERT_TRUE(q.wait_screen("Subagent time limit")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("How long one subagent may run")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("Back to the default")) << q.screen();
    q.send_keys({"C-u"});
    q.send_keys({"-l", "60"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("* unsaved")) << q.screen();
    q.send_keys({"C-s"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("30") == std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
    const ProgramOutput read =
        run_python("import sys, tomllib\nprint(tomllib.loads(sys.stdin.read()).get('task_minutes', 60))\n", read_file(file));
    EXPECT_EQ(read.out, "60\n") << read.err << read_file(file);
    // Esc backs out of the card, the search and the window, one step each.
    for (int i = 0; i < 5 && q.screen().find("Back to the default") != std::string::npos; ++i) {
        const std::string before = q.screen();
        q.send_keys({"Escape"});
        (void)TmuxQuarnel::wait_for([&] { return q.screen() != before; }, 2s);
    }
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();

    TmuxQuarnel next;
    TmuxStart again = start;
    again.cwd = q.work_dir();
    next.start(again);
    ASSERT_TRUE(next.wait_screen("\xe2\x80\xba")) << next.screen();
    next.send_keys({"-l", "/agents"});
    next.send_keys({"Enter"});
    EXPECT_TRUE(next.wait_screen("60 min each at most")) << next.screen();
}

// F3 and, from the Session page, a search for a preference until its card shows `help`.
void preference_found(TmuxQuarnel& q, const std::string& words, const std::string& help)
{
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    q.send_keys({"-l", words});
    ASSERT_TRUE(q.wait_screen(help)) << q.screen();
}

// The preference found, and its value typed and taken.
void preference_typed(TmuxQuarnel& q, const std::string& words, const std::string& help, const std::string& value)
{
    ASSERT_NO_FATAL_FAILURE(preference_found(q, words, help));
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("Back to the default")) << q.screen();
    q.send_keys({"C-u"});
    q.send_keys({"-l", value});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("* unsaved")) << q.screen();
}

// The most money a goal's ceiling takes, typed into the Goal page and saved, is what the next
// session reads from the file: the saved amount is no value the reader refuses.
TEST(SettingsWindowProgram, TheLargestGoalMoneySavedInTheWindowIsReadBackByTheNextSession)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_NO_FATAL_FAILURE(preference_typed(q, "Money", "ceiling on its money", "$42949672.95"));
    q.send_keys({"C-s"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("goal_dollars") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
    EXPECT_NE(read_file(file).find("goal_dollars = 42949672.95\n"), std::string::npos) << read_file(file);
    for (int i = 0; i < 5 && q.screen().find("Back to the default") != std::string::npos; ++i) {
        const std::string before = q.screen();
        q.send_keys({"Escape"});
        (void)TmuxQuarnel::wait_for([&] { return q.screen() != before; }, 2s);
    }
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();

    TmuxQuarnel next;
    TmuxStart again = start;
    again.cwd = q.work_dir();
    next.start(again);
    ASSERT_TRUE(next.wait_screen("\xe2\x80\xba")) << next.screen();
    ASSERT_NO_FATAL_FAILURE(preference_found(next, "Money", "ceiling on its money"));
    EXPECT_TRUE(next.wait_screen("$42949672.95")) << next.screen();
}

// A model's row in Models ends in its role badges, "*" while the change is not saved, and the
// figure column with the context window its catalog row gives.
TEST(SettingsWindowProgram, AModelRowShowsItsRoleBadgeAndItsContextWindow)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\"]\nwindows = [200000]\n";
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x88\x9A checker     \xE2\x80\x94 nobody")) << q.screen();
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Who gets \xE2\x88\x9A checker")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x88\x9A checker     test-model@openai")) << q.screen();
    // Roles is the fourth section: three up is Models.
    q.send_keys({"Left"});
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
    // The model's row carries its figure; → unfolds it into its account's row with the badges.
    EXPECT_TRUE(q.wait_screen("test-model")) << q.screen();
    q.send_keys({"Right"});
    EXPECT_TRUE(q.wait_screen("\xE2\x88\x9A*  200k \xE2\x94\x82")) << q.screen();
    q.send_keys({"C-s"});
    EXPECT_TRUE(q.wait_screen(" \xE2\x88\x9A  200k \xE2\x94\x82")) << "saved, the mark goes: " << q.screen();
}

// A search on the preference pages covers all of them: two words may stand in the key or label.
TEST(SettingsWindowProgram, APreferenceSearchFindsRowsOfEveryPage)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    // F3 opens on Roles: two sections down is Session.
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    q.send_keys({"-l", "bell goal"});
    ASSERT_TRUE(q.wait_screen("Bell at the end")) << q.screen();
    EXPECT_FALSE(q.wait_screen("Bell when idle", 300ms)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Bell when idle")) << q.screen();
}

// Composites: F3, to the Composites section, "+ new composite" named with n, two sources added
// with Enter and "start sessions here" given with Ctrl+D: pools.toml holds the composite and its
// role. Deleting a composite takes every role entry naming it along, the "❖ NAME" form too.
TEST(SettingsWindowProgram, ACompositeMadeInTheWindowIsWrittenAndItsRemovalDropsItsRoles)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path pools = q.config_dir() / "pools.toml";
    std::filesystem::create_directories(q.config_dir());
    {
        std::ofstream file(pools);
        file << "[composite.old]\nsources = [\"openai = gpt-x\"]\n\n[roles]\nadvisor = \"\xE2\x9D\x96 old\"\n";
    }
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    // F3 opens on Roles: one section up is Composites.
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 old")) << q.screen();
    ASSERT_TRUE(q.wait_screen("+ new composite")) << q.screen();

    q.send_keys({"n"});
    q.send_keys({"-l", "team"});
    ASSERT_TRUE(q.wait_screen("+ \xE2\x80\xB9 team\xE2\x96\x8F \xE2\x80\xBA  Enter creates")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("no sources")) << q.screen();
    // Down to "[ ] openai", Enter adds it; Down to "+ another openai", Enter adds a second one,
    // whose model F2 types over.
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[1] openai")) << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("Enter adds one more source of this provider")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[2] openai")) << q.screen();
    q.send_keys({"F2"});
    q.send_keys({"C-u"});
    q.send_keys({"-l", "gpt-5"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[2] openai \xE2\x86\x92 gpt-5")) << q.screen();
    // The two composites stand side by side: "old" in the first column, "team" in the second.
    EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 old  \xE2\x86\xBB round-robin")) << q.screen();
    // Up to the composite's row, Ctrl+D: sessions start here.
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"C-d"});
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 team \xE2\x98\x85")) << q.screen();

    const std::string read_pools =
        "import sys, tomllib\n"
        "d = tomllib.loads(sys.stdin.read())\n"
        "print(sorted(d.get('composite', {})), d.get('composite', {}).get('team', {}).get('sources'), "
        "d.get('roles'))\n";
    const std::string both = "['old', 'team'] ['openai = test-model', 'openai = gpt-5'] "
                             "{'advisor': '\xE2\x9D\x96 old', 'default': 'team'}\n";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return run_python(read_pools, read_file(pools)).out == both; }))
        << read_file(pools) << "\n" << q.screen();

    // Shift+Tab to the column of "old", Ctrl+X asks, y removes it and its "❖ old" advisor entry.
    q.send_keys({"BTab"});
    q.send_keys({"C-x"});
    ASSERT_TRUE(q.wait_screen("delete the composite \xC2\xABold\xC2\xBB?")) << q.screen();
    q.send_keys({"y"});
    const std::string left = "['team'] ['openai = test-model', 'openai = gpt-5'] {'default': 'team'}\n";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return run_python(read_pools, read_file(pools)).out == left; }))
        << read_file(pools) << "\n" << q.screen();
    EXPECT_FALSE(q.wait_screen("\xE2\x9D\x96 old", 300ms)) << q.screen();

    // And "team" with its default entry.
    q.send_keys({"Home"});
    q.send_keys({"C-x"});
    ASSERT_TRUE(q.wait_screen("delete the composite \xC2\xABteam\xC2\xBB?")) << q.screen();
    q.send_keys({"y"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return run_python(read_pools, read_file(pools)).out == "[] None None\n"; }))
        << read_file(pools) << "\n" << q.screen();
    EXPECT_TRUE(q.wait_screen("No composites yet")) << q.screen();
}

// A composite given the start of every session through its card's "★ Start sessions here": the
// Composites page marks it ★ and Roles shows it on the start row; the card's "Delete the
// composite" removes it and its role entry from pools.toml, and Roles and settings.toml name it no
// more.
TEST(SettingsWindowProgram, TheStartGivenInACompositesCardGoesWithTheComposite)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path pools = q.config_dir() / "pools.toml";
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("No composites yet")) << q.screen();
    q.send_keys({"Enter"});
    q.send_keys({"-l", "team"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("no sources")) << q.screen();
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[1] openai")) << q.screen();
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[2] openai")) << q.screen();

    // Up to the composite, → opens its card on "Use now"; seven lines down is the start.
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    for (int i = 0; i < 7; ++i)
        q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ \xE2\x98\x85 Start sessions here ]")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 team \xE2\x98\x85")) << q.screen();
    const std::string read_pools = "import sys, tomllib\n"
                                   "d = tomllib.loads(sys.stdin.read())\n"
                                   "print(sorted(d.get('composite', {})), d.get('composite', {}).get('team', {}).get('sources'), "
                                   "d.get('roles'))\n";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        return run_python(read_pools, read_file(pools)).out ==
               "['team'] ['openai = test-model', 'openai = test-model'] {'default': 'team'}\n";
    })) << read_file(pools) << "\n" << q.screen();

    // Roles agrees: the start row is held by the composite.
    q.send_keys({"Escape"});
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 team  \xE2\x86\xBB round-robin")) << q.screen();

    // Back to the composite's card: its last line deletes it, once asked.
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 team")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    for (int i = 0; i < 8; ++i)
        q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Delete the composite ]")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("delete the composite \xC2\xABteam\xC2\xBB?")) << q.screen();
    q.send_keys({"y"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return run_python(read_pools, read_file(pools)).out == "[] None None\n"; }))
        << read_file(pools) << "\n" << q.screen();
    ASSERT_TRUE(q.wait_screen("No composites yet")) << q.screen();

    // Roles names it no more, and the settings written with Ctrl+S hold no entry for it.
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    EXPECT_FALSE(q.wait_screen("\xE2\x9D\x96 team", 300ms)) << q.screen();
    q.send_keys({"C-s"});
    // With nothing edited the save may write no file at all; a file written holds no entry.
    const std::filesystem::path settings = q.config_dir() / "settings.toml";
    (void)TmuxQuarnel::wait_for([&] { return std::filesystem::exists(settings); }, 1s);
    const std::string read_settings = "import sys, tomllib\n"
                                      "d = tomllib.loads(sys.stdin.read())\n"
                                      "print([k for k, v in d.items() if isinstance(v, str) and 'team' in v])\n";
    EXPECT_EQ(run_python(read_settings, read_file(settings)).out, "[]\n") << read_file(settings);
}

// Composites side by side: Tab goes to the second column, Right opens that composite's card, and
// Right on its policy steps it, written into pools.toml at once.
TEST(SettingsWindowProgram, TabGoesToTheNextCompositeAndItsCardStepsThePolicy)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path pools = q.config_dir() / "pools.toml";
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(pools) << "[composite.first]\nsources = [\"openai = gpt-x\"]\n\n"
                            "[composite.second]\nsources = [\"openai = gpt-y\"]\n";
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    // Both in one row of columns, the first selected.
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 first  \xE2\x86\xBB round-robin")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x94\x82  \xE2\x9D\x96 second  \xE2\x86\xBB round-robin")) << q.screen();
    q.send_keys({"Tab"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 second")) << q.screen();
    q.send_keys({"Right"});
    // The card opens on "Use now"; the policy is the line below it.
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("Policy  \xE2\x80\xB9 \xE2\x86\xBB round-robin \xE2\x80\xBA")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("Policy  \xE2\x80\xB9 \xE2\x87\x85 least-used \xE2\x80\xBA")) << q.screen();
    const std::string read_policies =
        "import sys, tomllib\n"
        "d = tomllib.loads(sys.stdin.read())['composite']\n"
        "print(d['first'].get('policy', 'round-robin'), d['second'].get('policy'))\n";
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] { return run_python(read_policies, read_file(pools)).out == "round-robin least-used\n"; }))
        << read_file(pools) << "\n" << q.screen();
}

// Permissions: a checker domain switched off with Enter is written into the person's
// permissions.toml for this project, and switched on again takes it out; the first three stay.
TEST(SettingsWindowProgram, ACheckerDomainSwitchedOffIsWrittenForTheProject)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    window_start_on(q, provider);
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("[\xE2\x88\x9A] exfiltration always \xC2\xB7 sends keys")) << q.screen();
    // Down past the modes and the checker to "boundary": always checked.
    for (int i = 0; i < 6; ++i)
        q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("this domain is always checked")) << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("Destroys work the")) << "the domain's card: " << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ ] destruction")) << q.screen();
    const std::filesystem::path file = q.config_dir() / "permissions.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("\"destruction\"") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[\xE2\x88\x9A] destruction")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("destruction") == std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
}

} // namespace settings_window_program
} // namespace quarnel::test

namespace quarnel::test {
namespace settings_window_usage_program {

using namespace std::chrono_literals;

// A composite's first account meets a usage limit and the turn moves to the second; F3's
// Accounts page then shows the first spent with the time to its end and counts one of the two
// ready; the second, named by the pools too, shows its gauge.
TEST(SettingsWindowProgram, AnAccountThatMetItsLimitShowsItSpentOnTheAccountsPage)
{
    TmuxTestProvider provider(
        R"([{"status":429,"body":"{\"error\":{\"message\":\"You have reached your usage limit\",)"
        R"(\"resets_in_seconds\":7200}}"},{"text":"Answered by the second pair."}])");
    TmuxQuarnel q;
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + base
               + R"(","api":"openai"},"custom/b":{"type":"api-key","key":"kb","base":")" + base
               + R"(","api":"openai"}}})";
    std::ofstream(q.config_dir() / "pools.toml")
        << "[composite.work]\npolicy = \"sticky\"\nswitch = \"auto\"\n"
           "sources = [\"custom/a = model-one\", \"custom/b = model-two\"]\n";
    TmuxStart start;
    start.args = {"--model", "work"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Answered by the second pair.", 30s)) << q.screen();

    // F3 opens on Roles: two sections up is Accounts.
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Enter card \xC2\xB7 \xC2\xAB+ Add an account")) << q.screen();
    EXPECT_TRUE(q.wait_screen("1/2 ready")) << q.screen();
    EXPECT_TRUE(q.wait_screen("a         key  \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81"
                              "\xE2\x94\x81\xE2\x94\x81 spent \xC2\xB7 2h"))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("b         key  \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80")) << q.screen();
}

// A source of a provider with three accounts lists them under it in the Composites grid; Enter on
// one takes it out of the source, and pools.toml gets the source's own list of the other two.
TEST(SettingsWindowProgram, EnterTakesAnAccountOutOfItsSourceAndPoolsTomlListsTheRest)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"openai/a":{"type":"api-key","key":"ka"},"openai/b":{"type":"api-key","key":"kb"}}})";
    const std::filesystem::path pools = q.config_dir() / "pools.toml";
    std::ofstream(pools) << "[composite.crew]\nsources = [\"openai = gpt-x\"]\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    // F3 opens on Roles: one section up is Composites.
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 crew")) << q.screen();
    ASSERT_TRUE(q.wait_screen("[1] openai/env")) << q.screen();
    ASSERT_TRUE(q.wait_screen("[2] openai/a")) << q.screen();
    ASSERT_TRUE(q.wait_screen("[3] openai/b")) << q.screen();
    // The composite's row, its source, then its three accounts: the last is openai/b.
    for (int i = 0; i < 4; ++i)
        q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("Tab col \xC2\xB7 Enter in/out \xC2\xB7 ^L in \xC2\xB7 ^B ask \xC2\xB7 F2 name \xC2\xB7 ^X forget"))
        << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ ] openai/b")) << q.screen();
    const std::string read_pools = "import sys, tomllib\n"
                                   "d = tomllib.loads(sys.stdin.read())\n"
                                   "print(d['composite']['crew'].get('accounts'))\n";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        return run_python(read_pools, read_file(pools)).out == "{'openai': ['openai/env', 'openai/a']}\n";
    })) << read_file(pools) << "\n" << q.screen();
}

} // namespace settings_window_usage_program
} // namespace quarnel::test

namespace quarnel::test {
namespace settings_window_groups_program {

using namespace std::chrono_literals;

// Two accounts offering test-model, the session's account one more; and settings.toml's roles.
void groups_config(TmuxQuarnel& q)
{
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json") << R"({"providers":{"openai/a":{"type":"api-key","key":"ka"}}})";
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\", \"alpha-model\", \"zeta-model\"]\n"
           "windows = [200000, 0, 0]\n\n[\"openai/a\"]\nmodels = [\"test-model\"]\nwindows = [0]\n";
}

void groups_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // F3 opens on Roles: three sections up is Models.
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
}

// A list's line: not the window's top line, whose card title names the selected row.
bool list_line_has(const std::string& line, const std::string& text)
{
    return line.find(text) != std::string::npos && !line.starts_with("\xE2\x95\xAD");
}

// The line of the screen holding the text (empty when none does).
std::string line_with(TmuxQuarnel& q, const std::string& text)
{
    for (const std::string& line : q.screen_lines())
        if (list_line_has(line, text))
            return line;
    return {};
}

// The row index (from the top of the screen) of the first line holding the text; -1 for none.
int row_of(TmuxQuarnel& q, const std::string& text)
{
    const std::vector<std::string> lines = q.screen_lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (list_line_has(lines[i], text))
            return int(i);
    return -1;
}

// Models lists one row per model, whatever the number of accounts offering it: → unfolds the
// row into its accounts' rows, ← folds it. Models put in the ring with Ctrl+R come right after
// the session's model in ring order, Ctrl+Up moves one ahead, and the order saved with Ctrl+S is
// the next session's.
TEST(SettingsWindowProgram, ModelsListsAGroupPerModelThatUnfoldsAndTheSavedRingOrderComesBack)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    groups_config(q);
    groups_start(q, provider);
    ASSERT_TRUE(q.wait_screen("3 models")) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x8F test-model")) << q.screen();
    EXPECT_NE(line_with(q, "\xE2\x97\x8F test-model").find("200k"), std::string::npos)
        << "the group shows its figure: " << q.screen();
    EXPECT_TRUE(line_with(q, "openai/a").empty()) << "folded, no account rows: " << q.screen();
    EXPECT_LT(row_of(q, "alpha-model"), row_of(q, "zeta-model")) << q.screen();

    // → on the session's model: its two accounts under it, the serving one selected; ← folds.
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("openai/a")) << q.screen();
    EXPECT_EQ(row_of(q, "\xE2\x97\x8F test-model") + 1, row_of(q, "\xE2\x97\x8F openai")) << q.screen();
    EXPECT_EQ(row_of(q, "\xE2\x97\x8F test-model") + 2, row_of(q, "openai/a")) << q.screen();
    // The card has the focus (its account's lines, its key the environment's), the row its mark.
    EXPECT_NE(line_with(q, "\xE2\x97\x8F openai").find("\xE2\x96\xB8"), std::string::npos)
        << "the serving member is selected: " << q.screen();
    EXPECT_TRUE(q.wait_screen("source  OPENAI_API_KEY")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    q.send_keys({"Left"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return line_with(q, "openai/a").empty(); })) << q.screen();
    EXPECT_NE(line_with(q, "test-model").find("\xE2\x80\xBA"), std::string::npos)
        << "the group's row is selected again: " << q.screen();

    // Down twice to zeta-model, into the ring: it comes right after the session's model. Then
    // alpha-model joins the ring behind it, and Ctrl+Up puts alpha-model first in the ring and in
    // the list.
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return line_with(q, "zeta-model").find("\xE2\x80\xBA") != std::string::npos; }))
        << q.screen();
    q.send_keys({"C-r"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return row_of(q, "zeta-model") < row_of(q, "alpha-model"); })) << q.screen();
    EXPECT_NE(line_with(q, "zeta-model").find("\xE2\x80\xBA"), std::string::npos) << "the selection follows: " << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return line_with(q, "alpha-model").find("\xE2\x80\xBA") != std::string::npos; }))
        << q.screen();
    q.send_keys({"C-r"});
    q.send_keys({"C-Up"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return row_of(q, "alpha-model") < row_of(q, "zeta-model"); })) << q.screen();
    q.send_keys({"C-s"});
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("zeta-model") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
    const ProgramOutput ring = run_python(
        "import sys, tomllib\nprint(tomllib.loads(sys.stdin.read()).get('rotation'))\n", read_file(file));
    EXPECT_EQ(ring.out, "['alpha-model@openai', 'zeta-model@openai']\n") << ring.err << read_file(file);

    TmuxQuarnel next;
    groups_config(next);
    std::filesystem::copy_file(file, next.config_dir() / "settings.toml");
    groups_start(next, provider);
    ASSERT_TRUE(next.wait_screen("zeta-model")) << next.screen();
    EXPECT_EQ(row_of(next, "test-model") + 1, row_of(next, "alpha-model")) << next.screen();
    EXPECT_EQ(row_of(next, "alpha-model") + 1, row_of(next, "zeta-model")) << next.screen();
}

// The checker's row of Permissions stands for the model that holds the checker: Ctrl+Up moves
// that model one place earlier in the ring, written with Ctrl+S; taken out of the ring with
// Ctrl+R, Ctrl+Up says it is not in the rotation.
TEST(SettingsWindowProgram, CtrlUpOnTheCheckersRowOfPermissionsMovesItsModelInTheRing)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    groups_config(q);
    std::ofstream(q.config_dir() / "settings.toml")
        << "rotation = [\"alpha-model@openai\", \"zeta-model@openai\"]\nchecker = \"zeta-model@openai\"\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // F3 opens on Roles; Permissions is the next section; its fourth row is the checker's.
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("every call asks you")) << q.screen();
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Down"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return line_with(q, "zeta-model@openai").find("\xE2\x80\xBA") != std::string::npos; }))
        << q.screen();
    q.send_keys({"C-Up"});
    ASSERT_TRUE(q.wait_screen("* unsaved")) << q.screen();
    q.send_keys({"C-s"});
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    const auto ring = [&] {
        return run_python("import sys, tomllib\nprint(tomllib.loads(sys.stdin.read()).get('rotation'))\n",
                          read_file(file))
            .out;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return ring() == "['zeta-model@openai', 'alpha-model@openai']\n"; }, 10s))
        << read_file(file) << "\n" << q.screen();

    q.send_keys({"C-r"});
    q.send_keys({"C-Up"});
    EXPECT_TRUE(q.wait_screen("the model is not in the rotation: put it into the ring first")) << q.screen();
    q.send_keys({"C-s"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return ring() == "['alpha-model@openai']\n"; }, 10s))
        << read_file(file) << "\n" << q.screen();
}

// An edit made in the window and not saved yet stays in force when settings.toml changes outside
// the session: the session follows the other key, and Ctrl+S then writes the edit beside it.
TEST(SettingsWindowProgram, AnEditNotSavedYetOutlivesAChangeOfTheFileOutside)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    groups_config(q);
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    const std::string first = "rotation = [\"alpha-model@openai\", \"zeta-model@openai\"]\n"
                              "checker = \"zeta-model@openai\"\n";
    std::ofstream(file) << first;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba", 30s)) << q.screen();
    // F3 opens on Roles; Permissions is the next section; its fourth row is the checker's.
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start", 30s)) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("every call asks you", 30s)) << q.screen();
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Down"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return line_with(q, "zeta-model@openai").find("\xE2\x80\xBA") != std::string::npos; }, 30s))
        << q.screen();
    q.send_keys({"C-Up"});
    ASSERT_TRUE(q.wait_screen("* unsaved", 30s)) << q.screen();
    // Another program turns the bell off and leaves the rest as it was.
    {
        std::ofstream(file.string() + ".tmp") << first << "bell = \"off\"\n";
        std::filesystem::rename(file.string() + ".tmp", file);
    }
    ASSERT_TRUE(q.wait_screen("the session follows it", 30s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("* unsaved", 30s)) << "the edit is still in force: " << q.screen();
    q.send_keys({"C-s"});
    const auto saved = [&] {
        return run_python("import sys, tomllib\nt = tomllib.loads(sys.stdin.read())\n"
                          "print(t.get('rotation'), t.get('bell'))\n",
                          read_file(file))
            .out;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] { return saved() == "['zeta-model@openai', 'alpha-model@openai'] off\n"; }, 30s))
        << read_file(file) << "\n" << q.screen();
}

// An account's card in Accounts has its Name line: the name typed there stands beside the
// account's alias, names the account's row under its model in Models, and Ctrl+S writes it into
// settings.toml's [names].
TEST(SettingsWindowProgram, TheNameGivenToAnAccountInItsCardIsShownAndSaved)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    groups_config(q);
    groups_start(q, provider);
    // Models is the first section: one down is Accounts.
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Enter card")) << q.screen();
    // The first account is the environment's key, the second auth.json's "a": Enter opens its
    // card, whose Name line is three below its first action ("Use now").
    q.send_keys({"Home"});
    q.send_keys({"Down"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return line_with(q, "a         key").find("\xE2\x80\xBA") != std::string::npos; }))
        << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Name    \xE2\x80\xB9 none \xE2\x80\xBA")) << q.screen();
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA Name")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Enter keeps")) << q.screen();
    EXPECT_TRUE(q.wait_screen("type the value \xC2\xB7 Enter takes it \xC2\xB7 Esc back")) << q.screen();
    q.send_keys({"-l", "Work \"laptop\""});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xB9 Work laptop\xE2\x96\x8F \xE2\x80\xBA")) << "no quotes: " << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Name    \xE2\x80\xB9 Work laptop \xE2\x80\xBA")) << q.screen();
    EXPECT_TRUE(q.wait_screen("a  Work laptop")) << "beside the alias: " << q.screen();

    q.send_keys({"C-s"});
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("Work laptop") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
    const ProgramOutput read = run_python(
        "import sys, tomllib\nprint(tomllib.loads(sys.stdin.read())['names'].get('openai/a'))\n", read_file(file));
    EXPECT_EQ(read.out, "Work laptop\n") << read.err << read_file(file);

    // Back to Models: the session's model unfolds into its accounts, this one by its name.
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Enter card")) << "the list has the keys again: " << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("    Work laptop")) << q.screen();
}

// "+ Add an account" closes both lists: in Models Enter on it opens the account form; in Accounts
// its card offers "Add an account" with its ^N, and Enter there opens the form too.
TEST(SettingsWindowProgram, TheAddAnAccountRowOpensTheAccountFormFromModelsAndFromItsCard)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    groups_config(q);
    groups_start(q, provider);
    q.send_keys({"End"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return line_with(q, "+ Add an account").find("\xE2\x80\xBA") != std::string::npos; }))
        << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Enter choose")) << q.screen();
    EXPECT_TRUE(q.wait_screen(" providers")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Enter choose") == std::string::npos; }))
        << q.screen();

    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Enter card")) << q.screen();
    q.send_keys({"End"});
    q.send_keys({"Right"});
    // The list's own "+ Add an account" row is already on screen: wait for the card's line.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return line_with(q, "\xE2\x80\xBA Add an account").find("^N") != std::string::npos; }))
        << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("Enter choose")) << q.screen();
}

} // namespace settings_window_groups_program
} // namespace quarnel::test

namespace quarnel::test {
namespace settings_window_typed_program {

// The Models window of a session on test-model@openai, opened by /model.
void typed_model_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/model"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
}

// A model no list knows, typed into the Models search: the row offers it on the account, and
// Enter on the offer switches the session to it there.
TEST(SettingsWindowProgram, AModelTypedIntoTheSearchIsOfferedOnTheAccountAndEnterUsesIt)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    typed_model_start(q, provider);
    q.send_keys({"-l", "brand-new-model"});
    ASSERT_TRUE(q.wait_screen("+ brand-new-model on openai")) << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA + brand-new-model on openai")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("type to search") == std::string::npos; }))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("brand-new-model@openai")) << "the status line names it: " << q.screen();
}

// A search that finds no model stands on what it did find: an account whose name holds the words,
// else "nothing of that name". Enter there leaves the session on its model, whatever the words,
// and the window open with them.
TEST(SettingsWindowProgram, EnterOnASearchThatFindsNoModelKeepsTheSessionsModel)
{
    struct Case {
        const char* words;
        const char* selected;
    };
    for (const Case c : {Case{"/find", "nothing of that name"}, Case{"brand-new-model", "nothing of that name"},
                         Case{"openai", "\xE2\x97\x8F openai "}}) {
        SCOPED_TRACE(c.words);
        TmuxTestProvider provider(R"([{"text": "unused"}])");
        TmuxQuarnel q;
        typed_model_start(q, provider);
        q.send_keys({"-l", c.words});
        ASSERT_TRUE(q.wait_screen(std::string("+ ") + c.words + " on openai")) << q.screen();
        EXPECT_TRUE(q.wait_screen(std::string("\xE2\x80\xBA ") + c.selected)) << q.screen();
        q.send_keys({"Enter"});
        // Down after Enter: the window is still open and takes it.
        q.send_keys({"Down"});
        ASSERT_TRUE(q.wait_screen(std::string("\xE2\x80\xBA + ") + c.words + " on openai")) << q.screen();
        EXPECT_TRUE(q.wait_screen("test-model@openai \xC2\xB7 ready")) << q.screen();
        EXPECT_EQ(q.screen().find(std::string(c.words) + "@openai"), std::string::npos) << q.screen();
    }
}

} // namespace settings_window_typed_program
} // namespace quarnel::test
