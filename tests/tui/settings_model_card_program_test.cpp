// The whole program in a real terminal (tmux): a model's card in the settings window as a person
// meets it after F3 → Models: its effort stepped with → and written into settings.toml by Ctrl+S,
// and "Remove from the list" asked, refused with n and carried out with y, the model leaving
// models.toml and the list. Files are read back with Python's tomllib.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_model_card_program {

using namespace std::chrono_literals;

// The session on test-model; models.toml lists it and other-model for the environment's key.
// `columns` adds lines of columns to the section.
void model_card_start(TmuxQuarnel& q, const TmuxTestProvider& provider, std::string_view language = "en",
                      std::string_view columns = {})
{
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\", \"other-model\"]\n" << columns;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_LANG", std::string(language)}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // F3 opens on Roles, the fourth section: three up is Models.
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 ")) << q.screen();
    q.send_keys({"Left"});
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x8A\x99 ")) << "the search line: " << q.screen();
}

// The models of the account's section of models.toml, as tomllib reads them.
std::string listed_models(const TmuxQuarnel& q)
{
    const ProgramOutput read = run_python("import sys, tomllib\n"
                                          "print(' '.join(tomllib.loads(sys.stdin.read())['openai']['models']))\n",
                                          read_file(q.config_dir() / "models.toml"));
    return read.out;
}

// In the plain list, → opens the model's card: its account's lines, then under "model" its
// settings; → on Effort steps it, and Ctrl+S writes it into settings.toml.
TEST(SettingsModelCardProgram, RightOnEffortStepsTheModelsEffortAndCtrlSWritesIt)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    model_card_start(q, provider);
    ASSERT_TRUE(q.wait_screen("other-model")) << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA   other-model")) << q.screen();
    // The list keeps the whole page until → opens the card beside it.
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x94\x80 model \xE2\x94\x80")) << "the model's heading: " << q.screen();
    EXPECT_TRUE(q.wait_screen("[ Remove from the list ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("[ ] Checker in auto mode")) << q.screen();
    for (int step = 0; step < 8 && !q.wait_screen("\xE2\x80\xBA Effort", 200ms); ++step)
        q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA Effort            \xE2\x80\xB9 =")) << "inherited at first: " << q.screen();
    q.send_keys({"Right"});
    // Chosen now: the "=" goes.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        return q.screen().find("Effort            \xE2\x80\xB9 =") == std::string::npos;
    })) << q.screen();
    q.send_keys({"C-s"});
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("other-model") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
    const ProgramOutput read = run_python("import sys, tomllib\n"
                                          "d = tomllib.loads(sys.stdin.read())\n"
                                          "print(' '.join(v['other-model'] for v in d.values()\n"
                                          "               if isinstance(v, dict) and 'other-model' in v))\n",
                                          read_file(file));
    ASSERT_FALSE(read.out.empty()) << read.err << read_file(file);
    const std::string level = read.out.substr(0, read.out.find('\n'));
    EXPECT_TRUE(level == "off" || level == "low" || level == "medium" || level == "high" || level == "xhigh" ||
                level == "max")
        << level;
    EXPECT_TRUE(q.wait_screen("Effort            \xE2\x80\xB9 " + level)) << q.screen();
}

// Ctrl+X on a model's row asks "remove «other-model»?"; n keeps it; Enter on the card's "Remove
// from the list" asks again and y drops it from models.toml and from the list. The session's own
// model is refused.
TEST(SettingsModelCardProgram, RemoveFromTheListAsksAndYDropsTheModel)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    model_card_start(q, provider);
    EXPECT_EQ(listed_models(q), "test-model other-model\n");
    q.send_keys({"-l", "other"});
    ASSERT_TRUE(q.wait_screen("other-model")) << q.screen();
    EXPECT_TRUE(q.wait_screen("from    ")) << "a found model's facts come first: " << q.screen();
    q.send_keys({"C-x"});
    ASSERT_TRUE(q.wait_screen("remove \xC2\xABother-model\xC2\xBB? y yes \xC2\xB7 any other key no")) << q.screen();
    q.send_keys({"n"});
    ASSERT_TRUE(q.wait_screen("Cancelled; nothing removed")) << q.screen();
    EXPECT_EQ(listed_models(q), "test-model other-model\n");

    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    q.send_keys({"End"});
    // The card's last lines are the account's; Up to the removal.
    for (int step = 0; step < 8 && !q.wait_screen("\xE2\x80\xBA [ Remove from the list ]", 200ms); ++step)
        q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("remove \xC2\xABother-model\xC2\xBB?")) << q.screen();
    q.send_keys({"y"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return listed_models(q) == "test-model\n"; }, 10s))
        << listed_models(q) << "\n" << q.screen();
    EXPECT_TRUE(q.wait_screen("the model \"other-model\" was removed from the list of account openai")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xBA + other on openai")) << "the row leaves the list: " << q.screen();

    q.send_keys({"C-u"});
    q.send_keys({"-l", "test-model"});
    ASSERT_TRUE(q.wait_screen("test-model  openai")) << q.screen();
    q.send_keys({"C-x"});
    EXPECT_TRUE(q.wait_screen("the conversation runs on this model: use another one first")) << q.screen();
    EXPECT_EQ(listed_models(q), "test-model\n");
}

