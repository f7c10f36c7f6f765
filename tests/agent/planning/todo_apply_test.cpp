// The model's rewrite of the todo list: matching by number and by words, the person's changes
// kept against the model, fresh starts, reused numbers, waits checked, one step doing, the
// accounting handed to steps that became done, and the reply line.
#include <gtest/gtest.h>

#include "agent/planning/todo_apply.h"
#include "agent/planning/todo_edits.h"

#include <chrono>

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;

const TodoInstant NOW = TodoInstant{} + 1000s;

// Sets only the four fields named here. A test that needs waits, a heading, usage or spent time
// sets them on the returned step.
TodoStep apply_step(uint32_t id, std::string text, TodoState state = TodoState::Todo, bool by_person = false)
{
    TodoStep s;
    s.id = id;
    s.text = std::move(text);
    s.state = state;
    s.by = by_person;
    return s;
}

std::vector<TodoItem> items_of(std::string_view json)
{
    auto items = todo_list_from_json(json);
    EXPECT_TRUE(items.has_value()) << json;
    return items ? *items : std::vector<TodoItem>{};
}

// Changes the list in place. The value is the reply line for the model and the error is the
// refusal text, so one comparison covers both outcomes.
std::expected<std::string, std::string> rewrite(TodoList& list, std::string_view json)
{
    return todo_apply(list, items_of(json), NOW);
}

// Keeps the order of the list, so comparing the result checks where steps stand as well as which
// ones are left.
std::vector<uint32_t> step_ids(const TodoList& list)
{
    std::vector<uint32_t> out;
    for (const TodoStep& s : list.steps)
        out.push_back(s.id);
    return out;
}

// One list runs through all the rewrites in turn, so each expectation builds on the state the call
// before it left.
TEST(TodoApply, NewStepsClearingAndTheReply)
{
    TodoList list;
    EXPECT_EQ(rewrite(list, R"({"items":[]})"), "ok: the list is cleared");
    EXPECT_EQ(list.revision, 0u) << "clearing an empty list is no change";
    // The new steps take #1 to #3 in the order sent. #2 waits for #1, which is only doing, so #3
    // alone is ready.
    EXPECT_EQ(rewrite(list, R"({"items":[{"text":"read","state":"doing"},{"text":"write","after":"1"},{"text":"ship"}]})"),
              "ok: 3 steps, doing #1 \u00abread\u00bb; ready: #3; the new steps are #1-#3");
    EXPECT_EQ(list.revision, 1u);
    // Every entry names a step by its number, so the reply has no part about new steps. #2 may be
    // doing now because #1, which it waits for, becomes done in the same call.
    EXPECT_EQ(rewrite(list, R"({"items":[{"id":1,"state":"done"},{"id":2,"state":"doing"},{"id":3}]})"),
              "ok: 3 steps, 1 done, doing #2 \u00abwrite\u00bb; ready: #3");
    EXPECT_EQ(list.steps[0].text, "read") << "an entry without text keeps the words";
    EXPECT_EQ(rewrite(list, R"({"items":[]})"), "ok: the list is cleared");
    EXPECT_TRUE(list.steps.empty());
    EXPECT_EQ(list.epoch, 2u);
    EXPECT_EQ(list.fresh_epoch, 2u);
}

TEST(TodoApply, AFinishedListStartsAfreshUnlessAnEntryNamesOneOfItsSteps)
{
    // Both steps are done and no entry matches either by number or by words, so numbering restarts
    // at 1. Carrying on from next_id would have given #10 to #12.
    TodoList done;
    done.steps = {apply_step(4, "a", TodoState::Done), apply_step(9, "b", TodoState::Done)};
    done.next_id = 10;
    EXPECT_EQ(rewrite(done, R"({"items":[{"text":"x"},{"text":"y"},{"text":"z"}]})"),
              "ok: 3 steps; the new steps are #1-#3");
    EXPECT_EQ(step_ids(done), (std::vector<uint32_t>{1, 2, 3}));

    // The entry "b" matches done step #9 by its words alone, which keeps the old list going. The
    // new step gets #10, one past the highest number present, and the unlisted done step #4 leaves
    // without a word in the reply.
    TodoList kept;
    kept.steps = {apply_step(4, "a", TodoState::Done), apply_step(9, "b", TodoState::Done)};
    EXPECT_EQ(rewrite(kept, R"({"items":[{"text":"b"},{"text":"c"}]})"), "ok: 2 steps, 1 done; the new steps are #10");
    EXPECT_EQ(step_ids(kept), (std::vector<uint32_t>{9, 10})) << "the entry took the done step by its words";

    // A new list that is refused leaves the finished one as it was, for each check that refuses.
    for (const std::string_view refused : {R"({"items":[{"text":"x","after":[7]}]})",
                                           R"({"items":[{"id":3,"text":"x"},{"id":3,"text":"y"}]})"}) {
        // Neither text names #4 or #9, so both would start a fresh list if accepted. The first
        // waits for #7, which nothing provides, and the second uses #3 twice.
        SCOPED_TRACE(refused);
        TodoList finished;
        finished.steps = {apply_step(4, "a", TodoState::Done), apply_step(9, "b", TodoState::Done)};
        finished.next_id = 10;
        finished.epoch = 3;
        // Read before the call because the test sets no value for it; the check below needs the
        // value from before the refusal.
        const uint32_t fresh_epoch = finished.fresh_epoch;
        EXPECT_FALSE(rewrite(finished, refused).has_value());
        EXPECT_EQ(step_ids(finished), (std::vector<uint32_t>{4, 9}));
        // A fresh start would restart the numbers, so next_id and epoch are checked too: a refusal
        // has to leave the bookkeeping as it was, not just the steps.
        EXPECT_EQ(finished.next_id, 10u);
        EXPECT_EQ(finished.epoch, 3u);
        EXPECT_EQ(finished.fresh_epoch, fresh_epoch);
    }
}

