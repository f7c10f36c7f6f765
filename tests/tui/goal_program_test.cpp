// `/goal` in the terminal UI, the whole program in tmux against the scripted provider: the goal's
// turns follow one another by themselves, the check runs after each, the next turn's message
// shows the failing check, and a passing check with the judge's agreement ends the goal as met; a
// goal that stops is kept in the session's journal and goal log, and a resume shows it again;
// `/auto` counts the goal's turns in the session, not in the run without the person; a proof's
// evidence is run against the tree its goal began with.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/goal_log_files.h"
#include "tests/tui/tmux_harness.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The two turns' answers, then the judge's met verdict on the second, with a side-work it saw.
constexpr const char* GOAL_SCRIPT =
    R"([{"text": "Looking.\nHYPOTHESIS: the file is missing\nRESULT: not yet"},)"
    R"( {"text": "It is there now.\nHYPOTHESIS: the file exists\nRESULT: test passes\nGOAL: done"},)"
    R"( {"text": "{\"verdict\":\"met\",\"audit\":[{\"req\":\"the goal\",\"evidence\":\"the check exited 0\"}],)"
    R"(\"blockers\":[],\"reason\":\"it holds\",\"wanted\":\"the goal\",\"done\":\"shown\",)"
    R"(\"gaps\":\"an unasked --fast flag\"}"}])";

// A session at 120 by 50 with the scripted provider, in yolo, its data under the test's folder,
// up at its prompt.
void goal_session_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 50;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

