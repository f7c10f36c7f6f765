// The loop and stall notes as the model reads them, one call per batch.
#include "turn/finish_notes.h"

#include "agent/harness_notes.h"
#include "agent/provider_connection.h"
#include "tests/turn/batch_fixture.h"
#include "tools/jobs/job_table.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

using test::BatchFixture;
namespace loop_note = agent::stall_note;

// One batch of one call (the model's message asked for it alone); answers its result text.
std::string loop_step(BatchFixture& f, std::string name, std::string arguments)
{
    // Each step starts from an empty history, so anything a note remembers between steps must come
    // from the fixture's counters. Tests that need an earlier message in the history cannot use
    // this helper.
    f.agent.history.clear();
    f.message({{std::move(name), std::move(arguments)}});
    return f.run().at(0).content;
}

bool holds(const std::string& text, std::string_view note) { return text.find(note) != std::string::npos; }

TEST(LoopNotes, TheReadOnlyStreakEveryFourteenthLookup)
{
    BatchFixture f;
    std::vector<int> noted;
    // The pattern changes with each call, so the streak is built from different lookups and not
    // from one repeated call. Running to 29 shows that the call after the second note is silent
    // again.
    for (int i = 1; i <= 29; ++i)
        if (holds(loop_step(f, "grep", "{\"pattern\":\"p" + std::to_string(i) + "\"}"), loop_note::LONG_READ_ONLY_STREAK))
            noted.push_back(i);
    // The count starts over after a note: calls 1 to 14 give the first one, calls 15 to 28 the
    // second.
    EXPECT_EQ(noted, (std::vector<int>{14, 28}));
    EXPECT_EQ(f.counters.stall.streak_notes, 2);
}

TEST(LoopNotes, SleepingThenCatGetsOnlyTheSleepNote)
{
    BatchFixture f;
    // The sleep note depends on a job table being present; the last fixture in this test leaves it
    // out and expects no note.
    f.context->jobs = std::make_shared<tools::JobTable>();
    // This command fits both notes, since it sleeps and then reads a file with cat. Only the sleep
    // note may be added.
    const std::string slept = loop_step(f, "bash", R"({"command":"sleep 5 && cat out.log"})");
    EXPECT_TRUE(holds(slept, loop_note::SLEEP_POLLING)) << slept;
    EXPECT_FALSE(holds(slept, loop_note::SHELLING_OUT_TO_READ)) << slept;
    // The sleep note comes once; a plain cat of a quoted name still gets the shell-out note.
    EXPECT_FALSE(holds(loop_step(f, "bash", R"({"command":"sleep 9"})"), loop_note::SLEEP_POLLING));
    EXPECT_TRUE(holds(loop_step(f, "bash", R"({"command":"cat 'my notes.txt'"})"), loop_note::SHELLING_OUT_TO_READ));
    BatchFixture piped;
    // A cat whose output goes into a pipe is not a plain file read, so it gets no note. A new
    // fixture keeps the earlier notes from being the reason for the silence.
    EXPECT_FALSE(holds(loop_step(piped, "bash", R"({"command":"cat a.txt | head"})"), loop_note::SHELLING_OUT_TO_READ));
    // Without background jobs there is nothing better to point to.
    BatchFixture no_jobs;
    EXPECT_FALSE(holds(loop_step(no_jobs, "bash", R"({"command":"sleep 5"})"), loop_note::SLEEP_POLLING));
}

TEST(LoopNotes, TheSecondSoloTodoOnly)
{
    BatchFixture f;
    std::vector<bool> noted;
    for (int i = 0; i < 4; ++i)
        noted.push_back(holds(loop_step(f, "todo", "{\"step\":" + std::to_string(i) + "}"), loop_note::SOLO_TODO_UPDATE));
    // The first solo update is tolerated, the second gets the note, and the third and fourth show
    // that it is not repeated.
    EXPECT_EQ(noted, (std::vector<bool>{false, true, false, false}));
    // A todo batched with other calls changes nothing.
    BatchFixture batched;
    for (int i = 0; i < 3; ++i) {
        batched.agent.history.clear();
        batched.message({{"todo", "{\"n\":" + std::to_string(i) + "}"}, {"bash", "{\"command\":\"make " + std::to_string(i) + "\"}"}});
        EXPECT_FALSE(holds(batched.run().at(0).content, loop_note::SOLO_TODO_UPDATE));
    }
}

