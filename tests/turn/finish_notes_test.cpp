/*
 * Runs tool batches over a fake runner and compares the text handed back with the runner's plain
 * output, so a note, a cap, a hook's block or an attachment line shows up as the difference.
 * Several tests send one call per batch through notes_step on the same fixture; the counts behind
 * a note build up from step to step, so the order of the calls matters. Helpers that count, cut or
 * pick text are also called directly with small inputs. The last tests follow pictures from the
 * runner's outcome into the message and into the turn's scratch state.
 */
#include "turn/finish_notes.h"

#include "agent/harness_notes.h"
#include "agent/provider_connection.h"
#include "tests/turn/batch_fixture.h"
#include "turn/batch_checks.h"
#include "turn/call_finish.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

using test::BatchFixture;
namespace note = agent::stall_note;

// One batch of one call; answers its result text.
std::string notes_step(BatchFixture& f, std::string name, std::string arguments)
{
    // Only the history starts afresh with each step. What the notes count across steps is kept
    // elsewhere in the fixture, so a test must use one fixture for all its steps.
    f.agent.history.clear();
    f.message({{std::move(name), std::move(arguments)}});
    return f.run().at(0).content;
}

// The three calls differ in path but fail with the same text, so the count has to follow the
// failure and not the arguments. The note comes with the third failure, and the fourth is plain
// again.
TEST(FinishNotes, TheSameFailureAThirdTimeWhateverTheArguments)
{
    BatchFixture f;
    f.runner.answer = [](std::string_view, std::string_view) { return tools::tool_error("no such file"); };
    EXPECT_EQ(notes_step(f, "write", R"({"path":"a"})"), "no such file");
    EXPECT_EQ(notes_step(f, "write", R"({"path":"b"})"), "no such file");
    EXPECT_EQ(notes_step(f, "write", R"({"path":"c"})"), "no such file" + std::string(note::SAME_FAILURE_THIRD_TIME));
    // Tracking is off until the next turn.
    EXPECT_EQ(notes_step(f, "write", R"({"path":"d"})"), "no such file");
}

// Call and result are identical six times over. The note lands on the 3rd and 6th result, so
// giving it starts a new count of three instead of silencing it for good.
TEST(FinishNotes, TheSameCallWithTheSameResultEveryThirdTime)
{
    BatchFixture f;
    f.runner.answer = [](std::string_view, std::string_view) { return tools::tool_text("built in 12 s"); };
    std::vector<std::string> texts;
    for (int i = 0; i < 6; ++i)
        texts.push_back(notes_step(f, "bash", R"({"command":"make"})"));
    const std::string plain = "built in 12 s";
    const std::string noted = plain + std::string(note::SAME_CALL_SAME_RESULT);
    EXPECT_EQ(texts, (std::vector<std::string>{plain, plain, noted, plain, plain, noted}));
}

TEST(FinishNotes, ShellNotesOncePerSession)
{
    BatchFixture f;
    f.context->jobs = nullptr;
    // The fixture's default runner echoes the tool name and its arguments, which makes this the
    // plain text before any note.
    const std::string out = R"(bash ran: {"command":"cat notes.txt"})";
    EXPECT_EQ(notes_step(f, "bash", R"({"command":"cat notes.txt"})"), out + std::string(note::SHELLING_OUT_TO_READ));
    EXPECT_EQ(notes_step(f, "bash", R"({"command":"cat notes.txt"})"), out);
    // With the note already given, a different command that reads a file comes back plain too, not
    // just the repeated one.
    EXPECT_EQ(notes_step(f, "bash", R"({"command":"cat a | head"})"), R"(bash ran: {"command":"cat a | head"})");
}