TEST(TodoApply, NumbersTheModelChoosesAndTheirRefusals)
{
    TodoList list;
    list.steps = {apply_step(1, "a"), apply_step(2, "b")};
    // The second entry has no text, yet the repeated number is what gets reported.
    EXPECT_EQ(rewrite(list, R"({"items":[{"id":2,"text":"b"},{"id":2}]})"),
              std::unexpected<std::string>("#2 is sent twice: a number is one step's"));
    // The error counts entries from 1, so "step 2" is the second entry sent, not step #2. Without
    // text, the unknown #7 gives nothing to make a step from.
    EXPECT_EQ(rewrite(list, R"({"items":[{"id":1},{"id":7}]})"),
              std::unexpected<std::string>(
                  "step 2: there is no #7 in the list; a new step needs its text (existing: #1, #2)"));
    EXPECT_EQ(step_ids(list), (std::vector<uint32_t>{1, 2})) << "a refused call leaves the steps";
    // With text, the unknown number is accepted as the new step's own, even though it skips #3 to
    // #6.
    EXPECT_EQ(rewrite(list, R"({"items":[{"id":1},{"id":2},{"id":7,"text":"seven"}]})"), "ok: 3 steps");
    EXPECT_EQ(step_ids(list), (std::vector<uint32_t>{1, 2, 7})) << "a chosen number is not listed among the new";
    // Only the number the model chose is recorded here; #1 and #2 were in the list already and get
    // no pair.
    EXPECT_EQ(list.number_epochs, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 1}}));
}

TEST(TodoApply, ThePersonsChangesStand)
{
    TodoList list;
    list.steps = {apply_step(1, "model step"), apply_step(2, "checked", TodoState::Done, true), apply_step(3, "mine", TodoState::Todo, true)};
    // The first record says #1 used to read "old words" before the person changed it, the second
    // that "gone step" was removed. They let the rewrite tell a model repeating an outdated list
    // from one asking for something new.
    list.person_edits = {{"old words", 1, TodoPersonEdit::Kind::Reworded}, {"gone step", 8, TodoPersonEdit::Kind::Removed}};
    // One byte for each step, in the order of the steps.
    list.person_marks = {0x10, 0x02, 0x01};
    // Each entry runs into a different rule: #1 sends the replaced words, #2 reopens a step the
    // person checked, and "gone step" brings back a removed one. Only "new" is added as sent. Step
    // #3 is left out on purpose, to show that the person's own step survives that.
    const auto reply = rewrite(list, R"({"items":[{"id":1,"text":"old words"},{"id":2,"state":"todo"},
                                               {"text":"gone step"},{"text":"new"}]})");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "ok: 4 steps, 1 done; the new steps are #4; kept the person's words of #1; kept the person's "
                      "steps you did not list: \u00abmine\u00bb; kept done, as the person checked them: "
                      "\u00abchecked\u00bb; not re-added, as the person removed them: \u00abgone step\u00bb");
    EXPECT_EQ(list.steps[0].text, "model step");
    EXPECT_EQ(list.steps[1].state, TodoState::Done);
    EXPECT_EQ(step_ids(list), (std::vector<uint32_t>{1, 2, 3, 4})) << "the unlisted step stays after the one before it";
    // The records and marks are used up by the rewrite that honoured them. The marks are also
    // resized, from three steps to four.
    EXPECT_TRUE(list.person_edits.empty());
    EXPECT_EQ(list.person_marks, (std::vector<uint8_t>(4, 0)));
}