TEST(LoopNotes, AJobThatTimedOutTwice)
{
    BatchFixture f;
    // Every wait gets this same text, so only the job id in the arguments can tell the calls
    // apart.
    f.runner.answer = [](std::string_view, std::string_view) {
        return tools::tool_text("job still running after 30 s: end your turn, you will be woken");
    };
    auto wait_on = [&](int id) {
        return holds(loop_step(f, "job_output", "{\"id\":" + std::to_string(id) + ",\"until\":\"end\"}"),
                     loop_note::JOB_TIMED_OUT_TWICE);
    };
    // The count belongs to the job waited on last. Waiting on 7, 7, 8, 7, 7 gives the counts 1, 2,
    // 1, 1, 2, and the note comes at each 2. The fourth call shows that the earlier waits on job 7
    // are forgotten once job 8 comes between.
    EXPECT_FALSE(wait_on(7));
    EXPECT_TRUE(wait_on(7));
    EXPECT_FALSE(wait_on(8)); // another job restarts the count
    EXPECT_FALSE(wait_on(7));
    EXPECT_TRUE(wait_on(7));
}

TEST(LoopNotes, ShortPollsOfARunningJobOnce)
{
    BatchFixture f;
    f.runner.answer = [](std::string_view, std::string_view) {
        return tools::tool_text("job 3 · running · 12 s\n(nothing new since the last read)");
    };
    // A wait of 500 ms on a job that is still running is enough for the note at the first call.
    // The next call has no wait at all and stays silent because the note was already given.
    EXPECT_TRUE(holds(loop_step(f, "job_output", R"({"id":3,"wait_ms":500})"), loop_note::SHORT_JOB_POLLS));
    EXPECT_FALSE(holds(loop_step(f, "job_output", R"({"id":3})"), loop_note::SHORT_JOB_POLLS));
    // A separate fixture is needed here, because in the first one the note is already spent and
    // its absence would prove nothing about the 60000 ms wait.
    BatchFixture patient;
    patient.runner.answer = f.runner.answer;
    EXPECT_FALSE(holds(loop_step(patient, "job_output", R"({"id":3,"wait_ms":60000})"), loop_note::SHORT_JOB_POLLS));
}

TEST(LoopNotes, SlicesOfOneSourceFile)
{
    // Both files go through the same four reads, so the file name alone decides whether the note
    // appears: the Rust source gets it and the text file does not.
    for (const auto& [file, wanted] : {std::pair{"/work/project/src/lib.rs", true}, std::pair{"/work/project/notes.txt", false}}) {
        BatchFixture f;
        f.runner.answer = [file](std::string_view, std::string_view arguments) {
            tools::ToolOutcome outcome = tools::tool_text("lines of " + std::string(arguments));
            outcome.read_window = tools::ReadRecord{file, {{1, 40}}, 77};
            return outcome;
        };
        std::vector<bool> noted;
        for (int i = 0; i < 4; ++i) {
            // The offsets are 1, 41, 81 and 121, so the four slices follow each other without
            // overlap. The note is due at the third slice and is not repeated at the fourth.
            const std::string arguments = "{\"path\":\"" + std::string(file) + "\",\"offset\":" + std::to_string(1 + 40 * i)
                + ",\"limit\":40}";
            noted.push_back(holds(loop_step(f, "read", arguments), loop_note::MANY_SLICES));
        }
        EXPECT_EQ(noted, (std::vector<bool>{false, false, wanted, false})) << file;
    }
}

