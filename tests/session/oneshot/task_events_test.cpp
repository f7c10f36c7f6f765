/*
 * Tests the reader that turns one JSON line of a task into an event. task_event_decode gives
 * nothing for a line to be skipped, and otherwise a variant: TaskText, TaskError, TaskQuestion,
 * TaskTodo, or a ProgressEvent, which progress_of unwraps. Hand-written lines pin down which
 * malformed fields fall back to a default and which fail the whole line. One test runs the other
 * way, writing events with progress_event_write_json and decoding the result. The last tests cover
 * the number, raw JSON and tool list helpers; the tests share no state.
 */
#include "session/oneshot/task_events.h"

#include "session/oneshot/oneshot_printer.h"
#include "session/oneshot/progress_json.h"
#include "agent/permissions/checker_domain.h"
#include "agent/swarm/task_progress.h"
#include "text/number.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

using namespace quarnel::agent;
using namespace quarnel::accounts;

// The progress event a line decodes to, if it is one.
std::optional<ProgressEvent> progress_of(std::optional<TaskEvent> event)
{
    // A skipped line and an event of another kind, such as TaskText, both give nullopt, so a
    // caller's ASSERT_TRUE checks the decoding and the kind together.
    if (!event || !std::holds_alternative<ProgressEvent>(*event))
        return std::nullopt;
    // The event came by value, so moving out of it leaves the caller's own copy whole.
    return std::get<ProgressEvent>(std::move(*event));
}

TEST(TaskEventsDecode, LinesThatAreSkipped)
{
    const std::string_view skipped[] = {
        R"({"type":"text"})",
        R"({"type":"thinking","text":7})",
        R"({"type":"step_end","stop":"end_turn"})",
        R"({"type":"step_end","usage":[1]})",
        R"({"type":"check","usage":{"input":1,"cost_partial":"yes"}})",
        R"({"type":"error"})",
        R"({"type":"lean","lean":{}})",
        R"({"type":"harness","text":"x"})",
        R"({"type":"steered","text":"x"})",
        R"({"type":"attachment","name":"a"})",
        R"({"type":"nested","inner":{"type":"question","ask":1,"tool":"shell"}})",
        R"({"type":"nested","inner":{"type":"todo","items":[]}})",
        R"({"type":"nested","inner":{"type":"error","message":"x"}})",
        R"({"type":"nested","id":"a"})",
        R"({"type":"outcome","kind":"done"})",
        R"({"type":"question","ask":1})",
        R"({"type":"question","ask":"1","tool":"shell"})",
        R"({"type":"todo"})",
        R"({"text":"x"})",
        R"([{"type":"text","text":"x"}])",
        "{\"type\":\"text\",\"text\":\"\xff\"}",
        "",
        "not json",
    };
    for (const std::string_view line : skipped)
        EXPECT_FALSE(session::task_event_decode(line, 0)) << line;
}

TEST(TaskEventsDecode, TextAndErrorLinesBecomeTheTasksOwnEvents)
{
    // The two leading spaces are deliberate: whitespace before the object must not fail the line.
    const auto text = session::task_event_decode(R"(  {"type":"text","text":"hello"})", 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::get<TaskText>(*text).text, "hello");
    const auto error = session::task_event_decode(
        R"({"type":"error","message":"key refused","cause":"sign_in","account":"openai","how":"quarnel login openai"})", 0);
    ASSERT_TRUE(error);
    EXPECT_EQ(std::get<TaskError>(*error).message, "key refused");
}

TEST(TaskEventsDecode, StepEndToleratesQuotedNumbersAndMissingStop)
{
    // A quoted number does not fail the line, but it is not converted either: input "12" reads as
    // 0, while output 7 and cost 3 are kept. The unknown member junk is passed over, array and
    // all.
    const auto step = session::task_event_decode(R"({"type":"step_end","usage":{"input":"12","output":7,"cost":3,"junk":[1]}})", 0);
    const std::optional<ProgressEvent> progress = progress_of(step);
    ASSERT_TRUE(progress);
    const auto* end = progress->as<ProgressStepEnd>();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->usage, (ai::Usage{.input = 0, .output = 7, .cost = 3}));
    EXPECT_FALSE(end->stop);
}

