// transcript/todo_row.h: one row of the todo list (mark, "#N" label, text, what the step waits for),
// the same under the input, in the transcript after a `todo` call and in the todo window. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/planning/todo_step.h"
#include "app/app_theme.h"

namespace quarnel::transcript {

enum class TodoMark : uint8_t { Ready = 0, Waiting = 1, Doing = 2, Done = 3, Blocked = 4 };

struct TodoRowInput {
    TodoMark mark = TodoMark::Ready;
    uint32_t number = 0;
    std::string text;
    std::string after; // the numbers of the steps it waits for, as text; may be empty
};

// The list as its caller prepared it; `number_width` is the digits of the largest number.
struct TodoView {
    std::vector<TodoRowInput> rows;
    uint64_t number_width = 1;
};

// 0 open, 1 waiting for other steps, 2 in progress, 3 done, 4 blocked.
uint8_t todo_display_state(const agent::TodoStep& step, const std::vector<agent::TodoStep>& steps);

// The unfinished steps the step waits for, in the order of its "after" list: "#3,#5,#7" and, past
// three, "+" and how many more ("#3,#5,#7+2"). Empty for a done step and when nothing holds it back.
std::string todo_waits_text(const agent::TodoStep& step, const std::vector<agent::TodoStep>& steps);

// Appends row `row` within `width` cells: the mark's style and glyph, the label, the text and,
// when both fit, "  after " and the after-text dim. Returns the cells appended; the caller closes
// the line with the reset.
uint64_t todo_row_render(const TodoView& view, const app::Theme& theme, uint64_t width, size_t row, std::string& out);

} // namespace quarnel::transcript