TEST(GoalProgram, TheGoalsTurnsRunUntilItsCheckPassesAndTheJudgeAgrees)
{
    TmuxTestProvider provider{GOAL_SCRIPT};
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(goal_session_start(q, provider));
    // The first check makes the file and fails; the second passes.
    const std::string line = "/goal --check \"test -f ok || { touch ok; false; }\" file ok exists";
    q.send_keys({line});
    ASSERT_TRUE(q.wait_screen("file ok exists")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string log = provider.log();
            return std::count(log.begin(), log.end(), '\n') >= 3;
        },
        60s))
        << q.screen();
    // The goal's own end line, not a "met" of the running goal's rows: the judge's request may have
    // gone while its answer is still to be weighed.
    ASSERT_TRUE(q.wait_screen("goal met \xC2\xB7", 30s)) << q.screen();
    const std::string log = provider.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    // The first turn carries the goal's opening instructions: how it is met, and the harness's
    // mark on what it wrote.
    const std::string first = log.substr(0, log.find('\n'));
    EXPECT_NE(first.find("It is met when `test -f ok || { touch ok; false; }` exits 0"), std::string::npos) << first;
    EXPECT_NE(first.find("The harness wrote this for the person's standing goal"), std::string::npos) << first;
    // The second turn's message names the failing check.
    EXPECT_NE(log.find("Not met: `test -f ok || { touch ok; false; }`"), std::string::npos) << log;
    EXPECT_NE(log.find("Judge goal completion."), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(q.work_dir() / "ok"));
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;
    // The goal's turns count in this session's automatic turns, not in the run without the
    // person: a goal keeps driving past that run's ceiling.
    q.send_keys({"-l", "/auto"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("auto turns: on \xC2\xB7 0 in a row of 8 \xC2\xB7 last: goal \xC2\xB7 2 this session"))
        << q.screen();
    // The goal's sheet tells what the judge took: its time and tokens. The sheet is drawn from
    // the goal as it stood when it opened, which the end line above has followed. It is opened
    // once: words typed while a late sheet opens would go into its find bar.
    q.send_keys({"-l", "/goal"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("burn: judge ", 30s)) << q.screen();
    EXPECT_NE(q.screen().find(" tok) \xC2\xB7 queued "), std::string::npos) << q.screen();
    // What the judge named as side-work stands under it.
    EXPECT_NE(q.screen().find("scope drift: an unasked --fast flag"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_for([&] { return q.screen().find("burn: judge ") == std::string::npos; })) << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

void goal_command(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

// A goal revised while its turn runs is not decided by that turn's verdict.
TEST(GoalProgram, ATurnDoesNotMeetAGoalRevisedWhileItRan)
{
    TmuxTestProvider provider{
        R"([{"text": "Done.\nHYPOTHESIS: x\nRESULT: y\nGOAL: done", "delay": 3},)"
        R"( {"text": "{\"verdict\":\"met\",\"audit\":[{\"req\":\"the goal\",\"evidence\":\"shown\"}],)"
        R"(\"blockers\":[],\"reason\":\"it holds\",\"wanted\":\"the goal\",\"done\":\"shown\"}"}])"};
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(goal_session_start(q, provider));
    goal_command(q, "/goal limit 1 turns");
    ASSERT_TRUE(q.wait_screen("goal limits")) << q.screen();
    goal_command(q, "/goal file ok exists");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !provider.log().empty(); })) << q.screen();
    goal_command(q, "/goal file ok exists and is empty");
    ASSERT_TRUE(q.wait_screen("revised at turn 0")) << q.screen();
    ASSERT_TRUE(q.wait_screen("goal \xC2\xB7 turn 1 \xC2\xB7 not yet \xE2\x80\x94 the goal or its verification changed "
                              "during this turn",
                              30s))
        << q.screen();
    EXPECT_FALSE(q.screen().contains("turn 1 \xC2\xB7 met")) << q.screen();
    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// While the answer is weighed the row under the turn names the weighing: the check command's run,
// or the judge model's answer.
TEST(GoalProgram, TheRowUnderTheTurnNamesTheGoalsCheckAndItsJudge)
{
    struct Case {
        const char* name;
        std::string script;
        std::string goal;
        std::string word;
        std::string lang = "en";
        std::string limits = "goal limits";
    };
    const Case cases[] = {
        {"a check command", R"([{"text": "Looking.\nHYPOTHESIS: x\nRESULT: y"}])",
         "/goal --check \"sleep 4; false\" file ok exists", "checking the goal"},
        {"the judge",
         R"([{"text": "Done.\nHYPOTHESIS: x\nRESULT: y\nGOAL: done"}, {"text": "{\"verdict\":\"not_yet\"}", "delay": 4}])",
         "/goal file ok exists", "judging the goal"},
        // "проверяю цель", after "лимиты цели"
        {"a check command in Russian", R"([{"text": "Looking.\nHYPOTHESIS: x\nRESULT: y"}])",
         "/goal --check \"sleep 4; false\" file ok exists",
         "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8F\xD1\x8E \xD1\x86\xD0\xB5\xD0\xBB\xD1\x8C", "ru",
         "\xD0\xBB\xD0\xB8\xD0\xBC\xD0\xB8\xD1\x82\xD1\x8B \xD1\x86\xD0\xB5\xD0\xBB\xD0\xB8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TmuxTestProvider provider{c.script};
        TmuxQuarnel q;
        TmuxStart start;
        start.cols = 120;
        start.rows = 40;
        start.args = {"--model", "test-model@openai", "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                     {"XDG_DATA_HOME", (q.dir() / "data").string()}, {"QUARNEL_LANG", c.lang}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        goal_command(q, "/goal limit 1 turns");
        ASSERT_TRUE(q.wait_screen(c.limits)) << q.screen();
        goal_command(q, c.goal);
        EXPECT_TRUE(q.wait_screen(c.word)) << q.screen();
        kill(q.pid(), SIGTERM);
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
    }
}

// The goal's first turn is shown as the command that set it with the goal's words as the person's
// message; its next turn by the goal's line with the turn it is and the ceiling, not as a message.
TEST(GoalProgram, TheFirstTurnShowsTheCommandAndTheNextOneTheGoalsTurnLine)
{
    TmuxTestProvider provider{GOAL_SCRIPT};
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(goal_session_start(q, provider));
    goal_command(q, "/goal limit 3 turns");
    ASSERT_TRUE(q.wait_screen("goal limits")) << q.screen();
    goal_command(q, "/goal --check \"test -f ok || { touch ok; false; }\" file ok exists");
    ASSERT_TRUE(q.wait_screen("goal \xC2\xB7 turn 2 \xC2\xB7 met", 60s)) << q.screen();
    const std::vector<std::string> lines = q.screen_lines();
    const auto line_of = [&](std::string_view text) {
        const auto at = std::ranges::find_if(lines, [&](const std::string& l) { return l.starts_with(text); });
        return at == lines.end() ? std::string::npos : size_t(at - lines.begin());
    };
    const size_t echo = line_of("\xE2\x80\xBA /goal file ok exists");
    ASSERT_NE(echo, std::string::npos) << q.screen();
    ASSERT_LT(echo + 1, lines.size());
    EXPECT_TRUE(lines[echo + 1].starts_with("\xE2\x96\x8C file ok exists")) << q.screen();
    const size_t second = line_of("\xE2\x97\x8E goal \xC2\xB7 turn 2 of 3");
    EXPECT_NE(second, std::string::npos) << q.screen();
    EXPECT_GT(second, echo) << q.screen();
    EXPECT_FALSE(q.screen().contains("\xE2\x96\x8C \xE2\x97\x8E")) << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

TEST(GoalProgram, AStoppedGoalIsJournaledWithItsLogAndShownAgainOnResume)
{
    TmuxTestProvider provider{R"([{"text": "Looked.\nHYPOTHESIS: x\nRESULT: y"}])"};
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(goal_session_start(q, provider));
    goal_command(q, "/goal limit 1 turns");
    ASSERT_TRUE(q.wait_screen("goal limits")) << q.screen();
    goal_command(q, "/goal --check \"false\" file ok exists");

    // One turn, its check fails, the turn ceiling is reached: the goal stops, and the journal
    // keeps it with its log line beside it.
    std::optional<std::filesystem::path> log_file;
    std::string journal;
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            log_file = goal_log_under(q.dir() / "data");
            if (!log_file)
                return false;
            const std::filesystem::path path = journal_beside_goal_log(*log_file);
            journal = std::filesystem::exists(path) ? read_file(path) : std::string();
            return journal.find("\"status\":\"stopped\"") != std::string::npos;
        },
        60s))
        << q.screen() << journal;
    EXPECT_EQ(read_file(*log_file), "#1 x \xe2\x86\x92 y \xc2\xb7 `false` exit 1\n");
    const size_t record = journal.rfind("\"kind\":\"goal\"");
    ASSERT_NE(record, std::string::npos) << journal;
    const std::string last = journal.substr(record, journal.find('\n', record) - record);
    EXPECT_NE(last.find("\"text\":\"file ok exists\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"check\":\"false\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"why\":\"turns\""), std::string::npos) << last;
    const std::string requests = provider.log();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 1) << "no judge for a failed check";
    // `/goal log` shows the turn as the goal log file has it.
    goal_command(q, "/goal log");
    EXPECT_TRUE(q.wait_screen("#1 x \xe2\x86\x92 y \xc2\xb7 `false` exit 1")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("`false` exit 1") == std::string::npos; }))
        << q.screen();

    // A fresh conversation, then the old one resumed: its goal is shown again.
    const std::string log_name = log_file->filename().string();
    const std::string id = log_name.substr(0, log_name.size() - std::string_view(".goal.log").size());
    goal_command(q, "/new");
    ASSERT_TRUE(q.wait_screen("started afresh")) << q.screen();
    goal_command(q, "/resume " + id);
    ASSERT_TRUE(q.wait_screen("\xe2\x97\x8e goal (stopped): file ok exists")) << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// In `ask`, the default, a goal set says that it will wait at every permission question; with