TEST(LoopNotes, AMissedEditAfterTheReadWasClearedSaysSo)
{
    BatchFixture f;
    const std::filesystem::path file = "/work/project/a.rs";
    // The ledger entry is tied to the history by the call id "old_read". Whether the read is still
    // in view is decided by looking up the result block with that id.
    read_ledger_push(f.counters.read_ledger, tools::ReadRecord{file.string(), {{1, 9}}, 5}, "old_read");
    // The read's result was cleared from the history.
    f.agent.history = {{ai::Role::User, {ai::ToolResultBlock{"old_read", std::string(TEXT_CLEARED_RESULT), false}}}};
    // The last argument says whether the provider clears old results by itself. With false, only
    // what the history itself shows counts.
    EXPECT_TRUE(earlier_reads_all_gone(f.counters.read_ledger, f.agent.history, file, false));
    // Still in view: no remark, unless the provider already cleared it behind three newer results.
    f.agent.history = {{ai::Role::User, {ai::ToolResultBlock{"old_read", "fn a() {}", false}}}};
    EXPECT_FALSE(earlier_reads_all_gone(f.counters.read_ledger, f.agent.history, file, false));
    // Three newer results push the read far enough back for provider clearing to matter. The same
    // history then gives false without that clearing and true with it.
    for (int i = 0; i < 3; ++i)
        f.agent.history.push_back({ai::Role::User, {ai::ToolResultBlock{"r" + std::to_string(i), "x", false}}});
    EXPECT_FALSE(earlier_reads_all_gone(f.counters.read_ledger, f.agent.history, file, false));
    EXPECT_TRUE(earlier_reads_all_gone(f.counters.read_ledger, f.agent.history, file, true));
    // No read of b.rs was ever logged, so there is none that could have gone, and the answer is
    // false.
    EXPECT_FALSE(earlier_reads_all_gone(f.counters.read_ledger, f.agent.history, "/work/project/b.rs", false));

    f.runner.answer = [](std::string_view, std::string_view) { return tools::tool_error("a.rs: `old` was not found"); };
    const std::string first = loop_step(f, "edit", R"({"path":"a.rs","old":"x","new":"y"})");
    // loop_step empties the history, so the block of "old_read" is missing altogether. A missing
    // result counts as gone just like one replaced by the cleared text.
    EXPECT_EQ(first, "a.rs: `old` was not found" + std::string(loop_note::EARLIER_READ_CLEARED));
    const std::string second = loop_step(f, "edit", R"({"path":"a.rs","old":"x","new":"y"})");
    // The second miss in a row adds its own note after the remark about the cleared read. Since
    // whole strings are compared, the order of the two notes is fixed too.
    EXPECT_EQ(second, "a.rs: `old` was not found" + std::string(loop_note::EARLIER_READ_CLEARED)
                          + std::string(loop_note::TWO_EDIT_MISSES));
}

TEST(LoopNotes, AReadOfTheMissedFileEndsTheMisses)
{
    BatchFixture f;
    // Edits fail and everything else succeeds with a read record, so one runner can play the miss
    // and the read that follows it.
    f.runner.answer = [](std::string_view name, std::string_view) {
        if (name == "edit")
            return tools::tool_error("a.rs: `old` was not found");
        tools::ToolOutcome outcome = tools::tool_text("fn a() {}");
        outcome.read_window = tools::ReadRecord{"/work/project/a.rs", {{1, 1}}, 3};
        return outcome;
    };
    loop_step(f, "edit", R"({"path":"a.rs","old":"x","new":"y"})");
    // The read names the file by a symbol; its read-log entry says which file it was.
    loop_step(f, "read", R"({"symbol":"a"})");
    // The read dropped the stored miss. The next failing edit is therefore a first miss again and
    // not the second of a pair.
    EXPECT_FALSE(f.counters.edit_miss.has_value());
    EXPECT_FALSE(holds(loop_step(f, "edit", R"({"path":"a.rs","old":"x","new":"y"})"), loop_note::TWO_EDIT_MISSES));
}

