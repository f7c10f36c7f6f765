// The JSON form of todo steps (key order, what is left out, running clocks), read back by the
// journal's reader and by Python's json, and the word that only asks to carry on.
#include <gtest/gtest.h>


#include "agent/todo_json.h"
#include "agent/journal/todo_items.h"
#include "tests/support/run_program.h"

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;

// Serialises into a fresh writer and returns an owned copy, so the result doesn't depend on the
// local writer.
std::string written(const std::vector<TodoStep>& steps)
{
    json::JsonWriter w;
    todo_items_write_json(steps, w);
    return std::string(w.text());
}

TEST(TodoItemsJson, KeysInOrderAndOnlyWhenSet)
{
    // The id is written first and the person flag comes out as a word: true gives "person", false
    // gives "model".
    TodoStep full{.text = "ship \"it\"", .after = {1, 2}, .kind = "agent", .agent = "reviewer", .model = "m-1",
                  .spent_ms = 40, .id = 3, .under = 7, .by = true, .state = TodoState::Blocked,
                  .effort = ai::EffortLevel::Xhigh};
    // Only two of the four token counters are set, yet the expected object also lists output and
    // cache_read as 0: usage is written with its four counters or left out.
    full.usage.input = 10;
    full.usage.cache_write = 4;
    TodoStep flag_only{.text = "b", .id = 5, .state = TodoState::Todo};
    // The flag is not written itself; it only makes the step's usage count as present, so four
    // zero counters appear.
    flag_only.usage.cost_partial = true;
    struct Case {
        const char* name;
        std::vector<TodoStep> steps;
        const char* json;
    };
    const Case cases[] = {
        {"empty", {}, "[]"},
        {"bare done step", {{.text = "a", .id = 1, .state = TodoState::Done}},
         R"([{"id":1,"text":"a","state":"done","by":"model"}])"},
        {"every field", {full},
         R"([{"id":3,"text":"ship \"it\"","state":"blocked","by":"person","after":[1,2],"under":7,"kind":"agent",)"
         R"("agent":"reviewer","model":"m-1","effort":"xhigh","spent_ms":40,)"
         R"("usage":{"input":10,"output":0,"cache_read":0,"cache_write":4}}])"},
        {"a flag alone makes the usage", {flag_only},
         R"([{"id":5,"text":"b","state":"todo","by":"model","usage":{"input":0,"output":0,"cache_read":0,"cache_write":0}}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.steps), c.json);
    }
    // After a pending value the array follows a comma.
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "n");
    json::jsonw_u64(w, 1);
    json::jsonw_key(w, "items");
    // An empty list must still write [] here, since the key just written needs a value.
    todo_items_write_json({}, w);
    json::jsonw_end_object(w);
    EXPECT_EQ(w.text(), R"({"n":1,"items":[]})");
}

TEST(TodoItemsJson, RunningClockCountsUpToNow)
{
    // 1200 ms already spent plus a clock started 5 s ago gives at least 6200 ms. The test checks a
    // lower bound because more time passes before the step is written.
    TodoStep running{.text = "run", .spent_ms = 1200, .id = 3, .state = TodoState::Doing};
    running.after = {1, 2};
    running.started = std::chrono::steady_clock::now() - 5s;
    const std::string json = written({running});
    const auto spent_at = json.find("\"spent_ms\":");
    ASSERT_NE(spent_at, std::string::npos) << json;
    // The offset 11 is the length of "spent_ms": with its quotes and colon; stoull then reads
    // digits up to the closing brace.
    EXPECT_GE(std::stoull(json.substr(spent_at + 11)), 6200u);
    EXPECT_EQ(json.substr(0, spent_at), R"([{"id":3,"text":"run","state":"doing","by":"model","after":[1,2],)");

    // A clock started in this very millisecond with nothing spent before gives no time; a
    // start in the future counts as nothing, and a saturated total stays at the maximum.
    TodoStep fresh{.text = "f", .id = 1, .state = TodoState::Doing};
    // With the start an hour ahead the difference is negative. Taken as unsigned it would become a
    // huge total; counted as zero, it leaves spent_ms out altogether.
    fresh.started = std::chrono::steady_clock::now() + 1h;
    EXPECT_EQ(written({fresh}), R"([{"id":1,"text":"f","state":"doing","by":"model"}])");
    TodoStep full{.text = "x", .spent_ms = UINT64_MAX, .id = 2, .state = TodoState::Doing};
    // Adding about 1000 ms to UINT64_MAX would wrap round to roughly 999, so the sum has to
    // saturate.
    full.started = std::chrono::steady_clock::now() - 1s;
    EXPECT_NE(written({full}).find("\"spent_ms\":18446744073709551615"), std::string::npos);
}

TEST(TodoItemsJson, ReadBackByTheJournalAndByPython)
{
    // The state is Doing but no start time is set, so spent_ms stays exactly 7 and the round trip
    // can be compared for equality. Effort Off is a set value and is written, unlike an effort
    // left unset.
    TodoStep a{.text = "naïve ✓ \"q\"\n", .after = {2}, .kind = "bash", .spent_ms = 7, .id = 1, .under = 2,
               .by = true, .state = TodoState::Doing, .effort = ai::EffortLevel::Off};
    a.usage.output = 99;
    const TodoStep b{.text = "heading", .id = 2, .state = TodoState::Todo};
    const std::string json = written({a, b});

    json::JsonReader reader(json);
    const auto back = journal_todo_items_read(reader);
    ASSERT_TRUE(back);
    // The reader cleans the text: the line feed at its end goes.
    TodoStep a_read = a;
    a_read.text = "naïve ✓ \"q\"";
    EXPECT_EQ(*back, (std::vector<TodoStep>{a_read, b}));

    // Python still finds the line feed at the end of the text, which shows that the writer keeps
    // it and only the journal's reader trims it.
    const quarnel::test::ProgramOutput python = quarnel::test::run_python(
        "import json,sys; s=json.load(sys.stdin); print(s[0]['text'] == 'naïve ✓ \"q\"\\n', s[0]['effort'], s[1]['by'])", json);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "True off model\n");
}

TEST(ContinueWord, Table)
{
    struct Case {
        const char* text;
        bool answer;
    };
    // Case is ignored for Latin and Cyrillic letters, and surrounding blanks are dropped,
    // including the ideographic space U+3000 and the no-break space U+00A0. What remains must be
    // the whole word: punctuation, a further word or a missing letter makes it an ordinary
    // message.
    const Case cases[] = {
        {"continue", true},       {"CONTINUE", true},   {"  Continue \n", true}, {"\u3000continue\u00a0", true},
        {"продолжай", true},      {"ПРОДОЛЖАЙ", true},  {" Продолжай ", true},   {"continue.", false},
        {"continue please", false}, {"continu", false}, {"", false},             {"продолжай!", false},
        {"go on", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_continue_word(c.text), c.answer) << c.text;
}

} // namespace
} // namespace quarnel::agent
