// The readers of harness texts the loop's opening and checks rely on, the `task` call's routing,
// and the todo clocks around a run.
#include "agent/answer_tail.h"
#include "agent/harness_notes.h"
#include "agent/run/harness_reads.h"
#include "agent/run/task_call.h"
#include "agent/run/todo_clock.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

std::string deep_prompt(std::string_view file_line)
{
    return std::string(harness_open::DEEP) + "Research this.\n" + std::string(file_line) + "\nwords"
        + std::string(harness_wrap::DEEP);
}

std::string ultra_answered(std::string_view rest)
{
    return std::string(harness_open::ULTRA) + std::string(ULTRA_ANSWERED_HEAD) + std::string(rest) + "</ultra>";
}

TEST(AgentRunTexts, UltraPromptsAndDeepArtifactPaths)
{
    struct Case {
        const char* name;
        std::string text;
        bool ultra;
        std::optional<std::string> problem_path;
        std::optional<std::string> ultra_path;
    };
    const std::string deep = deep_prompt("- The file for this problem: `.quarnel/deep/cache.md`.");
    std::string cut_tail = deep;
    cut_tail.pop_back();
    const std::string long_tail(40, 'x');
    const Case cases[] = {
        {"deep prompt with its file", deep, true, ".quarnel/deep/cache.md", std::nullopt},
        {"closing line one byte short", cut_tail, false, std::nullopt, std::nullopt},
        {"file outside the deep folder", deep_prompt("The file for this problem: `notes/cache.md`."), true,
         std::nullopt, std::nullopt},
        {"file not markdown", deep_prompt("The file for this problem: `.quarnel/deep/cache.txt`."), true, std::nullopt,
         std::nullopt},
        {"boost prompt", std::string(harness_open::BOOST) + "go" + std::string(harness_wrap::BOOST), true,
         std::nullopt, std::nullopt},
        {"answered note with a research path", ultra_answered(" Update `.quarnel/deep/topic.md` now." + long_tail),
         true, std::nullopt, ".quarnel/deep/topic.md"},
        {"answered note naming the placeholder", ultra_answered(" Only `.quarnel/deep/SLUG.md`." + long_tail), true,
         std::nullopt, std::nullopt},
        {"plain words", "please look at .quarnel/deep/x.md", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ultra_mode_notes(c.text), c.ultra);
        EXPECT_EQ(deep_artifact_path_in_problem_note(c.text), c.problem_path);
        EXPECT_EQ(deep_artifact_path_in_ultra_note(c.text), c.ultra_path);
    }
}

TEST(AgentRunTexts, AnswerLinesAndShortenedItems)
{
    EXPECT_EQ(ultra_line_parse("text\nULTRA: goal\nmore\n  ULTRA: Done — reviewed\n").kind, UltraLine::Kind::Done);
    EXPECT_EQ(ultra_line_parse("ULTRA:wait").kind, UltraLine::Kind::Wait);
    EXPECT_EQ(ultra_line_parse("no marker here").kind, UltraLine::Kind::None);

    const std::vector<ai::ChatMessage> history = {
        {ai::Role::Assistant, {ai::TextBlock{"old\nGOAL: blocked on keys"}}},
        {ai::Role::User, {ai::TextBlock{"go"}}},
        {ai::Role::Assistant, {ai::TextBlock{"working"}}},
    };
    EXPECT_FALSE(answer_declares_goal_blocked(history, std::nullopt)); // only the newest answer counts
    EXPECT_TRUE(answer_declares_goal_blocked(history, std::string_view("x\n   GOAL: blocked")));
    EXPECT_FALSE(answer_declares_goal_blocked(history, std::string_view("GOAL:  blocked")));

    EXPECT_EQ(first_nonblank_line_cut("\n  \n  first line  \nsecond", 80), "first line");
    EXPECT_EQ(first_nonblank_line_cut("abcdef", 4), "abc…");
    EXPECT_EQ(first_nonblank_line_cut("ab\xc3\xa9z", 4), "ab…"); // never cuts inside a character
    EXPECT_EQ(first_nonblank_line_cut(" \n\t", 10), "");

    EXPECT_EQ(todo_open_items_note({"#1 a", "#2 b"}),
              "<note from=\"quarnel\">Open todo items remain (#1 a; #2 b). Finish them now, or mark each done/blocked "
              "if it genuinely waits on the person.</note>");

    for (const auto& [text, limit] : std::vector<std::pair<std::string, bool>>{
             {"daily quota exceeded", true}, {"requests per day limit", true}, {"daily digest", false},
             {"quota exceeded", false}, {"", false}})
        EXPECT_EQ(provider_limit_words_check(text), limit) << text;
}

TEST(AgentRunTexts, PersonWordsOfAMessage)
{
    using ai::ChatMessage;
    const std::string note(harness_note::STEP_LIMIT_SPENT);
    EXPECT_EQ(person_words_of(ChatMessage{ai::Role::User, {ai::TextBlock{"fix it"}, ai::TextBlock{note}, ai::TextBlock{"  "}}}),
              std::optional<std::string_view>("fix it"));
    EXPECT_FALSE(person_words_of(ChatMessage{ai::Role::User, {ai::TextBlock{"<todo>steps</todo>"}}}));
    EXPECT_FALSE(person_words_of(ChatMessage{ai::Role::User, {ai::TextBlock{"hi"}, ai::ToolResultBlock{"c", "r", false}}}));
    EXPECT_FALSE(person_words_of(ChatMessage{ai::Role::Assistant, {ai::TextBlock{"hi"}}}));
}