TEST(LoopNotes, TheFocusCheckCountsUnverifiedEdits)
{
    BatchFixture f;
    f.agent.history.push_back({ai::Role::User, {ai::TextBlock{"Goal: fix the parser"}}});
    // The focus check takes the goal from the message at this index, which is why the goal is
    // pushed first and the history is not cleared. The expected note quotes it without the "Goal:
    // " prefix.
    agent::agent_turn_scratch(f.agent).person_message_index = 0;
    f.message({{"edit", R"({"path":"src/parse.rs","old":"a","new":"b"})"}});
    // The check is requested by hand here; adding the note uses up the request, as the last
    // expectation shows. The single edit of this batch already counts as one step and one
    // unverified edit.
    f.counters.stall.check_requested = true;
    const std::string text = f.run().at(0).content;
    EXPECT_TRUE(text.ends_with("\n\n<note from=\"quarnel\">focus check: fix the parser (steps since check: 1, unverified "
                               "edits: 1). Stay on the primary goal; note unrelated issues at the end instead of fixing "
                               "them mid-task.</note>"))
        << text;
    EXPECT_FALSE(f.counters.stall.check_requested);
}

} // namespace
} // namespace quarnel::turn

#include "agent/step_helpers.h"
#include "tests/support/temp_dir.h"

#include <fstream>

namespace quarnel::turn {
namespace {

// Through the session's batch runner: an installed history starts the call bookkeeping afresh,
// so the instruction files are shown again to a model that no longer has them.
TEST(LoopNotes, AnInstalledHistoryShowsTheInstructionFilesAgain)
{
    quarnel::test::TempDir dir;
    const std::filesystem::path wd = dir / "w";
    std::filesystem::create_directories(wd / "sub");
    // The rules lie in the subdirectory and not in the working directory, so they come into play
    // only through a touched file below sub.
    std::ofstream(wd / "sub" / "AGENTS.md") << "sub rules";
    agent::AgentState agent;
    auto runner = std::make_unique<test::FakeRunner>();
    runner->answer = [wd](std::string_view, std::string_view) {
        tools::ToolOutcome outcome = tools::tool_text("text");
        // The touched file in the outcome is what leads to the instruction file beside it. a.txt
        // itself is never created, because the fake runner answers without reading it.
        outcome.touched_file = (wd / "sub" / "a.txt").string();
        return outcome;
    };
    ToolBatchSetup setup;
    setup.tools = std::make_shared<tools::ToolContext>();
    setup.tools->working_dir = wd;
    setup.runner = std::move(runner);
    const auto batch = tool_batch_runner_make(std::move(setup));
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    agent::TurnListenerFn listener([](const agent::TurnEvent&) {});
    const auto read_once = [&](std::string id) {
        // The call is put into the history as the assistant's message before the batch runs, with
        // the same id as in the list handed to run. The results are not stored, so the history
        // holds only calls.
        agent.history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{id, "read", R"({"path":"sub/a.txt"})", {}}}});
        const std::vector<ai::ToolUseBlock> calls = {{id, "read", R"({"path":"sub/a.txt"})", {}}};
        return batch->run(agent, connection, calls, listener).at(0).content;
    };
    EXPECT_NE(read_once("c1").find("<instructions"), std::string::npos);
    EXPECT_EQ(read_once("c2").find("<instructions"), std::string::npos);
    // Reads c1 and c2 show the rules once and then not again. Replacing the history must reset
    // that memory, or c3 would leave the model without rules that its new history no longer
    // contains.
    agent::agent_replace_history(agent, {{ai::Role::User, {ai::TextBlock{"a summary of the work so far"}}}});
    EXPECT_NE(read_once("c3").find("<instructions"), std::string::npos);
}

} // namespace
} // namespace quarnel::turn
