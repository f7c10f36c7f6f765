// The whole program in a real terminal (tmux): the model's maximum output comes from models.toml
// as read at the start, and the effort window's automatic output entry names what a request asks
// for at the level in force within it; after a turn the
// status row tells the effort and budget the request actually carried, and the effort window the
// provider's levels its resolution found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// At high effort a model of no Claude or Gemini family asks for 56576 tokens when the catalog's
// maximum (100000) leaves room for them.
TEST(RequestSettingsProgram, TheEffortWindowNamesTheAutomaticLimitWithinTheCatalogsMaximumOutput)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nmodels = [\"test-model\"]\nroom = [100000]\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/effort"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("output tokens", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("auto \xC2\xB7 56k")) << q.screen();
    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("output tokens") == std::string::npos; }))
        << q.screen();
}

// Up in the effort column sets the level for the session at once, as `/effort LEVEL` does: the
// status row says it, and the window opens on it again.
TEST(RequestSettingsProgram, TheEffortWindowSetsTheLevelItMovesTo)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("effort: high")) << q.screen();
    q.send_keys({"-l", "/effort"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("output tokens", 10s)) << q.screen();
    q.send_keys({"Up"});
    ASSERT_TRUE(q.wait_screen("effort: medium")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x96\xB8 medium")) << "the cursor stands on the level: " << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("output tokens") == std::string::npos; }))
        << q.screen();
    q.send_keys({"C-t"});
    ASSERT_TRUE(q.wait_screen("\xE2\x96\xB8 medium")) << "reopened on the level in force: " << q.screen();
    EXPECT_TRUE(q.wait_screen("effort: medium")) << q.screen();
}

// The effort window stays over the todo window that a click on the side panel's step opened
// under it, and takes the keys it is drawn with: Up sets the level for the session, not the
// list's selection, and Esc gives the todo window back.
TEST(RequestSettingsProgram, TheEffortWindowOverTheTodoWindowTakesTheKeys)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140; // the side panel shows the todo list
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("effort: high")) << q.screen();
    q.send_keys({"-l", "/todo add write the parser"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("write the parser")) << q.screen();
    q.send_keys({"C-t"});
    ASSERT_TRUE(q.wait_screen("output tokens")) << q.screen();
    // The side panel's step, right of the start banner; the window opens under the effort window.
    ASSERT_TRUE(press_on(q, "write the parser")) << q.screen();
    q.send_keys({"Up"});
    ASSERT_TRUE(q.wait_screen("effort: medium")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x96\xB8 medium")) << "the cursor stands on the level: " << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("output tokens") == std::string::npos; }))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("the steps of the task")) << q.screen();
}

// The chosen level never reached a provider whose levels nothing told: after the turn the status
// row says the request went without an effort and why, with the output budget it did carry; a
// refusal of `/effort` ends with the same line's ladder; another model knows nothing of that
// request.
TEST(RequestSettingsProgram, AfterATurnTheStatusRowTellsWhatTheRequestSent)
{
    TmuxTestProvider provider(R"([{"text": "all done here"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 220; // the whole effort item fits beside the side panel
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("effort: high")) << q.screen();
    EXPECT_EQ(q.screen().find("high\xE2\x86\x92"), std::string::npos) << "nothing was sent yet: " << q.screen();
    q.send_keys({"-l", "hello there"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("all done here", 15s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("effort: high\xE2\x86\x92" "default/32k (not sent: the provider's levels are unknown)"))
        << q.screen();
    // That is what the provider got: no effort, an output cap of 32000.
    const ProgramOutput read = run_python(
        "import json, sys\nb = json.loads(sys.stdin.readline())['body']\n"
        "print(b.get('reasoning_effort'), b.get('max_tokens'))\n",
        provider.log());
    EXPECT_EQ(read.out, "None 32000\n") << read.err;

    q.send_keys({"-l", "/effort turbo"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("there is no level `turbo`; levels: off\xC2\xB7low\xC2\xB7medium\xC2\xB7high ("))
        << q.screen();

    q.send_keys({"-l", "/model other-model@openai"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("other-model@openai \xC2\xB7 ready")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("\xE2\x86\x92" "default") == std::string::npos; }))
        << "the request went to another model: " << q.screen();
}

// On a row too narrow for the note on what the request sent, the level and its budget stay and the
// row ends there: no later item stands where the note gave way.
TEST(RequestSettingsProgram, ANoteThatDoesNotFitEndsTheStatusRowAfterTheLevel)
{
    TmuxTestProvider provider(R"([{"text": "all done here"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 90; // the level fits with the key hint, not with the note
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("effort: high/32k \xC2\xB7 Ctrl+P commands")) << q.screen();
    q.send_keys({"-l", "hello there"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("all done here", 15s)) << q.screen();
    const std::string level = "effort: high\xE2\x86\x92" "default/32k";
    const auto row_ends_at_the_level = [&] {
        const std::string screen = q.screen();
        const size_t at = screen.find(level);
        if (at == std::string::npos)
            return false;
        const size_t end = screen.find('\n', at);
        const std::string rest = screen.substr(at + level.size(), end == std::string::npos ? end : end - at - level.size());
        return rest.find_first_not_of(' ') == std::string::npos;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for(row_ends_at_the_level)) << q.screen();
    EXPECT_EQ(q.screen().find("(not sent:"), std::string::npos) << q.screen();
}

// A documented provider's model has its levels from the built-in tables: the chosen level goes out
// as it is and the status row says so; when the provider refuses it, the turn goes on one level
// down and the row tells what went instead and why. The next message goes out the same way (the
// refusal learned into the capability cache once made every later turn fail).
TEST(RequestSettingsProgram, TheStatusRowShowsTheLevelADocumentedModelWasSent)
{
    const std::string refusal =
        R"({"status": 400, "body": "{\"error\":{\"message\":\"Unsupported value: 'high' is not supported with )"
        R"(this model.\",\"type\":\"invalid_request_error\",\"param\":\"reasoning_effort\"}}"})";
    struct Case {
        std::string script;
        std::string answer;
        std::string status;
        std::string efforts; // what the provider got, request by request
    };
    const Case cases[] = {
        {R"([{"text": "all done here"}, {"text": "and again"}])", "all done here", "effort: high/32k \xC2\xB7",
         "['high', 'high']"},
        {"[" + refusal + R"(, {"text": "done lower"}, {"text": "and again"}])", "done lower",
         "effort: high\xE2\x86\x92" "medium/32k (refused by the provider in this session)",
         "['high', 'medium', 'medium']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        TmuxTestProvider provider(c.script);
        TmuxQuarnel q;
        TmuxStart start;
        start.cols = 220; // the whole effort item fits beside the side panel
        start.args = {"--model", "gpt-5.4@openai", "--url", provider.url()};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("effort: high")) << q.screen();
        q.send_keys({"-l", "hello there"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen(c.answer, 15s)) << q.screen();
        EXPECT_TRUE(q.wait_screen(c.status)) << q.screen();
        q.send_keys({"-l", "once more"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("and again", 15s)) << q.screen();
        EXPECT_EQ(q.screen().find("connection changed"), std::string::npos) << q.screen();
        EXPECT_TRUE(q.wait_screen(c.status)) << q.screen();
        const ProgramOutput read = run_python(
            "import json, sys\nprint([json.loads(l)['body'].get('reasoning_effort') for l in sys.stdin if l.strip()])\n",
            provider.log());
        EXPECT_EQ(read.out, c.efforts + "\n") << read.err;
    }
}

// After a model change, by `/model MODEL@ACCOUNT` or by a pick in the models window, the row's
// effort item names the level the next request carries: with nothing set for the new model that
// is the model's own default, whatever level the session had chosen for the model before it.
TEST(RequestSettingsProgram, AfterAModelChangeTheRowShowsTheLevelTheRequestCarries)
{
    struct Case {
        std::vector<std::string> before; // what the person types before the first message
        std::string first_status;
        bool window = false; // picked in the models window, else named in full
        std::string efforts; // what the provider got, request by request
    };
    const Case cases[] = {
        {{}, "effort: high/32k \xC2\xB7", false, "['high', 'high']"},
        {{"/effort medium"}, "effort: medium*/32k \xC2\xB7", false, "['medium', 'high']"},
        {{}, "effort: high/32k \xC2\xB7", true, "['high', 'high']"},
        {{"/effort medium"}, "effort: medium*/32k \xC2\xB7", true, "['medium', 'high']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_status + (c.window ? " window" : ""));
        TmuxTestProvider provider(R"([{"text": "all done here"}, {"text": "and again"}])");
        TmuxQuarnel q;
        TmuxStart start;
        start.cols = 220; // the whole effort item fits beside the side panel
        start.args = {"--model", "gpt-5.4@openai", "--url", provider.url()};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("effort: high")) << q.screen();
        for (const std::string& line : c.before) {
            q.send_keys({"-l", line});
            q.send_keys({"Enter"});
        }
        q.send_keys({"-l", "hello there"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("all done here", 15s)) << q.screen();
        EXPECT_TRUE(q.wait_screen(c.first_status)) << q.screen();

        if (c.window) {
            q.send_keys({"-l", "/model gpt-5.2"});
            q.send_keys({"Enter"});
            ASSERT_TRUE(q.wait_screen("+ gpt-5.2 on openai")) << q.screen();
            q.send_keys({"Down"});
            q.send_keys({"Down"});
            ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA + gpt-5.2 on openai")) << q.screen();
            q.send_keys({"Enter"});
            ASSERT_TRUE(q.wait_screen("the session goes on with gpt-5.2@openai")) << q.screen();
            q.send_keys({"Escape"}); // the search first, then the window
            ASSERT_TRUE(q.wait_screen("type to search")) << q.screen();
            q.send_keys({"Escape"});
            ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Enter use") == std::string::npos; }))
                << q.screen();
        } else {
            q.send_keys({"-l", "/model gpt-5.2@openai"});
            q.send_keys({"Enter"});
        }
        ASSERT_TRUE(q.wait_screen("gpt-5.2@openai \xC2\xB7 ready")) << q.screen();
        EXPECT_TRUE(q.wait_screen("effort: high")) << "the row before the next request: " << q.screen();
        q.send_keys({"-l", "once more"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("and again", 15s)) << q.screen();
        EXPECT_TRUE(q.wait_screen("effort: high/32k \xC2\xB7")) << q.screen();
        const ProgramOutput read = run_python(
            "import json, sys\nprint([json.loads(l)['body'].get('reasoning_effort') for l in sys.stdin if l.strip()])\n",
            provider.log());
        EXPECT_EQ(read.out, c.efforts + "\n") << read.err;
    }
}

// A model change right before the session ends: the continued session goes on at the level the
// row showed for the new model, not at the old model's level that the switch found.
TEST(RequestSettingsProgram, AContinuedSessionKeepsTheLevelOfTheModelItWasSwitchedTo)
{
    TmuxTestProvider provider(R"([{"text": "all done here"}, {"text": "and again"}])");
    TmuxQuarnel first;
    TmuxStart start;
    start.cols = 220;
    start.args = {"--model", "gpt-5.4@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    first.start(start);
    ASSERT_TRUE(first.wait_screen("effort: high")) << first.screen();
    first.send_keys({"-l", "/effort medium"});
    first.send_keys({"Enter"});
    first.send_keys({"-l", "hello there"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(first.wait_screen("all done here", 15s)) << first.screen();
    first.send_keys({"-l", "/model gpt-5.2@openai"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(first.wait_screen("gpt-5.2@openai \xC2\xB7 ready")) << first.screen();
    ASSERT_TRUE(first.wait_screen("effort: high")) << first.screen();
    first.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }, 15s)) << first.screen();

    TmuxQuarnel second;
    start.cwd = first.work_dir();
    start.args.push_back("--continue");
    start.env.emplace_back("XDG_DATA_HOME", (first.dir() / "data").string());
    start.env.emplace_back("QUARNEL_CONFIG_DIR", first.config_dir().string());
    second.start(start);
    ASSERT_TRUE(second.wait_screen("all done here", 15s)) << "the conversation goes on: " << second.screen();
    ASSERT_TRUE(second.wait_screen("gpt-5.2@openai \xC2\xB7 ready")) << second.screen();
    second.send_keys({"-l", "once more"});
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("and again", 15s)) << second.screen();
    EXPECT_TRUE(second.wait_screen("effort: high/32k \xC2\xB7")) << second.screen();
    const ProgramOutput read = run_python(
        "import json, sys\nprint([(b.get('model'), b.get('reasoning_effort')) for b in "
        "(json.loads(l)['body'] for l in sys.stdin if l.strip())])\n",
        provider.log());
    EXPECT_EQ(read.out, "[('gpt-5.4', 'medium'), ('gpt-5.2', 'high')]\n") << read.err;
}

// A level the provider refused is kept in the capability cache: the run that continues the
// session says so before its first request (it once said the provider's default would go), and
// that request goes one level down at once.
TEST(RequestSettingsProgram, ALevelRefusedInAnEarlierRunIsToldBeforeTheNextRequest)
{
    const std::string refusal =
        R"({"status": 400, "body": "{\"error\":{\"message\":\"Unsupported value: 'high' is not supported with )"
        R"(this model.\",\"type\":\"invalid_request_error\",\"param\":\"reasoning_effort\"}}"})";
    TmuxTestProvider provider("[" + refusal + R"(, {"text": "done lower"}, {"text": "and again"}])");
    TmuxQuarnel first;
    TmuxStart start;
    start.cols = 220;
    start.args = {"--model", "gpt-5.4@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    first.start(start);
    ASSERT_TRUE(first.wait_screen("effort: high")) << first.screen();
    first.send_keys({"-l", "hello there"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(first.wait_screen("done lower", 15s)) << first.screen();
    const std::filesystem::path cache = first.config_dir() / "capabilities.bin";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return std::filesystem::exists(cache); })) << "the refusal is kept";
    first.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }, 15s)) << first.screen();

    TmuxQuarnel second;
    start.cwd = first.work_dir();
    start.args.push_back("--continue");
    start.env.emplace_back("XDG_DATA_HOME", (first.dir() / "data").string());
    start.env.emplace_back("QUARNEL_CONFIG_DIR", first.config_dir().string());
    second.start(start);
    ASSERT_TRUE(second.wait_screen("done lower", 15s)) << "the conversation goes on: " << second.screen();
    EXPECT_TRUE(second.wait_screen("(refused by the provider in this session)")) << second.screen();
    EXPECT_EQ(second.screen().find("its default goes"), std::string::npos) << second.screen();
    second.send_keys({"-l", "once more"});
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("and again", 15s)) << second.screen();
    EXPECT_TRUE(second.wait_screen("effort: high\xE2\x86\x92" "medium/32k (refused by the provider in this session)"))
        << second.screen();
    const ProgramOutput read = run_python(
        "import json, sys\nprint([json.loads(l)['body'].get('reasoning_effort') for l in sys.stdin if l.strip()])\n",
        provider.log());
    EXPECT_EQ(read.out, "['high', 'medium', 'medium']\n") << read.err;
}

// The settings' `service_tier` shows as "fast" only for a model whose catalogue row offers that
// tier on the account; a model the catalogue names no fast tier for, or has no row for, shows none.
TEST(RequestSettingsProgram, TheSettingsSpeedTierShowsOnlyWhereTheCatalogOffersIt)
{
    struct Case {
        const char* what;
        std::string catalog; // models.toml, empty: none
        bool fast;
    };
    const Case cases[] = {
        {"no catalogue", "", false},
        {"a row without tiers", "version = 1\n\n[\"openai\"]\nupdated = 1\nmodels = [\"gpt-6-astra\"]\ntiers = [0]\n",
         false},
        {"a row of the other tier", "version = 1\n\n[\"openai\"]\nupdated = 1\nmodels = [\"gpt-6-astra\"]\ntiers = [2]\n",
         false},
        {"a row offering it", "version = 1\n\n[\"openai\"]\nupdated = 1\nmodels = [\"gpt-6-astra\"]\ntiers = [1]\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmuxTestProvider provider(R"([{"text": "unused"}])", 60, "responses");
        TmuxQuarnel q;
        std::filesystem::create_directories(q.config_dir());
        std::ofstream(q.config_dir() / "settings.toml") << "service_tier = \"priority\"\n";
        if (!c.catalog.empty())
            std::ofstream(q.config_dir() / "models.toml") << c.catalog;
        TmuxStart start;
        start.cols = 220;
        start.args = {"--model", "gpt-6-astra@openai", "--url", provider.url()};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
        q.start(start);
        const auto status_row = [&] {
            for (const std::string& line : q.screen_lines())
                if (line.find("gpt-6-astra@openai \xC2\xB7") != std::string::npos)
                    return line;
            return std::string();
        };
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return status_row().find("ready") != std::string::npos; }))
            << q.screen();
        const std::vector<std::string> lines = q.settled_lines();
        std::string row;
        for (const std::string& line : lines)
            if (line.find("gpt-6-astra@openai \xC2\xB7") != std::string::npos)
                row = line;
        EXPECT_EQ(row.find(" \xC2\xB7 fast \xC2\xB7") != std::string::npos, c.fast) << row;
    }
}

// The fast speed a model's own entry asks for goes out until the provider refuses it: the turn
// goes on at the standard speed, the later ones too, and the status row stops saying "fast".
TEST(RequestSettingsProgram, ARefusedSpeedLeavesTheStatusRowAndTheLaterRequests)
{
    const std::string refusal =
        R"({"status": 400, "body": "{\"error\":{\"message\":\"The service_tier priority is not available for this )"
        R"(model.\",\"type\":\"invalid_request_error\",\"param\":\"service_tier\"}}"})";
    TmuxTestProvider provider("[" + refusal + R"(, {"text": "at the standard speed"}, {"text": "and again"}])", 60,
                              "responses");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "[tiers]\ngpt-6-astra = \"priority\"\n";
    TmuxStart start;
    start.cols = 220;
    start.args = {"--model", "gpt-6-astra@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    const auto status_row = [&] {
        for (const std::string& line : q.screen_lines())
            if (line.find("gpt-6-astra@openai \xC2\xB7") != std::string::npos)
                return line;
        return std::string();
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return status_row().find(" \xC2\xB7 fast \xC2\xB7") != std::string::npos; }))
        << q.screen();
    q.send_keys({"-l", "hello there"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("at the standard speed", 15s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("speed priority is not taken by gpt-6-astra: standard speed for this session")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return status_row().find(" \xC2\xB7 fast \xC2\xB7") == std::string::npos; }))
        << "the session goes at the standard speed: " << q.screen();
    q.send_keys({"-l", "once more"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("and again", 15s)) << q.screen();
    EXPECT_EQ(status_row().find(" \xC2\xB7 fast \xC2\xB7"), std::string::npos) << q.screen();
    const ProgramOutput read = run_python(
        "import json, sys\nprint([json.loads(l)['body'].get('service_tier') for l in sys.stdin if l.strip()])\n",
        provider.log());
    EXPECT_EQ(read.out, "['priority', None, None]\n") << read.err;
}

