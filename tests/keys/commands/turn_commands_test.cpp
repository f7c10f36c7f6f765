// Which slash commands start a turn, the queueing of those typed while a turn runs, and the
// prompt templates through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "keys/commands/prompt_templates.h"
#include "keys/commands/turn_commands.h"
#include "keys/prompt_keys_calls.h"
#include "keys/slash_dispatch.h"
#include "tests/support/temp_dir.h"
#include "app/slash_state.h"
#include "agent/journal/records/goal_state.h"

namespace quarnel::keys {
namespace {

// Checks how a typed line becomes a turn, a queued message or a shell job. Two tables test plain
// text functions, one deciding whether a command starts a turn and one filling a template's
// placeholders. The template tests then write real files and go through the dispatcher, and the
// last tests enter by the line submission that stands before it. The running flag, the message
// queue and the attachments in the app state decide or record the outcome, so tests set them
// before the call and read them after it.
TEST(SlashStartsTurn, WordsAndTheirForms)
{
    // The rest of the line can matter as much as the command: `/rsi` starts a turn bare or with a
    // task but not with `undo` or `status`, while `/pair` needs a task, and `--rounds 3` alone is
    // not one. A line break ends the command word just as a blank does, as the `/design` row
    // shows.
    const struct {
        std::string_view text;
        bool starts;
    } cases[] = {
        {"/pov what now", true},      {"/deep", true},
        {"/interview", true},         {"/thorough fix it", true},
        {"/rsi", true},               {"/rsi tidy the parser", true},
        {"/rsi undo", false},         {"/rsi status", false},
        {"/pair", false},             {"/pair fix the flaky test", true},
        {"/pair pause", false},       {"/pair --rounds 3 --discuss fix it", true},
        {"/pair --rounds 3", false},  {"/goal ship it", false},
        {"/new", false},              {"plain words", false},
        {"/usage\nsecond line", false}, {"/design\nmany lines", true},
    };
    for (const auto& row : cases)
        EXPECT_EQ(slash_starts_turn(row.text), row.starts) << row.text;
}

TEST(PromptTemplateExpand, Placeholders)
{
    // A numbered placeholder takes one word of the argument and becomes empty when there is none,
    // so `[$3]` with two words gives `[]`. `$ARGUMENTS` takes the argument whole, double blank
    // included. A template without a placeholder gets a non-empty argument appended after an empty
    // line. `$ARGUMENT`, `$0` and a lone `$` are ordinary text, so that row gets its `x` appended
    // too.
    const struct {
        std::string_view text;
        std::string_view argument;
        std::string_view sent;
    } cases[] = {
        {"Review $1 against $2", "a.rs b.rs", "Review a.rs against b.rs"},
        {"Tidy up", "quickly", "Tidy up\n\nquickly"},
        {"Tidy up", "", "Tidy up"},
        {"$1 $2 [$3]", "one two", "one two []"},
        {"$ARGUMENT and $0 and $", "x", "$ARGUMENT and $0 and $\n\nx"},
        {"all: $ARGUMENTS", "a  b", "all: a  b"},
        {"cost $5 of $9", "", "cost  of "},
    };
    for (const auto& row : cases)
        EXPECT_EQ(prompt_template_expand(row.text, row.argument), row.sent) << row.text;
}

struct Templates : ::testing::Test {
    test::TempDir dir;
    app::AppState state;
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    // Only the name and path are registered in the state; the text lives in the file, which has to
    // be read when the command runs.
    void add(std::string_view name, std::string_view text)
    {
        const std::filesystem::path path = dir / (std::string(name) + ".md");
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // anything can read it.
        std::ofstream(path, std::ios::binary) << text;
        state.slash->prompt_templates.push_back({std::string(name), path.string()});
    }
};

TEST_F(Templates, ATemplateStartsATurnWithItsEchoOrWaitsBehindTheRunningOne)
{
    add("review", "Review $1 against $2");
    state.attachments = {"shot.png"};
    KeyOutcome out = slash_dispatch(state, "/review a.rs b.rs").value();
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    ASSERT_TRUE(out.job.has_value());
    EXPECT_EQ(out.job->message, "Review a.rs against b.rs");
    // The echo keeps the line as typed, behind a `›` in UTF-8, while the message carries the
    // expanded text.
    EXPECT_EQ(out.job->echo, "\xE2\x80\xBA /review a.rs b.rs");
    EXPECT_EQ(out.job->attachments, std::vector<std::string>{"shot.png"});
    // The attachments move into the job, so the next message does not send them again.
    EXPECT_TRUE(state.attachments.empty());

    state.turn_running = 1;
    out = slash_dispatch(state, "/review").value();
    EXPECT_EQ(out.variant, OUTCOME_REDRAW);
    ASSERT_EQ(state.queued_messages.size(), 1u);
    // A waiting template is queued in prepared form, with its echo already made.
    ASSERT_TRUE(state.queued_messages[0].prepared.has_value());
    EXPECT_EQ(state.queued_messages[0].prepared->echo, "\xE2\x80\xBA /review");
}

// A template's message goes the way of a typed one: it takes a paused goal up again, and it waits
// behind the messages queued before it.
TEST_F(Templates, ATemplateResumesAPausedGoalAndWaitsBehindTheQueue)
{
    add("review", "Review $1");
    agent::GoalView goal;
    goal.text = "ship it";
    goal.status = {agent::GoalStatus::Kind::Paused, agent::GoalStopReason{agent::GoalStopReason::Kind::Asked, {}}};
    // The goal is a paused one, so the template has something to resume.
    state.goal_state.active = goal;
    EXPECT_EQ(slash_dispatch(state, "/review a.rs").value().variant, OUTCOME_START_TURN);
    EXPECT_EQ(state.goal_state.active->status.kind, agent::GoalStatus::Kind::Running);
    EXPECT_NE(last_notice().find("goal resumed by your message"), std::string::npos) << last_notice();

    // No turn is marked as running here: a message already in the queue is enough to make the
    // template wait, which keeps the typing order.
    state.queued_messages.push_back({"typed first", {}, std::nullopt});
    EXPECT_EQ(slash_dispatch(state, "/review b.rs").value().variant, OUTCOME_REDRAW);
    ASSERT_EQ(state.queued_messages.size(), 2u);
    EXPECT_EQ(state.queued_messages[0].text, "typed first");
    ASSERT_TRUE(state.queued_messages[1].prepared.has_value());
    EXPECT_EQ(state.queued_messages[1].prepared->message, "Review b.rs");
}

TEST_F(Templates, BuiltInsWinAMissingFileIsANoticeAndUnknownWordsGoOn)
{
    // This template shares its name with a built-in command, which must win.
    add("new", "never sent");
    EXPECT_EQ(slash_dispatch(state, "/new").value().variant, OUTCOME_START_AFRESH);
    // Registered without writing the file, so reading it fails and the notice names the path.
    state.slash->prompt_templates.push_back({"gone", (dir / "gone.md").string()});
    EXPECT_EQ(slash_dispatch(state, "/gone now").value().variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find((dir / "gone.md").string() + ": "), std::string::npos) << last_notice();
    // An unknown name gives no value rather than an error, which leaves the caller free to try
    // something else.
    EXPECT_FALSE(slash_prompt_template(state, "other", "").has_value());
}

TEST(SubmitLine, ATurnStartingCommandTypedDuringATurnWaitsInTheQueue)
{
    app::AppState state;
    state.turn_running = 1;
    state.attachments = {"a.txt"};
    EXPECT_EQ(submit_line_call(state, "/pov what is this").variant, OUTCOME_REDRAW);
    ASSERT_EQ(state.queued_messages.size(), 1u);
    // Unlike a template, a built-in command is queued as its raw text, and it takes the
    // attachments along.
    EXPECT_EQ(state.queued_messages[0].text, "/pov what is this");
    EXPECT_EQ(state.queued_messages[0].attachments, std::vector<std::string>{"a.txt"});
}

// A line that begins with "!" is a shell command, its text trimmed; "!" alone or with blanks
// after it gets the hint and goes to no one, nor does it become a message for the model.
TEST(SubmitLine, ABangLineIsAShellCommandOrTheHint)
{
    const struct {
        std::string line;
        std::optional<std::string> command; // none: the hint
    } cases[] = {
        {"!", std::nullopt},
        {"!   ", std::nullopt},
        {"  !\t", std::nullopt},
        {"!git status", "git status"},
        {"!  git status  ", "git status"},
        {"  ! ls", "ls"},
    };
    for (const auto& c : cases) {
        // A new state for each row, because jobs and notices left by one row would falsify the
        // counts of the next.
        app::AppState state;
        const app::UiAction action = submit_line_call(state, c.line);
        EXPECT_TRUE(state.queued_messages.empty()) << c.line;
        if (!c.command) {
            EXPECT_TRUE(action.is(app::UiActionKind::Nothing)) << c.line;
            EXPECT_TRUE(state.running_jobs.empty()) << c.line;
            ASSERT_FALSE(state.transcript.empty()) << c.line;
            EXPECT_NE(state.transcript.back().find("type the command after `!`"), std::string::npos) << c.line;
            // The checks below dereference the expected command, which the hint rows do not have.
            continue;
        }
        ASSERT_TRUE(action.is(app::UiActionKind::RunShellCommand)) << c.line;
        // Stops the test on a wrong count, since the next line indexes the first text.
        ASSERT_EQ(action.texts.size(), 1u) << c.line;
        EXPECT_EQ(action.texts[0], *c.command) << c.line;
        ASSERT_EQ(state.running_jobs.size(), 1u) << c.line;
        // The job's log opens with the trimmed command behind a `$ ` prompt, before any output.
        EXPECT_EQ(state.running_jobs[0].log, "$ " + *c.command) << c.line;
    }
}

} // namespace
} // namespace quarnel::keys
