// keys/books_window_keys.h: the books window's keys (`/books`): moving and folding the tree,
// Space on a book or a heading, Enter to apply, the shelf edit line, reading again. Every key is
// taken while the window is open. UI thread.
#pragma once

#include <string_view>

#include "app/app_state.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

inline constexpr size_t BOOKS_SHELF_MAX_BYTES = 4095;

KeyOutcome books_window_key(app::AppState& state, const console::KeyEvent& key);

// "shelf: TEXT▏" while the edit line is open, else empty.
void books_shelf_line_render(app::BooksWindow& window);

} // namespace quarnel::keys