// A host that records which way a call went.
struct Host final : TaskToolHost {
    std::string council_answer = "answer";
    bool council_fails = false;
    std::vector<std::string> ran;
    std::expected<std::string, std::string> council_run(std::string_view arguments, TaskProgressSink& progress,
                                                        TaskQueryHandle& queries) override
    {
        progress.on_event(TaskText{"dropped"});
        ran.push_back("council " + std::string(arguments) + " q=" + std::to_string(queries.query(3)));
        if (council_fails)
            return std::unexpected("the council seats six at most: the rest did not sit");
        return council_answer;
    }
    std::optional<std::string> subagent_settings_get() override { return "settings"; }
    TaskOutcome subagent_task_run(std::string_view arguments, TaskProgressSink&, TaskQueryHandle& queries) override
    {
        ran.push_back("subagent " + std::string(arguments) + " q=" + std::to_string(queries.query(1)));
        return {TaskOutcome::Kind::Answer, "ready", std::nullopt, "done"};
    }
    TaskToolResult subagent_result_finish(const std::optional<std::string>& settings, std::string_view,
                                          const TaskOutcome& outcome) override
    {
        return settings.value_or("-") + ":" + outcome.text;
    }
};

TEST(AgentRunTaskCall, RoutesByNameAndSubagentType)
{
    struct Case {
        const char* name;
        std::string tool;
        std::string arguments;
        std::string council_answer;
        bool council_fails;
        TaskToolResult expected;
        std::string way;
    };
    const std::string council = R"({"subagent_type":"council","prompt":"p"})";
    const Case cases[] = {
        {"capital T refused", "Task", council, "a", false, std::unexpected("no tool `Task`"), ""},
        {"council answer", "task", council, "we agree", false, "[outcome: ready]\nwe agree", "council"},
        {"council of blanks", "task", council, "  \n ", false, "[outcome: dropped]\n  \n ", "council"},
        {"council error", "task", council, "", true,
         std::unexpected("the council seats six at most: the rest did not sit"), "council"},
        {"type as a number", "task", R"({"subagent_type":7,"prompt":"p"})", "", false, "settings:done", "subagent"},
        {"type missing", "task", R"({"prompt":"p"})", "", false, "settings:done", "subagent"},
        {"another type", "task", R"({"subagent_type":"explore"})", "", false, "settings:done", "subagent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        host.council_answer = c.council_answer;
        host.council_fails = c.council_fails;
        EXPECT_EQ(task_tool_call(&host, c.tool, c.arguments), c.expected);
        if (c.way.empty()) {
            EXPECT_TRUE(host.ran.empty());
        } else {
            ASSERT_EQ(host.ran.size(), 1u);
            EXPECT_TRUE(host.ran[0].starts_with(c.way)) << host.ran[0];
            EXPECT_TRUE(host.ran[0].ends_with(" q=0")) << "the runs are asked nothing";
        }
    }
    EXPECT_EQ(task_tool_call(nullptr, "task", "{}"), TaskToolResult(std::unexpected("subagents: not available yet")));
    EXPECT_EQ(task_outcome_render({TaskOutcome::Kind::Answer, "waiting", "which one?", "two ways"}),
              TaskToolResult("[outcome: waiting; ask: which one?]\ntwo ways"));
    EXPECT_EQ(task_outcome_render({TaskOutcome::Kind::Error, "failed", std::nullopt, "boom"}),
              TaskToolResult(std::unexpected("boom")));
}

TEST(AgentRunTodoClocks, StopAddsTheTimeEachClockRan)
{
    using std::chrono::milliseconds;
    const TodoInstant t0{};
    const TodoInstant now = t0 + milliseconds(1500);
    struct Case {
        const char* name;
        std::vector<TodoState> states;
        uint64_t list_ms;
        uint64_t first_step_ms;
    };
    const Case cases[] = {
        {"no steps: the list's time does not grow", {}, 0, 0},
        {"steps, none in progress: the list's time grows", {TodoState::Todo, TodoState::Done}, 1500, 0},
        {"a step in progress: its own time grows", {TodoState::Doing, TodoState::Todo}, 0, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TodoList list;
        for (TodoState state : c.states)
            list.steps.push_back(TodoStep{.state = state});
        todo_stamp_active_start(list, t0);
        todo_clock_stop(list, now);
        EXPECT_EQ(list.pending_ms, c.list_ms);
        if (!list.steps.empty()) {
            EXPECT_EQ(list.steps[0].spent_ms, c.first_step_ms);
            EXPECT_FALSE(list.steps[0].started);
        }
        EXPECT_FALSE(list.last_activity);
    }
    EXPECT_EQ(todo_elapsed_ms(now, t0), 0u);

    TodoList list;
    list.steps.push_back(TodoStep{.state = TodoState::Doing});
    list.steps[0].spent_ms = UINT64_MAX - 5;
    todo_stamp_active_start(list, t0);
    todo_clock_stop(list, now);
    EXPECT_EQ(list.steps[0].spent_ms, UINT64_MAX);
}

} // namespace
} // namespace quarnel::agent