TEST(FinishNotes, TestsThatMatchedNothing)
{
    // One run with a count above zero is enough for a no, and so is text without any "running N
    // tests" line. The answer is yes only when such lines exist and all of them say 0.
    EXPECT_TRUE(only_zero_tests_ran("running 0 tests\n\ntest result: ok\nrunning 0 tests"));
    EXPECT_FALSE(only_zero_tests_ran("running 0 tests\nrunning 2 tests"));
    EXPECT_FALSE(only_zero_tests_ran("nothing"));
    BatchFixture f;
    f.runner.answer = [](std::string_view, std::string_view) { return tools::tool_text("running 0 tests\n"); };
    EXPECT_EQ(notes_step(f, "bash", R"({"command":"cargo test x"})"),
              "running 0 tests\n" + std::string(note::ZERO_TESTS_MATCHED));
    // The filter changed from x to y and again nothing matched, yet the note is not given a second
    // time.
    EXPECT_EQ(notes_step(f, "bash", R"({"command":"cargo test y"})"), "running 0 tests\n");
}

TEST(FinishNotes, TwoEditMissesOnOneFile)
{
    BatchFixture f;
    f.runner.answer = [](std::string_view, std::string_view) { return tools::tool_error("a.rs: `old` was not found"); };
    EXPECT_EQ(notes_step(f, "edit", R"({"path":"a.rs","old":"x","new":"y"})"), "a.rs: `old` was not found");
    // "./a.rs" counts as the same file as "a.rs", so this is the second miss although the spelling
    // of the path and the `old` text both differ.
    EXPECT_EQ(notes_step(f, "edit", R"({"path":"./a.rs","old":"z","new":"y"})"),
              "a.rs: `old` was not found" + std::string(note::TWO_EDIT_MISSES));
}

TEST(FinishNotes, TheMostRepeatedLookupForTheRecap)
{
    BatchCounters counters;
    const std::filesystem::path wd = "/p";
    for (int i = 0; i < 3; ++i)
        lookup_log_record(counters, wd, "grep", R"({"pattern":"alpha"})");
    lookup_log_record(counters, wd, "todo", "{}"); // leaves the log alone
    for (int i = 0; i < 3; ++i)
        lookup_log_record(counters, wd, "grep", R"({"pattern":"beta"})");
    // Six lookups leave two entries: a repeat raises the count of its entry, here to 3 for alpha
    // and 3 for beta.
    ASSERT_EQ(counters.lookup_log.size(), 2u);
    const std::string line = checkpoint_repeat_line(counters);
    EXPECT_TRUE(line.starts_with(" Since the last checkpoint the lookup `grep ")) << line;
    EXPECT_NE(line.find("beta"), std::string::npos) << line; // the later of two equal counts
    EXPECT_NE(line.find("was made 3 times"), std::string::npos) << line;
    // Building the line also empties the log, so the next checkpoint counts from zero.
    EXPECT_TRUE(counters.lookup_log.empty());
    lookup_log_record(counters, wd, "grep", R"({"pattern":"x"})");
    lookup_log_record(counters, wd, "grep", R"({"pattern":"x"})");
    // Two equal lookups are too few for a line and give an empty string, where three were enough
    // above.
    EXPECT_EQ(checkpoint_repeat_line(counters), "");
    lookup_log_record(counters, wd, "grep", R"({"pattern":"x"})");
    lookup_log_record(counters, wd, "write", R"({"path":"a"})"); // other work empties it
    EXPECT_TRUE(counters.lookup_log.empty());
}

TEST(FinishNotes, FocusGoals)
{
    // A "Goal:" line wins over the text before it. Without one, the goal is the first line with
    // words of its own, trimmed, after blank lines and the bracketed or tagged lines are passed
    // over. Blank text has no goal.
    EXPECT_EQ(focus_goal("intro\nGoal: ship the parser\nmore"), "ship the parser");
    EXPECT_EQ(focus_goal("[quarnel deep]\n\n  fix the flaky test  \nmore"), "fix the flaky test");
    EXPECT_EQ(focus_goal("<ultra from=\"quarnel\">x</ultra>\nreal task"), "real task");
    EXPECT_EQ(focus_goal("  \n"), std::nullopt);
    // The size is in bytes: 159 letters are kept and the ellipsis, one character of several bytes
    // in UTF-8, follows them.
    EXPECT_EQ(focus_goal(std::string(300, 'g'))->size(), 159u + std::string("…").size());
}