TEST(TodoApply, ABlockSetByThePersonHoldsAndOneStepIsDoing)
{
    TodoList list;
    list.steps = {apply_step(1, "a", TodoState::Blocked, true), apply_step(2, "b"), apply_step(3, "c")};
    // The mark records that the person has just set the block, and the reply gives that as the
    // reason for keeping it.
    list.person_marks = {TODO_MARK_BLOCKED, 0, 0};
    EXPECT_EQ(rewrite(list, R"({"items":[{"id":1,"state":"doing"},{"id":2,"state":"doing"},{"id":3,"state":"doing"}]})"),
              "ok: 3 steps, 1 blocked, doing #2 \u00abb\u00bb; kept blocked or unblocked, as the person just set "
              "them: \u00aba\u00bb; set back to todo, one step is doing at a time: \u00abc\u00bb");
}

TEST(TodoApply, AReusedNumberTakesItsFoldedStepsAlong)
{
    TodoList list;
    TodoStep head = apply_step(3, "old heading", TodoState::Done);
    // Usage and time are set on the old step so that anything carried over to the new work under
    // the same number would show.
    head.usage.input = 500;
    head.spent_ms = 70;
    TodoStep child = apply_step(4, "child", TodoState::Done);
    child.under = 3;
    // An open step of the person's under the same heading as the done child, so the two can be
    // seen to fare differently when #3 changes its meaning.
    TodoStep persons = apply_step(5, "person's child", TodoState::Todo, true);
    persons.under = 3;
    list.steps = {head, child, persons};
    // New words on the done #3 make it another step, and its child #4 leaves with the old one. An
    // entry that names #4 by number alone therefore has no words left to keep.
    EXPECT_EQ(rewrite(list, R"({"items":[{"id":3,"text":"new work","state":"todo"},{"id":4}]})"),
              std::unexpected<std::string>(
                  "step 2: #4 went with #3, whose number is another step's now; a new step needs its text"));
    // The refused call changed nothing, so this one starts from the same three steps. The done
    // child goes, while the person's step stays and moves to the top level.
    const auto reply = rewrite(list, R"({"items":[{"id":3,"text":"new work","state":"todo"}]})");
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(step_ids(list), (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(list.steps[0].usage.input, 0u) << "new work starts from nothing";
    EXPECT_EQ(list.steps[0].spent_ms, 0u);
    EXPECT_EQ(list.steps[1].under, 0u) << "the person's open step stays without its heading";
}

TEST(TodoApply, WaitsAreCheckedWhenSentAndTrimmedWhenCarried)
{
    TodoList list;
    list.steps = {apply_step(1, "a"), apply_step(2, "b"), apply_step(3, "c")};
    // #3 already waits for #2 before any rewrite. The loop and the trimming below both rest on
    // this carried wait.
    list.steps[2].after = {2};
    EXPECT_EQ(rewrite(list, R"({"items":[{"id":1,"after":"1"}]})"),
              std::unexpected<std::string>("#1 cannot be after itself"));
    // The entries resend all three steps, so the missing #6 is the only thing wrong. The error
    // lists the existing numbers for the model to choose from.
    EXPECT_EQ(rewrite(list, R"({"items":[{"id":1,"after":"6"},{"id":2},{"id":3}]})"),
              std::unexpected<std::string>("#1 is after #6, and the list has no #6 (existing: #1-#3)"));
    // The entries send only two of the three waits. #3 says nothing of its own and so keeps its
    // wait on #2, which closes the loop 1, 3, 2, 1.
    EXPECT_EQ(rewrite(list, R"({"items":[{"id":1,"after":"3"},{"id":2,"after":"1"},{"id":3}]})"),
              std::unexpected<std::string>("after makes a loop, no step of it could start: #1 after #3 after #2 after #1"));
    // Leaving out #2 drops it, and the reply names it because it was still open. #3 did not send
    // its wait on #2 in this call, so the wait is trimmed where a sent one would be refused.
    const auto reply = rewrite(list, R"({"items":[{"id":1},{"id":3}]})");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "ok: 2 steps; dropped open #2 \u2014 send the full list or re-add with text");
    EXPECT_TRUE(list.steps[1].after.empty()) << "a carried wait on a dropped step goes silently";
}

TEST(TodoApply, TheWaitingTimeAndTokensGoToTheStepsThatBecameDone)
{
    TodoList list;
    list.steps = {apply_step(1, "a"), apply_step(2, "b"), apply_step(3, "c"), apply_step(4, "d", TodoState::Doing)};
    list.pending_ms = 10;
    list.pending_usage.input = 7;
    // All four steps end up done, but only the three that were not doing share the pending
    // amounts.
    const auto reply = rewrite(list, R"({"items":[{"id":1,"state":"done"},{"id":2,"state":"done"},
                                               {"id":3,"state":"done"},{"id":4,"state":"done"}]})");
    ASSERT_TRUE(reply) << reply.error();
    // 10 ms over three steps is 3 each with 1 left over, and the first step takes the remainder:
    // 4, 3, 3. The 7 input tokens split the same way, as 3, 2, 2, so no part is lost to rounding.
    EXPECT_EQ(list.steps[0].spent_ms, 4u);
    EXPECT_EQ(list.steps[1].spent_ms, 3u);
    EXPECT_EQ(list.steps[2].spent_ms, 3u);
    EXPECT_EQ(list.steps[3].spent_ms, 0u) << "a doing step collected its own while it ran";
    EXPECT_EQ(list.steps[0].usage.input, 3u);
    EXPECT_EQ(list.pending_ms, 0u);

    // No step becomes done here, so there is nobody to hand the 10 ms to.
    TodoList started;
    started.steps = {apply_step(1, "a")};
    started.pending_ms = 10;
    ASSERT_TRUE(rewrite(started, R"({"items":[{"id":1,"state":"doing"}]})"));
    EXPECT_EQ(started.pending_ms, 0u) << "a rewrite that only starts a step drops the pending time";
}

