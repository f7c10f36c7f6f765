/*
 * Checks the JSON lines a one-shot run prints for its progress events, the reading back of stop
 * words and the one-line text of an agy step. One table pairs events with their exact objects and
 * feeds two tests: the first serializes each event straight into a buffer, the second sends the
 * table through a printer into a string sink and then through jq. A last test pushes damaged text
 * through the same kind of printer and counts the lines jq gives back. An event added to the table
 * is therefore covered by both the exact comparison and the jq run.
 */
#include "session/oneshot/oneshot_printer.h"
#include "session/oneshot/progress_json.h"

#include "tests/support/run_program.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

using namespace quarnel::agent;
using namespace quarnel::accounts;

// Serializes into a fresh writer, so the result holds one event's object and nothing from an
// earlier one.
std::string json_of(const ProgressEvent& event)
{
    json::JsonWriter w;
    session::progress_event_write_json(w, event);
    return w.buffer;
}

// The smallest report that shows the split of work: the event writer puts the `lean` key and the
// report writes the value, which gives `"lean":{"ok":2}`. A report has to write one complete
// value, because it lands straight after the key.
class FakeLeanReport final : public ProgressLeanReport {
public:
    void write_json(json::JsonWriter& w) const override
    {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "ok");
        json::jsonw_u64(w, 2);
        json::jsonw_end_object(w);
    }
};

// `what` labels a failure. `json` only views its text, so it has to point at storage that outlives
// the case, as the string literals below do.
struct EventCase {
    const char* what;
    ProgressEvent event;
    std::string_view json;
};

