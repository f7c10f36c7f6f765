// screen/models_window_view.cpp: the models window's scroll positions.
#include "screen/models_window_view.h"

#include <algorithm>
#include <optional>

#include "text/ascii.h"

namespace quarnel::screen {

namespace {

// Chooses the models window's size and columns, and works out scroll positions that keep
// selections visible. The keep-in-view call fixes the height first, derives the content rows from
// it, then passes them to the grouped or the plain list, the details pane and an open chooser.
// Their scrolls go through one helper that moves an offset as little as needed. The frame
// calculation stands apart: it depends on its argument alone and stores nothing.
constexpr uint64_t FRAME_ROWS = 5; // the box, the headings and the key row
constexpr uint64_t GROUP_COLUMN_CELLS = 29;

uint64_t minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// The offset that shows `at` within `rows` rows, moved as little as possible, then limited so
// that no rows are left empty below the last of `length`.
size_t follow(size_t offset, size_t at, uint64_t rows, size_t length)
{
    // With 5 rows, an offset of 4 and a selection at 10, the offset becomes 6, so rows 6 to 10
    // show. The final limit pulls the offset back after the list shrinks: 12 entries in 5 rows
    // allow at most 7, and a list shorter than the rows gives 0.
    if (at < offset)
        offset = at;
    else if (at >= offset + rows)
        offset = at + 1 - std::min<uint64_t>(rows, at + 1);
    return std::min<size_t>(offset, minus(length, rows));
}

void keep_groups(app::ModelsWindowLayout& w, uint64_t e, uint64_t f, uint64_t width)
{
    if (w.groups.empty()) {
        w.first_group = 0;
        w.selected_group = 0;
        return;
    }
    const size_t count = w.groups.size();
    // The extra cell stands for the gap the last column does not need: 57 cells give 58 / 29 = 2
    // columns. The clamp needs count to be at least 1, which the early return for an empty list
    // ensures.
    const size_t columns = width == 0 ? 1 : std::clamp<size_t>((width + 1) / GROUP_COLUMN_CELLS, 1, count);
    std::optional<size_t> holding;
    for (size_t k = 0; k < count && !holding; ++k)
        if (w.selected >= w.groups[k].first && w.selected < w.groups[k].end)
            holding = k;
    if (holding) {
        w.selected_group = *holding;
        w.groups[*holding].cursor = w.selected - w.groups[*holding].first;
    } else {
        // The selection lies in no group's range, so the earlier group stays chosen, limited to
        // those that still exist.
        w.selected_group = std::min(w.selected_group, count - 1);
    }
    if (w.selected_group < w.first_group)
        w.first_group = w.selected_group;
    else if (w.selected_group >= w.first_group + columns)
        w.first_group = w.selected_group + 1 - columns;
    w.first_group = std::min(w.first_group, count - columns);

    // This comes to at least one row: e = 2 gives f = 0 and one row, e = 3 gives f = 1 and also
    // one, e = 10 gives eight.
    const uint64_t rows = f + (e < 3 ? 1 : 0);
    for (size_t k = 0; k < count; ++k) {
        app::ModelsWindowGroup& group = w.groups[k];
        const size_t length = minus(group.end, group.first);
        // Only the group holding the selection follows it; the others keep their own scroll,
        // limited to their length.
        if (holding && *holding == k)
            group.scroll = follow(group.scroll, w.selected - group.first, rows, length);
        else
            group.scroll = std::min<size_t>(group.scroll, minus(length, rows));
    }
}

void keep_list(app::ModelsWindowLayout& w, uint64_t e, uint64_t f)
{
    const uint8_t kind = w.view_kind;
    // These views get two rows fewer than the rest, f instead of e.
    const bool short_list = w.compact || kind < 2 || (kind >= 5 && kind <= 9);
    const uint64_t rows = std::max<uint64_t>(short_list ? f : e, 1);
    w.scroll = follow(w.scroll, w.selected, rows, w.headings.size());
    // A heading just above the first row shown stays in view.
    if (w.selected == w.scroll && rows > 1 && w.scroll != 0 && w.scroll - 1 < w.headings.size() &&
        w.headings[w.scroll - 1])
        --w.scroll;
}

void keep_chooser(app::ModelsWindowChooser& chooser, uint64_t height, uint64_t e, uint64_t asked)
{
    uint64_t rows = height < FRAME_ROWS ? 0 : e;
    rows = std::min(rows, asked);
    // Four of the rows are not for entries, and at least one entry row remains: 10 rows give 6,
    // while 4 or fewer give 1.
    rows = minus(rows, 4) + (rows < 5 ? 1 : 0);
    size_t matching = 0;
    std::optional<size_t> position;
    for (size_t i = 0; i < chooser.entries.size(); ++i) {
        if (!models_chooser_matches(chooser.entries[i], chooser.query))
            continue;
        // `current` indexes all entries but the scroll counts matching ones: if entries 1, 3 and 4
        // match and 3 is current, its position is 1. A current entry the query hides scrolls the
        // list to the top.
        if (i == chooser.current)
            position = matching;
        ++matching;
    }
    chooser.scroll = follow(chooser.scroll, position.value_or(0), rows, matching);
}

} // namespace

ModelsFrame models_window_frame(const ModelsFrameAsk& ask)
{
    ModelsFrame frame;
    frame.fits = ask.width >= 32 && ask.rows_available >= 9;
    if (!frame.fits)
        return frame;
    frame.wide = ask.width >= 90;
    // At 90 columns 74 are usable, so two columns need a width of 93 once the margin is taken.
    const uint64_t f = frame.wide ? ask.width - 16 : ask.width;
    frame.usable = f;
    const bool narrow_form = ask.form_open && !frame.wide;
    const bool single = ask.key_entry || narrow_form || f < 77 || !ask.second_pane;
    if (single) {
        frame.left = f - 4;
    } else {
        // A width of 120 leaves 104 usable cells: 41 on the left and 104 - 41 - 7 = 56 on the
        // right.
        frame.left = std::clamp<uint64_t>(2 * f / 5, 30, 50);
        frame.right = f - frame.left - 7;
    }
    uint64_t rows = 0;
    if (ask.key_entry) {
        rows = 20;
    } else if (narrow_form) {
        rows = 13;
    } else {
        rows = ask.view_height;
        if (!single)
            rows = std::max(rows, ask.left_height);
        if (frame.wide && rows < 15)
            rows = 14;
    }
    frame.rows = ask.full_height ? ask.rows_available
                                 : std::min(std::max(rows, ask.content_height), ask.rows_available);
    return frame;
}

bool models_chooser_matches(const std::pair<std::string, std::string>& entry, std::string_view query)
{
    if (query.empty())
        return true;
    const std::string needle = text::ascii_lower(query);
    return text::ascii_lower(entry.first).find(needle) != std::string::npos ||
           text::ascii_lower(entry.second).find(needle) != std::string::npos;
}

uint64_t models_window_keep_in_view(app::ModelsWindowLayout& w, uint64_t content_rows, uint64_t available_rows,
                                    uint64_t width, uint64_t chooser_rows)
{
    const uint64_t height = std::min(available_rows, content_rows + FRAME_ROWS);
    w.height = height;
    // 24 available rows and 30 of content give a height of 24, e = 19 and f = 17.
    const uint64_t e = minus(height, FRAME_ROWS);
    const uint64_t f = e >= 2 ? e - 2 : 0;
    if (w.view_kind == app::MODELS_VIEW_GROUPED)
        keep_groups(w, e, f, width);
    else
        keep_list(w, e, f);
    w.details_scroll = height == FRAME_ROWS ? 0 : follow(w.details_scroll, w.details_cursor, e, w.details_lines);
    w.details_scroll = std::min<size_t>(w.details_scroll, minus(w.details_lines, e));
    if (w.chooser)
        keep_chooser(*w.chooser, height, e, chooser_rows);
    return height;
}

} // namespace quarnel::screen