// `--yolo` it does not.
TEST(GoalProgram, AGoalSetInAskSaysItWaitsAtEveryPermissionQuestion)
{
    const std::string warning = "the goal will wait at every permission question in `ask`";
    for (const bool yolo : {false, true}) {
        SCOPED_TRACE(yolo ? "yolo" : "ask");
        TmuxTestProvider provider{R"([{"text": "Looked.\nHYPOTHESIS: x\nRESULT: y"}])"};
        TmuxQuarnel q;
        TmuxStart start;
        start.cols = 140;
        start.rows = 50;
        start.args = {"--model", "test-model@openai"};
        if (yolo)
            start.args.push_back("--yolo");
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                     {"XDG_DATA_HOME", (q.dir() / "data").string()}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        goal_command(q, "/goal limit 1 turns");
        ASSERT_TRUE(q.wait_screen("goal limits")) << q.screen();
        goal_command(q, "/goal --check \"false\" file ok exists");
        ASSERT_TRUE(q.wait_screen("\xe2\x97\x8e goal \xc2\xb7 1 turn \xc2\xb7 check: false")) << q.screen();
        if (yolo)
            EXPECT_EQ(q.screen().find(warning), std::string::npos) << q.screen();
        else
            EXPECT_TRUE(q.wait_screen(warning + " \xe2\x80\x94 Shift+Tab switches to `auto`")) << q.screen();
        q.send_keys({"C-d"});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
    }
}

