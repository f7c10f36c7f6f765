// screen/memory_window.cpp: drawing the memory window.
#include "screen/memory_window.h"

#include <algorithm>
#include <string>

#include "render/box_rows.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "app/memory_window_state.h"

namespace quarnel::screen {

namespace {

// The fact's scope in the UI's language, padded so that the keys line up in both scopes.
std::string scope_column(bool global)
{
    const std::string_view global_word = state::translate_ui_text("global");
    const std::string_view project_word = state::translate_ui_text("project");
    const std::string_view word = global ? global_word : project_word;
    const size_t width = std::max(text::utf8_char_count(global_word), text::utf8_char_count(project_word)) + 1;
    std::string column(word);
    column.append(width - text::utf8_char_count(word), ' ');
    return column;
}

void fact_row(const app::MemoryWindowRow& row, bool selected, const WindowRoles& roles, uint64_t width,
              std::string& line)
{
    const uint64_t room = render::box_inner_width(width);
    const render::BoxRoles box = roles.box();
    render::box_row_open(box, line);
    if (selected)
        line += roles.selected;
    uint64_t used = 0;
    const auto piece = [&](std::string_view role, std::string_view text) {
        line += role;
        used += push_safe_ellipsized(line, text, room > used ? room - used : 0);
    };
    piece(selected ? roles.prompt : roles.text, selected ? "\xE2\x80\xBA " : "  ");
    piece(roles.dim, scope_column(row.global));
    piece(roles.heading, row.key);
    piece(roles.text, "  ");
    piece(roles.text, std::string_view(row.text).substr(0, row.text.find('\n')));
    line += roles.reset;
    render::box_row_close(box, width, used, line);
}

// The selected fact whole: its text line by line, then its source.
std::vector<std::string> fact_lines(const app::MemoryWindowRow& row)
{
    std::vector<std::string> out;
    out.push_back(std::string(state::translate_ui_text(row.global ? "global" : "project")) + " \xC2\xB7 " + row.key + " \xC2\xB7 r" +
                  std::to_string(row.revision));
    std::string_view text = row.text;
    while (true) {
        const size_t feed = text.find('\n');
        out.emplace_back(text.substr(0, feed));
        if (feed == std::string_view::npos)
            break;
        text.remove_prefix(feed + 1);
    }
    if (!row.source.empty())
        out.push_back(std::string(state::translate_ui_text("source: ")) + row.source);
    return out;
}

} // namespace

WindowDrawn memory_window_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                               render::FrameLines& lines)
{
    app::MemoryWindow& window = *state.memory_window;
    if (!window.open)
        return {};
    const uint64_t width = frame.width;
    const uint64_t rows = window_free_rows(frame, lines);
    if (width < 30 || rows < 5) {
        WindowDrawn small = window_too_small(state::translate_ui_text(MEMORY_TOO_SMALL), width, lines);
        small.top = small.cursor ? std::optional<size_t>(small.cursor->first) : std::nullopt;
        small.cursor.reset();
        return small;
    }
    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    const size_t count = window.rows.size();
    const size_t page = std::max<size_t>(1, std::min<size_t>(std::max<size_t>(count, 1), rows - 4));
    window.page = page;
    window.selected = count == 0 ? 0 : std::min(window.selected, count - 1);
    if (window.selected < window.top)
        window.top = window.selected;
    if (window.selected >= window.top + page)
        window.top = window.selected - page + 1;
    frame_push_box_pair(roles, width, state::translate_ui_text("memory"),
                        state::translate_filled("{} facts", {std::to_string(count)}), lines);
    if (count == 0) {
        frame_push_box_text(roles, width, state::translate_ui_text(MEMORY_EMPTY), roles.dim, lines);
    } else if (window.viewing) {
        const std::vector<std::string> whole = fact_lines(window.rows[window.selected]);
        for (size_t i = 0; i < whole.size() && i < size_t(rows - 4); ++i)
            frame_push_box_text(roles, width, whole[i], i == 0 ? roles.heading : roles.text, lines);
    } else {
        for (size_t i = window.top; i < count && i < window.top + page; ++i)
            fact_row(window.rows[i], i == window.selected, roles, width, render::frame_next_line(lines));
    }
    frame_push_box_border(roles, width, "\xE2\x94\x9C", "\xE2\x94\xA4", lines);
    if (window.delete_asked && window.selected < count)
        frame_push_box_text(roles, width,
                            state::translate_filled("delete \xC2\xAB{}\xC2\xBB? y deletes it \xC2\xB7 any other key keeps it",
                                                    {window.rows[window.selected].key}),
                            roles.warn, lines);
    else if (!window.message.empty())
        frame_push_box_text(roles, width, window.message, roles.dim, lines);
    else
        frame_push_box_text(roles, width, state::translate_ui_text(MEMORY_KEYS), roles.dim, lines);
    frame_push_box_border(roles, width, "\xE2\x95\xB0", "\xE2\x95\xAF", lines);
    return drawn;
}

} // namespace quarnel::screen