// Ctrl+F at the prompt goes round the speeds the model takes, saying each in the footer and
// writing it to settings.toml; the next request carries it. A model that takes no faster speed
// says so and nothing is written.
TEST(RequestSettingsProgram, CtrlFGoesRoundTheModelsSpeedsAndTheRequestCarriesIt)
{
    TmuxTestProvider provider(R"([{"text": "fast answer"}])", 60, "responses");
    TmuxQuarnel q;
    // The catalogue names both of the model's fast tiers.
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nupdated = 1\nmodels = [\"gpt-6-astra\"]\ntiers = [3]\n";
    TmuxStart start;
    start.cols = 200;
    start.args = {"--model", "gpt-6-astra@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    const std::filesystem::path settings = q.config_dir() / "settings.toml";
    // Each press is written to the file; the settings watch's read of one write, coming back after
    // the next press, leaves that press in force.
    const std::vector<std::pair<std::string, std::string>> presses = {
        {"speed: fast", "priority"}, {"speed: ultrafast", "ultrafast"}, {"speed: standard", "standard"}, {"speed: fast", "priority"}};
    for (const auto& [label, tier] : presses) {
        q.send_keys({"C-f"});
        ASSERT_TRUE(q.wait_screen(label)) << q.screen();
        ASSERT_TRUE(TmuxQuarnel::wait_for(
            [&] { return read_file(settings).contains("\"gpt-6-astra\" = \"" + tier + "\""); }))
            << read_file(settings);
    }
    q.send_keys({"-l", "hello there"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("fast answer", 15s)) << q.screen();
    const ProgramOutput read = run_python(
        "import json, sys\nprint([json.loads(l)['body'].get('service_tier') for l in sys.stdin if l.strip()])\n",
        provider.log());
    EXPECT_EQ(read.out, "['priority']\n") << read.err;
}

TEST(RequestSettingsProgram, CtrlFOnAModelWithoutFastModesSaysSo)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 200;
    start.args = {"--model", "claude-sonnet-4-5@anthropic"};
    start.env = {{"ANTHROPIC_API_KEY", "sk-ant-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/messages"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"C-f"});
    ASSERT_TRUE(q.wait_screen("this model has no fast modes")) << q.screen();
    EXPECT_FALSE(read_file(q.config_dir() / "settings.toml").contains("[tiers]"));
}

// On an Anthropic account a fast speed is billed above the standard rate: Ctrl+F turning it on says
// so in the footer; turning it off again names the speed alone.
TEST(RequestSettingsProgram, CtrlFOnAnAnthropicModelWarnsOfTheRateAndGoesBackToStandard)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 200;
    start.args = {"--model", "claude-opus-5@anthropic"};
    start.env = {{"ANTHROPIC_API_KEY", "sk-ant-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/messages"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"C-f"});
    ASSERT_TRUE(q.wait_screen("fast mode on: billed above the standard rate \xE2\x80\x94 on a Claude plan as extra "
                              "usage only"))
        << q.screen();
    const std::filesystem::path settings = q.config_dir() / "settings.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(settings).contains("\"claude-opus-5\" = \"priority\""); }))
        << read_file(settings);
    // Only one fast tier: the next press goes back to standard.
    q.send_keys({"C-f"});
    ASSERT_TRUE(q.wait_screen("speed: standard")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(settings).contains("\"claude-opus-5\" = \"standard\""); }))
        << read_file(settings);
}

