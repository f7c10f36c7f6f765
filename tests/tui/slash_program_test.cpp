// The whole program in a real terminal (tmux): the input text edited in the person's editor and
// brought back, an editor that fails leaving the input alone, and the second command set's
// commands as a person types them (`/inject` pinning the project into the next request); the
// commands that show where the session stands (`/usage`'s sheet with the account's status under
// it, a `/help` topic, the `/auto` report, `/agents N`), a bare `/boost` after an answer, the
// `/context` answers in Russian, and `/compact` folding the history, one fold at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

using SlashTestProvider = TmuxTestProvider;

void slash_start_on(TmuxQuarnel& q, const SlashTestProvider& provider, std::vector<std::pair<std::string, std::string>> env = {})
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    start.env.insert(start.env.end(), env.begin(), env.end());
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void slash_type_command(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

// An editor script: records the file it was given and what the file held, then either writes the
// new text (CRLF-ended, as some editors save) or fails with status 3.
std::filesystem::path editor_script(const TempDir& dir, bool fails)
{
    const std::filesystem::path script = dir / (fails ? "failing-editor" : "editor");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$@\" > '" << (dir / "args").string() << "'\n"
                          << "cat \"$2\" > '" << (dir / "seen").string() << "'\n"
                          << (fails ? "exit 3\n" : "printf 'from the editor\\r\\n' > \"$2\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

TEST(SlashProgram, TheEditorTakesTheInputAndGivesItsTextBack)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TempDir scratch;
    const std::filesystem::path runtime = scratch / "runtime";
    std::filesystem::create_directories(runtime);
    // EDITOR's words: the program, its first argument, then the file.
    const std::string editor = editor_script(scratch, false).string() + " --wait";
    TmuxQuarnel q;
    slash_start_on(q, provider, {{"EDITOR", editor}, {"XDG_RUNTIME_DIR", runtime.string()}});
    q.send_keys({"-l", "draft words"});
    ASSERT_TRUE(q.wait_screen("draft words")) << q.screen();
    q.send_keys({"C-g"});
    ASSERT_TRUE(q.wait_screen("from the editor", 10s)) << q.screen();
    EXPECT_EQ(read_file(scratch / "seen"), "draft words") << "the file held the input";
    const std::vector<std::string> args = output_lines(read_file(scratch / "args"));
    ASSERT_EQ(args.size(), 2u) << read_file(scratch / "args");
    EXPECT_EQ(args[0], "--wait");
    EXPECT_TRUE(args[1].starts_with((runtime / "quarnel-").string()) && args[1].ends_with("-input.md")) << args[1];
    EXPECT_FALSE(std::filesystem::exists(args[1])) << "the file is removed afterwards";
    EXPECT_FALSE(q.wait_screen("draft words", 500ms)) << "the edited text replaced the input: " << q.screen();
    // The console is the program's again: typing goes on at the end of the edited text.
    q.send_keys({"-l", " and more"});
    EXPECT_TRUE(q.wait_screen("from the editor and more")) << q.screen();
}

TEST(SlashProgram, AFailingEditorLeavesTheInputAsItWas)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TempDir scratch;
    const std::string editor = editor_script(scratch, true).string() + " --wait";
    TmuxQuarnel q;
    // VISUAL comes before EDITOR.
    slash_start_on(q, provider, {{"VISUAL", editor}, {"EDITOR", "/bin/false"}});
    q.send_keys({"-l", "kept words"});
    ASSERT_TRUE(q.wait_screen("kept words")) << q.screen();
    q.send_keys({"C-g"});
    ASSERT_TRUE(q.wait_screen("ended with exit code: 3; the input is as it", 10s)) << q.screen();
    EXPECT_EQ(read_file(scratch / "seen"), "kept words");
    EXPECT_TRUE(q.wait_screen("kept words")) << q.screen();
}

TEST(SlashProgram, InjectPinsTheProjectIntoTheNextRequest)
{
    SlashTestProvider provider(R"([{"text": "Read it."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir());
    std::ofstream(q.work_dir() / "README.md") << "# Marker project\n\nThe zebra-striped marker of this README.\n";
    slash_start_on(q, provider);
    slash_type_command(q, "/inject");
    ASSERT_TRUE(q.wait_screen("inject (", 20s)) << q.screen();
    EXPECT_FALSE(q.wait_screen("not available yet", 500ms)) << q.screen();
    slash_type_command(q, "what is this");
    ASSERT_TRUE(q.wait_screen("Read it.", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("zebra-striped marker"), std::string::npos) << provider.log();
}

TEST(SlashProgram, SecondSetCommandsAnswerOnTheScreen)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    // In a repository, so that /ship has a status to look at.
    ASSERT_EQ(run_program(program_path("git"), {{"init", "-q", "."}, {}, {}, {}, q.work_dir().string()}).exit_code, 0);
    slash_start_on(q, provider);
    slash_type_command(q, "/follow-ups 9");
    ASSERT_TRUE(q.wait_screen("takes a count from 3 to 8", 10s)) << q.screen();
    slash_type_command(q, "/ship --no-ci=1");
    ASSERT_TRUE(q.wait_screen("`/ship` does not take `--no-ci=1`", 10s)) << q.screen();
    // At rest, with GitHub asked and the repository on a branch, /ship gets past its refusals to
    // its plan, which finds nothing in a repository without a commit or a change.
    slash_type_command(q, "/ship");
    ASSERT_TRUE(q.wait_screen("nothing to ship: the tree is clean", 10s)) << q.screen();
    q.send_keys({"C-u"});
    // A configuration and a data directory are there: /books reads its words.
    slash_type_command(q, "/books read");
    ASSERT_TRUE(q.wait_screen("`/books shelf PATH`", 10s)) << q.screen();
    slash_type_command(q, "/rsi pause");
    ASSERT_TRUE(q.wait_screen("rsi: no running ratchet to pause", 10s)) << q.screen();
    slash_type_command(q, "/switch");
    ASSERT_TRUE(q.wait_screen("not running on a composite", 10s)) << q.screen();
    // /pair without a pair says how to start one.
    slash_type_command(q, "/pair status");
    ASSERT_TRUE(q.wait_screen("pair: inactive \xC2\xB7 use `/pair [--rounds N]", 10s)) << q.screen();
}

TEST(SlashProgram, ContextSettingWordsAnswerOnTheScreen)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    slash_start_on(q, provider);
    slash_type_command(q, "/context compact 0");
    ASSERT_TRUE(q.wait_screen("takes a share from 1 to 100", 10s)) << q.screen();
    slash_type_command(q, "/context keep 30%");
    ASSERT_TRUE(q.wait_screen("a fold keeps the newest 30% of the history word for word", 10s)) << q.screen();
    slash_type_command(q, "/context keep off");
    ASSERT_TRUE(q.wait_screen("a fold keeps the summary alone, from the next message", 10s)) << q.screen();
    slash_type_command(q, "/context window 1.5m");
    ASSERT_TRUE(q.wait_screen("the window of test-model: 1.5M", 10s)) << q.screen();
    slash_type_command(q, "/context clear 100k");
    ASSERT_TRUE(q.wait_screen("clears old tool results once a request is past 100k tokens", 10s)) << q.screen();
    slash_type_command(q, "/context compact 80%");
    ASSERT_TRUE(q.wait_screen("once the context is 80% full, or past 250k", 10s)) << q.screen();
    slash_type_command(q, "/context compact off");
    ASSERT_TRUE(q.wait_screen("the share of the window folds the history no more", 10s)) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
}

// Every answer of the four context settings word for word, on a screen wide enough to hold
// each on one line.
TEST(SlashProgram, TheContextSettingsAnswerEachInTheirOwnWords)
{
    struct Step {
        std::string typed;
        std::string answer;
    };
    struct Run {
        std::string name;
        std::string model;
        std::string key;
        std::string settings; // settings.toml, or nothing
        std::string catalog;  // models.toml, or nothing
        std::vector<Step> steps;
    };
    const std::string dash = "\xE2\x80\x94";
    const Run runs[] = {
        {"the ceiling unset, a model no table knows",
         "test-model@openai",
         "OPENAI_API_KEY",
         "",
         "",
         {
             {"/context compact 101", "`/context compact` takes a share from 1 to 100, or `off`"},
             {"/context compact 80%%", "the history is folded into a summary before a message once the context is 80% "
                                       "full, or past 250k tokens (context_max) where that comes first"},
             {"/context compact off",
              "the share of the window folds the history no more: the ceiling of 250k tokens still does (context_max)"},
             {"/context window 1.5", "`/context window` takes a number of tokens " + dash + " `131072`, `200k`, `1m` " +
                                         dash + " or `auto`"},
             {"/context window 1.5m", "the window of test-model: 1.5M"},
             {"/context window auto", "the window of test-model: not known " + dash + " the catalog does not name it"},
             {"/context clear 0",
              "`/context clear` takes a number of tokens " + dash + " `100k`, `150000` " + dash + " or `off`"},
             {"/context clear 100k", "Anthropic's server clears old tool results once a request is past 100k tokens, "
                                     "from the next message: the newest three and the subagents' reports stay"},
             {"/context clear off", "the server does not clear old tool results any more"},
             {"/context keep 51", "`/context keep` takes a share from 0 to 50, or `off`"},
             {"/context keep 20", "a fold keeps the newest 20% of the history word for word after the summary, 160 KiB "
                                  "at most, from the next message"},
             {"/context keep 0", "a fold keeps the summary alone, from the next message"},
         }},
        {"no ceiling",
         "test-model@openai",
         "OPENAI_API_KEY",
         "context_max = 0\n",
         "",
         {
             {"/context compact 70", "the history is folded into a summary before a message once the context is 70% full"},
             {"/context compact off", "the history is not folded by itself any more: `/compact` folds it"},
         }},
        {"a window the catalog names",
         "test-model@openai",
         "OPENAI_API_KEY",
         "",
         "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\"]\nwindows = [300000]\n",
         {{"/context window auto", "the window of test-model: 300k, as the catalog names it"}}},
        {"a documented model the catalog does not list",
         "deepseek-flash@deepseek",
         "DEEPSEEK_API_KEY",
         "",
         "",
         {{"/context window auto", "the window of deepseek-flash: 1.0M, as the provider's documentation names it"}}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        SlashTestProvider provider(R"([{"text": "unused"}])");
        TmuxQuarnel q;
        if (!run.settings.empty())
            std::ofstream(q.config_dir() / "settings.toml") << run.settings;
        if (!run.catalog.empty())
            std::ofstream(q.config_dir() / "models.toml") << run.catalog;
        TmuxStart start;
        start.cols = 230;
        start.rows = 50;
        start.args = {"--model", run.model, "--url", provider.url()};
        start.env = {{run.key, "sk-test-1"}, {"QUARNEL_LANG", "en"}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        for (const Step& step : run.steps) {
            slash_type_command(q, step.typed);
            EXPECT_TRUE(q.wait_screen(step.answer, 10s)) << step.typed << "\n" << q.screen();
            q.send_keys({"C-u"});
        }
    }
}

TEST(SlashProgram, EffortOpensItsWindowForTheCurrentModel)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    slash_start_on(q, provider);
    slash_type_command(q, "/effort");
    ASSERT_TRUE(q.wait_screen("effort \xC2\xB7 output \xE2\x80\x94 test-model \xC2\xB7 levels: ", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("output tokens")) << q.screen();
    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("output tokens") == std::string::npos; }))
        << q.screen();
}

