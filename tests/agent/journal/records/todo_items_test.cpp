// Todo records read leniently and repaired: texts cleaned, words defaulted, numbers and
// references mended, cycles broken.
#include "agent/journal/todo_items.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

std::vector<TodoStep> todo_items_read_line(const std::string& items)
{
    auto record = session_parse_journal_line(R"({"id":1,"kind":"todo","items":)" + items + "}");
    EXPECT_TRUE(record) << items << ": " << (record ? "" : record.error());
    if (!record)
        return {};
    const auto* state = std::get_if<StateRecord>(&record->body);
    // If the body holds another kind of record, an empty list stands in, so the caller's
    // comparisons fail without a null pointer being followed.
    const std::string value = state ? state->value : "[]";
    json::JsonReader reader(value);
    auto read = todo_items_read_json(reader);
    EXPECT_TRUE(read);
    return read ? *read : std::vector<TodoStep>();
}

std::vector<uint32_t> todo_items_ids(const std::vector<TodoStep>& steps)
{
    std::vector<uint32_t> ids;
    for (const TodoStep& step : steps)
        ids.push_back(step.id);
    return ids;
}

TEST(TodoItemsRead, NumbersAreRepaired)
{
    // The second 7 becomes 8, not the lowest free number, which would be 1. The first holder keeps
    // its number, so references to 7 still mean step "a".
    auto twice = todo_items_read_line(R"([{"id":7,"text":"a"},{"id":7,"text":"b"},{"id":3,"text":"c","after":[7]}])");
    EXPECT_EQ(todo_items_ids(twice), (std::vector<uint32_t>{7, 8, 3}));
    EXPECT_EQ(twice[2].after, (std::vector<uint32_t>{7})); // still the first

    // 0 is not a usable number and is replaced by 1. The steps keep the order of the list and are
    // not sorted by number.
    EXPECT_EQ(todo_items_ids(todo_items_read_line(R"([{"id":9999,"text":"a"},{"id":3,"text":"b"},{"id":0,"text":"c"}])")),
              (std::vector<uint32_t>{9999, 3, 1}));
    // A missing number, one past the uint32_t range and a negative one are all given fresh
    // numbers; none of them fails the list.
    EXPECT_EQ(todo_items_ids(todo_items_read_line(R"([{"text":"a"},{"id":4294967296,"text":"b"},{"id":-1,"text":"c"}])")),
              (std::vector<uint32_t>{1, 2, 3}));

    // Step 2 loses the reference to itself, the unknown 44 and the repeated 1, leaving 1 and 3.
    // Step 3 comes later in the list, so references can be judged only once the whole list is
    // known.
    auto refs = todo_items_read_line(R"([{"id":1,"text":"a"},{"id":2,"text":"b","after":[2,1,44,1,3],"under":2},)"
                                     R"({"id":3,"text":"c","under":1},{"id":4,"text":"d","under":9}])");
    EXPECT_EQ(refs[1].after, (std::vector<uint32_t>{1, 3}));
    // 0 stands for no parent. It replaces a step placed under itself, as here, and one placed
    // under a number that does not exist, as in step 4.
    EXPECT_EQ(refs[1].under, 0u);
    EXPECT_EQ(refs[2].under, 1u);
    EXPECT_EQ(refs[3].under, 0u);
}