// The effort window's speed column lists standard and the fast tiers the catalogue names for the
// model; the cursor moved onto one sets it for the model at once.
TEST(RequestSettingsProgram, TheEffortWindowOffersTheCataloguesSpeeds)
{
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nupdated = 1\nmodels = [\"gpt-6-astra\"]\ntiers = [3]\n";
    TmuxStart start;
    start.cols = 200;
    start.rows = 40;
    start.args = {"--model", "gpt-6-astra@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/responses"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"C-t"});
    ASSERT_TRUE(q.wait_screen("speed")) << q.screen();
    EXPECT_TRUE(q.wait_screen("ultrafast")) << q.screen();
    q.send_keys({"Right"});
    q.send_keys({"Right"});
    q.send_keys({"Down"});
    const std::filesystem::path settings = q.config_dir() / "settings.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(settings).contains("\"gpt-6-astra\" = \"priority\""); }))
        << read_file(settings) << q.screen();
}

// A custom account of the OpenAI dialect on the scripted provider, its catalogue naming the
// model without tiers, and the UI started on it.
void custom_account_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    std::string base = provider.url();
    base.resize(base.size() - std::string("/chat/completions").size());
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" << base << R"(","api":"openai"}}})";
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"custom/a\"]\nupdated = " << now.count() << "\nmodels = [\"test-model\"]\n";
    TmuxStart start;
    start.cols = 200;
    start.args = {"--model", "test-model@custom/a"};
    start.env = {{"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// The press said it asks the catalog: the line stands only until the list arrives, which a
// loopback provider may send before a look at the screen, so the bytes written are read.
bool asked_for_fast_modes(TmuxQuarnel& q)
{
    return TmuxQuarnel::wait_for(
        [&] { return q.output().contains("asking the catalog for this model's fast modes\xE2\x80\xA6"); });
}

// Off a Claude account, a model whose catalogue row names no fast tiers has its account's model
// list asked for at the first Ctrl+F; the list names the model's tier and the press goes on with
// it.
TEST(RequestSettingsProgram, CtrlFAsksTheCatalogForTheModelsFastModesAndGoesOnWithThem)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_models(R"({"object":"list","data":[{"id":"test-model","object":"model",)"
                          R"("service_tiers":[{"id":"priority"}]}]})");
    TmuxQuarnel q;
    custom_account_start(q, provider);
    q.send_keys({"C-f"});
    ASSERT_TRUE(asked_for_fast_modes(q)) << q.screen();
    ASSERT_TRUE(q.wait_screen("speed: fast", 15s)) << q.screen();
    const std::filesystem::path settings = q.config_dir() / "settings.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(settings).contains("\"test-model\" = \"priority\""); }))
        << read_file(settings);
    EXPECT_TRUE(q.wait_screen("test-model@custom/a \xC2\xB7 ready \xC2\xB7 permissions ask \xC2\xB7 effort: high/32k \xC2\xB7 fast"))
        << q.screen();
    // The list is asked for once: the next press goes round the tiers it named.
    q.send_keys({"C-f"});
    ASSERT_TRUE(q.wait_screen("speed: standard")) << q.screen();
}

