// app/line_editor_state.h: the prompt's input line as the one record that holds it (text and
// cursor, undo and redo, kill ring, prompt history, paste placeholders). The key handlers in
// keys/ edit it; the drawing reads it. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/undo_steps.h"

namespace quarnel::app {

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

// A large paste shown in the line as its placeholder ("[paste #1 · 8 lines]").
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
    // The prompt history, oldest first.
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

} // namespace quarnel::app