TEST(TaskEventsDecode, ToolDoneWithOnlyBytes)
{
    // No member but the type is required here; the ones left out keep the defaults of
    // ProgressToolDone.
    const std::optional<ProgressEvent> progress = progress_of(session::task_event_decode(R"({"type":"tool_done","bytes":5})", 0));
    ASSERT_TRUE(progress);
    EXPECT_EQ(*progress->as<ProgressToolDone>(), (ProgressToolDone{.bytes = 5}));
}

TEST(TaskEventsDecode, PermissionDecisionIsComparedExactly)
{
    struct Case {
        std::string_view line;
        bool allowed;
        uint32_t took_ms;
    };
    // Only the exact lower-case word allow grants, so "Allow" and a missing decision both read as
    // not allowed. 5000000000 does not fit in 32 bits and must read as 0, neither capped nor
    // wrapped to 705032704.
    const Case cases[] = {
        {R"({"type":"permission","decision":"allow","took_ms":12})", true, 12},
        {R"({"type":"permission","decision":"Allow","took_ms":12})", false, 12},
        {R"({"type":"permission","decision":"deny","took_ms":5000000000})", false, 0},
        {R"({"type":"permission"})", false, 0},
    };
    for (const Case& c : cases) {
        const std::optional<ProgressEvent> progress = progress_of(session::task_event_decode(c.line, 0));
        ASSERT_TRUE(progress) << c.line;
        EXPECT_EQ(progress->as<ProgressPermission>()->allowed, c.allowed) << c.line;
        EXPECT_EQ(progress->as<ProgressPermission>()->took_ms, c.took_ms) << c.line;
    }
}

TEST(TaskEventsDecode, NestingUpToSixteenLevels)
{
    // Wraps a text event in the given number of nested objects, working from the inside out:
    // nest(2) is a nested line holding a nested line holding the text.
    const auto nest = [](int levels) {
        std::string line = R"({"type":"text","text":"deep"})";
        for (int i = 0; i < levels; ++i)
            line = R"({"type":"nested","id":"n","inner":)" + line + "}";
        return line;
    };
    const auto sixteen = session::task_event_decode(nest(16), 0);
    ASSERT_TRUE(sixteen);
    const std::optional<ProgressEvent> outer = progress_of(sixteen);
    // This pointer walks down inside outer, which owns the whole chain, so outer must outlive the
    // loop.
    const ProgressEvent* inner = outer ? &*outer : nullptr;
    for (int i = 0; i < 16; ++i) {
        // Tested before every step down, so a chain that is too short ends the test instead of
        // dereferencing null.
        ASSERT_TRUE(inner && inner->is<ProgressNested>());
        inner = inner->as<ProgressNested>()->inner.get();
    }
    // A text inside a nested event becomes the progress text kind.
    ASSERT_TRUE(inner);
    EXPECT_EQ(*inner->as<ProgressText>(), ProgressText{"deep"});
    // One level past the limit loses the whole line; it is not cut back to the sixteen levels that
    // would fit.
    EXPECT_FALSE(session::task_event_decode(nest(17), 0));
}

TEST(TaskEventsDecode, OutcomeWaitingNeedsItsQuestion)
{
    // Without an ask text, waiting is turned into Blocked and the event is kept, unlike an unknown
    // kind such as "done", which skips the line.
    const auto blocked = progress_of(session::task_event_decode(R"({"type":"outcome","kind":"waiting","id":"r"})", 0));
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->as<ProgressOutcome>()->kind, OutcomeKind::Blocked);
    const auto waiting = progress_of(session::task_event_decode(R"({"type":"outcome","kind":"waiting","ask":"which?"})", 0));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(*waiting->as<ProgressOutcome>(), (ProgressOutcome{{}, OutcomeKind::Waiting, "which?"}));
}