// In a Russian UI the account card under the `/usage` sheet names its lines in Russian.
TEST(LookCommandsProgram, TheUsageAccountCardFollowsTheUiLanguage)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    slash_start_on(q, provider, {{"QUARNEL_LANG", "ru"}});
    slash_type_command(q, "/usage");
    ASSERT_TRUE(q.wait_screen("расход \xC2\xB7 test-model", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("аккаунт  openai", 15s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("баланс   API-ключ", 15s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("Сохранённых учётных данных нет; нужны окружение или вход")) << q.screen();
    EXPECT_EQ(q.screen().find("account  "), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("balance  "), std::string::npos) << q.screen();
}

TEST(LookCommandsProgram, UsageHelpAutoAndAgentsAnswerOnTheScreen)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    slash_start_on(q, provider);

    slash_type_command(q, "/usage");
    ASSERT_TRUE(q.wait_screen("usage \xC2\xB7 test-model", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("session  nothing spent yet")) << q.screen();
    EXPECT_TRUE(q.wait_screen("limits   the provider has named none in this session")) << q.screen();
    // The account's status with details, asked as the sheet opened, is written under it.
    EXPECT_TRUE(q.wait_screen("account  openai", 15s)) << q.screen();
    // Under the account, aligned with it, where its credential comes from.
    EXPECT_TRUE(q.wait_screen("            No saved credential; environment or sign-in required")) << q.screen();
    EXPECT_TRUE(q.wait_screen("balance  an API key", 15s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen().find("nothing spent yet") == std::string::npos; })) << q.screen();

    slash_type_command(q, "/help");
    ASSERT_TRUE(q.wait_screen("conversation:", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("/new         start the conversation afresh (also /clear)")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen().find("conversation:") == std::string::npos; })) << q.screen();

    slash_type_command(q, "/help GOAL");
    ASSERT_TRUE(q.wait_screen("goal \xE2\x80\x94 a condition the session works toward", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("/goal check CMD")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen().find("/goal check CMD") == std::string::npos; })) << q.screen();

    slash_type_command(q, "/auto");
    ASSERT_TRUE(q.wait_screen("auto turns: on \xC2\xB7 0 in a row of 8", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("goal: none \xC2\xB7 letters waiting: 0")) << q.screen();

    slash_type_command(q, "/agents 3");
    ASSERT_TRUE(q.wait_screen("there is no subagent 3", 10s)) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
}

