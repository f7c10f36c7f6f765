// The verification record kept from a run's tool steps, and the edited-code check the prepared
// services make of it.
#include "turn/prepare/prepare_services.h"
#include "turn/prepare/verification_pass.h"

#include "agent/agent_session.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

using CheckKind = agent::VerificationCheck::Kind;

TEST(CheckCommandLine, TellsBuildsAndTestsFromOtherCommands)
{
    struct Case {
        const char* command;
        bool check;
    };
    // The program name alone does not decide. cmake counts with --build but not when configuring,
    // go with test but not with mod, and python by its module or by a file name such as
    // test_parser.py. Assignments, env and timeout with its number are skipped to reach the real
    // program. One matching part of a joined command is enough, as in "cat log | grep FAIL ||
    // pytest", but words that are mere arguments, as in "echo make", do not count.
    const Case cases[] = {
        {"make -j4", true},
        {"/usr/bin/make test", true},
        {"cd build && ctest --output-on-failure", true},
        {"cmake --build build/ci --target test_x -j3", true},
        {"cmake -S . -B build", false},
        {"cargo test --all", true},
        {"cargo fmt", false},
        {"go test ./...", true},
        {"go mod tidy", false},
        {"python3 -m pytest -q tests", true},
        {"python -m http.server 8000", false},
        {"python3 test_parser.py", true},
        {"python3 setup.py sdist", false},
        {"npm test", true},
        {"npm install", false},
        {"npx tsc --noEmit", true},
        {"FOO=1 timeout 60 pytest -x", true},
        {"env CI=1 ninja -C build", true},
        {"ls -la; echo done", false},
        {"git commit -m 'make tests pass'", false},
        {"echo make", false},
        {"cat log | grep FAIL || pytest", true},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_command_line(c.command), c.check) << c.command;
}

TEST(CheckOutcome, ReadsPassedFailedAndNoTests)
{
    struct Case {
        const char* output;
        bool failed;
        // Compared as a whole, so the detail text has to match too and must be empty unless the
        // check failed.
        agent::VerificationCheck want;
    };
    // A command that succeeds without running a test is no pass, even when its output says "test
    // result: ok". For a failure the detail is the exit code line without its newline, or a fixed
    // phrase when there is no output.
    const Case cases[] = {
        {"3 passed in 0.1s", false, {CheckKind::Passed, {}}},
        {"collected 0 items\n", false, {CheckKind::ZeroTests, {}}},
        {"running 0 tests\ntest result: ok", false, {CheckKind::ZeroTests, {}}},
        {"FAILED tests/a.py::t - assert 1 == 2\n\nexit code 1\n", true, {CheckKind::Failed, "exit code 1"}},
        {"", true, {CheckKind::Failed, "the command failed"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_outcome_of(c.output, c.failed), c.want) << c.output;
}

// One tool step: the model's call and its result.
template <class History>
void step(History& history, const std::string& name, const std::string& arguments,
          const std::string& output = "", bool error = false)
{
    // Each step adds two messages, so the history size gives a new id every time: call_1 after the
    // opening message, then call_3, call_5 and so on. The result carries the id of its call, which
    // ties the two together.
    const std::string id = "call_" + std::to_string(history.size());
    history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{id, name, arguments, ""}}});
    history.push_back({ai::Role::User, {ai::ToolResultBlock{id, output, error}}});
}