// The removal over a damaged auth.json that lists the model: the file is set aside and written
// whole, and the window says where the damaged one is kept before it says the model went.
TEST(SettingsModelCardProgram, RemovalOverADamagedAuthJsonSaysWhereTheDamagedFileIsKept)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::string cut = R"({"version":2,"providers":{"openai":{"type":"api-key","key":"sk-test-1",)"
                            R"("models":["test-model","other-model"]},"deepseek":{"type")";
    std::ofstream(q.config_dir() / "auth.json", std::ios::binary) << cut;
    model_card_start(q, provider);
    q.send_keys({"-l", "other"});
    ASSERT_TRUE(q.wait_screen("other-model")) << q.screen();
    q.send_keys({"C-x"});
    ASSERT_TRUE(q.wait_screen("remove \xC2\xABother-model\xC2\xBB?")) << q.screen();
    q.send_keys({"y"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return listed_models(q) == "test-model\n"; }, 10s))
        << listed_models(q) << "\n" << q.screen();
    // The window's status line holds the first line; the conversation, once the window closes, both.
    const std::string note = (q.config_dir() / "auth.json").string() + ": deepseek: ";
    EXPECT_TRUE(q.wait_screen("\xe2\x94\x82 " + note)) << q.screen();
    EXPECT_EQ(read_file(q.config_dir() / "auth.json.broken"), cut);
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Escape"});
    EXPECT_TRUE(q.wait_screen("damaged file is kept as")) << q.screen();
    EXPECT_TRUE(q.wait_screen("the model \"other-model\" was removed from the list of account openai")) << q.screen();
}

// A found model's card says what its models.toml row tells it can do, one ability a line under
// one "can do" label.
TEST(SettingsModelCardProgram, AFoundModelsCardSaysWhatItCanDo)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    model_card_start(q, provider, "en", "images = [\n    0,\n    1,\n]\ndecides = [\n    0,\n    1,\n]\n");
    q.send_keys({"-l", "other"});
    ASSERT_TRUE(q.wait_screen("other-model")) << q.screen();
    ASSERT_TRUE(q.wait_screen("can do  takes images")) << q.screen();
    EXPECT_TRUE(q.wait_screen("        gives decisions")) << "the label on the first line only: " << q.screen();
    EXPECT_EQ(q.screen().find("can do  gives decisions"), std::string::npos) << q.screen();
}

// F3 opens on Roles: the ring lists each of its two models on a row of its own, then its add
// row; Enter on the second member's row runs the session on it, as its card's "Use now" does.
TEST(SettingsModelCardProgram, TheRingListsEachMemberAndEnterOnOneUsesIt)
{
    TmuxTestProvider provider(R"([{"text": "answered"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\", \"other-model\"]\n";
    std::ofstream(q.config_dir() / "settings.toml")
        << "rotation = [\"test-model@openai\", \"other-model@openai\"]\n";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("other-model@openai")) << q.screen();
    ASSERT_TRUE(q.wait_screen("+ add a model")) << "the ring's add row after its members: " << q.screen();
    EXPECT_TRUE(q.wait_screen("test-model@openai")) << q.screen();
    // Default, then the ring's first and second members.
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        for (const std::string& line : q.screen_lines())
            if (line.find("\xE2\x80\xBA") != std::string::npos && line.find("other-model@openai") != std::string::npos)
                return true;
        return false;
    })) << q.screen();
    EXPECT_TRUE(q.wait_screen("Take it out of the ring")) << "the member's card: " << q.screen();
    q.send_keys({"Enter"});
    if (!TmuxQuarnel::wait_for([&] { return q.screen().find("+ add a model") == std::string::npos; }, 2s))
        q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("+ add a model") == std::string::npos; }, 5s))
        << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("answered", 15s)) << q.screen();
    EXPECT_NE(provider.log().find("\"model\": \"other-model\""), std::string::npos) << provider.log();
}

// The card's cursor walked by `key` (at most `steps` presses) until the focused line holds `text`.
bool card_cursor_to(TmuxQuarnel& q, std::string_view text, int steps = 24, const std::string& key = "Down")
{
    const std::string focused = "\xE2\x80\xBA " + std::string(text);
    for (int step = 0; step < steps; ++step) {
        if (q.wait_screen(focused, 300ms))
            return true;
        q.send_keys({key});
    }
    return q.wait_screen(focused, 300ms);
}

