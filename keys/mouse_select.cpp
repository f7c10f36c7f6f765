/*
 * Turns mouse presses, drags and releases over the full-screen view into a selection, and a
 * release into clipboard text or a plain click. All state lives in the FullscreenView between
 * calls: a press sets the anchor and head, a drag moves the head, and a release reads both. The
 * snapped flag marks a span chosen by a double or triple click, which the release must copy as it
 * stands. A key that is not from the mouse clears the selection and message but is not consumed,
 * so the caller can still act on it.
 */
#include "keys/mouse_select.h"

#include "console/fullscreen_find.h"
#include "state/lang/lang.h"
#include "text/unicode_alnum.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::PlainCell;
using console::ViewPoint;

// Measured from the previous press, not the first, so the three presses of a triple click may
// spread over 800 ms.
constexpr auto CLICK_GAP = std::chrono::milliseconds(400);

enum class CellClass : uint8_t { Blank, Word, Other };

// The listed punctuation counts as part of a word so that a double click takes a path or a
// position whole: "src/a-b.cpp:12" is one run, while a bracket or comma ends it.
CellClass cell_class(char32_t cp)
{
    if (text::is_unicode_white_space(cp))
        return CellClass::Blank;
    if (cp == '-' || cp == '.' || cp == '/' || cp == ':' || cp == '_' || text::unicode_is_alphanumeric(cp))
        return CellClass::Word;
    return CellClass::Other;
}

bool russian_now() { return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates(); }

std::string copied_message(uint64_t count)
{
    const bool ru = russian_now();
    std::string out = ru ? "\u0441\u043a\u043e\u043f\u0438\u0440\u043e\u0432\u0430\u043d\u043e " : "copied ";
    out += std::to_string(count);
    if (count == 1)
        out += ru ? " \u0441\u0438\u043c\u0432\u043e\u043b" : " character";
    else
        out += ru ? " \u0441\u0438\u043c\u0432\u043e\u043b\u043e\u0432" : " characters";
    return out;
}

// Drops the selection, the copy message and the pending click; true when the screen changes.
bool selection_drop(console::FullscreenView& v)
{
    // Only a visible selection or a copy message asks for a redraw; the other flags show nothing
    // by themselves.
    bool changed = v.selection_active;
    v.selection_active = false;
    v.selection_snapped = false;
    v.selection_dragged = false;
    v.click_pending = false;
    // The status line is shared, so the text is cleared here only when it is the copy message; a
    // press leaves another message standing.
    if (v.copy_message_shown) {
        v.status_text.clear();
        v.copy_message_shown = false;
        changed = true;
    }
    return changed;
}

// Both end columns are inclusive.
void select_span(console::FullscreenView& v, size_t row, uint64_t from, uint64_t to)
{
    v.selection_active = true;
    v.selection_anchor = {row, from};
    v.selection_head = {row, to};
    v.selection_snapped = true;
}

// A triple click: the row's text from its first selectable column to its last non-blank one.
bool select_row(console::FullscreenView& v, size_t row, const std::vector<PlainCell>& cells, int64_t start)
{
    if (start < 0 || uint64_t(start) >= v.history_width)
        return false;
    std::optional<uint64_t> last;
    for (const PlainCell& c : cells)
        if (c.col >= uint64_t(start) && c.width > 0 && !text::is_unicode_white_space(c.cp))
            last = c.col + c.width - 1;
    if (!last)
        return false;
    select_span(v, row, uint64_t(start), *last);
    return true;
}

// A double click: the run of characters of the clicked one's class around column `col`.
bool select_word(console::FullscreenView& v, size_t row, const std::vector<PlainCell>& cells, int64_t start,
                 uint64_t col)
{
    if (start < 0 || col >= v.history_width || col < uint64_t(start))
        return false;
    // The size of the list stands for "no cell hit".
    size_t hit = cells.size();
    for (size_t i = 0; i < cells.size(); ++i) {
        const PlainCell& c = cells[i];
        if (c.col < uint64_t(start) || c.width == 0)
            continue;
        // Either half of a wide character counts as a hit: one at column 10 with width 2 answers
        // to 10 and 11.
        if (col >= c.col && col < c.col + c.width) {
            hit = i;
            break;
        }
    }
    if (hit == cells.size())
        return false;
    const CellClass kind = cell_class(cells[hit].cp);
    size_t first = hit, last = hit;
    // Zero-width cells join the run whatever their class, so a combining mark does not split a
    // word.
    while (first > 0 && cells[first - 1].col >= uint64_t(start) &&
           (cells[first - 1].width == 0 || cell_class(cells[first - 1].cp) == kind))
        --first;
    while (last + 1 < cells.size() && (cells[last + 1].width == 0 || cell_class(cells[last + 1].cp) == kind))
        ++last;
    // Steps back to a cell that has columns of its own, since the end column is worked out from
    // it; the hit cell has a width, so the loop stops there at the latest.
    while (last > hit && cells[last].width == 0)
        --last;
    select_span(v, row, cells[first].col, cells[last].col + std::max(cells[last].width, 1u) - 1);
    return true;
}

