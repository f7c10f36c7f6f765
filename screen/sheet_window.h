// screen/sheet_window.h: the sheet viewer, a read-only document (transcript, agents list, help,
// reports) in a box in place of the prompt: title with the position, body rows with hanging
// indents and find highlighting, key line. It keeps the wrapped row count of every entry so a
// long sheet is not wrapped again each frame. UI thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/sheet_state.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// Lays the open sheet out on the free rows and draws it. A sheet that does not fit (a transcript
// width below 24, fewer than 5 free rows) closes itself and draws nothing (`drawn` false): the
// frame goes on with its next window.
WindowDrawn sheet_window_draw(app::SheetState& sheet, const WindowRoles& roles, const WindowFrame& frame,
                              render::FrameLines& lines);

// The cells of an entry's leading marker (indent, then "- ", "* ", "• ", "› " or "12. "):
// where its continuation rows start.
uint64_t text_hanging_indent(std::string_view text);

// Moves the first shown row to the next (or, backwards, the previous) row that holds the find
// text, ASCII letters compared without case, wrapping around; a match on the first shown row
// itself is skipped. Rows are the window's own wrapped rows. Unchanged when no row matches; an
// empty find text matches every row.
void sheet_find_next(app::SheetState& sheet, bool forward);

// Rebuilds the key line at the sheet's foot from its find state and kind.
void sheet_footer_text(app::SheetState& sheet);

} // namespace quarnel::screen
