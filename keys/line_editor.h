// keys/line_editor.h: the prompt's multi-line editor's keys and edits over the input line record
// (app/line_editor_state.h): undo and redo, kill ring, prompt history and large pastes shown as
// placeholders. Owned by the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/input_event.h"
#include "app/line_editor_state.h"
#include "keys/undo_steps.h"

namespace quarnel::keys {

using app::EDIT_DELETE_CHARS;
using app::EDIT_MOVE;
using app::EDIT_OTHER;
using app::EDIT_WHITE_SPACE;
using app::EDIT_WORD_CHARS;
using app::EditKind;
using app::KILL_BACKWARD;
using app::KILL_FORWARD;
using app::KILL_NONE;
using app::KillKind;
using app::LineEditor;
using app::PastePair;

enum class EditResultKind : uint8_t { Ignored, Changed, Submit, EmptyInterrupt, EmptyEof };

struct EditResult {
    EditResultKind kind = EditResultKind::Ignored;
    // The submitted text (Submit only).
    std::string text;
    bool operator==(const EditResult&) const = default;
};

EditResult line_editor_handle_key(LineEditor& ed, const console::KeyEvent& key);
// A key goes to line_editor_handle_key, a paste is inserted; anything else is Ignored.
EditResult line_editor_handle_input(LineEditor& ed, const console::InputEvent& event);
// Submits the line without a key; Ignored when it is blank. A /role line stays out of the
// history.
EditResult line_editor_take_submission(LineEditor& ed);
// Puts a whole new text in the line, cursor at its end; a differing text is one undo step.
void line_editor_replace_text(LineEditor& ed, std::string_view text);
// Places the cursor at a clicked byte offset; true when the click opened a placeholder.
bool line_editor_click_at(LineEditor& ed, size_t offset);

// Left to right, at each position the first pair whose pattern matches there is replaced;
// replacements are not scanned again.
std::string replace_all_pairs(std::string_view text, const std::vector<std::pair<std::string, std::string>>& pairs);
std::string replace_all_pairs(std::string_view text, const std::vector<PastePair>& pairs);

// The pasted text as it enters the line: CR LF and lone CR become LF, a tab four spaces,
// controls their visible forms.
std::string paste_clean_text(std::string_view pasted);

} // namespace quarnel::keys