// The list names no tiers for the model: the press that waited for it says the model has none.
TEST(RequestSettingsProgram, CtrlFOnAModelTheListGivesNoFastModesSaysSo)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_models(R"({"object":"list","data":[{"id":"test-model","object":"model"}]})");
    TmuxQuarnel q;
    custom_account_start(q, provider);
    q.send_keys({"C-f"});
    ASSERT_TRUE(asked_for_fast_modes(q)) << q.screen();
    ASSERT_TRUE(q.wait_screen("this model has no fast modes", 15s)) << q.screen();
    EXPECT_FALSE(read_file(q.config_dir() / "settings.toml").contains("[tiers]"));
}

// An agy model's request is resolved against its own effort record: once a turn went out, the
// effort window's title tells the record's levels (before it, nothing is known), the request
// carried the chosen level, and its output budget shows.
TEST(RequestSettingsProgram, AfterAResolvedTurnTheEffortWindowNamesTheProvidersLevels)
{
    TmuxQuarnel q;
    const std::filesystem::path agy = q.dir() / "agy";
    std::filesystem::create_directories(agy);
    std::ofstream(agy / "script.json") << R"([{"records": [
        {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response",
         "state": "ACTIVE", "text_delta": "Hello from agy"}},
        {"event": "result", "conversation_id": "$CONV", "result": {"conversation_id": "$CONV", "status": "SUCCESS",
         "usage": {"input_tokens": 120, "output_tokens": 30}}}]}])";
    std::ofstream(agy / "agy") << "#!/bin/sh\nexec '" << python3_path() << "' '" QUARNEL_SOURCE_DIR
                                  "/tests/cli/oneshot/fake_agy.py' '"
                               << agy.string() << "' \"$@\"\n";
    std::filesystem::permissions(agy / "agy", std::filesystem::perms::owner_all);
    TmuxStart start;
    start.cols = 220;
    start.args = {"--model", "gemini-3-flash@agy-cli"};
    // agy runs its own tools: only a session that lets every call through may delegate to it.
    start.env = {{"QUARNEL_AGY", (agy / "agy").string()}, {"QUARNEL_PERMISSION", "yolo"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/effort"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("levels: unknown", 10s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("output tokens") == std::string::npos; }))
        << q.screen();
    q.send_keys({"-l", "/effort low"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("effort: low")) << q.screen();
    q.send_keys({"-l", "hi"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Hello from agy", 15s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("/32k")) << q.screen();
    EXPECT_EQ(q.screen().find("low\xE2\x86\x92"), std::string::npos) << "the level went as chosen: " << q.screen();
    EXPECT_NE(read_file(agy / "log").find(R"("--effort", "low")"), std::string::npos) << read_file(agy / "log");

    q.send_keys({"-l", "/effort"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("levels: low\xC2\xB7medium\xC2\xB7high\xC2\xB7xhigh\xC2\xB7max", 10s)) << q.screen();
}

} // namespace
} // namespace quarnel::test