// In Russian the held goal settings and `/prove` without a claim answer in their own words.
TEST(GoalProgram, HeldGoalSettingsAnswerInRussian)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.rows = 50;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9"}, {"QUARNEL_LANG", "ru"},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    goal_command(q, "/goal audit off");
    EXPECT_TRUE(q.wait_screen("\u0446\u0435\u043b\u044c: \u0430\u0443\u0434\u0438\u0442\u0430 \u043d\u0435\u0442"))
        << q.screen();
    goal_command(q, "/goal final off");
    EXPECT_TRUE(q.wait_screen("\u0446\u0435\u043b\u044c: \u0444\u0438\u043d\u0430\u043b\u044c\u043d\u043e\u0439 "
                              "\u043f\u0440\u043e\u0432\u0435\u0440\u043a\u0438 \u043d\u0435\u0442"))
        << q.screen();
    goal_command(q, "/prove");
    EXPECT_TRUE(q.wait_screen("\u0438\u0441\u043f\u043e\u043b\u044c\u0437\u043e\u0432\u0430\u043d\u0438\u0435: /prove "
                              "\u0423\u0422\u0412\u0415\u0420\u0416\u0414\u0415\u041d\u0418\u0415 \u2014"))
        << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// `/prove` answers in the proof form; a goal set over the running one is a revision that keeps its
// turns; `/goal steer` without a note is refused and pins nothing.
TEST(GoalProgram, AProofRepliesAsProofARevisionKeepsItsTurnsAndAnEmptySteerIsRefused)
{
    TmuxTestProvider provider{R"([{"text": "Looking."}, {"text": "Still looking.", "delay": 20}, {"text": "More."}])"};
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.rows = 50;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    goal_command(q, "/prove --check false the parser never loops");
    ASSERT_TRUE(q.wait_screen("\xe2\x97\x8e proof \xc2\xb7 no ceiling \xc2\xb7 check: false")) << q.screen();
    // The first turn ends, its check fails and the second turn is under way.
    ASSERT_TRUE(q.wait_screen("Looking.", 30s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string log = provider.log();
            return std::count(log.begin(), log.end(), '\n') >= 2;
        },
        30s))
        << q.screen();
    goal_command(q, "/goal the parser never loops on empty input");
    ASSERT_TRUE(q.wait_screen("\xe2\x97\x8e goal \xc2\xb7 revised at turn 1 \xc2\xb7 no ceiling \xc2\xb7 check: false", 20s))
        << q.screen();
    goal_command(q, "/goal steer");
    ASSERT_TRUE(q.wait_screen("goal: steering note cannot be empty")) << q.screen();
}

