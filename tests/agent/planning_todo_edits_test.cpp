// The person's edits of a todo list: the checks in their order, the ids drawn, one step doing at
// a time, the marks that tell the model what the person did, the waits' loop check, removals of
// whole branches, and the step numbers of `/todo after`.
#include <gtest/gtest.h>

#include "agent/planning/todo_edits.h"

namespace quarnel::agent {
namespace {

TodoStep todo_step(uint32_t id, std::string text, TodoState state = TodoState::Todo)
{
    TodoStep step;
    step.id = id;
    step.text = std::move(text);
    step.state = state;
    return step;
}

// The refused inserts leave revision at 0 and the accepted one raises it to 1.
TEST(TodoEdits, InsertChecksWordsBeforeTheCountAndDrawsTheNextId)
{
    TodoList list;
    for (uint32_t id = 1; id <= 50; ++id)
        list.steps.push_back(todo_step(id, "step"));
    // The list is already full, so this edit breaks both rules; getting the message about words
    // shows that the text is checked before the count.
    EXPECT_EQ(todo_apply_edit(list, TodoInsert{99, "   "}), std::optional<std::string>("a step needs words"));
    EXPECT_EQ(todo_apply_edit(list, TodoInsert{99, "one more"}), std::optional<std::string>("50 steps at most"));
    EXPECT_EQ(list.revision, 0u) << "a refused edit changes nothing";

    TodoList small;
    small.steps = {todo_step(7, "a")};
    // next_id lags behind the largest id on purpose: with step 7 present the new step must get 8,
    // not 2, or ids could collide later.
    small.next_id = 2;
    EXPECT_EQ(todo_apply_edit(small, TodoInsert{99, "  write   the tests "}), std::nullopt);
    ASSERT_EQ(small.steps.size(), 2u);
    EXPECT_EQ(small.steps[1].text, "write the tests") << "past the end appends, the text normalised";
    EXPECT_EQ(small.steps[1].id, 8u) << "the id follows the largest one";
    EXPECT_TRUE(small.steps[1].by);
    // person_marks started empty, so the edit also has to pad it: step 7 gets 0 and the new step
    // at index 1 gets the added mark.
    EXPECT_EQ(small.person_marks, (std::vector<uint8_t>{0, TODO_MARK_ADDED}));
    EXPECT_TRUE(small.person_changed);
    EXPECT_EQ(small.revision, 1u);
}

TEST(TodoEdits, StatesKeepOneStepDoingAndMarkTheLatestChange)
{
    TodoList list;
    list.steps = {todo_step(1, "a", TodoState::Doing), todo_step(2, "b", TodoState::Done),
                  todo_step(3, "c", TodoState::Blocked)};
    EXPECT_EQ(todo_apply_edit(list, TodoSetState{1, TodoState::Doing}), std::nullopt);
    EXPECT_EQ(list.steps[0].state, TodoState::Todo);
    EXPECT_EQ(list.person_marks[0], 0) << "the step that gave way is not marked";
    EXPECT_EQ(list.person_marks[1], TODO_MARK_NOT_DONE);
    EXPECT_EQ(todo_apply_edit(list, TodoSetState{2, TodoState::Todo}), std::nullopt);
    EXPECT_EQ(list.person_marks[2], TODO_MARK_UNBLOCKED);
    // The marks are compared for equality, so the done mark has to replace the unblocked mark set
    // just before, not be combined with it.
    EXPECT_EQ(todo_apply_edit(list, TodoSetState{2, TodoState::Done}), std::nullopt);
    EXPECT_EQ(list.person_marks[2], TODO_MARK_DONE);
    // Three steps have the indexes 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(todo_apply_edit(list, TodoSetState{3, TodoState::Done}),
              std::optional<std::string>("there is no such step"));
}

TEST(TodoEdits, WaitsRefuseItselfUnknownStepsAndLoops)
{
    TodoList list;
    list.steps = {todo_step(1, "a"), todo_step(2, "b"), todo_step(3, "c"), todo_step(5, "e")};
    // The step is given by index but the waits by id, so a waits for c and e; the repeated 3 is
    // stored once.
    EXPECT_EQ(todo_apply_edit(list, TodoSetWaits{0, {3, 3, 5}}), std::nullopt);
    EXPECT_EQ(list.steps[0].after, (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(list.person_marks[0], TODO_MARK_WAITS);
    // Index 1 is the step with id 2, so the list names the step itself and the unknown 9; the wait
    // for itself is what gets reported.
    EXPECT_EQ(todo_apply_edit(list, TodoSetWaits{1, {2, 9}}), std::optional<std::string>("a step cannot wait for itself"));
    EXPECT_EQ(todo_apply_edit(list, TodoSetWaits{1, {9}}), std::optional<std::string>("there is no such step"));
    // c waits for b; b waiting for a (which waits for c) would close a loop.
    EXPECT_EQ(todo_apply_edit(list, TodoSetWaits{2, {2}}), std::nullopt);
    // The loop is only visible through other steps: b would wait for a, a already waits for 3, and
    // step 3 waits for 2, which is b again.
    EXPECT_EQ(todo_apply_edit(list, TodoSetWaits{1, {1}}), std::optional<std::string>("that makes a loop of waits"));
    EXPECT_TRUE(list.steps[1].after.empty()) << "the earlier waits are put back";
}

TEST(TodoEdits, RemoveTakesTheBranchAndTheWaitsOnItClearRecordsAll)
{
    TodoList list;
    list.steps = {todo_step(1, "heading"), todo_step(2, "child"), todo_step(3, "other")};
    list.steps[1].under = 1;
    // The wait names both the heading and its child, so the removal must clean out the ids of the
    // whole branch, not just the id at the given index.
    list.steps[2].after = {1, 2};
    EXPECT_EQ(todo_apply_edit(list, TodoRemove{0}), std::nullopt);
    ASSERT_EQ(list.steps.size(), 1u);
    EXPECT_EQ(list.steps[0].id, 3u);
    EXPECT_TRUE(list.steps[0].after.empty()) << "the removed ids leave the waits";
    ASSERT_EQ(list.person_edits.size(), 2u);
    EXPECT_EQ(list.person_edits[0].text, "child") << "the steps under it first";
    EXPECT_EQ(list.person_edits[1].text, "heading");
    // The marks run parallel to the steps and have to shrink with them, or later marks would land
    // on the wrong step.
    EXPECT_EQ(list.person_marks.size(), 1u);

    list.steps[0].under = 3; // a fold that points at itself ends too
    EXPECT_EQ(todo_apply_edit(list, TodoClear{}), std::nullopt);
    EXPECT_TRUE(list.steps.empty());
    EXPECT_EQ(list.person_edits.back().text, "other");
    EXPECT_EQ(todo_apply_edit(list, TodoRemove{0}), std::optional<std::string>("there is no such step"));
}

TEST(TodoEdits, StepNumbersOfAfter)
{
    // Blanks, commas, # and + may stand around the numbers; the order typed is kept.
    EXPECT_EQ(todo_step_numbers_parse("2 #3, +4"), (std::optional<std::vector<uint32_t>>{{2, 3, 4}}));
    EXPECT_EQ(todo_step_numbers_parse(""), std::nullopt);
    // One word that is not a number refuses the whole text, so the valid 2 is not returned alone.
    EXPECT_EQ(todo_step_numbers_parse("2 x"), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