TEST(FinishNotes, EverySixteenthCallChecksTheFocus)
{
    BatchFixture f;
    f.agent.history.push_back({ai::Role::User, {ai::TextBlock{"Goal: tidy the build"}}});
    // Points at the message pushed just above, from which the goal text is taken. The batch is run
    // directly because notes_step would clear that message from the history.
    agent::agent_turn_scratch(f.agent).person_message_index = 0;
    std::vector<std::pair<std::string, std::string>> calls;
    // Each command differs, and so does its echoed result, so the note on repeated calls cannot
    // mix with the focus check.
    for (int i = 0; i < 16; ++i)
        calls.emplace_back("bash", "{\"command\":\"make step" + std::to_string(i) + "\"}");
    f.message(calls);
    const std::vector<ai::ToolResultBlock> results = f.run();
    ASSERT_EQ(results.size(), 16u);
    // Index 14 is the 15th call and still has no check. Index 15 is the 16th, and its note reports
    // 16 steps.
    EXPECT_EQ(results[14].content.find("focus check"), std::string::npos);
    EXPECT_TRUE(results[15].content.ends_with(
        "\n\n<note from=\"quarnel\">focus check: tidy the build (steps since check: 16). Stay on the primary goal; note "
        "unrelated issues at the end instead of fixing them mid-task.</note>"))
        << results[15].content;
}

TEST(FinishNotes, TheOutputCapKeepsTheNotes)
{
    const std::string body(200, 'x');
    const std::string notes = "\n\n<note from=\"quarnel\">n</note>";
    // The second argument tells where the body ends and the notes begin. The notes take 31 bytes
    // here, so at a limit of 100 the body gives way, down to 69 bytes at most.
    const std::string capped = result_cap_keep_notes(body + notes, body.size(), 100);
    EXPECT_LE(capped.size(), 100u);
    EXPECT_TRUE(capped.ends_with(notes)) << capped;
    EXPECT_EQ(result_cap_keep_notes("short", 5, 100), "short");
    // A limit of 0 means no cap.
    EXPECT_EQ(result_cap_keep_notes(body + notes, body.size(), 0), body + notes);
    // Notes alone over the limit: the whole text is cut.
    EXPECT_EQ(result_cap_keep_notes(body + notes, body.size(), 10), std::string(10, 'x'));
}

TEST(FinishNotes, AHookBlocksAResult)
{
    BatchFixture f;
    struct Blocker final : CallHooks {
        Answer pre_call(std::string_view, std::string_view) override { return {}; }
        Answer post_call(std::string_view, std::string_view, bool) override
        {
            // The call itself succeeds. Blocking it afterwards turns the result into an error
            // whose text is the hook's reason and the fixed block text, with nothing left of the
            // runner's output.
            return {Answer::Kind::Block, "secret in output"};
        }
    } hooks;
    f.message({{"read", R"({"path":"a"})"}});
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner, .hooks = &hooks,
                 .sink = f.sink};
    std::vector<ai::ContentBlock> message = tool_batch_run(env);
    const auto& result = std::get<ai::ToolResultBlock>(message.at(0));
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.content, "secret in output\n" + std::string(HOOK_BLOCK_TEXT));
}

} // namespace
} // namespace quarnel::turn

