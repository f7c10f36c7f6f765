// app/todo_window_state.h: the todo window's record: its mode, the field being typed, the
// selection and the view the drawing left. The steps themselves stay in the session's shared
// list; the window reads a copy of them each time. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/confirm_state.h"

namespace quarnel::app {

enum class TodoWindowMode : uint8_t { Edit = 0, New = 1, After = 2, Blocked = 3, Browse = 4 };

struct TodoWindow {
    bool open = false;
    TodoWindowMode mode = TodoWindowMode::Browse;
    size_t edit_index = 0; // the step being edited, or in New the place the new step takes
    std::string edit;
    size_t cursor = 0;           // a byte index on a character boundary of `edit`
    // The removal of the selected step waits for its answer ("remove", confirmed by Ctrl+X).
    std::optional<ConfirmRecord> question;
    std::string message;         // the list's refusal, shown until the next key
    size_t selected = 0;
    size_t top = 0;
    size_t page = 1;  // rows the last drawing showed, the selected step's usage line among them
    size_t extra = 0; // the rows that usage line took (0 or 1), right under the selected step
};

} // namespace quarnel::app