TEST(TodoItemsRead, CyclesAreBroken)
{
    // Going from 1 to 2, the reference from 2 back to 1 closes the circle, and just that one is
    // removed. Step 1 keeps its own.
    auto pair = todo_items_read_line(R"([{"id":1,"text":"a","after":[2]},{"id":2,"text":"b","after":[1]}])");
    EXPECT_EQ(pair[0].after, (std::vector<uint32_t>{2}));
    EXPECT_TRUE(pair[1].after.empty());

    auto ring = todo_items_read_line(R"([{"id":1,"text":"a","after":[3]},{"id":2,"text":"b","after":[1]},)"
                                     R"({"id":3,"text":"c","after":[2]},{"id":4,"text":"d","after":[1,2,3]}])");
    // The search from 1 goes 1, 3, 2 and reaches 1 again: step 2 lets go of 1.
    EXPECT_EQ(ring[0].after, (std::vector<uint32_t>{3}));
    EXPECT_TRUE(ring[1].after.empty());
    EXPECT_EQ(ring[2].after, (std::vector<uint32_t>{2}));
    // Step 4 waits on the ring but nothing in the ring waits on it, so it is on no cycle and keeps
    // its references.
    EXPECT_EQ(ring[3].after, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(TodoItemsRead, TextsAndWords)
{
    const std::string long_text(250, 'x');
    // The escapes sit in a raw string, so the JSON reader decodes them. Runs of blanks become one
    // space, the control character vanishes, and the blanks at both ends go, the no-break space
    // included.
    auto steps = todo_items_read_line(
        R"([{"id":1,"text":" \t "},{"id":2,"text":"  two\t\n words\u0007 here \u00a0"},)"
        R"({"id":3,"text":")" + long_text + R"(","state":"In_Progress","by":"Person"},)"
        R"({"id":4,"text":"d","state":"someday","by":"person","effort":"extreme","spent_ms":-4,)"
        R"("usage":{"input":-1,"output":5,"reasoning":9}}])");
    // Must hold before the indexing below. With the first step gone, `steps[0]` is the one with id
    // 2.
    ASSERT_EQ(steps.size(), 3u); // the blank step is dropped
    EXPECT_EQ(steps[0].text, "two words here");
    // 250 characters are cut to 200.
    EXPECT_EQ(steps[1].text, std::string(200, 'x'));
    EXPECT_EQ(steps[1].state, TodoState::Doing);
    // States are matched without regard to case, but `by` is not: "Person" does not count and
    // "person" does.
    EXPECT_FALSE(steps[1].by);
    EXPECT_EQ(steps[2].state, TodoState::Todo);
    EXPECT_TRUE(steps[2].by);
    EXPECT_EQ(steps[2].effort, std::nullopt);
    EXPECT_EQ(steps[2].spent_ms, 0u);
    // The negative input reads as 0, and `reasoning` leaves no trace in the usage that is
    // compared.
    EXPECT_EQ(steps[2].usage, (ai::Usage{.output = 5}));

    EXPECT_TRUE(todo_items_read_line("[]").empty());
    auto absent = session_parse_journal_line(R"({"id":1,"kind":"todo"})");
    ASSERT_TRUE(absent);
}

TEST(TodoItemsRead, WrongFormsFailTheLine)
{
    // Leniency ends at the JSON type: a number for a text or a string for a number fails the line
    // while it is being parsed, before any repair.
    for (const char* items : {R"({})", R"([1])", R"([{"text":3}])", R"([{"text":"a","after":["1"]}])",
                              R"([{"text":"a","usage":[]}])", R"([{"text":"a","usage":{"input":"1"}}])"}) {
        auto record = session_parse_journal_line(std::string(R"({"id":1,"kind":"todo","items":)") + items + "}");
        ASSERT_FALSE(record) << items;
        EXPECT_TRUE(record.error().starts_with("the session line does not parse: ")) << record.error();
    }
}

TEST(TodoStateWords, SynonymsCaseAndBlanks)
{
    // Outer blanks and case are ignored, and a dash counts as an underscore, but a blank inside
    // the word does not. So "in-progress" is known and "in progress" is not.
    const std::pair<std::string_view, std::optional<TodoState>> cases[] = {
        {" Pending ", TodoState::Todo},       {"NOT_STARTED", TodoState::Todo}, {"active", TodoState::Doing},
        {" In_Progress ", TodoState::Doing},  {"in-progress", TodoState::Doing}, {"IN-PROGRESS", TodoState::Doing},
        {"Completed", TodoState::Done},       {"on_hold", TodoState::Blocked},  {"on hold", std::nullopt},
        {"finished", std::nullopt},           {"in progress", std::nullopt},
    };
    for (const auto& [word, state] : cases)
        EXPECT_EQ(todo_state_parse(word), state) << word;
}

} // namespace
} // namespace quarnel::agent
