// transcript/todo_row.cpp: the label is cut from a field of spaces, so every label of one list is
// equally wide and the texts line up.

#include "transcript/todo_row.h"

#include <algorithm>

#include "console/width.h"
#include "render/text_fit.h"
#include "text/number_format.h"

namespace quarnel::transcript {

namespace {

struct MarkLook {
    std::string_view glyph;
    uint8_t style;
};

// Each glyph brings its own trailing space, so the label can follow directly. Blocked leaves the
// switch and shares the last return with any value outside the enum.
MarkLook mark_look(TodoMark mark)
{
    switch (mark) {
    case TodoMark::Ready:
        return {"\xE2\x97\x8B ", 0}; // "○ "
    case TodoMark::Waiting:
        return {"\xE2\x97\x8C ", 6}; // "◌ "
    case TodoMark::Doing:
        return {"\xE2\x97\x90 ", 3}; // "◐ "
    case TodoMark::Done:
        return {"\xE2\x97\x8F ", 6}; // "● "
    case TodoMark::Blocked:
        break;
    }
    return {"\xE2\x8A\x98 ", 6}; // "⊘ "
}

constexpr uint64_t AFTER_ROOM = 8; // "  after " beside the after-text
constexpr uint64_t TEXT_KEEPS = 12; // cells of the text that must stay beside it

} // namespace

// `left` holds the cells still free and each part is cut to it. No reset is written between the
// parts, so the text keeps the mark's style until the after-text switches to the dim one.
uint64_t todo_row_render(const TodoView& view, const app::Theme& theme, uint64_t width, size_t row, std::string& out)
{
    if (row >= view.rows.size())
        return 0;
    const TodoRowInput& input = view.rows[row];
    const MarkLook look = mark_look(input.mark);
    out += theme.styles[look.style];
    const uint64_t mark_cells = render::push_text_ellipsized(out, look.glyph, width);
    // The subtractions are unsigned, so each is limited to what is left and cannot wrap around.
    uint64_t left = width - std::min(width, mark_cells);

    text::DigitField field;
    field.fill(' ');
    field[0] = '#';
    text::inline_text_push_decimal(field, 1, input.number);
    // Room for the '#', the widest number and one space: with number_width 2, step 7 gives "#7  "
    // and step 12 gives "#12 ", both 4 cells.
    const size_t label_bytes = static_cast<size_t>(std::min<uint64_t>(view.number_width + 2, field.size()));
    const uint64_t label_cells = render::push_text_ellipsized(out, std::string_view(field.data(), label_bytes), left);
    left -= std::min(left, label_cells);

    uint64_t used = mark_cells + label_cells;
    // A text shorter than 12 cells only needs its own width kept.
    const uint64_t text_keeps = std::min<uint64_t>(console::styled_text_width(input.text), TEXT_KEEPS);
    const uint64_t after_bytes = input.after.size();
    // With 40 cells left, a text of 30 and "#3,#5" after it, 12 + 5 + 8 = 25 fits, and the text is
    // cut to 40 - 13 = 27. With 24 left the after-text is dropped and the text gets all 24.
    if (input.after.empty() || left < text_keeps + after_bytes + AFTER_ROOM)
        return used + render::push_text_ellipsized(out, input.text, left);
    const uint64_t text_cells = render::push_text_ellipsized(out, input.text, left - (after_bytes + AFTER_ROOM));
    used += text_cells;
    left -= std::min(left, text_cells);
    out += theme.styles[6];
    const uint64_t word_cells = render::push_text_ellipsized(out, "  after ", left);
    used += word_cells;
    left -= std::min(left, word_cells);
    return used + render::push_text_ellipsized(out, input.after, left);
}

uint8_t todo_display_state(const agent::TodoStep& step, const std::vector<agent::TodoStep>& steps)
{
    switch (step.state) {
    case agent::TodoState::Done: return 3;
    case agent::TodoState::Doing: return 2;
    case agent::TodoState::Blocked: return 4;
    case agent::TodoState::Todo: break;
    }
    // An id that no step in the list has does not hold the step back.
    for (const uint32_t wait : step.after)
        for (const agent::TodoStep& other : steps)
            if (other.id == wait && other.state != agent::TodoState::Done)
                return 1;
    return 0;
}

std::string todo_waits_text(const agent::TodoStep& step, const std::vector<agent::TodoStep>& steps)
{
    std::string text;
    if (step.state == agent::TodoState::Done)
        return text;
    constexpr size_t NAMED = 3;
    size_t unfinished = 0;
    // Counts every unfinished step but names only the first three: waiting for 3, 4, 5, 7 and 9
    // with 4 done gives "#3,#5,#7+1". Steps in progress or blocked get this text too, though their
    // mark does not show the wait.
    for (const uint32_t wait : step.after) {
        const bool holds_back = std::any_of(steps.begin(), steps.end(), [&](const agent::TodoStep& other) {
            return other.id == wait && other.state != agent::TodoState::Done;
        });
        if (!holds_back)
            continue;
        if (unfinished < NAMED)
            text += (unfinished == 0 ? "#" : ",#") + std::to_string(wait);
        ++unfinished;
    }
    if (unfinished > NAMED)
        text += "+" + std::to_string(unfinished - NAMED);
    return text;
}

} // namespace quarnel::transcript