// A typed `/goal --check CMD TEXT` takes CMD as the goal's check; the same words proposed as the
// next step and taken with g are the goal's text word for word, with no check read out of them.
TEST(GoalProgram, ATypedCheckOptionSetsTheCheckButASuggestionIsTakenAsText)
{
    const auto run = [](TmuxQuarnel& q, const TmuxTestProvider& provider) {
        ASSERT_NO_FATAL_FAILURE(goal_session_start(q, provider));
        goal_command(q, "/goal limit 1 turns");
        ASSERT_TRUE(q.wait_screen("goal limits")) << q.screen();
    };
    const std::string words = "--check 'test -f done' ship it";

    TmuxTestProvider typed_provider{R"([{"text": "Working on it."}])"};
    TmuxQuarnel typed;
    run(typed, typed_provider);
    goal_command(typed, "/goal " + words);
    ASSERT_TRUE(typed.wait_screen("\xe2\x97\x8e goal \xc2\xb7 1 turn \xc2\xb7 check: test -f done")) << typed.screen();
    // Its one turn, then the check fails (no file): the goal stops with the check in its record.
    std::optional<std::filesystem::path> journal;
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::optional<std::filesystem::path> log = goal_log_under(typed.dir() / "data");
            if (!log)
                return false;
            journal = journal_beside_goal_log(*log);
            return read_file(*journal).find("\"status\":\"stopped\"") != std::string::npos;
        },
        60s))
        << typed.screen();
    const std::string kept = read_file(*journal);
    const std::string record = kept.substr(kept.rfind("\"kind\":\"goal\""));
    EXPECT_NE(record.find("\"text\":\"ship it\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"check\":\"test -f done\""), std::string::npos) << record;
    typed.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return typed.exit_status().has_value(); }));

    TmuxTestProvider offered_provider{
        R"([{"text": "Fixed the parser."},)"
        R"( {"text": "VERDICT: act\nMODE: goal\nPROMPT: --check 'test -f done' ship it\nWHY:\n- the parser changed"},)"
        R"( {"text": "Working on it."}])"};
    TmuxQuarnel offered;
    run(offered, offered_provider);
    goal_command(offered, "please fix the parser");
    ASSERT_TRUE(offered.wait_screen("Fixed the parser.", 20s)) << offered.screen();
    goal_command(offered, "/next");
    ASSERT_TRUE(offered.wait_screen("recommended: /goal", 20s)) << offered.screen();
    offered.send_keys({"g"});
    ASSERT_TRUE(offered.wait_screen("\xe2\x97\x8e goal \xc2\xb7 1 turn")) << offered.screen();
    EXPECT_EQ(offered.screen().find("check: test -f done"), std::string::npos) << offered.screen();
    // The goal's record holds the words as they were proposed.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::optional<std::filesystem::path> log = goal_log_under(offered.dir() / "data");
            if (!log)
                return false;
            const std::string kept = read_file(journal_beside_goal_log(*log));
            return kept.find("\"text\":\"" + words + "\"") != std::string::npos;
        },
        30s))
        << offered.screen();
}

// A git repository whose committed a.txt says "bad"; the tree id of its HEAD.
std::string bad_file_repository(const TmuxQuarnel& q)
{
    std::filesystem::create_directories(q.work_dir());
    std::ofstream(q.work_dir() / "a.txt") << "bad\n";
    const ProgramOutput made = run_program(
        "/bin/sh", {{"-c", "cd '" + q.work_dir().string() +
                               "' && git init -q . && git add . && git -c user.name=t -c user.email=t@t commit -qm init"
                               " && git rev-parse 'HEAD^{tree}'"},
                    {}, {}, {}, {}});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return made.out;
}

// `/prove` takes the tree its goal began with as the goal's base at the first turn: a fix whose
// only evidence passes on that tree too proves nothing, on the turn that took the base and on a
// later turn when the first one failed, and the journal's goal keeps the base.
TEST(GoalProgram, AProofsBaseIsTheTreeItBeganWithAndEvidenceGreenThereDoesNotProveAFix)
{
    // The model fixes a.txt and backs the claim with a command that passes on any tree; a judge
    // asked would call the claim shown.
    const std::string fix = R"({"tool": "bash", "args": {"command": "echo good > a.txt"}},)"
                            R"( {"text": "Fixed.\nHYPOTHESIS: a.txt was wrong\nRESULT: fixed\nVERDICT: proven\nEVIDENCE: true"},)"
                            R"( {"text": "{\"verdict\":\"met\",\"audit\":[{\"req\":\"a.txt says good\",\"evidence\":\"shown\"}],)"
                            R"(\"blockers\":[],\"reason\":\"shown\",\"wanted\":\"a.txt says good\",\"done\":\"shown\"}"}])";
    const std::string refused = R"({"status": 400, "body": "{\"error\":{\"message\":\"bad request here\"}}"}, )";
    struct Case {
        const char* name;
        std::string script;
        const char* turns;
    };
    for (const Case& c : {Case{"fixed at the first turn", "[" + fix, "1"},
                          Case{"fixed after a failed first turn", "[" + refused + fix, "2"}}) {
        TmuxTestProvider provider{c.script};
        TmuxQuarnel q;
        const std::string start_tree = bad_file_repository(q);
        TmuxStart start;
        start.cols = 160;
        start.rows = 50;
        start.args = {"--model", "test-model@openai", "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                     {"XDG_DATA_HOME", (q.dir() / "data").string()}, {"QUARNEL_GOAL_WAIT_MS", "50"}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << c.name << "\n" << q.screen();
        goal_command(q, std::string("/goal limit ") + c.turns + " turns");
        ASSERT_TRUE(q.wait_screen("goal limits")) << c.name << "\n" << q.screen();
        goal_command(q, "/prove a.txt says good");

        // The fixing turn's line in the goal log once its turn is settled.
        std::optional<std::filesystem::path> log_file;
        ASSERT_TRUE(TmuxQuarnel::wait_for(
            [&] {
                log_file = goal_log_under(q.dir() / "data");
                return log_file && read_file(*log_file).find("a.txt was wrong") != std::string::npos;
            },
            60s))
            << c.name << "\n" << q.screen();
        const std::string log = read_file(*log_file);
        EXPECT_NE(log.find(std::string("#") + c.turns +
                           " a.txt was wrong \xe2\x86\x92 fixed \xc2\xb7 the code changed during the goal, and no "
                           "EVIDENCE command fails on the tree the goal began with: show the fix with a command red "
                           "before it and green after (a failure to build there does not count)\n"),
                  std::string::npos)
            << c.name << "\n" << log;
        EXPECT_EQ(q.screen().find("goal met"), std::string::npos) << c.name << "\n" << q.screen();

        // The stopped goal's record holds the base: a commit of the tree the goal began with.
        const std::filesystem::path journal = journal_beside_goal_log(*log_file);
        ASSERT_TRUE(TmuxQuarnel::wait_for(
            [&] { return read_file(journal).find("\"status\":\"stopped\"") != std::string::npos; }))
            << c.name << "\n" << q.screen();
        const std::string kept = read_file(journal);
        const std::string record = kept.substr(kept.rfind("\"kind\":\"goal\""));
        const size_t at = record.find("\"base\":\"");
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << record;
        const std::string base = record.substr(at + 8, record.find('"', at + 8) - at - 8);
        const ProgramOutput tree =
            run_program(program_path("git"), {{"rev-parse", base + "^{tree}"}, {}, {}, {}, q.work_dir().string()});
        EXPECT_EQ(tree.out, start_tree) << c.name << "\n" << record;
        q.send_keys({"C-d"});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
    }
}

