// What the model is told of its todo list: the note of the person's changes (taken once, its
// marks in bit order, the removed texts), the plain form once after a resume, the reminder of
// open steps, and the person's edits that feed them.
#include <gtest/gtest.h>

#include "agent/planning/todo_edits.h"
#include "agent/planning/todo_list.h"
#include "agent/planning/todo_notes.h"

namespace quarnel::agent {
namespace {

// Takes no flag for who wrote the step; these tests bring in the person through edits and marks
// instead.
TodoStep note_step(uint32_t id, std::string text, TodoState state = TodoState::Todo)
{
    TodoStep s;
    s.id = id;
    s.text = std::move(text);
    s.state = state;
    return s;
}

TEST(TodoNotes, ThePersonsChangesAreToldOnce)
{
    TodoList list;
    list.steps = {note_step(1, "read"), note_step(2, "write")};
    list.person_marks = {0, 0};
    // The position lies past the end of a two-step list, so the step is appended. It becomes #3.
    ASSERT_EQ(todo_apply_edit(list, TodoInsert{9, "ship"}), std::nullopt);
    // Edits address a step by its place counted from 0, so 2 means the new step #3.
    ASSERT_EQ(todo_apply_edit(list, TodoSetState{2, TodoState::Doing}), std::nullopt);
    // The first number is a place in the list, but the waits are step numbers: #3 is to wait for
    // #1 and #2.
    ASSERT_EQ(todo_apply_edit(list, TodoSetWaits{2, {1, 2}}), std::nullopt);
    // Place 1 holds #2, one of the steps #3 waits for. Removing it trims that wait, which is why
    // the note below shows only "after #1".
    ASSERT_EQ(todo_apply_edit(list, TodoRemove{1}), std::nullopt);
    // #3 collected three marks from three separate edits, and they are told on its one line.
    // "write" has no line any more, so its text is given at the end.
    EXPECT_EQ(todo_take_person_note(list),
              "<todo>The person changed the list. It is now:\n#1 [ ] read\n#3 [>] ship (after #1) \u2014 added by the "
              "person, set doing by the person, its waits set by the person\nRemoved by the person: \u00abwrite\u00bb\n</todo>");
    EXPECT_EQ(todo_take_person_note(list), std::nullopt) << "a note once taken is not repeated";

    // With no steps left, the note is a single sentence and does not list what was removed.
    ASSERT_EQ(todo_apply_edit(list, TodoClear{}), std::nullopt);
    EXPECT_EQ(todo_take_person_note(list), "<todo>The person cleared the list.\n</todo>");
}

TEST(TodoNotes, AResumedListIsShownWholeOnce)
{
    TodoList list;
    // Installing steps makes the next note show them all, although the person has changed nothing.
    todo_list_install(list, {note_step(1, "read", TodoState::Done), note_step(2, "write")});
    EXPECT_EQ(todo_take_person_note(list), "<todo>The list of steps as it stands:\n#1 [x] read\n#2 [ ] write\n</todo>");
    EXPECT_EQ(todo_take_person_note(list), std::nullopt);
    TodoList empty;
    // An empty installed list has nothing to show, so no note is made for it.
    todo_list_install(empty, {});
    EXPECT_EQ(todo_take_person_note(empty), std::nullopt);
}

TEST(TodoNotes, TheReminderListsOnlyStepsThatCanGoOn)
{
    // One step for each way of being open or closed. Only #3 and #4 can go on: #1 is blocked, #2
    // waits for it, and #5 is done.
    std::vector<TodoStep> steps{note_step(1, "a", TodoState::Blocked), note_step(2, "b"), note_step(3, "c"), note_step(4, "d", TodoState::Doing),
                                note_step(5, "e", TodoState::Done)};
    steps[1].after = {1};  // waits for a blocked step
    steps[2].after = {42}; // waits for no step at all
    const auto reminder = todo_open_steps_reminder(steps);
    ASSERT_TRUE(reminder);
    // The count covers only the steps that can go on, not all four that are unfinished. #3 is
    // among them because its wait on the missing #42 holds nothing up.
    EXPECT_EQ(reminder->first, 2u);
    EXPECT_EQ(reminder->second,
              "<todo>The turn ended with 2 steps of your list open:\n#3 [ ] c\n#4 [>] d\nGo on with them. A step you "
              "cannot do now: send it with state \"blocked\" and the reason in its text.\n[The harness wrote this; "
              "the person did not type it.]\n</todo>");
    // The first 40 characters reach just past the number, enough to check that one step is written
    // in the singular.
    EXPECT_EQ(todo_open_steps_reminder({note_step(1, "only")})->second.substr(0, 40),
              "<todo>The turn ended with 1 step of your");
    EXPECT_EQ(todo_open_steps_reminder({note_step(1, "x", TodoState::Done)}), std::nullopt);
}

TEST(TodoEditsMore, WordsBlocksAndMoves)
{
    TodoList list;
    // person_marks starts out empty, and the edits bring it to one entry for each step before it
    // is read below.
    list.steps = {note_step(1, "read"), note_step(2, "write")};
    EXPECT_EQ(todo_apply_edit(list, TodoSetText{0, "read"}), std::nullopt);
    EXPECT_EQ(list.person_marks[0], 0) << "the same words leave no mark";
    EXPECT_TRUE(list.person_changed);
    EXPECT_EQ(todo_apply_edit(list, TodoBlock{1, "x"}), std::nullopt);
    // The old reason has to come off before the new one goes on, or the text would end in two of
    // them.
    EXPECT_EQ(todo_apply_edit(list, TodoBlock{1, "y"}), std::nullopt);
    EXPECT_EQ(list.steps[1].text, "write (blocked: y)") << "a second reason replaces the first";
    EXPECT_EQ(list.person_marks[1], TODO_MARK_BLOCKED) << "a reason is no rewording";
    EXPECT_EQ(todo_apply_edit(list, TodoUnblock{1}), std::nullopt);
    EXPECT_EQ(list.steps[1].text, "write");
    EXPECT_EQ(list.steps[1].state, TodoState::Todo);
    EXPECT_EQ(list.person_marks[1], TODO_MARK_UNBLOCKED);
    // true moves a step up and false moves it down. The first step cannot go up nor the last one
    // down, and both are refused without changing the order.
    EXPECT_EQ(todo_apply_edit(list, TodoMove{0, true}), std::optional<std::string>("there is no such step"));
    EXPECT_EQ(todo_apply_edit(list, TodoMove{1, false}), std::optional<std::string>("there is no such step"));
    EXPECT_EQ(todo_apply_edit(list, TodoMove{1, true}), std::nullopt);
    EXPECT_EQ(list.steps[0].text, "write");
    EXPECT_EQ(list.person_marks, (std::vector<uint8_t>{TODO_MARK_UNBLOCKED, 0})) << "the marks move with the steps";
    // After the move, place 1 holds "read", so this rewords #1 and not #2.
    EXPECT_EQ(todo_apply_edit(list, TodoSetText{1, "read it all"}), std::nullopt);
    EXPECT_EQ(list.person_marks[1], TODO_MARK_REWORDED);
    // The count matches the four edits that changed a text: two blocks, the unblock and this
    // rewording.
    ASSERT_EQ(list.person_edits.size(), 4u);
    EXPECT_EQ(list.person_edits.back().text, "read") << "the replaced words are kept for the model's rewrite";
    // The space before the bracket goes with the reason, so a text that is only a reason leaves
    // nothing.
    EXPECT_EQ(todo_text_without_blocked(" (blocked: x)"), "");
}

} // namespace
} // namespace quarnel::agent