// `/agents` ends its list with the subagent types the session's task tool offers.
TEST(LookCommandsProgram, TheAgentsListNamesTheTypesTheModelMayStart)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    slash_start_on(q, provider);
    slash_type_command(q, "/agents");
    ASSERT_TRUE(q.wait_screen("the subagent types (the model calls them, with the task tool):", 10s)) << q.screen();
    EXPECT_NE(q.screen().find("  general \xE2\x80\x94 A whole separate task"), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
}

// The types paragraph stays English when the UI speaks Russian.
TEST(LookCommandsProgram, TheAgentsTypesParagraphIsEnglishInARussianUi)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    slash_start_on(q, provider, {{"QUARNEL_LANG", "ru"}});
    slash_type_command(q, "/agents");
    ASSERT_TRUE(q.wait_screen("the subagent types (the model calls them, with the task tool):", 10s)) << q.screen();
    EXPECT_NE(q.screen().find("  general \xE2\x80\x94 A whole separate task"), std::string::npos) << q.screen();
}

// A bare `/boost` needs a reply: a prompt whose turn failed leaves nothing to strengthen. After a
// reply it sends the first strengthening pass, whose answer is taken into the input.
TEST(LookCommandsProgram, ABareBoostAfterAnAnswerSendsTheFirstStrengtheningPass)
{
    SlashTestProvider provider(R"([{"status": 400, "body": "{\"error\": {\"message\": \"the request is refused\"}}"},)"
                               R"( {"text": "The first draft."}, {"text": "A stronger draft."}])");
    TmuxQuarnel q;
    slash_start_on(q, provider);
    const auto refusals = [&] {
        const std::string screen = q.screen();
        size_t count = 0;
        for (size_t at = screen.find("boost: nothing to strengthen yet"); at != std::string::npos;
             at = screen.find("boost: nothing to strengthen yet", at + 1))
            ++count;
        return count;
    };
    slash_type_command(q, "/boost");
    ASSERT_TRUE(q.wait_screen("boost: nothing to strengthen yet", 10s)) << q.screen();
    slash_type_command(q, "write a haiku");
    ASSERT_TRUE(q.wait_screen("the request is refused", 20s)) << q.screen();
    slash_type_command(q, "/boost");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return refusals() == 2; }, 10s)) << q.screen();
    slash_type_command(q, "write a haiku");
    ASSERT_TRUE(q.wait_screen("The first draft.", 20s)) << q.screen();
    slash_type_command(q, "/boost");
    ASSERT_TRUE(q.wait_screen("A stronger draft.", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("boost: refinement 1 of 3 is in the input", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba A stronger draft.", 10s)) << q.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("Strengthen the last result"), std::string::npos) << log;
    EXPECT_NE(log.find("This is refinement 1 of 3."), std::string::npos) << log;
}

TEST(LookCommandsProgram, ContextAnswersSpeakRussianWhenTheUiDoes)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    slash_start_on(q, provider, {{"QUARNEL_LANG", "ru"}});
    slash_type_command(q, "/context keep 30");
    // "новейшие 30% истории"
    ASSERT_TRUE(q.wait_screen("\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB5\xD0\xB9\xD1\x88\xD0\xB8\xD0\xB5 30% \xD0\xB8\xD1\x81\xD1\x82\xD0\xBE\xD1\x80\xD0\xB8\xD0\xB8",
                              10s))
        << q.screen();
    slash_type_command(q, "/context compact 0");
    // "принимает долю от 1 до 100"
    ASSERT_TRUE(q.wait_screen("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xB0\xD0\xB5\xD1\x82 "
                              "\xD0\xB4\xD0\xBE\xD0\xBB\xD1\x8E \xD0\xBE\xD1\x82 1 \xD0\xB4\xD0\xBE 100",
                              10s))
        << q.screen();
}

// In Russian the answers of `/agents`, `/mcp` and `/linear auto off` read as their own texts.
TEST(LookCommandsProgram, CommandAnswersSpeakRussianWhenTheUiDoes)
{
    SlashTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 200;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        // "нет субагента 7: `/agents` — список"
        {"/agents 7", "\xD0\xBD\xD0\xB5\xD1\x82 \xD1\x81\xD1\x83\xD0\xB1\xD0\xB0\xD0\xB3\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0 "
                      "7: `/agents` \xE2\x80\x94 \xD1\x81\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA"},
        // "`/agents N` — один субагент"
        {"/agents what now", "`/agents N` \xE2\x80\x94 \xD0\xBE\xD0\xB4\xD0\xB8\xD0\xBD "
                             "\xD1\x81\xD1\x83\xD0\xB1\xD0\xB0\xD0\xB3\xD0\xB5\xD0\xBD\xD1\x82"},
        // "/mcp — серверы и состояние каждого"
        {"/mcp what now", "/mcp \xE2\x80\x94 \xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8B \xD0\xB8 "
                          "\xD1\x81\xD0\xBE\xD1\x81\xD1\x82\xD0\xBE\xD1\x8F\xD0\xBD\xD0\xB8\xD0\xB5 "
                          "\xD0\xBA\xD0\xB0\xD0\xB6\xD0\xB4\xD0\xBE\xD0\xB3\xD0\xBE"},
        // "Согласие на Linear auto отозвано"
        {"/linear auto off", "\xD0\xA1\xD0\xBE\xD0\xB3\xD0\xBB\xD0\xB0\xD1\x81\xD0\xB8\xD0\xB5 \xD0\xBD\xD0\xB0 "
                             "Linear auto \xD0\xBE\xD1\x82\xD0\xBE\xD0\xB7\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE"},
    };
    for (const auto& c : cases) {
        slash_type_command(q, c.typed);
        EXPECT_TRUE(q.wait_screen(c.shown, 10s)) << c.typed << "\n" << q.screen();
    }
}