// One history grows through the whole test and one tracker follows it, so each block depends on
// the state the earlier ones left.
TEST(VerificationTrackStep, EditsReadsAndChecksMakeTheRecord)
{
    agent::VerificationTracker tracker;
    std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"fix it"}}}};
    // Must run after each step that should count, as the tracker learns of a step only through
    // this call.
    const auto track = [&] { verification_track_step(tracker, history); };

    step(history, "write", R"({"path":"README.md","content":"x"})");
    track();
    EXPECT_TRUE(tracker.edited.empty()) << "notes are no code";
    // The last argument marks the result as an error, so the path must not enter the record
    // although the call names a code file.
    step(history, "write", R"({"path":"a.py","content":"x"})", "", true);
    track();
    EXPECT_TRUE(tracker.edited.empty()) << "a refused write changed nothing";
    step(history, "read", R"({"path":"b.py"})", "text");
    track();
    EXPECT_EQ(tracker.read, std::vector<std::string>{"b.py"});
    step(history, "edit", R"({"path":"a.py","old":"x","new":"y"})", "edited");
    track();
    track(); // the same step taken twice adds nothing
    EXPECT_EQ(tracker.edited, std::vector<std::string>{"a.py"});
    // An edit without any check since leaves the kind at None, which is what makes the note due.
    EXPECT_EQ(tracker.last.kind, CheckKind::None);

    // Taking the record also marks it as handed out, so the second take finds nothing until the
    // record changes.
    std::optional<agent::CodeCheckRecord> due = agent::edited_code_check_take(tracker);
    ASSERT_TRUE(due);
    EXPECT_FALSE(agent::edited_code_check_take(tracker)) << "once for the same edits";

    // A failing check is a change: the note is due again, with the failure.
    step(history, "bash", R"({"command":"python3 -m pytest -q"})", "1 failed\nexit code 1", true);
    track();
    due = agent::edited_code_check_take(tracker);
    ASSERT_TRUE(due);
    EXPECT_NE(agent::edited_code_note(*due).find("the last verification check failed (exit code 1)"), std::string::npos);

    // A passing check: nothing is due until the next edit.
    step(history, "bash", R"({"command":"python3 -m pytest -q"})", "3 passed");
    track();
    EXPECT_FALSE(agent::edited_code_check_take(tracker));
    // The command fails, yet it is neither a build nor a test, so its error must not replace the
    // passing check.
    step(history, "bash", R"({"command":"ls"})", "a.py", true);
    track();
    EXPECT_EQ(tracker.last.kind, CheckKind::Passed) << "a command that checks nothing leaves the last check";
    // An edit after a pass makes that pass stale: the last check goes back to None. The earlier
    // a.py stays in the list, so the next record names both files.
    step(history, "write", R"({"path":"c.rs","content":"fn main() {}"})");
    track();
    due = agent::edited_code_check_take(tracker);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->edited, (std::vector<std::string>{"a.py", "c.rs"}));
    EXPECT_EQ(due->last.kind, CheckKind::None);
}

// The services the run installs: the step hook fills the record, the check takes it once and the
// note is the one for those files.
TEST(PrepareServices, TheRunsServicesAskOnceForTheEditedFiles)
{
    agent::AgentState agent;
    prepare_services_install(agent);
    const std::shared_ptr<agent::TurnServices> installed = agent::agent_turn_scratch(agent).run.turn_services;
    ASSERT_TRUE(installed);
    // A second install must not replace the services, or the record they have gathered so far
    // would be lost.
    prepare_services_install(agent);
    EXPECT_EQ(agent::agent_turn_scratch(agent).run.turn_services, installed) << "installed services are kept";

    agent::TurnListenerFn listener([](const agent::TurnEvent&) {});
    // The raw string needs its own delimiter because the content holds a parenthesis followed by a
    // quote, which would end a plain one after print(1.
    step(agent.history, "write", R"j({"path":"a.py","content":"print(1)"})j");
    // Has to run before the check, since this hook is what reads the step from the history into
    // the record.
    ASSERT_TRUE(installed->step_checkpoint_notes(agent, 1, listener));
    const Result<std::vector<std::string>> files = installed->edited_code_check(agent);
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, std::vector<std::string>{"a.py"});
    const Result<std::string> note = installed->edited_code_note(*files);
    ASSERT_TRUE(note);
    // Only the beginning is compared, so the rest of the wording can change without touching this
    // test.
    EXPECT_TRUE(note->starts_with("<note from=\"quarnel\">You edited code (a.py) without running a passing build"))
        << *note;
    EXPECT_FALSE(installed->edited_code_note({"other.py"})) << "a note only for the files the check took";
    // Closes the round for these files. With no new edit since, the next check succeeds with an
    // empty list, so the model is not asked a second time.
    ASSERT_TRUE(installed->edited_code_check_done(agent));
    const Result<std::vector<std::string>> again = installed->edited_code_check(agent);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

} // namespace
} // namespace quarnel::turn