namespace quarnel::turn {
namespace {

tools::ToolOutcome attachment_outcome(size_t bytes)
{
    tools::ToolOutcome outcome = tools::tool_text("picture.png");
    ai::ImageBlock image;
    // The size is what the limits look at, so the content is just one letter repeated.
    image.bytes = std::make_shared<const std::string>(bytes, 'p');
    outcome.attachment = image;
    return outcome;
}

TEST(FinishAttachments, PicturesGoBehindTheResultsWithinTheLimits)
{
    test::BatchFixture f;
    // 21 pictures of 1 KB stay far below the size limit, so only the limit on their number can
    // apply.
    f.runner.answer = [](std::string_view, std::string_view) { return attachment_outcome(1024); };
    std::vector<std::pair<std::string, std::string>> calls;
    for (int i = 0; i < 21; ++i)
        calls.emplace_back("read", "{\"path\":\"p" + std::to_string(i) + ".png\"}");
    f.message(calls);
    BatchEnv env{.agent = f.agent, .tools = f.context, .counters = f.counters, .runner = f.runner, .sink = f.sink};
    const std::vector<ai::ContentBlock> message = tool_batch_run(env);
    ASSERT_EQ(message.size(), 41u); // 21 results, then 20 pictures
    EXPECT_EQ(std::get<ai::ToolResultBlock>(message[0]).content, "picture.png — attached below");
    // Results come first in call order, so index 20 belongs to call_21. Its picture is the one too
    // many: it is left out and the result becomes an error, while the 20 before it stay attached.
    EXPECT_EQ(std::get<ai::ToolResultBlock>(message[20]),
              (ai::ToolResultBlock{"call_21", "picture.png — not shown: 21 attachments — over the limit of 20 per message", true}));
    EXPECT_TRUE(std::holds_alternative<ai::ImageBlock>(message[21]));
    EXPECT_TRUE(std::holds_alternative<ai::ImageBlock>(message[40]));
}

TEST(FinishAttachments, SizeLimitsOfOneMessage)
{
    std::vector<ai::ContentBlock> blocks;
    for (int i = 0; i < 3; ++i)
        blocks.push_back(std::get<ai::ImageBlock>(*attachment_outcome(5u << 20).attachment));
    // Three pictures of 5 MB make 15 MB, over the limit; the two left after the resize make 10 MB
    // and pass.
    EXPECT_EQ(attachment_limits_check(blocks), "the attachments together 15 MB — over the limit of 12 MB per message");
    blocks.resize(2);
    EXPECT_EQ(attachment_limits_check(blocks), std::nullopt);
    // Only blocks that still carry their data count.
    ai::ImageBlock described;
    described.byte_size = 50u << 20;
    blocks.push_back(described);
    EXPECT_EQ(attachment_limits_check(blocks), std::nullopt);
    // One byte over the limit: 12 * 1048576 + 1 = 12582913. The text gives the exact bytes, since
    // 12 MB over a limit of 12 MB would say nothing.
    blocks = {std::get<ai::ImageBlock>(*attachment_outcome((12u << 20) + 1).attachment)};
    EXPECT_EQ(attachment_limits_check(blocks),
              "the attachments together 12582913 B — over the limit of 12 MB per message");
}

TEST(FinishAttachments, TheRunnerHandsThePicturesToTheLoop)
{
    agent::AgentState agent;
    agent.history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{"c1", "read", R"({"path":"p.png"})", {}}}});
    auto runner = std::make_unique<test::FakeRunner>();
    // The answer has to be set before the runner is moved into the setup, which owns it from then
    // on.
    runner->answer = [](std::string_view, std::string_view) { return attachment_outcome(10); };
    ToolBatchSetup setup;
    setup.tools = std::make_shared<tools::ToolContext>();
    setup.runner = std::move(runner);
    const auto batch = tool_batch_runner_make(std::move(setup));
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    agent::TurnListenerFn listener([](const agent::TurnEvent&) {});
    const std::vector<ai::ToolUseBlock> calls = {{"c1", "read", R"({"path":"p.png"})", {}}};
    const auto results = batch->run(agent, connection, calls, listener);
    ASSERT_EQ(results.size(), 1u);
    // This way of running a batch returns tool results only, so the picture waits in the turn's
    // scratch state for the loop to pick up.
    EXPECT_EQ(agent::agent_turn_scratch(agent).pending_attachments.size(), 1u);
}

} // namespace
} // namespace quarnel::turn