// A `target` link that came with the clone (committed, so anyone's) takes no scratch worktree of
// the base: the base's tree and the evidence run would land in the person's folder it points at.
TEST(GoalProgram, ACommittedTargetLinkTakesNoScratchWorktreeOfTheBase)
{
    TmuxQuarnel q;
    (void)bad_file_repository(q);
    const std::filesystem::path home = q.dir() / "home";
    const std::filesystem::path seen = q.dir() / "seen";
    std::filesystem::create_directories(home);
    std::filesystem::create_directory_symlink(home, q.work_dir() / "target");
    const ProgramOutput linked = run_program(
        "/bin/sh", {{"-c", "cd '" + q.work_dir().string() +
                               "' && git add target && git -c user.name=t -c user.email=t@t commit -qm link"},
                    {}, {}, {}, {}});
    ASSERT_EQ(linked.exit_code, 0) << linked.err;
    TmuxTestProvider provider{R"([{"tool": "bash", "args": {"command": "echo good > a.txt"}},)"
                              R"( {"text": "Fixed.\nHYPOTHESIS: a.txt was wrong\nRESULT: fixed\nVERDICT: proven\n)"
                              R"(EVIDENCE: pwd >> )" + seen.string() + R"(; grep -q good a.txt"}])"};
    TmuxStart start;
    start.cols = 160;
    start.rows = 50;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()}, {"QUARNEL_GOAL_WAIT_MS", "50"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    goal_command(q, "/goal limit 1 turns");
    ASSERT_TRUE(q.wait_screen("goal limits")) << q.screen();
    goal_command(q, "/prove a.txt says good");
    std::optional<std::filesystem::path> log_file;
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            log_file = goal_log_under(q.dir() / "data");
            return log_file && read_file(*log_file).find("a.txt was wrong") != std::string::npos;
        },
        60s))
        << q.screen();
    const std::string log = read_file(*log_file);
    EXPECT_NE(log.find("is a link that came with the checkout or leads to no folder: no worktree of "), std::string::npos)
        << log;
    EXPECT_EQ(read_file(seen), q.work_dir().string() + "\n"); // the run now, none on the base
    EXPECT_TRUE(std::filesystem::is_empty(home));
    EXPECT_TRUE(std::filesystem::is_symlink(q.work_dir() / "target"));
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

} // namespace
} // namespace quarnel::test
