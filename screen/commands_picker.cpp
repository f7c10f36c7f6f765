// screen/commands_picker.cpp: the commands picker's rows and their place in the frame.

#include "screen/commands_picker.h"

#include <algorithm>

#include "console/width.h"
#include "state/lang/lang.h"
#include "app/commands_picker_state.h"

namespace quarnel::screen {
namespace {

// Builds ten fixed-width command rows and places them at the right edge of the frame. The rows
// form one block split in three: some counted as lying above the frame's lines, some laid over its
// last lines, and the rest appended below. The counts and columns are stored in the picker's state
// with each draw.
constexpr uint64_t PICKER_ROWS = 10;
// The marker and the longest command take 14 cells; the narrow picker is 13.
constexpr uint64_t PICKER_DESCRIPTION_COLUMN = 14;
constexpr uint64_t PICKER_NARROW_WIDTH = 13;

std::string_view picker_description(const CommandsPickerEntry& entry, bool russian)
{
    return russian ? entry.russian : entry.english;
}

bool picker_language_russian()
{
    return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
}

// Rewrites a kept buffer in place. `used` starts at 2 for the marker and counts cells, not bytes,
// so the description column and the right edge stay straight.
void picker_row_build(const CommandsPickerEntry& entry, bool selected, bool russian, const PromptRoles& roles,
                      const CommandsPickerGeometry& geometry, std::string& row)
{
    row.clear();
    if (selected) {
        row += roles.selected;
        row += roles.prompt;
        row += "\u25B8 ";
    } else {
        row += roles.dim;
        row += "  ";
    }
    row += entry.command;
    uint64_t used = 2 + console::styled_text_width(entry.command);
    if (geometry.wide) {
        // Pads short commands so that descriptions line up: an 8-cell command has used 10 and gets
        // 4 blanks.
        if (used < PICKER_DESCRIPTION_COLUMN)
            row.append(PICKER_DESCRIPTION_COLUMN - used, ' ');
        used = std::max(used, PICKER_DESCRIPTION_COLUMN);
        const std::string_view description = picker_description(entry, russian);
        row += description;
        used += console::styled_text_width(description);
    }
    // The blanks give a selected row its highlight across the whole width. The comparison keeps
    // the unsigned subtraction from wrapping when the text already reaches the end.
    const uint64_t end = geometry.wide ? geometry.width : PICKER_NARROW_WIDTH;
    if (used < end)
        row.append(end - used, ' ');
    row += roles.reset;
}

} // namespace

CommandsPickerGeometry commands_picker_geometry(uint64_t frame_width, bool russian)
{
    const uint64_t avail = frame_width > 2 ? frame_width - 2 : 1;
    uint64_t widest = 0;
    for (const CommandsPickerEntry& entry : COMMANDS_PICKER_ENTRIES)
        widest = std::max(widest, console::styled_text_width(picker_description(entry, russian)));
    CommandsPickerGeometry geometry;
    // Descriptions are shown only if the widest one fits, so all rows share one form. With a
    // widest of 40, the picker is 55 wide and needs a frame of at least 57; a frame of 56 gets the
    // narrow form.
    geometry.wide = widest + 14 < avail;
    geometry.width = geometry.wide ? widest + 15 : PICKER_NARROW_WIDTH;
    geometry.left = frame_width > geometry.width ? frame_width - geometry.width : 0;
    return geometry;
}

bool commands_picker_draw(app::AppState& state, const PromptRoles& roles, uint16_t frame_width,
                          render::FrameLines& lines)
{
    app::CommandsPickerState& picker = *state.commands_picker;
    const uint8_t selection = state.prompt_area.picker_selection;
    // Only `drawn` is changed when closed; the other placement fields keep their last values, so
    // they count only while `drawn` is true.
    if (selection >= COMMANDS_PICKER_CLOSED) {
        picker.drawn = false;
        return false;
    }
    const bool russian = picker_language_russian();
    const CommandsPickerGeometry geometry = commands_picker_geometry(frame_width, russian);
    if (picker.rows.size() < PICKER_ROWS)
        picker.rows.resize(PICKER_ROWS);
    for (size_t i = 0; i < PICKER_ROWS; ++i) {
        if (picker.rows[i].capacity() < 512)
            picker.rows[i].reserve(512);
        picker_row_build(COMMANDS_PICKER_ENTRIES[i], i == selection, russian, roles, geometry, picker.rows[i]);
    }

    // With 4 existing lines and 3 rows allowed above, rows 0 to 2 go above, 3 to 6 cover the
    // existing lines and 7 to 9 are appended. Rows above are not added to `lines`; they stay in
    // `picker.rows`.
    const uint64_t existing = lines.count;
    const uint64_t overlaid = std::min<uint64_t>(existing, PICKER_ROWS);
    const uint64_t above = std::min<uint64_t>(picker.rows_allowed_above, PICKER_ROWS - overlaid);
    for (uint64_t i = 0; i < overlaid; ++i) {
        std::string& line = lines.lines[existing - overlaid + i];
        console::line_fit_pad_append(line, geometry.left, picker.rows[above + i]);
    }
    for (uint64_t i = above + overlaid; i < PICKER_ROWS; ++i) {
        std::string& line = render::frame_next_line(lines);
        if (geometry.width < frame_width)
            line.append(geometry.left, ' ');
        line += picker.rows[i];
    }
    picker.rows_appended = PICKER_ROWS - overlaid - above;
    picker.rows_above = above;
    picker.first_overlaid_line = existing - overlaid;
    picker.left_column = geometry.left;
    picker.width = geometry.width;
    picker.drawn = true;
    return true;
}

} // namespace quarnel::screen