TEST(LookCommandsProgram, CompactNowFoldsTheHistoryThroughTheSessionsModel)
{
    const std::string summary = "## Goal\\nSay hello.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected "
                                "Approaches\\nNone\\n## Files and Checks\\nNone\\n## Unresolved Issues\\nNone\\n## Next "
                                "Steps\\nNone\\n<!-- compact:complete -->";
    SlashTestProvider provider(R"([{"text": "Hello there."}, {"text": ")" + summary + R"("}, {"text": "Still here."}])");
    TmuxQuarnel q;
    slash_start_on(q, provider);
    slash_type_command(q, "say hello");
    ASSERT_TRUE(q.wait_screen("Hello there.", 20s)) << q.screen();
    slash_type_command(q, "/compact now");
    ASSERT_TRUE(q.wait_screen("history folded: ", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    EXPECT_NE(provider.log().find("Summarize this conversation for the next coding agent"), std::string::npos)
        << provider.log();
    // The next message goes out on the folded history: the summary stands in for the exchange.
    slash_type_command(q, "are you there");
    ASSERT_TRUE(q.wait_screen("Still here.", 20s)) << q.screen();
    const std::string log = provider.log();
    const size_t last = log.rfind("are you there");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_NE(log.find("Say hello.", log.rfind("Summarize this conversation")), std::string::npos) << log;
}

// `/compact` typed again while the first fold's summary request is held open answers with a
// flash notice that goes again by itself, and only one summary request reaches the model.
TEST(LookCommandsProgram, CompactWhileAFoldRunsFlashesOnceAndTheHistoryFoldsOnce)
{
    const std::string summary = "## Goal\\nSay hello.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected "
                                "Approaches\\nNone\\n## Files and Checks\\nNone\\n## Unresolved Issues\\nNone\\n## Next "
                                "Steps\\nNone\\n<!-- compact:complete -->";
    // The summary is held back until the second `/compact` has come while it is asked for.
    SlashTestProvider provider(R"([{"text": "Hello there."}, {"text": ")" + summary +
                               R"(", "hold": "summary"}, {"text": "Still here."}])");
    const auto count_of = [](const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    };
    TmuxQuarnel q;
    slash_start_on(q, provider);
    slash_type_command(q, "say hello");
    ASSERT_TRUE(q.wait_screen("Hello there.", 20s)) << q.screen();

    const std::string summary_request = "Summarize this conversation for the next coding agent";
    slash_type_command(q, "/compact now");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find(summary_request) != std::string::npos; }, 20s))
        << "the fold's request did not arrive\n" << q.screen();
    slash_type_command(q, "/compact the parser work");
    const std::string refusal = "one fold at a time: the last one still runs";
    ASSERT_TRUE(q.wait_screen(refusal)) << q.screen();
    provider.release("summary");

    ASSERT_TRUE(q.wait_screen("history folded: ", 20s)) << q.screen();
    // A flash notice goes after its four seconds; a transcript line would stay.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find(refusal) == std::string::npos; }, 15s))
        << q.screen();
    EXPECT_EQ(count_of(provider.log(), summary_request), 1u) << "the second /compact started no fold";

    // The fold has ended: the conversation goes on, and a new `/compact` is taken again.
    slash_type_command(q, "are you there");
    ASSERT_TRUE(q.wait_screen("Still here.", 20s)) << q.screen();
    slash_type_command(q, "/compact now");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return count_of(provider.log(), summary_request) >= 2; }, 20s))
        << q.screen();
    EXPECT_EQ(q.screen().find(refusal), std::string::npos) << q.screen();
}