// Optional parts that an event leaves unset are missing from its expected object. The exceptions
// are a step end's `stop`, which is written as null, and a permission's `reason`, whose key stays.
// The four basic token counts are written even at zero.
std::vector<EventCase> event_cases()
{
    // Three searches with no `cost`: the step end that carries this usage must have `cost_partial`
    // true and no `cost` key, so that an unknown price is not taken for a price of zero.
    ai::Usage searched{.input = 10, .output = 2, .web_search_requests = 3};
    // With a cost set, the check event writes `cost` and `billed` and leaves `cost_partial` out.
    ai::Usage priced{.input = 5, .output = 1, .cache_read = 4, .cache_write = 2, .cost = 900, .billed = 800};
    // The kind of reset decides the key: BudgetResetIn{30} becomes `reset_in` 30, BudgetResetAt
    // becomes `reset_at`, and an unset one writes neither.
    ProgressBudget budget{.requests_left = 9, .tokens_limit = 1000, .reset = BudgetResetIn{30}, .window = 2};
    // Tool arguments go out raw only when the whole text is one valid JSON object; otherwise they
    // become an escaped string, so `{"a":1,}` cannot spoil the line around it. Each raw line break
    // byte turns into one space: in the c7 case `\r\n` plus two spaces of indentation comes out as
    // four spaces. Spaces and tabs around the object are kept, but a no-break space is not JSON
    // white space and forces the string form.
    return {
        {"text", ProgressText{"hi \"there\""}, R"({"type":"text","text":"hi \"there\""})"},
        {"thinking", ProgressThinking{"mull"}, R"({"type":"thinking","text":"mull"})"},
        {"tool start with an object kept raw and its white space kept", ProgressToolStart{"c1", "read", " {\"path\": \"a\"}\t"},
         "{\"type\":\"tool_start\",\"id\":\"c1\",\"name\":\"read\",\"args\": {\"path\": \"a\"}\t}"},
        {"tool start with a pretty-printed object stays on one line",
         ProgressToolStart{"c7", "edit", "{\n  \"path\": \"a\",\r\n  \"n\": 1\n}\n"},
         "{\"type\":\"tool_start\",\"id\":\"c7\",\"name\":\"edit\",\"args\":{   \"path\": \"a\",    \"n\": 1 } }"},
        {"tool start with two objects", ProgressToolStart{"c2", "read", R"({"a":1}{"b":2})"},
         R"({"type":"tool_start","id":"c2","name":"read","args":"{\"a\":1}{\"b\":2}"})"},
        {"tool start with a missing brace", ProgressToolStart{"c3", "read", R"({"a":1)"},
         R"({"type":"tool_start","id":"c3","name":"read","args":"{\"a\":1"})"},
        {"tool start with an array", ProgressToolStart{"c4", "grep", "[1,2]"},
         R"({"type":"tool_start","id":"c4","name":"grep","args":"[1,2]"})"},
        {"tool start with braces but broken inside", ProgressToolStart{"c5", "edit", R"({"a":tru})"},
         R"({"type":"tool_start","id":"c5","name":"edit","args":"{\"a\":tru}"})"},
        {"tool start whose object misses a comma (a skipper alone would pass it)", ProgressToolStart{"c8", "edit", R"({"a":1 "b":2})"},
         R"({"type":"tool_start","id":"c8","name":"edit","args":"{\"a\":1 \"b\":2}"})"},
        {"tool start whose object has a trailing comma", ProgressToolStart{"c9", "edit", R"({"a":1,})"},
         R"({"type":"tool_start","id":"c9","name":"edit","args":"{\"a\":1,}"})"},
        {"tool start with a no-break space around the object", ProgressToolStart{"c6", "edit", "\u00a0{}"},
         "{\"type\":\"tool_start\",\"id\":\"c6\",\"name\":\"edit\",\"args\":\"\u00a0{}\"}"},
        {"tool done, plain", ProgressToolDone{.id = "c1", .name = "read"},
         R"({"type":"tool_done","id":"c1","name":"read","is_error":false})"},
        {"tool done, full", ProgressToolDone{"c1", "web", true, 512, 70, true, "timed out"},
         R"({"type":"tool_done","id":"c1","name":"web","is_error":true,"bytes":512,"cost":70,"cost_partial":true,"reason":"timed out"})"},
        {"tool done, partial cost without a cost", ProgressToolDone{.id = "c", .name = "n", .cost_partial = true},
         R"({"type":"tool_done","id":"c","name":"n","is_error":false,"cost_partial":true})"},
        {"step end without a reason", ProgressStepEnd{},
         R"({"type":"step_end","stop":null,"usage":{"input":0,"output":0,"cache_read":0,"cache_write":0}})"},
        {"step end cancelled, searches without a cost", ProgressStepEnd{searched, ai::StopReason::Cancelled},
         R"({"type":"step_end","stop":"cancelled","usage":{"input":10,"output":2,"cache_read":0,"cache_write":0,"web_search_requests":3,"cost_partial":true}})"},
        {"check with a priced usage", ProgressCheck{priced},
         R"({"type":"check","usage":{"input":5,"output":1,"cache_read":4,"cache_write":2,"cost":900,"billed":800}})"},
        {"budget", budget, R"({"type":"budget","requests_left":9,"tokens_limit":1000,"reset_in":30,"window":2})"},
        {"budget with an absolute reset", ProgressBudget{.reset = BudgetResetAt{1700000000}},
         R"({"type":"budget","reset_at":1700000000})"},
        {"budget with an unknown reset", ProgressBudget{.tokens_left = 5}, R"({"type":"budget","tokens_left":5})"},
        {"nested twice", ProgressNested("a", ProgressNested("b", ProgressText{"x"})),
         R"({"type":"nested","id":"a","inner":{"type":"nested","id":"b","inner":{"type":"text","text":"x"}}})"},
        {"permission with an empty reason", ProgressPermission{.id = "p", .name = "shell", .allowed = true, .by = "rule"},
         R"({"type":"permission","id":"p","name":"shell","decision":"allow","by":"rule","reason":""})"},
        {"permission, full", ProgressPermission{"p", "shell", "rm -rf x", false, "checker", 250, "destructive", "judge-1"},
         R"({"type":"permission","id":"p","name":"shell","summary":"rm -rf x","decision":"deny","by":"checker","took_ms":250,"reason":"destructive","checker":"judge-1"})"},
        {"steered", ProgressSteered{"use tabs"}, R"({"type":"steered","text":"use tabs"})"},
        {"retry", ProgressRetry{2, 5, 1500, "overloaded"},
         R"({"type":"retry","attempt":2,"of":5,"wait_ms":1500,"why":"overloaded"})"},
        {"todo", ProgressTodo{{TodoStep{.text = "write tests", .id = 1, .state = TodoState::Doing}}},
         R"({"type":"todo","items":[{"id":1,"text":"write tests","state":"doing","by":"model"}]})"},
        {"harness", ProgressHarness{"context folded"}, R"({"type":"harness","text":"context folded"})"},
        {"outcome waiting", ProgressOutcome{"r1", OutcomeKind::Waiting, "which branch?"},
         R"({"type":"outcome","id":"r1","kind":"waiting","ask":"which branch?"})"},
        {"outcome ready", ProgressOutcome{"r1", OutcomeKind::Ready, {}}, R"({"type":"outcome","id":"r1","kind":"ready"})"},
        {"lean", ProgressLean{std::make_shared<FakeLeanReport>()}, R"({"type":"lean","lean":{"ok":2}})"},
        {"agy step", ProgressAgyStep{AgyStep{.kind = AgyStepKind::Tool, .state = AgyStepState::Running, .index = 4,
                                             .duration_ms = 1200, .name = "read", .gist = "a.rs"}},
         R"j({"type":"harness","text":"[agy] read a.rs (running)","step":{"kind":"tool","state":"running","index":4,"name":"read","gist":"a.rs","duration_ms":1200}})j"},
    };
}

