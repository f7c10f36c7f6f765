// keys/line_editor_ops.h: the editor's single operations, shared by its key table and its
// edit functions; internal to keys.
#pragma once

#include "keys/line_editor.h"

namespace quarnel::keys::editor_ops {

EditResult changed();
EditResult ignored();
// Clears redo and records the current line on the undo stack.
void snapshot(LineEditor& ed);
// A cursor move: Ignored when the cursor stays.
EditResult move_to(LineEditor& ed, size_t pos);

size_t prev_boundary(std::string_view text, size_t pos);
size_t next_boundary(std::string_view text, size_t pos);
size_t line_start(std::string_view text, size_t pos);
size_t line_end(std::string_view text, size_t pos);

// The placeholder occurrence [start, end) around or next to the cursor, if any.
struct Span {
    size_t start = 0;
    size_t end = 0;
};
std::optional<Span> placeholder_ending_at(const LineEditor& ed, size_t pos);
std::optional<Span> placeholder_starting_at(const LineEditor& ed, size_t pos);
// An occurrence that holds `pos` strictly inside, or (with `from_start`) from its first byte on.
std::optional<Span> placeholder_holding(const LineEditor& ed, size_t pos, bool from_start);
// Word bounds, a placeholder counting as one character that is not white space.
size_t word_start_before(const LineEditor& ed, size_t pos);
size_t word_end_after(const LineEditor& ed, size_t pos);

EditResult type_char(LineEditor& ed, char32_t c);
EditResult delete_char(LineEditor& ed, bool backward);
EditResult kill_range(LineEditor& ed, size_t from, size_t to, bool forward);
EditResult yank(LineEditor& ed, bool pop);
EditResult undo(LineEditor& ed);
EditResult redo(LineEditor& ed);
EditResult clear_line(LineEditor& ed);
EditResult insert_newline(LineEditor& ed);
EditResult enter(LineEditor& ed);
EditResult vertical(LineEditor& ed, bool up);
EditResult paste(LineEditor& ed, std::string_view pasted);
// Step 12.3: submits the expanded line and resets it.
EditResult submit(LineEditor& ed, bool keep_role_out);

} // namespace quarnel::keys::editor_ops