TEST(TodoApply, FiftyEntriesBesideThePersonsUnlistedSteps)
{
    TodoList list;
    // High numbers keep the person's steps clear of those the new entries draw.
    list.steps = {apply_step(100, "p1", TodoState::Todo, true), apply_step(101, "p2", TodoState::Todo, true)};
    std::string json = R"({"items":[)";
    // Every entry ends in a comma, the last one too; the reader accepts that.
    for (int i = 0; i < 50; ++i)
        json += R"({"text":"s)" + std::to_string(i) + R"("},)";
    json += "]}";
    ASSERT_TRUE(rewrite(list, json));
    // The limit of fifty counts the entries sent, not the steps that result. The person's two
    // unlisted steps come on top of it, so keeping them cannot make a full list fail.
    EXPECT_EQ(list.steps.size(), 52u);
}

TEST(TodoSteps, DrawingNumbersAndTheirTexts)
{
    std::vector<uint32_t> used{1, 2, 4};
    // A start beyond 9999, the highest step number, wraps round to 1. The first free number from
    // there is 3.
    uint32_t start = 10000;
    EXPECT_EQ(todo_id_take(used, start), 3u);
    // The start is passed by reference and moves past the number just taken, so the next draw does
    // not search from the beginning again.
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(todo_id_take(used, start), 5u) << "4 is in use";
    std::vector<uint32_t> high{1, 2, 9999};
    // With 9999 in use there is nothing above it to start from, so drawing goes back to the lowest
    // gap, 3.
    uint32_t from = todo_id_start(high, 0);
    EXPECT_EQ(todo_id_take(high, from), 3u);

    // Order and repeats are kept, a hyphen only separates numbers, and a number too large for 32
    // bits becomes UINT32_MAX instead of wrapping to a small valid one.
    EXPECT_EQ(numbers_in_text("#3, #4 and 3-5 99999999999"), (std::vector<uint32_t>{3, 4, 3, 5, UINT32_MAX}));
    std::string ranges;
    // Only a run of three or more is joined, so 7 and 8 stay apart. The input is not sorted or
    // made unique: the later 3 and 1 appear where they stand.
    todo_id_ranges(ranges, {1, 2, 3, 5, 7, 8, 3, 1});
    EXPECT_EQ(ranges, "#1-#3, #5, #7, #8, #3, #1");
    std::string empty;
    todo_existing_note(empty, {});
    EXPECT_EQ(empty, " (the list is empty)");

    std::vector<TodoStep> loop{apply_step(1, "a"), apply_step(2, "b"), apply_step(3, "c")};
    loop[0].after = {2};
    loop[1].after = {3};
    loop[2].after = {1};
    // The path follows each wait and names its first step again at the end, so the refusal text
    // can print the loop closed.
    EXPECT_EQ(todo_find_wait_loop(loop), (std::vector<uint32_t>{1, 2, 3, 1}));
    // A wait on a number no step has leads nowhere, so it cannot be part of a loop.
    std::vector<TodoStep> missing{apply_step(1, "a")};
    missing[0].after = {9};
    EXPECT_EQ(todo_find_wait_loop(missing), std::nullopt);
    std::string words;
    for (int i = 0; i < 100; ++i)
        words += "ab ";
    // The input is 300 bytes. 66 groups of "ab " make 198, and the next "ab" brings it to exactly
    // the cap of 200.
    EXPECT_EQ(todo_text_normalize(words).size(), 200u);
    EXPECT_EQ(todo_text_normalize("  a\t\nb  "), "a b");
    // A control character vanishes without leaving a space, unlike the tab and newline above. The
    // literal is split because \x01b would be read as one hex escape.
    EXPECT_EQ(todo_text_normalize("a\x01" "b"), "ab");
}

} // namespace
} // namespace quarnel::agent