TEST(ProgressJson, EachEventKindHasItsExactObject)
{
    // The comparison is byte for byte, so key order and spacing count too. A mismatch names its
    // row and the loop goes on to the next.
    for (const EventCase& c : event_cases())
        EXPECT_EQ(json_of(c.event), c.json) << c.what;
}

TEST(ProgressJson, KindsWithoutAJsonFormLeaveTheBufferUnchanged)
{
    json::JsonWriter w;
    // Starting with text shows both a partial write and a cleared buffer. The nested case is the
    // hard one: nothing of the wrapper may remain when its inner event has no form. A lean event
    // without a report counts as having no form too.
    w.buffer = "kept";
    session::progress_event_write_json(w, ProgressInternal{5});
    session::progress_event_write_json(w, ProgressNested("x", ProgressInternal{5}));
    session::progress_event_write_json(w, ProgressLean{});
    EXPECT_EQ(w.buffer, "kept");
}

TEST(ProgressJson, StopWordsReadBack)
{
    struct Case {
        std::string_view word;
        uint8_t number;
    };
    // An unknown word such as `something new` gives 9, the same number as `other`, so a stop
    // reason not in the list does not make the parse fail.
    const Case cases[] = {
        {"", 10},          {"end_turn", 0},           {"tool_use", 1},   {"pause_turn", 2}, {"max_tokens", 3},
        {"stop_sequence", 4}, {"refusal", 5},         {"malformed_tool_call", 6}, {"cancelled", 7},
        {"blocked", 8},    {"other", 9},              {"something new", 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session::step_stop_word_parse(c.word), c.number) << c.word;
}

TEST(AgyStepSummary, ThinkingToolAndErrorSteps)
{
    // 200 characters are well past the 80 that the summary keeps of an output line, so the cut and
    // its ellipsis show.
    const std::string long_line(200, 'x');
    // Only the first line feeds the summary. The number of hidden lines comes from `output_lines`,
    // which says 100 below, and not from counting this two-line text.
    std::string head = long_line + "\r\nsecond\n";
    struct Case {
        AgyStep step;
        std::string expected;
    };
    // 1234 ms is shown as `1.2s`, 50 ms as `<0.1s`, 1500 tokens as `1.5k tok` and 999 in full. Of
    // 100 output lines one is shown, which leaves `(+99 lines)`; a single line gets no such tail.
    // Exit code 0 stays out of the text while 2 goes in. An error follows a colon uncut, and a
    // tool step without a name is called `tool`.
    const Case cases[] = {
        {{.kind = AgyStepKind::Thinking}, "[agy] thinking"},
        {{.kind = AgyStepKind::Thinking, .duration_ms = 1234, .thinking_tokens = 1500}, "[agy] thinking (1.2s \u00b7 1.5k tok)"},
        {{.kind = AgyStepKind::Thinking, .thinking_tokens = 999}, "[agy] thinking (999 tok)"},
        {{.kind = AgyStepKind::Subagent, .state = AgyStepState::Running, .duration_ms = 5000}, "[agy] subagent (running)"},
        {{.kind = AgyStepKind::Tool, .state = AgyStepState::Done, .duration_ms = 1200, .exit_code = 0, .name = "shell",
          .gist = "ls", .output_head = head, .output_lines = 100},
         "[agy] shell ls (done \u00b7 1.2s) \u2014 " + std::string(80, 'x') + "\u2026 (+99 lines)"},
        {{.kind = AgyStepKind::Tool, .state = AgyStepState::Done, .output_head = "one line", .output_lines = 1},
         "[agy] tool (done) \u2014 one line"},
        {{.kind = AgyStepKind::Tool, .state = AgyStepState::Error, .duration_ms = 50, .exit_code = 2, .name = "shell",
          .error = "no such file: the whole of it, uncut"},
         "[agy] shell (error \u00b7 <0.1s \u00b7 exit code 2): no such file: the whole of it, uncut"},
    };
    for (const Case& c : cases) {
        // Old content must be replaced and not appended to, so that one string can be reused for
        // several steps.
        std::string out = "stale";
        session::agy_step_summary_text(c.step, out);
        EXPECT_EQ(out, c.expected);
    }
}

// The real peer: jq must read every line the printer writes, and writing it back compactly
// must give the same line (nothing was lost or re-typed on the way).
TEST(ProgressJson, JqReadsEveryLineThePrinterWrites)
{
    // Collects the printed bytes in memory, so flushing has nothing to do. It is declared before
    // the printer made from it and therefore outlives it.
    class Sink final : public session::OutputSink {
    public:
        void write_all(std::string_view bytes) override { text.append(bytes); }
        void flush() override {}
        std::string text;
    } sink;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, true, false);
    for (const EventCase& c : event_cases())
        session::oneshot_write_event(printer, c.event);
    // jq writes this non-ASCII character raw, so the comparison at the end holds only if the
    // printer does not escape it.
    session::oneshot_write_note_event(printer, "n\u00b7te");
    session::oneshot_write_error_event(printer, "e");
    const std::string wanted = sink.text;
    // jq rewrites the white space that a raw argument object carries: compare without it.
    const auto result = quarnel::test::run_program("/usr/bin/jq", {.args = {"-c", "."}, .stdin_text = sink.text});
    // jq exits with a nonzero code on a parse error. The test stops there, since the comparisons
    // below would then work on output that was cut short.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    // jq -c writes one line per value, so an event split over two lines would make the printer's
    // count the higher one. The pretty-printed arguments are the case at risk.
    EXPECT_EQ(lines(result.out), lines(wanted));
    std::string compact_wanted = wanted;
    // Spaces inside strings go as well, on both sides alike. Tabs are removed on this side only,
    // because a raw argument object carries one and jq drops it.
    std::erase_if(compact_wanted, [](char c) { return c == ' ' || c == '\t'; });
    std::string compact_got = result.out;
    std::erase_if(compact_got, [](char c) { return c == ' '; });
    EXPECT_EQ(compact_got, compact_wanted);
}

