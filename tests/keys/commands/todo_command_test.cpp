// `/todo` through the dispatcher: steps named by the numbers the rows show, the words matched
// exactly, the list's refusals in the command's voice, the footer's count and the signature.
#include <gtest/gtest.h>

#include "agent/planning/todo_list.h"
#include "keys/commands/todo_command.h"
#include "keys/slash_dispatch.h"
#include "state/hash/fnv.h"

namespace quarnel::keys {
namespace {

struct TodoCommand : ::testing::Test {
    app::AppState state;
    void SetUp() override { state.todo_list = std::make_shared<agent::TodoList>(); }

    KeyOutcome run(std::string_view text)
    {
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    std::vector<agent::TodoStep> steps() { return agent::todo_list_snapshot(*state.todo_list); }
};

TEST_F(TodoCommand, AddDoneAndRemoveByTheShownNumber)
{
    EXPECT_EQ(run("/todo add write the parser").variant, OUTCOME_TODO_CHANGED);
    run("/todo add test the parser");
    run("/todo add ship it");
    ASSERT_EQ(steps().size(), 3u);
    EXPECT_EQ(state.todo_rows, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(state.flash_text, "todo: 0/3 done");

    // A step number may carry a `#` or a `+` in front.
    for (std::string_view text : {"/todo done #2", "/todo done +3"})
        EXPECT_EQ(run(text).variant, OUTCOME_TODO_CHANGED) << text;
    EXPECT_EQ(steps()[1].state, agent::TodoState::Done);
    EXPECT_EQ(steps()[2].state, agent::TodoState::Done);
    EXPECT_EQ(state.flash_text, "todo: 2/3 done");
    EXPECT_TRUE(state.todo_changed);
    EXPECT_EQ(state.todo_signature, todo_signature(steps()));

    // The first number is the step that waits, the others are the steps it waits for.
    run("/todo after 3 1 2");
    EXPECT_EQ(steps()[2].after, (std::vector<uint32_t>{1, 2}));
    // Step 3 already waits for 1, so letting 1 wait for 3 would close the circle 1, 3, 1.
    run("/todo after 1 3");
    EXPECT_NE(last_notice().find("todo: that makes a loop of waits"), std::string::npos) << last_notice();

    // Numbers stay with their steps: after 1 is gone, 2 and 3 still name the same ones, so three
    // removals empty the list.
    run("/todo rm 1");
    run("/todo drop 2");
    run("/todo rm 3");
    EXPECT_TRUE(steps().empty());
    EXPECT_EQ(state.flash_text, "todo: the list is cleared");
}

TEST_F(TodoCommand, BadReferencesAndWordsGetTheUsage)
{
    run("/todo add one");
    for (std::string_view text : {"/todo done 7", "/todo Done 1", "/todo rm x", "/todo done", "/todo run nightly",
                                  "/todo after 1 x"}) {
        // Emptied for each text, so an earlier usage notice cannot satisfy this check.
        state.transcript.clear();
        EXPECT_EQ(run(text).variant, OUTCOME_REDRAW) << text;
        EXPECT_NE(last_notice().find("`/todo` \xE2\x80\x94 the window \xC2\xB7 `/todo add TEXT`"), std::string::npos)
            << text << ": " << last_notice();
    }
    run("/todo add");
    EXPECT_NE(last_notice().find("todo: a step needs words"), std::string::npos);
    EXPECT_EQ(steps().size(), 1u);
}

TEST_F(TodoCommand, ClearEmptiesTheListOnceAndLeavesAnEmptyOneAlone)
{
    run("/todo add one");
    run("/todo add two");
    EXPECT_EQ(run("/todo clear whatever follows").variant, OUTCOME_TODO_CHANGED);
    EXPECT_TRUE(steps().empty());
    // Lowered by hand, since the first clear raised it and would hide whether the second one does.
    state.todo_changed = false;
    const uint64_t signature = state.todo_signature;
    EXPECT_EQ(run("/todo clear").variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("todo: the list is empty already"), std::string::npos);
    EXPECT_FALSE(state.todo_changed);
    EXPECT_EQ(state.todo_signature, signature);
}

TEST(TodoSignature, NumbersStatesAndCountInFnv1a)
{
    agent::TodoStep step;
    step.id = 0x01020304;
    step.state = agent::TodoState::Doing;
    // The id goes in lowest byte first, then the state's word, then the step count in four bytes.
    // The explicit lengths keep the zero bytes, at which a plain literal would end.
    const std::string bytes = std::string("\x04\x03\x02\x01", 4) + "doing" + std::string("\x01\x00\x00\x00", 4);
    EXPECT_EQ(todo_signature({step}), state::fnv1a_64(bytes));
    EXPECT_EQ(todo_signature({}), state::fnv1a_64(std::string(4, '\0')));
}

} // namespace
} // namespace quarnel::keys