// From the model's card (F3 → Models → other-model → →) the row's keys give it the ring (Ctrl+R),
// the advisor (Ctrl+K) and the start (Ctrl+O, which runs the session on it at once); Enter on the
// checker's line gives that role and brings its "    its effort" line, whose → sets the checker's
// own level. Ctrl+S writes them all into settings.toml, and the next request goes to the model.
TEST(SettingsModelCardProgram, TheCardsRoleKeysAreWrittenAndTheNextRequestRunsOnTheCrownedModel)
{
    TmuxTestProvider provider(R"([{"text": "answered by the crowned model"}])");
    TmuxQuarnel q;
    model_card_start(q, provider);
    ASSERT_TRUE(q.wait_screen("other-model")) << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA   other-model")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();

    q.send_keys({"C-r"});
    ASSERT_TRUE(q.wait_screen("[\xE2\x88\x9A] In the ring \xC2\xB7 1 of 1")) << q.screen();
    ASSERT_TRUE(card_cursor_to(q, "[ ] Checker in auto mode")) << q.screen();
    EXPECT_EQ(q.screen().find("its effort"), std::string::npos) << "no role, no role effort: " << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [\xE2\x88\x9A] Checker in auto mode")) << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA     its effort    \xE2\x80\xB9 =")) << "inherited: " << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        return q.screen().find("its effort    \xE2\x80\xB9 =") == std::string::npos;
    })) << "its own level now: " << q.screen();
    q.send_keys({"C-k"});
    ASSERT_TRUE(q.wait_screen("[\xE2\x88\x9A] Advisor for /ask")) << q.screen();
    q.send_keys({"C-o"});
    ASSERT_TRUE(q.wait_screen("[\xE2\x88\x9A] Start each run with it")) << q.screen();
    ASSERT_TRUE(q.wait_screen("other-model@openai \xC2\xB7 ready")) << "the session runs on it: " << q.screen();

    q.send_keys({"C-s"});
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("checker_effort") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
    const ProgramOutput read = run_python("import sys, tomllib\n"
                                          "d = tomllib.loads(sys.stdin.read())\n"
                                          "print(d['default'], d['rotation'], d['checker'], d['advisor'])\n"
                                          "print(d['checker_effort'] in ('off', 'low', 'medium', 'high', 'xhigh', 'max'))\n",
                                          read_file(file));
    EXPECT_EQ(read.out, "other-model@openai ['other-model@openai'] other-model@openai other-model@openai\nTrue\n")
        << read.err << read_file(file);

    q.send_keys({"C-c"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("\xE2\x8A\x99 ") == std::string::npos; }, 5s))
        << "the window closed: " << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("answered by the crowned model", 15s)) << q.screen();
    const ProgramOutput sent = run_python("import json, sys\nprint(json.loads(sys.stdin.readline())['body']['model'])\n",
                                          provider.log());
    EXPECT_EQ(sent.out, "other-model\n") << sent.err << provider.log();
}

// Enter on the suggester's line gives it the role; its "    its effort" line shows off, the level
// the suggester runs at until it has one of its own, not the model's level as the other roles do.
TEST(SettingsModelCardProgram, TheSuggestersEffortShowsOffUntilItIsGivenOne)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    model_card_start(q, provider);
    ASSERT_TRUE(q.wait_screen("other-model")) << q.screen();
    q.send_keys({"Down"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA   other-model")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    ASSERT_TRUE(card_cursor_to(q, "[ ] Suggester (grey tail)")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [\xE2\x88\x9A] Suggester (grey tail)")) << q.screen();
    q.send_keys({"Down"});
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xBA     its effort    \xE2\x80\xB9 off")) << q.screen();
    q.send_keys({"C-c"});
}

// The output limit stepped with → in the card of the model the session runs on goes with the
// session's next request.
TEST(SettingsModelCardProgram, AnOutputLimitSteppedInTheSessionsModelsCardGoesWithTheNextRequest)
{
    TmuxTestProvider provider(R"([{"text": "answered within the limit"}])");
    TmuxQuarnel q;
    model_card_start(q, provider);
    ASSERT_TRUE(q.wait_screen("test-model")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    ASSERT_TRUE(card_cursor_to(q, "Output limit      \xE2\x80\xB9 auto \xE2\x80\xBA")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA Output limit      \xE2\x80\xB9 8k \xE2\x80\xBA")) << q.screen();
    q.send_keys({"C-c"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("\xE2\x8A\x99 ") == std::string::npos; }, 5s))
        << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("answered within the limit", 15s)) << q.screen();
    const ProgramOutput sent = run_python(
        "import json, sys\nb = json.loads(sys.stdin.readline())['body']\nprint(b['model'], b.get('max_tokens'))\n",
        provider.log());
    EXPECT_EQ(sent.out, "test-model 8192\n") << sent.err << provider.log();
}