TEST(TaskEventsDecode, BudgetFieldsAreReadOneByOne)
{
    // One bad field does not spoil the others. The negative tokens_left, the quoted requests_left
    // and window, at 2^32 one past the 32-bit maximum, stay at their defaults, while tokens_limit
    // 90 is kept. reset_in is treated differently from window: 5000000000 is capped at 4294967295.
    const std::optional<ProgressEvent> progress = progress_of(session::task_event_decode(
        R"({"type":"budget","reset_in":5000000000,"tokens_left":-4,"requests_left":"7","tokens_limit":90,"window":4294967296,"extra":{"a":1}})",
        0));
    ASSERT_TRUE(progress);
    const ProgressBudget expected{.tokens_limit = 90, .reset = BudgetResetIn{4294967295u}};
    EXPECT_EQ(*progress->as<ProgressBudget>(), expected);
    // With both forms given, the absolute reset_at of 99 is the one kept and the relative 5 is
    // dropped.
    const std::optional<ProgressEvent> later = progress_of(session::task_event_decode(R"({"type":"budget","reset_in":5,"reset_at":99})", 0));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->as<ProgressBudget>()->reset, BudgetReset(BudgetResetAt{99}));
}

TEST(TaskEventsDecode, QuestionWithItsDomain)
{
    // The domain is found from the gloss text: " Destruction.", with its leading space, capital
    // and full stop, must lead to the entry whose key is "destruction".
    const auto event = session::task_event_decode(
        R"({"type":"question","ask":3,"tool":"shell","id":"c9","summary":"rm","once":true,"gloss":" Destruction."})", 0);
    ASSERT_TRUE(event);
    const auto& q = std::get<TaskQuestion>(*event);
    EXPECT_EQ(q.ask, 3u);
    EXPECT_EQ(q.tool, "shell");
    EXPECT_EQ(q.id, "c9");
    EXPECT_TRUE(q.once);
    // Absent arguments stay an empty optional, distinct from an empty string.
    EXPECT_FALSE(q.args);
    ASSERT_TRUE(q.domain);
    // q.domain is an index into CHECKER_DOMAINS, so it must be known to hold a value before it is
    // used here.
    EXPECT_EQ(CHECKER_DOMAINS[*q.domain].key, "destruction");
}

// What the child writes, the parent reads back: each event with a JSON form survives the trip
// through the printer's line.
TEST(TaskEventsDecode, PrintedEventsReadBackUnchanged)
{
    ai::Usage usage{.input = 3, .output = 4, .cache_read = 1, .web_search_requests = 2, .cost = 8, .billed = 6, .cost_partial = true};
    TurnSignature totals;
    totals.subject = SignatureSubject::Task;
    totals.task_id = "t7";
    totals.models = {{.model = "m1", .fallback = true, .effort = ai::EffortLevel::Low}, {.model = "m2", .limits = true}};
    totals.duration_ms = 10;
    totals.input = 1;
    totals.request = ai::Usage{.input = 1, .output = 2, .cost = 5};
    totals.stop = ai::StopReason::MaxTokens;
    // Call names are read back as their raw key bytes, so this list holds no escapes.
    totals.calls = {{"read", 2}, {"shell", 1}};
    totals.edits = 1;
    const ProgressEvent events[] = {
        ProgressThinking{"t"},
        ProgressToolStart{"c1", "read", R"({"path":"a"})"},
        ProgressToolStart{"c2", "read", "not json"},
        ProgressToolDone{"c1", "read", true, 9, 4, true, "why"},
        ProgressStepEnd{usage, ai::StopReason::ToolUse},
        ProgressStepEnd{usage, std::nullopt},
        ProgressBudget{.requests_left = 1, .requests_limit = 2, .tokens_left = 3, .tokens_limit = 4,
                       .reset = BudgetResetAt{5}, .window = 6},
        ProgressNested("sub", ProgressRetry{1, 3, 200, "busy"}),
        ProgressPermission{"p", "shell", "ls", true, "rule", 7, "listed", "chk"},
        ProgressCheck{usage},
        ProgressRetry{1, 3, 200, "busy"},
        ProgressSignature{totals},
        ProgressOutcome{"r", OutcomeKind::Dropped, {}},
    };
    for (const ProgressEvent& event : events) {
        json::JsonWriter w;
        session::progress_event_write_json(w, event);
        const auto decoded = session::task_event_decode(w.buffer, 0);
        const std::optional<ProgressEvent> back = progress_of(decoded);
        ASSERT_TRUE(back) << w.buffer;
        ProgressEvent expected = event;
        // Arguments come back as JSON text: a string when they were not an object.
        if (auto* start = std::get_if<ProgressToolStart>(&expected.value); start && start->args == "not json")
            start->args = "\"not json\"";
        EXPECT_TRUE(*back == expected) << w.buffer;
    }
    json::JsonWriter w;
    session::progress_event_write_json(w, ProgressTodo{{TodoStep{.text = "x", .id = 2, .state = TodoState::Blocked}}});
    const auto todo = session::task_event_decode(w.buffer, 0);
    ASSERT_TRUE(todo);
    EXPECT_EQ(std::get<TaskTodo>(*todo).items, (std::vector<TodoStep>{{.text = "x", .id = 2, .state = TodoState::Blocked}}));
}

