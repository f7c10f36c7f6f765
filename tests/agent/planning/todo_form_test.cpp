// The model's todo arguments: what the reader accepts beyond the schema (other key names, ids
// and waits as text, the array sent as a string, loose commas), and each refusal with its text.
#include <gtest/gtest.h>

#include "agent/planning/todo_form.h"

#include <string>

namespace quarnel::agent {
namespace {

// A refusal fails the test and shows its text, then yields an empty vector.
std::vector<TodoItem> read_ok(std::string_view text)
{
    auto items = todo_list_from_json(text);
    EXPECT_TRUE(items.has_value()) << text << " -> " << (items ? "" : items.error());
    return items ? *items : std::vector<TodoItem>{};
}

// If the text is accepted after all, the empty string returned matches none of the expected
// refusals.
std::string read_error(std::string_view text)
{
    auto items = todo_list_from_json(text);
    EXPECT_FALSE(items.has_value()) << text;
    return items ? std::string() : items.error();
}

TEST(TodoForm, TheArrayInPlaceAsTextOrEmpty)
{
    EXPECT_TRUE(read_ok(R"({"items":[]})").empty());
    EXPECT_TRUE(read_ok(R"({"items":" [ ] "})").empty()) << "the array sent as a string";
    // The array inside "other" comes first and must be skipped over, not taken for the items.
    // "step" is read as another name for "text".
    const std::vector<TodoItem> two = read_ok(R"({"other":{"x":[1]},"items":[{"text":"a"} {"step":"b"},]})");
    ASSERT_EQ(two.size(), 2u) << "a missing comma and a trailing comma are passed over";
    EXPECT_EQ(two[0].text, "a");
    EXPECT_EQ(two[1].text, "b");
    // Here the array is a JSON string with escaped quotes, so it has to be unescaped before it is
    // read. "content" and "status" stand in for "text" and "state".
    const std::vector<TodoItem> quoted = read_ok(R"({"items":"[{\"content\":\"c\",\"status\":\"done\"}]"})");
    ASSERT_EQ(quoted.size(), 1u);
    EXPECT_EQ(quoted[0].text, "c");
    EXPECT_EQ(quoted[0].state, TodoState::Done);
}

TEST(TodoForm, IdsWaitsKindsAndStates)
{
    struct Case {
        std::string_view entry;
        std::optional<uint32_t> id;
        // Nothing and an empty vector differ. Nothing means the entry gave no waits, and a rewrite
        // then keeps those the step has; an empty vector means an empty array was sent.
        std::optional<std::vector<uint32_t>> after;
    };
    // When two names for the waits appear in one entry, the later one counts: the null after [1,]
    // leaves none. In the last case -1 and the oversized number become UINT32_MAX, which lies
    // above any allowed id, and true adds nothing.
    const Case cases[] = {
        {R"({"id":"#3"})", 3, std::nullopt},
        {R"({"id":" 3.0 "})", 3, std::nullopt},
        {R"({"id":9999,"text":"x"})", 9999, std::nullopt},
        {R"({"id":null,"text":"x"})", std::nullopt, std::nullopt},
        {R"({"id":"  ","text":"x"})", std::nullopt, std::nullopt},
        {R"({"text":"x","after":"2 5"})", std::nullopt, std::vector<uint32_t>{2, 5}},
        {R"({"text":"x","blockedBy":[2,"5"]})", std::nullopt, std::vector<uint32_t>{2, 5}},
        {R"({"text":"x","depends_on":5})", std::nullopt, std::vector<uint32_t>{5}},
        {R"({"text":"x","after":[]})", std::nullopt, std::vector<uint32_t>{}},
        {R"({"text":"x","after":[1,],"blocked_by":null})", std::nullopt, std::nullopt},
        {R"({"text":"x","after":[-1, 99999999999, true]})", std::nullopt, std::vector<uint32_t>{UINT32_MAX, UINT32_MAX}},
    };
    for (const Case& c : cases) {
        const std::vector<TodoItem> items = read_ok(std::string(R"({"items":[)") + std::string(c.entry) + "]}");
        // Asserted because items[0] is read next, and a refused text yields no entries.
        ASSERT_EQ(items.size(), 1u) << c.entry;
        EXPECT_EQ(items[0].id, c.id) << c.entry;
        EXPECT_EQ(items[0].after, c.after) << c.entry;
    }
    // Every field is written untidily at once: outer spaces go, inner runs shrink to one space,
    // and the state and kind match whatever their case.
    const TodoItem item = read_ok(R"({"items":[{"text":"  a\t\nb  ","state":" In_Progress ","kind":"Bash",
        "agent":"  ","model":" m  x ","effort":" high "}]})")[0];
    EXPECT_EQ(item.text, "a b");
    EXPECT_EQ(item.state, TodoState::Doing);
    EXPECT_EQ(item.kind, "bash");
    EXPECT_EQ(item.agent, std::nullopt) << "an empty agent is none";
    EXPECT_EQ(item.model, "m x");
    EXPECT_EQ(item.effort, ai::EffortLevel::High);
    // An unknown kind is dropped and the entry still read, whereas an unknown state refuses the
    // call.
    EXPECT_EQ(read_ok(R"({"items":[{"text":"a","kind":"shell"}]})")[0].kind, std::nullopt);
    EXPECT_EQ(read_ok(std::string(R"({"items":[{"text":")") + std::string(300, 'w') + "\"}]}")[0].text.size(), 200u);
}

TEST(TodoForm, RefusalsNameTheEntry)
{
    // One text serves every input where no complete array can be found: a bare array, another key,
    // an object in its place, or an array that never closes.
    const std::string no_items = "no items array: send {\"items\":[{\"text\":\u2026,\"state\":\"todo\"}]}";
    EXPECT_EQ(read_error("[]"), no_items);
    EXPECT_EQ(read_error(R"({"steps":[]})"), no_items);
    EXPECT_EQ(read_error(R"({"items":{}})"), no_items);
    EXPECT_EQ(read_error(R"({"items":[{"text":"a"})"), no_items) << "the array is cut short";
    // Entries are counted from 1, so the stray 7 is step 2.
    EXPECT_EQ(read_error(R"({"items":[{"text":"a"},7]})"), "step 2 is not an object with text and state");
    // A fraction among the waits spoils the whole entry, so the error speaks of the entry and not
    // of its waits.
    EXPECT_EQ(read_error(R"({"items":[{"text":"a","after":[1.5]}]})"), "step 1 is not an object with text and state");
    // As a bare number 3.0 is refused, although the same digits sent as text are read as 3.
    EXPECT_EQ(read_error(R"({"items":[{"id":3.0}]})"), "step 1: its id is a number from 1 to 9999");
    // Waits may hold several numbers in one string, but an id must hold exactly one.
    EXPECT_EQ(read_error(R"({"items":[{"id":"2 3","text":"a"}]})"), "step 1: its id is a number from 1 to 9999");
    EXPECT_EQ(read_error(R"({"items":[{"id":10000,"text":"a"}]})"), "step 1: its id is a number from 1 to 9999");
    // An empty id counts as no id, so the complaint is about the text and not the range of the id.
    EXPECT_EQ(read_error(R"({"items":[{"id":""}]})"),
              "step 1 has no text: send its text, or the id of a step in the list to keep its words");
    // The state is quoted back with its outer spaces trimmed.
    EXPECT_EQ(read_error(R"({"items":[{"text":"a","state":" started "}]})"),
              "state \u00abstarted\u00bb is not one of todo, doing, done, blocked");
    std::string many = R"({"items":[)";
    for (int i = 0; i < 50; ++i)
        many += R"({"text":"s"},)";
    // The string still ends in a comma here. That lets the next check append a 51st entry to the
    // same text.
    EXPECT_EQ(read_ok(many + "]}").size(), 50u) << "fifty entries are fine";
    EXPECT_EQ(read_error(many + "7]}"), "50 steps at most: fold the small ones into their headings")
        << "the 51st entry is refused for its count even when malformed";
}

} // namespace
} // namespace quarnel::agent