// The card's Speed line steps through the tiers the catalogue offers for the model on its
// account, as Ctrl+F does: a Claude Opus takes the fast tier, one whose row marks the fast tier
// refused takes none and stays standard.
TEST(SettingsModelCardProgram, TheSpeedLineOffersTheTiersCtrlFOffers)
{
    struct Case {
        const char* search;
        const char* after_right;
    };
    for (const Case c : {Case{"opus-4-9", "fast"}, Case{"opus-4-8", "standard"}}) {
        TmuxQuarnel q;
        std::filesystem::create_directories(q.config_dir());
        std::ofstream(q.config_dir() / "models.toml")
            << "version = 1\n\n[\"anthropic\"]\nmodels = [\"claude-sonnet-4-5\", \"claude-opus-4-8\", "
               "\"claude-opus-4-9\"]\nrefused = [0, 4611686018427387904, 0]\n";
        TmuxStart start;
        start.cols = 120;
        start.rows = 40;
        start.args = {"--model", "claude-sonnet-4-5@anthropic"};
        start.env = {{"ANTHROPIC_API_KEY", "sk-ant-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/messages"}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        q.send_keys({"F3"});
        ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 ")) << q.screen();
        q.send_keys({"Left"});
        for (int i = 0; i < 3; ++i)
            q.send_keys({"Up"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("\xE2\x8A\x99 ")) << "the search line: " << q.screen();
        q.send_keys({"-l", c.search});
        ASSERT_TRUE(q.wait_screen(std::string("claude-") + c.search + "  anthropic")) << q.screen();
        q.send_keys({"Right"});
        ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
        ASSERT_TRUE(card_cursor_to(q, "Speed             \xE2\x80\xB9 standard \xE2\x80\xBA")) << c.search << q.screen();
        q.send_keys({"Right"});
        const std::string shown = std::string("\xE2\x80\xBA Speed             \xE2\x80\xB9 ") + c.after_right + " \xE2\x80\xBA";
        ASSERT_TRUE(q.wait_screen(shown)) << c.search << q.screen();
        // What stands a moment later is what the step left.
        std::this_thread::sleep_for(300ms);
        EXPECT_NE(q.screen().find(shown), std::string::npos) << c.search << q.screen();
    }
}

// A model found by a search carries its account's actions under "account": its Name line takes
// the person's own name for the account, which Ctrl+S writes into settings.toml.
TEST(SettingsModelCardProgram, AFoundModelsCardNamesItsAccount)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    model_card_start(q, provider);
    q.send_keys({"-l", "other"});
    ASSERT_TRUE(q.wait_screen("other-model  openai")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    // The account's actions end the card: from its last line up to the Name.
    q.send_keys({"End"});
    ASSERT_TRUE(card_cursor_to(q, "Name    \xE2\x80\xB9 none \xE2\x80\xBA", 8, "Up")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Enter keeps")) << q.screen();
    q.send_keys({"-l", "Work"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Name    \xE2\x80\xB9 Work \xE2\x80\xBA")) << q.screen();
    q.send_keys({"C-s"});
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("Work") != std::string::npos; }, 10s))
        << read_file(file) << "\n" << q.screen();
    const ProgramOutput read = run_python("import sys, tomllib\nprint(tomllib.loads(sys.stdin.read())['names'])\n",
                                          read_file(file));
    EXPECT_EQ(read.out, "{'openai/env': 'Work'}\n") << read.err << read_file(file);
}

// In Russian the model's lines and the question speak Russian.
TEST(SettingsModelCardProgram, TheModelsLinesAndTheQuestionSpeakRussian)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    model_card_start(q, provider, "ru");
    q.send_keys({"-l", "other"});
    ASSERT_TRUE(q.wait_screen("\xD0\xA3\xD0\xB1\xD1\x80\xD0\xB0\xD1\x82\xD1\x8C \xD0\xB8\xD0\xB7 \xD1\x81\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBA\xD0\xB0"))
        << "Убрать из списка: " << q.screen();
    EXPECT_TRUE(q.wait_screen("\xD0\x92 \xD0\xBA\xD0\xBE\xD0\xBB\xD1\x8C\xD1\x86\xD0\xB5")) << "В кольце: " << q.screen();
    q.send_keys({"C-x"});
    EXPECT_TRUE(q.wait_screen("\xD1\x83\xD0\xB1\xD1\x80\xD0\xB0\xD1\x82\xD1\x8C \xC2\xABother-model\xC2\xBB?"))
        << "убрать «other-model»?: " << q.screen();
}

} // namespace settings_model_card_program
} // namespace quarnel::test
