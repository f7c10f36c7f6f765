// The end-of-answer checks after the question-call check: Lean proofs sent back for fixing at
// most twice, unchecked edits, the `/deep` artifact and open todo steps, each on a history of its
// own with the services the session would install.
#include "agent/agent_session.h"
#include "agent/turn_event.h"
#include "agent/harness_notes.h"
#include "agent/run/end_checks.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

// Calls the end-of-answer checks one at a time on small hand-built histories and compares the
// outcome, the last message and the events sent to the listener. NextStep goes together with a
// note the check has appended to the history, while Pass leaves the answer as the last message.
// The fake checker and services are put into the run state before the call, because the checks
// look for them there. Marks in that same state limit how often a check asks, so some tests append
// another answer and call the check again on the same agent.
struct CheckEvents final : TurnListener {
    std::vector<std::string> statuses;
    std::vector<std::string> verdicts;
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Status)
            statuses.emplace_back(event.text_view());
        else if (event.kind == TurnEventKind::LeanVerdict)
            verdicts.push_back(std::get<LeanVerdictPayload>(event.payload).summary);
    }
};

ai::ChatMessage user_checks(std::string text) { return {ai::Role::User, {ai::TextBlock{std::move(text)}}}; }
ai::ChatMessage assistant_checks(std::string text) { return {ai::Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

// Text blocks are joined without a separator and blocks of other kinds are skipped, so the result
// can be compared with a note as a whole.
std::string checks_text_of(const ai::ChatMessage& message)
{
    std::string text;
    for (const ai::ContentBlock& block : message.blocks)
        if (const auto* t = std::get_if<ai::TextBlock>(&block))
            text += t->text;
    return text;
}

// A checker that finds one block per line "LEAN <failed>" of the answer, and records what it was
// asked.
struct FakeChecker final : ProofChecker {
    // Labels are kept in the order of the calls and pile up over all rounds of a test, so the
    // first two entries belong to the first round.
    std::vector<std::string> labels;
    std::vector<std::string> sources;
    std::vector<LeanBlock> blocks_extract(std::string_view text) override
    {
        std::vector<LeanBlock> blocks;
        uint32_t line = 1;
        for (size_t at = 0; at < text.size(); ++line) {
            size_t end = text.find('\n', at);
            // The last row may have no newline; its end is then the end of the text, and the step
            // to end + 1 finishes the loop.
            if (end == std::string_view::npos)
                end = text.size();
            const std::string_view row = text.substr(at, end - at);
            if (row.starts_with("LEAN "))
                blocks.push_back({std::string(row.substr(5)), line});
            at = end + 1;
        }
        return blocks;
    }
    // The code of a block is its number of failures: "2" gives failed 2 and ok 0, "0" gives failed
    // 0 and ok 1. An answer in these tests must have a number after "LEAN ", or std::stoul throws.
    Result<LeanBlockReport> block_check(std::string label, const LeanBlock& block, const std::filesystem::path&) override
    {
        labels.push_back(label);
        LeanBlockReport report;
        report.label = std::move(label);
        report.failed = static_cast<uint32_t>(std::stoul(block.code));
        report.ok = report.failed == 0 ? 1 : 0;
        return report;
    }
    std::optional<LeanSummary> summarize(std::string source, const std::vector<LeanBlockReport>& reports) override
    {
        sources.push_back(source);
        LeanSummary summary;
        for (const LeanBlockReport& r : reports)
            summary.failed += r.failed;
        // The source is put into the text so that the test can see, through the fix note, what
        // name the check gave to the answer.
        summary.text = source + ": " + std::to_string(summary.failed) + " failed";
        return summary;
    }
    std::string fix_note(const LeanSummary& summary) override { return "fix: " + summary.text; }
};

TEST(AgentRunChecks, LeanFixesAreAskedAtMostTwicePerRun)
{
    struct Case {
        const char* name;
        // Goes into run.lean_check. By the cases below, 1 asks for fixes when a block fails, 0
        // reports the verdict without asking and 2 runs no check at all.
        uint8_t mode;
        std::string answer;
        std::vector<std::string> statuses; // over three answers in a row
        size_t verdicts;
    };
    // Two blocks, one passing and one with 2 failures, so the summary counts 0 + 2 = 2 failed.
    const std::string failing = "Proof:\nLEAN 0\ntext\nLEAN 2";
    const Case cases[] = {
        {"ask for fixes", 1, failing,
         {"Lean 4 check failed: asking the model to fix the proof (1 of 2)",
          "Lean 4 check failed: asking the model to fix the proof (2 of 2)"},
         3},
        {"report only", 0, failing, {}, 3},
        {"no check", 2, failing, {}, 0},
        {"all blocks pass", 1, "LEAN 0", {}, 3},
        {"no Lean blocks", 1, "plain words", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        LoopRunState& run = agent_turn_scratch(agent).run;
        auto checker = std::make_shared<FakeChecker>();
        run.proof_checker = checker;
        run.lean_check = c.mode;
        CheckEvents events;
        size_t asked = 0;
        // All three rounds use one agent, so the number of fixes asked carries over. With the
        // failing proof in mode 1, rounds one and two ask and round three passes although the
        // proof still fails; it still reports a verdict, hence 3 verdicts beside 2 statuses.
        for (int round = 0; round < 3; ++round) {
            agent.history.push_back(user_checks("prove it"));
            agent.history.push_back(assistant_checks(c.answer));
            const CheckOutcome outcome = lean_answer_check(agent, events);
            if (outcome == CheckOutcome::NextStep) {
                ++asked;
                EXPECT_EQ(checks_text_of(agent.history.back()), "fix: answer (2 block(s)): 2 failed");
            } else {
                EXPECT_EQ(outcome, CheckOutcome::Pass);
                EXPECT_EQ(agent.history.back().role, ai::Role::Assistant);
            }
        }
        // The statuses, the outcomes counted here and the counter in the run state must tell the
        // same story; lean_fix_asked is merely whether that counter is above 0.
        EXPECT_EQ(events.statuses, c.statuses);
        EXPECT_EQ(asked, c.statuses.size());
        EXPECT_EQ(run.lean_fixes_asked, asked);
        EXPECT_EQ(run.lean_fix_asked, asked > 0);
        EXPECT_EQ(events.verdicts.size(), c.verdicts);
        // The condition keeps the indexing below within bounds: without a check, or without blocks
        // in the answer, no labels are recorded.
        if (c.mode == 1 && c.answer == failing) {
            EXPECT_EQ(checker->labels[0], "block#1@L2");
            EXPECT_EQ(checker->labels[1], "block#2@L4");
        }
    }
}

// Stands in for the session's record of edited files. The list in files is what the check is told
// was edited, and done counts how often the check reports that it has asked.
struct EditedCode final : TurnServices {
    std::vector<std::string> files;
    int done = 0;
    Result<std::vector<std::string>> edited_code_check(AgentState&) override { return files; }
    Result<std::string> edited_code_note(const std::vector<std::string>& edited) override
    {
        return "check " + std::to_string(edited.size()) + " files";
    }
    Result<void> edited_code_check_done(AgentState&) override
    {
        ++done;
        return {};
    }
};

TEST(AgentRunChecks, EditedCodeCheckAndItsSwitches)
{
    struct Case {
        const char* name;
        // Runs on a state in which the check would ask, and takes away or switches one thing, so a
        // case that passes does so for that one reason.
        std::function<void(AgentState&, EditedCode&)> setup;
        bool asks;
    };
    // In the last case the GOAL line is indented and is the last line of the answer, and it still
    // counts as a blocked goal.
    const Case cases[] = {
        {"edits without a check", [](AgentState&, EditedCode&) {}, true},
        {"nudges off", [](AgentState& a, EditedCode&) { agent_turn_scratch(a).run.nudges_off = true; }, false},
        {"code check off", [](AgentState& a, EditedCode&) { agent_turn_scratch(a).run.code_check_off = true; }, false},
        {"no bash offered", [](AgentState& a, EditedCode&) { agent_turn_scratch(a).assembly.tools.offered_tools.clear(); },
         false},
        {"nothing edited", [](AgentState&, EditedCode& s) { s.files.clear(); }, false},
        {"goal blocked",
         [](AgentState& a, EditedCode&) { a.history.back() = assistant_checks("Stuck.\n  GOAL: blocked on keys"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        agent.history = {user_checks("fix it"), assistant_checks("Fixed.")};
        AgentTurnScratch& scratch = agent_turn_scratch(agent);
        // Without an offered tool named bash the check passes, as the case that clears the list
        // shows, so the common state has to include one.
        scratch.assembly.tools.offered_tools.push_back(ai::OfferedToolRow{});
        scratch.assembly.tools.offered_tools.back().name = "bash";
        auto services = std::make_shared<EditedCode>();
        services->files = {"a.cpp", "b.cpp"};
        scratch.run.turn_services = services;
        // The setup has to come after the history, the tools and the files are in place: it edits
        // them, and filling them in later would undo the change.
        c.setup(agent, *services);
        CheckEvents events;
        const CheckOutcome outcome = edited_code_answer_check(agent, events);
        EXPECT_EQ(outcome, c.asks ? CheckOutcome::NextStep : CheckOutcome::Pass);
        // The edits are marked as dealt with when the model has been asked, and left unmarked when
        // the check passes.
        EXPECT_EQ(services->done, c.asks ? 1 : 0);
        if (c.asks) {
            EXPECT_EQ(checks_text_of(agent.history.back()), "check 2 files");
            EXPECT_EQ(events.statuses, (std::vector<std::string>{
                                           "code edited without a check (a.cpp, b.cpp): asking the model to verify once "
                                           "before finishing"}));
        } else {
            EXPECT_TRUE(events.statuses.empty());
        }
    }
}

// A bash tool is offered and the answer is an ordinary one, but turn_services is left as a new
// agent has it. With nobody to say what was edited, the check passes and adds no message.
TEST(AgentRunChecks, EditedCodeCheckWithoutTheSessionWorkerPasses)
{
    AgentState agent;
    agent.history = {user_checks("fix it"), assistant_checks("Fixed.")};
    agent_turn_scratch(agent).assembly.tools.offered_tools.push_back(ai::OfferedToolRow{});
    agent_turn_scratch(agent).assembly.tools.offered_tools.back().name = "bash";
    CheckEvents events;
    EXPECT_EQ(edited_code_answer_check(agent, events), CheckOutcome::Pass);
    EXPECT_EQ(agent.history.size(), 2u);
}

TEST(AgentRunChecks, DeepArtifactIsAskedForOnce)
{
    struct Case {
        const char* name;
        std::string answer;
        // Handed to the check beside the history. When it is not empty, the closing marks are
        // looked for in it and not in the answer: "ULTRA: done" in the answer does not help if the
        // continuation reads "part one".
        std::string continuation;
        bool file;
        bool asks;
    };
    // The last ULTRA line decides. An earlier "done" followed by "ULTRA: goal next" still asks for
    // the file, while "ULTRA: Done now" is accepted, with its capital letter and the word after
    // it.
    const Case cases[] = {
        {"missing file", "Here is the model.", "", false, true},
        {"file written", "Here is the model.", "", true, false},
        {"ULTRA: done", "Model ready.\nultra: x\nULTRA: Done now", "", false, false},
        {"ULTRA: wait", "Need input.\nULTRA: wait", "", false, false},
        {"an earlier ULTRA line does not count", "ULTRA: done\nmore\nULTRA: goal next", "", false, true},
        {"goal blocked in the continuation", "end", "GOAL: blocked by x\n", false, false},
        {"ULTRA line read from the continuation", "ULTRA: done", "part one\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarnel::test::TempDir dir;
        // The braces have to come out unchanged in the note and in the status, so the path must go
        // into those texts as plain data and not as part of a format string.
        const std::string path = ".quarnel/deep/p{}.md";
        if (c.file) {
            // The directories have to exist before the stream is opened: std::ofstream does not
            // create them and would fail without a word, leaving the case without its file.
            std::filesystem::create_directories(dir.path() / ".quarnel/deep");
            std::ofstream(dir.path() / path) << "model";
        }
        AgentState agent;
        agent.history = {user_checks("solve"), assistant_checks(c.answer)};
        LoopRunState& run = agent_turn_scratch(agent).run;
        // The artifact path is relative, and the check looks for it under this directory. A fresh
        // one per case keeps a file of an earlier case from being found.
        run.services->working_dir = dir.path();
        run.deep_artifact_path = path;
        CheckEvents events;
        EXPECT_EQ(deep_artifact_check(agent, c.continuation, events), c.asks ? CheckOutcome::NextStep : CheckOutcome::Pass);
        EXPECT_EQ(run.deep_note_sent, c.asks);
        if (!c.asks)
            continue;
        EXPECT_EQ(checks_text_of(agent.history.back()),
                  "<note from=\"quarnel\">Your `/deep` artifact `.quarnel/deep/p{}.md` has not been written yet. Write "
                  "the solution model to `.quarnel/deep/p{}.md` via `write` (change no other files) before ending.</note>");
        EXPECT_EQ(events.statuses, (std::vector<std::string>{"deep artifact `.quarnel/deep/p{}.md` not written yet: "
                                                              "asking the model to save it before ending"}));
        // The file is still missing, so the Pass that follows comes from deep_note_sent, set by
        // the first call.
        agent.history.push_back(assistant_checks("Still not written."));
        EXPECT_EQ(deep_artifact_check(agent, c.continuation, events), CheckOutcome::Pass) << "one note per run";
    }
    {
        SCOPED_TRACE("no path, or the second mark set");
        AgentState agent;
        agent.history = {user_checks("solve"), assistant_checks("x")};
        LoopRunState& run = agent_turn_scratch(agent).run;
        CheckEvents events;
        EXPECT_EQ(deep_artifact_check(agent, "", events), CheckOutcome::Pass);
        run.deep_artifact_path = ".quarnel/deep/none.md";
        // The path now names an artifact and no note has been sent, so this mark alone has to keep
        // the check quiet.
        run.deep_check_done = true;
        EXPECT_EQ(deep_artifact_check(agent, "", events), CheckOutcome::Pass);
        EXPECT_TRUE(events.statuses.empty());
    }
}

TodoStep step(uint32_t id, TodoState state, std::string text)
{
    TodoStep s;
    s.id = id;
    s.state = state;
    s.text = std::move(text);
    return s;
}

TEST(AgentRunChecks, TodoReminderListsTheFirstFourOpenSteps)
{
    const std::string long_text(100, 'x');
    struct Case {
        const char* name;
        std::function<void(LoopRunState&)> setup;
        // No value means that no reminder is expected; otherwise it is the list as it appears in
        // both the status and the note.
        std::optional<std::string> listed;
    };
    // Step 2 is done and left out. Step 3, being worked on, counts as open and shows its first
    // line without the leading blanks. The 100 characters of step 4 are cut to 79 and an ellipsis,
    // 80 in all. The list ends after four, so step 6 is not named although it is open.
    const std::string four = "#1 first; #3 third; #4 " + std::string(79, 'x') + "…; #5 fifth";
    const Case cases[] = {
        {"open steps", [](LoopRunState&) {}, four},
        {"nudges off", [](LoopRunState& r) { r.nudges_off = true; }, std::nullopt},
        {"reminder counter 0", [](LoopRunState& r) { r.turn_record.reminder_counter = 0; }, std::nullopt},
        {"already reminded", [](LoopRunState& r) { r.turn_record.todo_reminded = true; }, std::nullopt},
        {"ultra note", [](LoopRunState& r) { r.turn_record.ultra_note = true; }, std::nullopt},
        {"peer message", [](LoopRunState& r) { r.turn_record.peer_message = true; }, std::nullopt},
        {"held by the fourth mark", [](LoopRunState& r) { r.turn_record.reminder_held = true; }, std::nullopt},
        {"no open steps",
         [](LoopRunState& r) {
             // Closes the blocked step too, so that no step is left in any other state.
             for (TodoStep& s : r.services->todo->steps)
                 s.state = TodoState::Done;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        agent.history = {user_checks("do"), assistant_checks("Done.")};
        LoopRunState& run = agent_turn_scratch(agent).run;
        // The counter has to be above 0 for a reminder; the case that sets it back to 0 passes.
        run.turn_record.reminder_counter = 1;
        run.services->todo->steps = {step(1, TodoState::Todo, "first"), step(2, TodoState::Done, "second"),
                                     step(3, TodoState::Doing, "  third\nmore"), step(4, TodoState::Todo, long_text),
                                     step(5, TodoState::Todo, "fifth"), step(6, TodoState::Todo, "sixth"),
                                     step(7, TodoState::Blocked, "seventh")};
        // The marks are changed last, on top of a state that would give a reminder.
        c.setup(run);
        CheckEvents events;
        const CheckOutcome outcome = todo_answer_check(agent, "", events);
        if (!c.listed) {
            EXPECT_EQ(outcome, CheckOutcome::Pass);
            EXPECT_TRUE(events.statuses.empty());
            EXPECT_EQ(agent.history.back().role, ai::Role::Assistant);
            continue;
        }
        EXPECT_EQ(outcome, CheckOutcome::NextStep);
        EXPECT_TRUE(run.turn_record.todo_reminded);
        EXPECT_EQ(events.statuses, (std::vector<std::string>{"open todo items remain (" + *c.listed
                                                              + "): asking the model to finish or update them "
                                                                "before ending"}));
        const std::string note = checks_text_of(agent.history.back());
        // The beginning of the note is compared up to the closing bracket of the list; the wording
        // after it may change without breaking the test.
        EXPECT_TRUE(note.starts_with(std::string(harness_open::OPEN_TODO_ITEMS) + *c.listed + ")")) << note;
        agent.history.push_back(assistant_checks("Done again."));
        EXPECT_EQ(todo_answer_check(agent, "", events), CheckOutcome::Pass) << "one reminder per run";
    }
}

} // namespace
} // namespace quarnel::agent