TEST(TaskEventsDecode, TodoListsThatDoNotParseAreSkipped)
{
    // Broken structure or a member of the wrong type fails the whole list: items that is no array,
    // a trailing comma, a numeric text, a word among the after entries.
    const std::string skipped[] = {
        R"({"type":"todo","items":{"id":1}})",
        R"({"type":"todo","items":[{"id":1,"text":"t","state":"done"},]})",
        R"({"type":"todo","items":[{"id":1,"text":7}]})",
        R"({"type":"todo","items":[{"id":1,"text":"t","after":["x"]}]})",
    };
    for (const std::string& line : skipped)
        EXPECT_FALSE(session::task_event_decode(line, 0)) << line;
    const auto empty = session::task_event_decode(R"({"type":"todo","items":[]})", 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(std::get<TaskTodo>(*empty).items.empty());
}

TEST(TaskEventsDecode, TodoListsAreReadLikeTheJournalReadsThem)
{
    // Unknown state words, missing texts and long lists do not fail the line: the journal's
    // reader repairs them, and the task's list is read the same way.
    std::string fifty_one = R"({"type":"todo","items":[)";
    // Every entry has the same id 1 and all 51 must come back, so neither the length nor a
    // repeated id drops an entry.
    for (int i = 0; i < 51; ++i)
        fifty_one += std::string(i ? "," : "") + R"({"id":1,"text":"t","state":"todo"})";
    fifty_one += "]}";
    const auto many = session::task_event_decode(fifty_one, 0);
    ASSERT_TRUE(many);
    EXPECT_EQ(std::get<TaskTodo>(*many).items.size(), 51u);

    const auto repaired = session::task_event_decode(
        R"({"type":"todo","items":[{"id":1,"text":"t","state":"finished"},{"id":2,"state":"done"}]})", 0);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(std::get<TaskTodo>(*repaired).items,
              (std::vector<TodoStep>{{.text = "t", .id = 1, .state = TodoState::Todo}}));
}

TEST(TaskEventsDecode, SignatureNeedsItsTypeAndReadableFields)
{
    // A count of the wrong form reads as 0; a `by` entry of the wrong form fails the record.
    const auto slow = session::task_event_decode(R"({"type":"signature","ms":"slow"})", 0);
    ASSERT_TRUE(slow);
    EXPECT_EQ(std::get<ProgressEvent>(*slow).as<ProgressSignature>()->totals.duration_ms, 0u);
    EXPECT_FALSE(session::task_event_decode(R"({"type":"signature","by":[{"model":1}]})", 0));
    // The unknown member sits before ms and holds a nested value, so ms reads as 5 only if the
    // reader steps over that value completely.
    const auto ok = session::task_event_decode(R"({"type":"signature","of":"fold","future_key":[1,{"a":2}],"ms":5})", 0);
    ASSERT_TRUE(ok);
    const auto& totals = std::get<ProgressEvent>(*ok).as<ProgressSignature>()->totals;
    EXPECT_EQ(totals.subject, SignatureSubject::Fold);
    EXPECT_EQ(totals.duration_ms, 5u);
}

TEST(TaskEventsDecode, SignatureStopWordsReadBackAsWritten)
{
    // The journal's own words, cancelled and blocked included, are not provider words.
    for (const ai::StopReason stop : {ai::StopReason::EndTurn, ai::StopReason::MaxTokens, ai::StopReason::Cancelled,
                                      ai::StopReason::Blocked}) {
        // The word comes from stop_reason_word instead of being spelled out, so the check is that
        // decoding undoes that function for each reason in the list.
        const std::string line =
            std::string(R"({"type":"signature","of":"turn","stop":")") + std::string(ai::stop_reason_word(stop)) + "\"}";
        const auto event = session::task_event_decode(line, 0);
        ASSERT_TRUE(event) << line;
        EXPECT_EQ(std::get<ProgressEvent>(*event).as<ProgressSignature>()->totals.stop, stop) << line;
    }
}

TEST(TaskEventsHelpers, NumbersAndRawValues)
{
    EXPECT_EQ(text::parse_u64("+42", text::LeadingPlus::allowed), 42u);
    // The largest 64-bit value must parse, while the loop below has the number one higher, which
    // must be refused instead of wrapping to 0.
    EXPECT_EQ(text::parse_u64("18446744073709551615", text::LeadingPlus::allowed), UINT64_MAX);
    for (const std::string_view bad : {"", "+", "-", "-1", "18446744073709551616", "1.5", "1e3", " 1"})
        EXPECT_FALSE(text::parse_u64(bad, text::LeadingPlus::allowed)) << bad;
    // Built to trip a careless lookup: cost is a number inside a but a string at the top level,
    // and n occurs twice.
    const std::string_view object = R"({"a":{"cost":1},"cost":"2","n":12,"n":13,"f":1.5})";
    // The first of two equal keys wins, so 12 and not 13.
    EXPECT_EQ(session::json_object_get_u64(object, "n"), 12u);
    // Only top-level members count, so the 1 inside a is not found, and the quoted "2" is not
    // taken for a number.
    EXPECT_FALSE(session::json_object_get_u64(object, "cost"));
    // A fraction gives no value; it is not cut down to 1.
    EXPECT_FALSE(session::json_object_get_u64(object, "f"));
    EXPECT_EQ(session::json_object_get_raw(object, "a"), R"({"cost":1})");
    EXPECT_FALSE(session::json_object_get_raw("[1]", "a"));
    // The malformed value tru comes before a, and it makes the lookup fail although the member
    // asked for is itself well formed.
    EXPECT_FALSE(session::json_object_get_raw(R"({"b":tru,"a":1})", "a"));
}

TEST(TaskEventsHelpers, ReadOnlyToolLists)
{
    struct Case {
        std::vector<std::string> tools;
        bool read_only;
    };
    // One writing tool makes the list not read-only, and names are compared with case, so "Read"
    // does not count. The empty list must give false, where a plain all-of test would give true.
    const Case cases[] = {
        {{"read", "grep"}, true},
        {{"read", "edit"}, false},
        {{}, false},
        {{"Read"}, false},
        {{"git", "find", "symbol", "outline", "web_fetch", "web_search", "memory_search", "session_search"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session::tools_all_read_only(c.tools), c.read_only);
}

} // namespace
} // namespace quarnel::session
