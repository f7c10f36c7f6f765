// agent/planning/todo_edits.cpp: the person's edits of the todo list.
#include "agent/planning/todo_edits.h"

#include <algorithm>
#include <chrono>

#include "text/white_space.h"

namespace quarnel::agent {

namespace {

// The most steps a list may hold for an insert by hand to be accepted. TEXT_STEPS_MAX spells the
// same number out, so the two change together.
constexpr size_t TODO_STEPS_MAX = 50;
// The marks that tell of a step's state. They replace one another: each state edit clears this
// whole group and sets at most one of them, while the added, reworded and waits marks sit outside
// it and survive.
constexpr uint8_t TODO_STATE_MARKS =
    TODO_MARK_DONE | TODO_MARK_NOT_DONE | TODO_MARK_DOING | TODO_MARK_BLOCKED | TODO_MARK_UNBLOCKED;

constexpr std::string_view TEXT_NEEDS_WORDS = "a step needs words";
constexpr std::string_view TEXT_STEPS_MAX = "50 steps at most";
constexpr std::string_view TEXT_NO_SUCH_STEP = "there is no such step";
constexpr std::string_view TEXT_WAITS_ITSELF = "a step cannot wait for itself";
constexpr std::string_view TEXT_WAIT_LOOP = "that makes a loop of waits";

// The marks stay one per step even when the model rewrote the list since.
void todo_marks_fit(TodoList& list) { list.person_marks.resize(list.steps.size(), 0); }

// Turns a step id into its position by a linear scan. Ids and positions are different things:
// waits hold ids, edits hold positions, and a move changes only the position.
std::optional<size_t> todo_index_of(const TodoList& list, uint32_t id)
{
    for (size_t i = 0; i < list.steps.size(); ++i)
        if (list.steps[i].id == id)
            return i;
    return std::nullopt;
}

bool wait_loop_found(const TodoList& list)
{
    return todo_find_wait_loop(list.steps).has_value();
}

std::optional<std::string> todo_insert(TodoList& list, TodoInsert& edit)
{
    std::string text = todo_text_normalize(edit.text);
    if (text.empty())
        return std::string(TEXT_NEEDS_WORDS);
    if (list.steps.size() >= TODO_STEPS_MAX)
        return std::string(TEXT_STEPS_MAX);
    // The ids in use go to the id helpers together with `next_id`, and the advanced counter is
    // stored back afterwards. Both refusals come before this point, so a refused insert uses up no
    // id.
    std::vector<uint32_t> used;
    for (const TodoStep& step : list.steps)
        used.push_back(step.id);
    uint32_t next = todo_id_start(used, list.next_id);
    TodoStep step;
    step.text = std::move(text);
    step.id = todo_id_take(used, next);
    step.by = true;
    list.next_id = next;
    // An index past the end is clamped to the size, so with 3 steps an index of 9 inserts at 3,
    // which appends. Step and mark go in at the same position, because the two vectors are matched
    // by index alone.
    const size_t at = std::min(edit.index, list.steps.size());
    list.steps.insert(list.steps.begin() + ptrdiff_t(at), std::move(step));
    list.person_marks.insert(list.person_marks.begin() + ptrdiff_t(at), TODO_MARK_ADDED);
    return std::nullopt;
}

std::optional<std::string> todo_set_state(TodoList& list, const TodoSetState& edit)
{
    if (edit.index >= list.steps.size())
        return std::string(TEXT_NO_SUCH_STEP);
    if (edit.state == TodoState::Doing)
        for (TodoStep& other : list.steps)
            if (other.state == TodoState::Doing)
                other.state = TodoState::Todo;
    TodoStep& step = list.steps[edit.index];
    const TodoState was = step.state;
    step.state = edit.state;
    step.by = true;
    uint8_t mark = 0;
    switch (edit.state) {
    case TodoState::Done: mark = TODO_MARK_DONE; break;
    case TodoState::Blocked: mark = TODO_MARK_BLOCKED; break;
    // Leaving done is told as "not done", even when the step goes straight to doing, so that the
    // reopening is what gets marked.
    case TodoState::Doing: mark = was == TodoState::Done ? TODO_MARK_NOT_DONE : TODO_MARK_DOING; break;
    case TodoState::Todo:
        mark = was == TodoState::Done ? TODO_MARK_NOT_DONE : was == TodoState::Blocked ? TODO_MARK_UNBLOCKED : 0;
        break;
    }
    uint8_t& marks = list.person_marks[edit.index];
    marks = uint8_t((marks & ~TODO_STATE_MARKS) | mark);
    return std::nullopt;
}

std::optional<std::string> todo_set_waits(TodoList& list, TodoSetWaits& edit)
{
    if (edit.index >= list.steps.size())
        return std::string(TEXT_NO_SUCH_STEP);
    TodoStep& step = list.steps[edit.index];
    // An empty list passes all the checks below and so removes the step's waits.
    todo_after_dedupe(edit.after);
    if (std::find(edit.after.begin(), edit.after.end(), step.id) != edit.after.end())
        return std::string(TEXT_WAITS_ITSELF);
    for (const uint32_t id : edit.after)
        if (!todo_index_of(list, id))
            return std::string(TEXT_NO_SUCH_STEP);
    // The loop search reads the whole list, so the new waits have to be in place before it runs.
    // The old ones are held here and put back if a loop is found: with #2 waiting for #1, making
    // #1 wait for #2 is refused and #1 keeps its former waits.
    std::vector<uint32_t> old = std::move(step.after);
    step.after = std::move(edit.after);
    if (wait_loop_found(list)) {
        step.after = std::move(old);
        return std::string(TEXT_WAIT_LOOP);
    }
    step.by = true;
    list.person_marks[edit.index] |= TODO_MARK_WAITS;
    return std::nullopt;
}

// Removes a step and, first, every step folded under it, so a whole branch goes; each removal
// is recorded, the steps under a heading before the heading.
void remove_branch(TodoList& list, size_t index)
{
    // The id is kept because positions shift as steps under this one are erased. It also serves to
    // find the step again and to clear the waits on it.
    const uint32_t id = list.steps[index].id;
    // A fold that points back at its own branch must not bring the walk round again.
    list.steps[index].under = 0;
    // Each round removes one step, so the loop ends within the list's length.
    for (;;) {
        const auto child = std::find_if(list.steps.begin(), list.steps.end(),
                                        [&](const TodoStep& step) { return step.under == id && step.id != id; });
        if (child == list.steps.end())
            break;
        // The call goes depth first. With #5 and #6 under #4, and #7 under #5, removing #4 records
        // #7, #5, #6, #4 in that order.
        remove_branch(list, size_t(child - list.steps.begin()));
    }
    const auto at = std::find_if(list.steps.begin(), list.steps.end(), [&](const TodoStep& s) { return s.id == id; });
    const size_t position = size_t(at - list.steps.begin());
    // The record copies the words, so it must be made before the erase invalidates `at`.
    list.person_edits.push_back({at->text, id, TodoPersonEdit::Kind::Removed});
    list.steps.erase(at);
    list.person_marks.erase(list.person_marks.begin() + ptrdiff_t(position));
    // Waits on the removed step are dropped, so no step is left waiting for an id that is gone
    // from the list.
    for (TodoStep& other : list.steps)
        std::erase(other.after, id);
}

// A reason or its removal rewrites the text, but the note must not call that a rewording.
std::optional<std::string> set_text_keeping_mark(TodoList& list, size_t index, std::string_view text)
{
    const uint8_t before = list.person_marks[index] & TODO_MARK_REWORDED;
    std::optional<std::string> refused = todo_set_text(list, index, text);
    list.person_marks[index] = uint8_t((list.person_marks[index] & ~TODO_MARK_REWORDED) | before);
    return refused;
}

std::optional<std::string> todo_block(TodoList& list, const TodoBlock& edit)
{
    const std::string reason = todo_text_normalize(edit.reason);
    if (edit.index >= list.steps.size())
        return std::string(TEXT_NO_SUCH_STEP);
    // Any earlier reason is cut off before the new one is added: "Ship it (blocked: no key)" with
    // the reason "no network" becomes "Ship it (blocked: no network)". Without a reason the text,
    // including an old reason, is left alone.
    if (!reason.empty()) {
        const std::string text =
            std::string(todo_text_without_blocked(list.steps[edit.index].text)) + " (blocked: " + reason + ")";
        if (std::optional<std::string> refused = set_text_keeping_mark(list, edit.index, text))
            return refused;
    }
    TodoStep& step = list.steps[edit.index];
    step.state = TodoState::Blocked;
    step.by = true;
    uint8_t& marks = list.person_marks[edit.index];
    marks = uint8_t((marks & ~TODO_STATE_MARKS) | TODO_MARK_BLOCKED);
    return std::nullopt;
}

std::optional<std::string> todo_unblock(TodoList& list, const TodoUnblock& edit)
{
    if (edit.index >= list.steps.size())
        return std::string(TEXT_NO_SUCH_STEP);
    const std::string text = list.steps[edit.index].text;
    const std::string_view kept = todo_text_without_blocked(text);
    // The text is rewritten only when a reason was cut off and words remain. A step whose text is
    // nothing but a reason keeps it, as a step may not be without words.
    if (!kept.empty() && kept.size() < text.size())
        if (std::optional<std::string> refused = set_text_keeping_mark(list, edit.index, kept))
            return refused;
    TodoStep& step = list.steps[edit.index];
    const TodoState was = step.state;
    step.state = TodoState::Todo;
    step.by = true;
    // A step that was neither done nor blocked gets no state mark, and the next lines still clear
    // any it had.
    const uint8_t mark = was == TodoState::Done ? TODO_MARK_NOT_DONE : was == TodoState::Blocked ? TODO_MARK_UNBLOCKED : 0;
    uint8_t& marks = list.person_marks[edit.index];
    marks = uint8_t((marks & ~TODO_STATE_MARKS) | mark);
    return std::nullopt;
}

std::optional<std::string> todo_move(TodoList& list, const TodoMove& edit)
{
    // The first step cannot go up nor the last one down; both are refused like an index outside
    // the list.
    if (edit.index >= list.steps.size() || (edit.up && edit.index == 0) ||
        (!edit.up && edit.index + 1 >= list.steps.size()))
        return std::string(TEXT_NO_SUCH_STEP);
    const size_t other = edit.up ? edit.index - 1 : edit.index + 1;
    std::swap(list.steps[edit.index], list.steps[other]);
    std::swap(list.person_marks[edit.index], list.person_marks[other]);
    // After the swap the moved step sits at `other`, so that is the one credited to the person;
    // its neighbour only made room.
    list.steps[other].by = true;
    return std::nullopt;
}

} // namespace

std::string_view todo_text_without_blocked(std::string_view text)
{
    // The search includes the leading space, so a text that starts directly with "(blocked: " is
    // returned whole.
    const size_t at = text.find(" (blocked: ");
    return at == std::string_view::npos ? text : text.substr(0, at);
}

std::optional<std::string> todo_set_text(TodoList& list, size_t index, std::string_view text)
{
    std::string clean = todo_text_normalize(text);
    if (clean.empty())
        return std::string(TEXT_NEEDS_WORDS);
    if (index >= list.steps.size())
        return std::string(TEXT_NO_SUCH_STEP);
    todo_marks_fit(list);
    TodoStep& step = list.steps[index];
    step.by = true;
    // Words that are equal after normalizing leave no record and no mark, though the step still
    // counts as touched by the person. The old text is recorded before it is overwritten.
    if (clean != step.text) {
        list.person_edits.push_back({step.text, step.id, TodoPersonEdit::Kind::Reworded});
        list.person_marks[index] |= TODO_MARK_REWORDED;
        step.text = std::move(clean);
    }
    return std::nullopt;
}

std::optional<std::string> todo_remove_step(TodoList& list, size_t index)
{
    if (index >= list.steps.size())
        return std::string(TEXT_NO_SUCH_STEP);
    todo_marks_fit(list);
    remove_branch(list, index);
    return std::nullopt;
}

std::optional<std::string> todo_apply_edit(TodoList& list, TodoEdit edit)
{
    const std::lock_guard hold(list.lock);
    // Read once, after the lock is obtained, so that waiting for the lock is not missed and the
    // touch and the charge use the same instant.
    const TodoInstant now = std::chrono::steady_clock::now();
    todo_clock_touch(list, now);
    todo_snapshot_take(list);
    todo_marks_fit(list);
    std::optional<std::string> refused;
    if (auto* insert = std::get_if<TodoInsert>(&edit))
        refused = todo_insert(list, *insert);
    else if (const auto* words = std::get_if<TodoSetText>(&edit))
        refused = todo_set_text(list, words->index, words->text);
    else if (const auto* state = std::get_if<TodoSetState>(&edit))
        refused = todo_set_state(list, *state);
    else if (auto* waits = std::get_if<TodoSetWaits>(&edit))
        refused = todo_set_waits(list, *waits);
    else if (const auto* block = std::get_if<TodoBlock>(&edit))
        refused = todo_block(list, *block);
    else if (const auto* unblock = std::get_if<TodoUnblock>(&edit))
        refused = todo_unblock(list, *unblock);
    else if (const auto* remove = std::get_if<TodoRemove>(&edit))
        refused = todo_remove_step(list, remove->index);
    else if (const auto* move = std::get_if<TodoMove>(&edit))
        refused = todo_move(list, *move);
    else {
        for (const TodoStep& step : list.steps)
            list.person_edits.push_back({step.text, step.id, TodoPersonEdit::Kind::Removed});
        list.steps.clear();
        list.person_marks.clear();
    }
    if (refused)
        return refused;
    todo_charge(list, now);
    // Reached only by accepted edits. The revision rises by one for each, even for an edit that
    // left the words the same.
    ++list.revision;
    list.person_changed = true;
    return std::nullopt;
}

std::optional<std::vector<uint32_t>> todo_step_numbers_parse(std::string_view text)
{
    std::vector<uint32_t> numbers;
    std::string spaced(text);
    // Commas become spaces, so "#3,+4 5" splits into three words and gives 3, 4, 5.
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    for (std::string_view word : text::split_unicode_words(spaced)) {
        // Any number of `#` goes first, then at most one `+`: "#+5" gives 5, while "+#5" fails at
        // the digit check.
        while (word.starts_with('#'))
            word.remove_prefix(1);
        if (word.starts_with('+'))
            word.remove_prefix(1);
        // Nine digits reach 999999999 at most, which fits in 32 bits, so the sum below cannot
        // overflow. A lone "#" is empty by now and refuses the whole text.
        if (word.empty() || word.size() > 9)
            return std::nullopt;
        uint32_t value = 0;
        for (const char c : word) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + uint32_t(c - '0');
        }
        numbers.push_back(value);
    }
    // Blank text or commas alone produce no words and count as no answer rather than as an empty
    // list.
    if (numbers.empty())
        return std::nullopt;
    return numbers;
}

} // namespace quarnel::agent