// Answers of the session's marks, of `/rewind`, of `/optimize`, of `/ask` and `/council`, of
// `/peers name`, `/pair` and `/memory promote`, and the key lines of the `/compact` chooser and the
// `/role` window, each in the UI's language: the Russian UI showed them in English.
TEST(SlashProgram, CommandAnswersFollowTheUiLanguage)
{
    struct Case {
        std::string command;
        std::string english;
        std::string russian;
        bool closes_window = false;
        bool refills_input = false;
    };
    const std::vector<Case> cases = {
        {"/rename first-name", "is named «first-name»", "названа «first-name»"},
        {"/rename", "has no name now", "теперь нет имени"},
        {"/rewind 7", "rewind: there is no message 7 of yours; `/rewind` — the list",
         "rewind: вашего сообщения 7 нет; `/rewind` — список"},
        {"/optimize later", "`/optimize` shows what would change", "`/optimize` показывает, что изменится"},
        {"/compact", "↑↓ choose · Enter — do it · Esc — close", "↑↓ — выбрать · Enter — выполнить · Esc — закрыть", true},
        {"/ask", "what to ask about: `/ask QUESTION`", "что спросить: `/ask ВОПРОС`"},
        {"/ask what now", "no advisor set: `/model`, Ctrl+H on a row", "советник не задан: `/model`, Ctrl+H на строке"},
        {"/council", "what to ask the council: `/council QUESTION`", "что спросить у совета: `/council ВОПРОС`"},
        {"/role", "p templates · Esc close", "p шаблоны · Esc закрыть", true},
        {"/peers name Bad!", "«Bad!» is not a name: 1 to 32 of a-z, 0-9, dot, dash, underscore",
         "«Bad!» — не имя: от 1 до 32 знаков из a-z, 0-9, точки, дефиса и подчёркивания"},
        {"/peers name good-name", "this session is «good-name» to its peers", "для соседей этот сеанс — «good-name»"},
        {"/pair --rounds 1 fix it", "--rounds must be between 2 and 100 (got 1)", "--rounds должно быть от 2 до 100 (получено 1)"},
        {"/pair --rounds x fix it", "invalid --rounds value `x` (expected 2..=100)",
         "неверное значение --rounds `x` (ожидается 2..=100)"},
        {"/memory promote nowhere.fact", "no project fact `nowhere.fact`", "нет факта проекта `nowhere.fact`"},
        // A message of the person's, then the way back to before it.
        {"the first words", "unused", "unused"},
        {"/rewind 1", "back to before your message 1: no file the model wrote since then",
         "назад, к моменту до вашего сообщения 1: с тех пор модель не записала ни одного файла", false, true},
        // Last: the pair goes on with a turn of its own.
        {"/pair other-model@openai fix it", "pair started: [A · test-model] ↔ [B · other-model] · up to 12 turns",
         "pair начата: [A · test-model] ↔ [B · other-model] · не больше ходов: 12"},
    };
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "ru" : "en");
        // The pair's first turn is held: its notice stays on the screen.
        SlashTestProvider provider(R"([{"text": "unused"}, {"hold": "pair", "text": "held"}])");
        TmuxQuarnel q;
        slash_start_on(q, provider, {{"QUARNEL_LANG", russian ? "ru" : "en"}});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            slash_type_command(q, c.command);
            EXPECT_TRUE(q.wait_screen(russian ? c.russian : c.english, 10s)) << q.screen();
            if (c.closes_window) {
                // The next command is typed once the window is gone: an Esc right before it
                // would be read as Alt with its first key.
                q.send_keys({"Escape"});
                const std::string& shown = russian ? c.russian : c.english;
                ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find(shown) == std::string::npos; }, 10s))
                    << q.screen();
            }
            // The way back puts the message into the input again: cleared before the next command.
            if (c.refills_input) {
                ASSERT_TRUE(q.wait_screen("\xe2\x80\xba the first words", 10s)) << q.screen();
                q.send_keys({"C-u"});
                ASSERT_TRUE(q.wait_screen("\xe2\x80\xba  ", 10s)) << q.screen();
            }
        }
    }
}

} // namespace
} // namespace quarnel::test
