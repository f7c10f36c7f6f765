// A subagent's stream as its parent applies it: the answer forwarded piece by piece while a
// possible outcome line is held back, the 64 KiB bound, the activity the watchdog reads, and
// real children (sh printing JSON lines) run to their end, stopped by the idle timeout, the
// person or the time limit.
#include "session/task/task_driver.h"
#include "session/task/task_outcome.h"
#include "session/task/task_run.h"

#include "accounts/usage/limit_registry.h"
#include "platform/signals.h"
#include "platform/wall_clock.h"

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <algorithm>


namespace {

using namespace quarnel::session;
using quarnel::agent::ProgressEvent;
using quarnel::agent::TaskEvent;
using quarnel::agent::TaskText;

struct Forwarded {
    std::string text;
    std::vector<std::string> others;
    TaskEventSink sink()
    {
        return [this](size_t, const TaskEvent& event) {
            if (const auto* piece = std::get_if<TaskText>(&event))
                text += piece->text;
            else if (const auto* progress = std::get_if<ProgressEvent>(&event))
                others.push_back(progress->is<quarnel::agent::ProgressToolStart>() ? "tool_start" : "other");
        };
    }
};

TaskState running_state()
{
    TaskState state;
    state.way = TaskWay::Child;
    return state;
}

TEST(TaskStream, OutcomeLineIsHeldBackUntilTheEnd)
{
    TaskState state = running_state();
    Forwarded seen;
    for (const char* piece : {"first line\n<outc", "ome kind=\"ready\"", "/>"})
        task_event_apply(state, TaskEvent(TaskText{piece}), 0, seen.sink());
    EXPECT_EQ(seen.text, "first line\n");
    state.done = true;
    task_answer_flush(state, 0, seen.sink());
    EXPECT_EQ(seen.text, "first line\n");
    EXPECT_TRUE(task_answer_ends_with_outcome(state));
}

TEST(TaskStream, ToolStartReleasesTheOutcomeLineAndTheNextTextStartsALine)
{
    TaskState state = running_state();
    Forwarded seen;
    task_event_apply(state, TaskEvent(TaskText{"a\n<outcome kind=\"ready\"/>"}), 0, seen.sink());
    quarnel::agent::ProgressToolStart start;
    start.name = "read";
    task_event_apply(state, TaskEvent(ProgressEvent(start)), 0, seen.sink());
    EXPECT_EQ(seen.text, "a\n<outcome kind=\"ready\"/>");
    task_event_apply(state, TaskEvent(TaskText{"more"}), 0, seen.sink());
    EXPECT_EQ(seen.text, "a\n<outcome kind=\"ready\"/>\nmore");
    EXPECT_FALSE(task_answer_ends_with_outcome(state));
    EXPECT_EQ(state.open_calls, 1u);
    EXPECT_EQ(state.last_tool, "read");
}

TEST(TaskStream, StepEndAfterTheOutcomeLineKeepsIt)
{
    TaskState state = running_state();
    Forwarded seen;
    task_event_apply(state, TaskEvent(TaskText{"a\n<outcome kind=\"ready\"/>"}), 0, seen.sink());
    quarnel::agent::ProgressStepEnd step;
    step.usage.input = 100;
    step.usage.cache_read = 30;
    task_event_apply(state, TaskEvent(ProgressEvent(step)), 0, seen.sink());
    EXPECT_EQ(seen.text, "a\n");
    EXPECT_TRUE(task_answer_ends_with_outcome(state));
    EXPECT_EQ(state.input_read, 70u);
}

TEST(TaskStream, ALongAnswerKeepsItsFirst64KiBAndSaysItWasCut)
{
    TaskState state = running_state();
    Forwarded seen;
    const std::string piece(1024, 'x');
    for (int i = 0; i < 100; ++i)
        task_event_apply(state, TaskEvent(TaskText{piece}), 0, seen.sink());
    EXPECT_EQ(seen.text.size(), 100u * 1024u);
    EXPECT_EQ(state.answer.size(), TASK_ANSWER_MAX);
    EXPECT_TRUE(state.answer_cut);
}

// A subagent's usage limit and budget are its account's: the limit under the scope its reply
// names until the reply's reset (else half an hour), the budget as the account's rate reading
// for all of its models.
TEST(TaskStream, ASubagentsUsageLimitAndBudgetAreRecordedForItsAccount)
{
    using namespace quarnel::accounts;
    quarnel::test::limit_registry_reset();
    TaskState state = running_state();
    state.account = "openai/sub";
    state.model = "gpt-5";
    Forwarded forwarded;
    const uint64_t now = quarnel::platform::unix_time_millis() / 1000;
    task_event_apply(state, quarnel::agent::TaskError{R"(usage limit: you hit your gpt-5 limit {"resets_in_seconds": 600})"}, 0,
                     forwarded.sink());
    const std::optional<OpenLimit> named = limit_registry_model_limited("openai/sub", "gpt-5", now);
    ASSERT_TRUE(named);
    EXPECT_GE(named->until, now + 600);
    EXPECT_LE(named->until, now + 660);
    EXPECT_FALSE(limit_registry_model_limited("openai/sub", "gpt-4o", now));
    EXPECT_EQ(state.last_error, R"(usage limit: you hit your gpt-5 limit {"resets_in_seconds": 600})");

    task_event_apply(state, quarnel::agent::TaskError{"usage limit reached"}, 0, forwarded.sink());
    const std::optional<OpenLimit> whole = limit_registry_model_limited("openai/sub", "gpt-4o", now);
    ASSERT_TRUE(whole);
    EXPECT_GE(whole->until, now + 1800);

    quarnel::agent::ProgressBudget budget;
    budget.requests_left = 90;
    budget.requests_limit = 100;
    budget.tokens_left = 100;
    budget.tokens_limit = 1000;
    budget.reset = quarnel::agent::BudgetResetIn{60};
    task_event_apply(state, TaskEvent(ProgressEvent(budget)), 0, forwarded.sink());
    EXPECT_EQ(limit_registry_account_status("openai/sub", "gpt-5", now), std::optional<uint16_t>(900));
    EXPECT_EQ(limit_registry_account_status("openai/sub", "gpt-4o", now), std::optional<uint16_t>(900))
        << "the reading holds for every model of the account";
    // The budget goes on to the screen.
    EXPECT_EQ(forwarded.others.size(), 1u);
    quarnel::test::limit_registry_reset();
}

TEST(TaskStream, IdleTimeoutTexts)
{
    using std::chrono::milliseconds;
    EXPECT_EQ(task_idle_text(milliseconds(90000)), "90s");
    EXPECT_EQ(task_idle_text(milliseconds(7200000)), "2h");
    EXPECT_EQ(task_idle_text(milliseconds(120000)), "2m");
    EXPECT_EQ(task_idle_text(milliseconds(250)), "250ms");
    EXPECT_EQ(task_idle_text(milliseconds(300000)), "5m");
    EXPECT_EQ(task_idle_text(milliseconds(1500)), "1s");
}

TEST(TaskStream, LetterLines)
{
    EXPECT_EQ(letter_to_stdin_line("a\\\nc"), "a\\\\\\nc\n");
    EXPECT_EQ(letter_to_stdin_line("x\ry"), "x\\ry\n");
}

TEST(TaskStream, NumbersOfTheDriversVariables)
{
    EXPECT_EQ(task_env_number("1500"), 1500u);
    EXPECT_EQ(task_env_number("+1500"), 1500u);
    for (const char* bad : {"-5", "1.5", "", "+", "-", "99999999999999999999"})
        EXPECT_EQ(task_env_number(bad), std::nullopt) << bad;
}

// A child: sh printing the given JSON lines, then doing `tail` (a shell command).
TaskCommand sh_child(const std::string& lines, const std::string& tail = "")
{
    TaskCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", "printf '%s\\n' " + lines + "; " + tail};
    return command;
}


std::string text_line(const std::string& text) { return "'{\"type\":\"text\",\"text\":\"" + text + "\"}'"; }

TEST(TaskChildRun, AnswerAndOutcomeOfARealChild)
{
    // The program ignores SIGPIPE from its start: a gone child's stdin gives EPIPE.
    quarnel::platform::sigpipe_ignore();
    std::vector<std::string> events;
    TaskCommand command = sh_child(text_line("hi\\n<outcome kind=\\\"waiting\\\" ask=\\\"Which?\\\"/>") + " 'not json'");
    task_command_env_set(command, "QUARNEL_TASK_IDLE_MS", "60000");
    const quarnel::agent::TaskOutcome outcome = task_run_to_end(command, std::string("the prompt"), nullptr,
                                                                [&](const TaskEvent&) { events.push_back("e"); });
    EXPECT_EQ(outcome.kind, quarnel::agent::TaskOutcome::Kind::Answer);
    EXPECT_EQ(outcome.status, "waiting");
    EXPECT_EQ(outcome.question, "Which?");
    EXPECT_EQ(outcome.text, "hi");
    EXPECT_FALSE(events.empty()); // the text and the closing outcome event
}

// The child's last event counts even without a line feed after it.
TEST(TaskChildRun, ALastLineWithoutItsLineFeedIsRead)
{
    // The program ignores SIGPIPE from its start: a gone child's stdin gives EPIPE.
    quarnel::platform::sigpipe_ignore();
    TaskCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", "printf '%s\\n%s' " + text_line("first ") + " " + text_line("and last")};
    task_command_env_set(command, "QUARNEL_TASK_IDLE_MS", "60000");
    const quarnel::agent::TaskOutcome outcome = task_run_to_end(command, std::string("p"), nullptr, nullptr);
    EXPECT_EQ(outcome.kind, quarnel::agent::TaskOutcome::Kind::Answer) << outcome.text;
    EXPECT_EQ(outcome.text, "first and last");
}

TEST(TaskChildRun, EndingsOfARealChild)
{
    // The program ignores SIGPIPE from its start: a gone child's stdin gives EPIPE.
    quarnel::platform::sigpipe_ignore();
    struct Case {
        const char* name;
        TaskCommand command;
        std::optional<std::string> idle_ms;
        bool stop;
        std::string expected_start;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"empty answer", sh_child("''"), std::nullopt, false, "subagent finished but answered nothing", "dropped"},
        {"failure with stderr", sh_child("''", "echo broken >&2; exit 3"), std::nullopt, false, "subagent failed: broken",
         "failed"},
        {"failure without stderr", sh_child("''", "exit 3"), std::nullopt, false, "subagent failed", "failed"},
        {"silent child", sh_child("''", "exec sleep 30"), "300", false, "timeout: no tokens for 300ms", "dropped"},
        {"stopped by the person", sh_child("''", "exec sleep 30"), std::nullopt, true, "cancelled", "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskCommand command = c.command;
        if (c.idle_ms)
            task_command_env_set(command, "QUARNEL_TASK_IDLE_MS", *c.idle_ms);
        const auto start = std::chrono::steady_clock::now();
        const quarnel::agent::TaskOutcome outcome =
            task_run_to_end(command, std::string("p"), [&] { return c.stop; }, nullptr);
        EXPECT_TRUE(outcome.text.starts_with(c.expected_start)) << outcome.text;
        EXPECT_EQ(outcome.status, c.kind);
        // A stopped child never runs its 30 s out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

TEST(TaskChildRun, StartFailureEndsTheTaskAtOnce)
{
    // The program ignores SIGPIPE from its start: a gone child's stdin gives EPIPE.
    quarnel::platform::sigpipe_ignore();
    TaskCommand command;
    command.program = "/nonexistent/quarnel";
    const quarnel::agent::TaskOutcome outcome = task_run_to_end(command, std::nullopt, nullptr, nullptr);
    EXPECT_EQ(outcome.kind, quarnel::agent::TaskOutcome::Kind::Error);
    EXPECT_TRUE(outcome.text.starts_with("subagent failed to start: ")) << outcome.text;
}

TEST(TaskChildRun, LettersToAChildFollowItsTaskLine)
{
    // The program ignores SIGPIPE from its start: a gone child's stdin gives EPIPE.
    quarnel::platform::sigpipe_ignore();
    const quarnel::test::TempDir dir;
    const std::string got = (dir / "got").string();
    auto queue = std::make_shared<TaskEventQueue>();
    std::vector<TaskState> states;
    // The child keeps the first two lines of its stdin: its task and the letter.
    states.push_back(
        task_driver_start(sh_child("''", "head -n 2 > '" + got + "'; exec sleep 5"), 0, std::string("the task\nin two lines"), queue));
    std::vector<std::string> steered;
    bool given = false;
    const auto letters = [&given](size_t) {
        std::vector<std::string> out;
        if (!std::exchange(given, true))
            out.push_back("hello \\ there");
        return out;
    };
    const auto sink = [&](size_t, const TaskEvent& event) {
        if (const auto* progress = std::get_if<ProgressEvent>(&event))
            if (const auto* letter = progress->as<quarnel::agent::ProgressSteered>())
                steered.push_back(letter->text);
    };
    std::string kept;
    for (int i = 0; i < 500 && std::count(kept.begin(), kept.end(), '\n') < 2; ++i) {
        task_deliver_letters(states, letters, 0, sink);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kept = quarnel::test::read_file(got);
    }
    // The letter waited for the task's line and came after it, both escaped as control lines.
    EXPECT_EQ(kept, "the task\\nin two lines\nhello \\\\ there\n");
    EXPECT_EQ(steered, std::vector<std::string>{"hello \\ there"});
    task_watchdog_tick(states, [](size_t) { return true; }, 3600, nullptr);
    for (int i = 0; i < 100 && task_running(states[0]); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        TaskQueueItem item;
        while (queue->recv(item, std::chrono::milliseconds(0)) == TaskEventQueue::Recv::Item)
            if (!item.event)
                states[0].done = true;
        task_watchdog_tick(states, [](size_t) { return true; }, 3600, nullptr);
    }
    EXPECT_FALSE(task_running(states[0]));
    const std::expected<std::string, std::string> finished = task_state_finish(states[0]);
    EXPECT_EQ(finished, std::unexpected(std::string("cancelled")));
}

} // namespace

namespace {

// An answer longer than the bound keeps its first 64 KiB and says in its last line that the
// rest was cut; an outcome line after it still counts.
TEST(TaskChildRun, ACutAnswerSaysSo)
{
    // The program ignores SIGPIPE from its start: a gone child's stdin gives EPIPE.
    quarnel::platform::sigpipe_ignore();
    TaskCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", "printf '{\"type\":\"text\",\"text\":\"'; head -c 70000 /dev/zero | tr '\\0' x; "
                          "printf '\"}\\n{\"type\":\"text\",\"text\":\"\\\\n<outcome kind=\\\\\"blocked\\\\\"/>\"}\\n'"};
    const quarnel::agent::TaskOutcome outcome = task_run_to_end(command, std::string("p"), nullptr, nullptr);
    EXPECT_EQ(outcome.status, "blocked") << outcome.text.substr(outcome.text.size() > 200 ? outcome.text.size() - 200 : 0);
    EXPECT_TRUE(outcome.text.ends_with(std::string("\n") + std::string(TEXT_ANSWER_CUT)))
        << outcome.text.substr(outcome.text.size() > 200 ? outcome.text.size() - 200 : 0);
    EXPECT_LE(outcome.text.size(), TASK_ANSWER_MAX + TEXT_ANSWER_CUT.size() + 1);
    EXPECT_TRUE(outcome.text.starts_with(std::string(1000, 'x')));
}

} // namespace
