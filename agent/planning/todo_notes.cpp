/*
 * Writes the two texts that report on a list of steps: a note of the list with the person's
 * changes, and a reminder of steps still open. Taking the note holds the lock while it renders and
 * then clears the marks, edits and flags, so a change is reported once. The reminder only reads
 * the steps it is given and changes nothing.
 */
#include "agent/planning/todo_notes.h"

#include "agent/harness_notes.h"
#include "agent/planning/todo_step.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

std::string_view note_marker(TodoState state)
{
    switch (state) {
    case TodoState::Todo: return "[ ]";
    case TodoState::Doing: return "[>]";
    case TodoState::Done: return "[x]";
    case TodoState::Blocked: return "[~]";
    }
    return "[ ]";
}

} // namespace

std::string_view todo_mark_phrase(uint8_t bit)
{
    switch (bit) {
    case 0x01: return "added by the person";
    case 0x02: return "marked done by the person";
    case 0x04: return "marked not done by the person";
    case 0x08: return "set doing by the person";
    case 0x10: return "reworded by the person";
    case 0x20: return "its waits set by the person";
    case 0x40: return "marked blocked by the person";
    case 0x80: return "unblocked by the person";
    default: return {};
    }
}

std::string todo_render_person_note(const TodoList& list, bool changed)
{
    std::string out = "<todo>";
    if (!changed)
        out += "The list of steps as it stands:";
    else if (list.steps.empty())
        out += "The person cleared the list.";
    else
        out += "The person changed the list. It is now:";
    for (size_t i = 0; i < list.steps.size(); ++i) {
        const TodoStep& step = list.steps[i];
        out += "\n#" + std::to_string(step.id) + " ";
        out += note_marker(step.state);
        out += " " + step.text;
        if (!step.after.empty()) {
            out += " (after #" + std::to_string(step.after[0]);
            for (size_t a = 1; a < step.after.size(); ++a)
                out += ", #" + std::to_string(step.after[a]);
            out += ")";
        }
        // The marks are a separate vector matched by index, so a step beyond its end counts as
        // unmarked. In the plain form marks are left out altogether.
        const uint8_t marks = changed && i < list.person_marks.size() ? list.person_marks[i] : 0;
        bool first = true;
        // The counter is wider than the mark on purpose: in eight bits, shifting 0x80 would give 0
        // and the loop would not end. Marks 0x11 read "added by the person, reworded by the
        // person", lowest bit first.
        for (unsigned bit = 0x01; bit <= 0x80; bit <<= 1)
            if ((marks & bit) != 0) {
                out += first ? " \u2014 " : ", ";
                out += todo_mark_phrase(uint8_t(bit));
                first = false;
            }
    }
    // Removed steps are no longer in the list, so their texts come from the edits. For an emptied
    // list the opening sentence already says it all.
    if (changed && !list.steps.empty()) {
        std::vector<std::string> removed;
        for (const TodoPersonEdit& edit : list.person_edits)
            if (edit.kind == TodoPersonEdit::Kind::Removed)
                removed.push_back(edit.text);
        if (!removed.empty()) {
            out += "\nRemoved by the person: ";
            todo_quoted_texts(out, removed);
        }
    }
    out += "\n</todo>";
    return out;
}

std::optional<std::string> todo_take_person_note(TodoList& list)
{
    const std::lock_guard hold(list.lock);
    std::optional<std::string> note;
    // A change outranks a pending first showing, and the changed form prints the whole list too,
    // so one note serves both.
    if (list.person_changed)
        note = todo_render_person_note(list, true);
    else if (list.show_list && !list.steps.empty())
        note = todo_render_person_note(list, false);
    // Reset even when no note was made, and only after rendering, which reads the marks and edits.
    list.person_changed = false;
    list.show_list = false;
    list.person_edits.clear();
    std::fill(list.person_marks.begin(), list.person_marks.end(), uint8_t(0));
    return note;
}

std::optional<std::pair<size_t, std::string>> todo_open_steps_reminder(const std::vector<TodoStep>& steps)
{
    const auto settled = [&](uint32_t id) {
        for (const TodoStep& step : steps)
            if (step.id == id)
                return step.state == TodoState::Done;
        // A wait on a number that is not in the list counts as settled; otherwise removing a step
        // would hold back those waiting for it.
        return true;
    };
    std::string lines;
    size_t open = 0;
    for (const TodoStep& step : steps) {
        const bool is_open = step.state == TodoState::Doing ||
                             (step.state == TodoState::Todo && std::all_of(step.after.begin(), step.after.end(), settled));
        if (!is_open)
            continue;
        ++open;
        lines += "\n#" + std::to_string(step.id) + (step.state == TodoState::Doing ? " [>] " : " [ ] ") + step.text;
    }
    if (open == 0)
        return std::nullopt;
    std::string text = std::string(harness_open::TODO_TURN_ENDED) + std::to_string(open) +
                       (open == 1 ? " step" : " steps") + " of your list open:" + lines +
                       std::string(harness_wrap::OPEN_TODO_STEPS);
    return std::pair{open, std::move(text)};
}

} // namespace quarnel::agent