// Outside text of every shape (broken UTF-8, control bytes, broken argument JSON) still
// gives lines that jq accepts, one per report.
TEST(ProgressJson, HostileTextStillGivesValidLinesForJq)
{
    class Sink final : public session::OutputSink {
    public:
        void write_all(std::string_view bytes) override { text.append(bytes); }
        void flush() override {}
        std::string text;
    } sink;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, true, false);
    // The explicit length 10 keeps the zero byte and the text after it; a plain literal would end
    // there. The almost valid objects, such as `{"a":01}` with its leading zero, have to take the
    // string form when they serve as tool arguments.
    const std::string nasty[] = {
        "\xff\xfe broken", std::string("nul \0 byte", 10), "\x1b[2J\x07", "\"}{\\", "{\"a\":\"\xc3\"}", "{\"a\":1,}",
        "{\"a\":[1 2]}", "{\"a\":\"\x01\"}", "{\"a\":01}", "{\"a\":1}\x7f",
    };
    // Ten texts with seven writes each make 70 expected lines.
    size_t reports = 0;
    for (const std::string& text : nasty) {
        session::oneshot_write_event(printer, ProgressText{text});
        // The same text is id, name and arguments, so one event goes through both the plain string
        // path and the check for a raw object.
        session::oneshot_write_event(printer, ProgressToolStart{text, text, text});
        session::oneshot_write_event(printer, ProgressToolDone{.id = text, .name = text, .reason = text});
        // The text sits at both levels, and the outer line is valid only if the inner object is.
        session::oneshot_write_event(printer, ProgressNested(text, ProgressPermission{.id = text, .reason = text, .checker = text}));
        session::oneshot_write_note_event(printer, text);
        session::oneshot_write_error_event(printer, text);
        session::oneshot_write_sign_in_error_event(printer, text, text, text);
        // Has to equal the number of writes in this loop body, so a write added above needs it
        // raised. The nested event counts once because its inner event shares the line.
        reports += 7;
    }
    const auto result = quarnel::test::run_program("/usr/bin/jq", {.args = {"-c", "."}, .stdin_text = sink.text});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // A zero exit code alone would not show a report that was dropped; the count does.
    EXPECT_EQ(size_t(std::count(result.out.begin(), result.out.end(), '\n')), reports);
}

} // namespace
} // namespace quarnel::session