void press(console::FullscreenView& v, ViewPoint at, std::chrono::steady_clock::time_point now)
{
    selection_drop(v);
    const bool counted = v.press_recorded && v.press_at == at && now - v.press_time <= CLICK_GAP &&
                         at.row < (v.transcript_rows ? v.transcript_rows : v.area_rows) &&
                         at.row < v.rows_written.size() && at.col < v.history_width;
    // Quick presses on one cell count 1, 2, 3 and then 1 again, so a fourth starts over as a
    // single press.
    v.press_count = counted ? uint8_t(v.press_count >= 3 ? 1 : v.press_count + 1) : 1;
    v.press_recorded = true;
    v.press_at = at;
    v.press_time = now;
    v.selection_snapped = false;

    bool found = false;
    if (at.row < v.rows_written.size() && v.press_count > 1) {
        const std::string& text = v.rows_written[at.row];
        const int64_t start = console::row_selectable_start(text, v.history_width);
        std::vector<PlainCell> cells;
        console::row_plain_cells(text, v.history_width, cells);
        found = v.press_count == 3 ? select_row(v, at.row, cells, start) : select_word(v, at.row, cells, start, at.col);
    }
    // A single press, or a multiple one that found no text, leaves a one-cell selection for a drag
    // to extend.
    if (!found) {
        v.selection_active = true;
        v.selection_anchor = at;
        v.selection_head = at;
    }
}

// Release: the selected columns of each row, rows joined by line feeds, into the clipboard.
uint64_t copy_out(console::FullscreenView& v)
{
    v.copy_text = console::selection_copy_text(v);
    uint64_t count = 0;
    // Counts code points, line feeds included; the minimum step of 1 keeps the loop moving if a
    // decode reports length 0.
    for (size_t i = 0; i < v.copy_text.size(); i += std::max<size_t>(1, text::utf8_decode_at(v.copy_text, i).length))
        ++count;
    // With nothing selected, no clipboard sequence is queued and no message is shown.
    if (count == 0)
        return 0;
    console::osc52_base64(v.copy_text, v.pending_output);
    v.status_text = copied_message(count);
    v.copy_message_shown = true;
    return count;
}

} // namespace

MouseSelectResult mouse_select(bool held, console::FullscreenView& v, const console::KeyEvent& key,
                               std::chrono::steady_clock::time_point now)
{
    const KeyTag tag = key.code.tag();
    const bool mouse = tag == KeyTag::MouseDown || tag == KeyTag::MouseDrag || tag == KeyTag::MouseUp;
    // While the mouse is held elsewhere the view stays untouched, and other keys pass through.
    if (held)
        return {mouse, 0, false, false};
    if (!mouse) {
        // The view's own message (a copy, the link or file a click opens) stays until this key.
        bool changed = selection_drop(v);
        if (!v.status_text.empty()) {
            v.status_text.clear();
            changed = true;
        }
        return {false, 0, changed, false};
    }
    const ViewPoint at{size_t(key.code.row()), uint64_t(key.code.col())};
    if (tag == KeyTag::MouseDown) {
        press(v, at, now);
        return {true, 0, true, false};
    }
    // A key pressed in mid-drag drops the selection, so the drags and release that follow end
    // here.
    if (!v.selection_active)
        return {true, 0, false, false};
    if (tag == KeyTag::MouseDrag) {
        if (at == v.selection_head)
            return {true, 0, false, false};
        v.selection_head = at;
        // Dragging after a double click gives up the snapped end: the anchor stays at the word's
        // start and the head follows the pointer.
        v.selection_snapped = false;
        v.selection_dragged = true;
        return {true, 0, true, false};
    }
    const bool snapped = v.selection_snapped;
    v.selection_snapped = false;
    if (!snapped) {
        // The dragged flag tells a click from a drag that came back: press at column 10, drag to
        // 12, return to 10 and release copies that one cell instead of setting a click.
        if (at == v.selection_anchor && !v.selection_dragged) {
            v.selection_active = false;
            v.click_pending = true;
            v.click_row = uint16_t(at.row);
            v.click_col = uint16_t(at.col);
            return {true, 0, true, true};
        }
        v.selection_head = at;
    }
    const uint64_t count = copy_out(v);
    return {true, count, true, false};
}

} // namespace quarnel::keys
