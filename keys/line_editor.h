// keys/line_editor.h: the prompt's multi-line editor: text and cursor, undo and redo, kill ring,
// prompt history and large pastes shown as placeholders. Owned by the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/input_event.h"
#include "keys/undo_steps.h"

namespace quarnel::keys {

// Kinds of the last change, which decide where one undo step ends and the next begins.
enum EditKind : uint8_t {
    EDIT_WORD_CHARS = 0,
    EDIT_WHITE_SPACE = 1,
    EDIT_MOVE = 2,
    EDIT_DELETE_CHARS = 4,
    EDIT_OTHER = 5,
};

// Direction of the last command when it was a kill.
enum KillKind : uint8_t { KILL_NONE = 0, KILL_FORWARD = 1, KILL_BACKWARD = 2 };

enum class EditResultKind : uint8_t { Ignored, Changed, Submit, EmptyInterrupt, EmptyEof };

struct EditResult {
    EditResultKind kind = EditResultKind::Ignored;
    // The submitted text (Submit only).
    std::string text;
    bool operator==(const EditResult&) const = default;
};

struct PastePair {
    std::string placeholder;
    std::string content;
};

struct LineEditor {
    static constexpr size_t MAX_KILLS = 8;

    std::string text;
    // A byte offset on a character boundary.
    size_t cursor = 0;
    // The display column kept across consecutive Up and Down moves.
    std::optional<uint64_t> goal_col;
    bool browsing = false;
    // Counted back from the newest entry (0 = newest).
    size_t history_pos = 0;
    // Oldest first.
    std::vector<std::string> history;
    std::string saved_line;
    std::vector<PastePair> pastes;
    UndoSteps undo;
    UndoSteps redo;
    // Oldest first.
    std::vector<std::string> kill_ring;
    bool yank_active = false;
    size_t yank_start = 0;
    size_t yank_len = 0;
    size_t yank_index = 0;
    uint8_t last_kill = KILL_NONE;
    uint8_t last_edit = EDIT_MOVE;
    // Cells at which the prompt box wraps the text; 0 until it is drawn (no wrapping).
    uint64_t wrap_width = 0;
    uint64_t submit_count = 0;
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
