// screen/followup_choices.cpp: drawing the follow-up choices above the prompt.

#include "screen/followup_choices.h"

#include <algorithm>

#include "console/fold.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"

namespace quarnel::screen {

namespace {

bool follow_ups_russian()
{
    return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
}

// Visual rows of the input wrapped at `width`, each logical line on rows of its own.
uint64_t follow_ups_input_rows(std::string_view text, uint64_t width)
{
    uint64_t rows = 0;
    size_t line_start = 0;
    for (;;) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = text.size();
        rows += console::fold_line_row_count(text.substr(line_start, line_end - line_start), width);
        if (line_end == text.size())
            return rows;
        line_start = line_end + 1;
    }
}

void follow_ups_refreshing_row_draw(const WindowRoles& roles, uint64_t width, render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    line += roles.dim;
    line += "  ";
    render::push_text_ellipsized(line, state::translate_ui_text("Refreshing follow-ups\u2026"), width > 2 ? width - 2 : 0);
    line += roles.reset;
}

void follow_ups_footer_draw(const app::FollowUpsView& view, const WindowRoles& roles, uint64_t width,
                            render::FrameLines& lines)
{
    const app::FollowUpsState& held = *view.held;
    std::string& line = render::frame_next_line(lines);
    if (held.input_in_use) {
        // Long, shorter and shortest forms of the hint, the longest that fits.
        std::string_view hint = state::translate_ui_text("erase the input to choose a follow-up with its number");
        if (console::styled_text_width(hint) > width)
            hint = state::translate_ui_text("erase the input to choose a follow-up");
        if (console::styled_text_width(hint) > width)
            hint = state::translate_ui_text("erase the input");
        line += roles.dim;
        render::push_text_ellipsized(line, hint, width);
        line += roles.reset;
        return;
    }
    if (view.refreshing) {
        line += roles.dim;
        render::push_text_ellipsized(line, state::translate_ui_text("Esc cancel"), width);
        line += roles.reset;
        return;
    }
    const bool any_marked = held.marked != 0;
    const std::string_view label = any_marked ? state::translate_ui_text("marked") : std::string_view();
    const std::string_view dim_text = any_marked ? " " : "";
    const std::string_view keys = any_marked
                                      ? state::translate_ui_text(" toggle \u00B7 Enter send the marked \u00B7 Esc clear")
                                      : state::translate_ui_text(" pick \u00B7 0 refresh \u00B7 Esc dismiss");
    const size_t count = std::min<size_t>(held.choices.size(), 8);
    uint64_t used = 0;
    if (!label.empty()) {
        if (roles.colours_on())
            line += "\x1b[1m";
        line += roles.prompt;
        used += render::push_text_ellipsized(line, label, width);
        line += roles.reset;
    }
    line += roles.dim;
    used += render::push_text_ellipsized(line, dim_text, width - used);
    if (count > 0 && width - used > 2) {
        line += "1-";
        line += char('0' + count);
        used += 3;
    }
    render::push_text_ellipsized(line, keys, width - used);
    line += roles.reset;
}

} // namespace

bool follow_ups_may_show(const app::AppState& state, uint8_t may_show)
{
    (void)may_show;
    if (state.turn_running != 0 || !state.queued_messages.empty() || state.switches_in_flight != 0)
        return false;
    return std::none_of(state.running_jobs.begin(), state.running_jobs.end(),
                        [](const app::JobRecord& job) { return !job.finished; });
}

bool follow_ups_fit(const app::AppState& state, const FollowUpsFrame& frame, size_t lines_in_frame,
                    uint64_t block_lines)
{
    if (frame.width <= 2)
        return false;
    uint64_t e = 2;
    if (frame.rows >= 20 && frame.width >= 100 && frame.spend_row_shows)
        e = frame.side_panel_on ? 2 : 3;
    const uint64_t reserved = lines_in_frame + block_lines + (frame.rows >= 8 ? 2 : 0) + e;
    const uint64_t free = frame.rows > reserved ? frame.rows - reserved : 0;
    if (free == 0)
        return false;
    const uint64_t wrap = std::max<uint64_t>(frame.width - 3, 1);
    return follow_ups_input_rows(state.input.text, wrap) <= free;
}

void follow_ups_choice_row_draw(const FollowUpsRow& row, const WindowRoles& roles, uint64_t width,
                                render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    const bool struck = row.input_in_use || row.refreshing;
    std::string base;
    if (struck) {
        base += roles.dim;
        if (roles.colours_on())
            base += "\x1b[9m";
    }
    uint64_t used = 0;
    auto room = [&] { return width > used ? width - used : 0; };
    line += base;
    used += render::push_text_ellipsized(line, row.marked ? "\u2713 " : "  ", room());
    std::string badge;
    if (roles.colours_on() && !struck) {
        badge = "\x1b[7m ";
        badge += row.key;
        badge += " ";
        line += badge;
        line += roles.reset;
        used += std::min<uint64_t>(3, room());
    } else {
        badge = "[";
        badge += row.key;
        badge += "]";
        used += render::push_text_ellipsized(line, badge, room());
    }
    line += base;
    used += render::push_text_ellipsized(line, " ", room());
    if (row.rating_width > 0) {
        const uint8_t rating = std::min<uint8_t>(row.rating, 3);
        std::string stars;
        for (uint8_t i = 0; i < rating; ++i)
            stars += "\u2605";
        if (!struck)
            line += rating >= 2 ? roles.warn : roles.dim;
        const uint64_t cells = render::push_text_ellipsized(line, stars, room());
        used += cells;
        line += roles.reset;
        line += base;
        const uint64_t column = uint64_t(row.rating_width) + 1;
        if (cells < column && room() >= column - cells) {
            line.append(column - cells, ' ');
            used += column - cells;
        }
    }
    if (!struck)
        line += roles.text;
    push_safe_ellipsized(line, row.text, room());
    line += roles.reset;
}

uint64_t follow_ups_block_draw(app::AppState& state, const WindowRoles& roles, const FollowUpsFrame& frame,
                               render::FrameLines& lines)
{
    app::FollowUpsView& view = state.follow_ups;
    if (!view.held || !follow_ups_may_show(state, view.held->may_show))
        return 0;
    const app::FollowUpsState& held = *view.held;
    const size_t choices = std::min<size_t>(held.choices.size(), 8);
    const uint64_t n = choices + 2;
    if (!follow_ups_fit(state, frame, lines.count, n))
        return 0;
    const bool refreshing_row = view.refreshing && !held.input_in_use;
    if (refreshing_row) {
        follow_ups_refreshing_row_draw(roles, frame.width, lines);
    } else {
        FollowUpsRow refresh;
        refresh.key = '0';
        refresh.text = follow_ups_russian() ? "\u041E\u0431\u043D\u043E\u0432\u0438\u0442\u044C \u0432\u0430\u0440\u0438\u0430\u043D\u0442\u044B"
                                            : "Refresh follow-ups";
        refresh.rating_width = held.rating_width;
        refresh.input_in_use = held.input_in_use;
        follow_ups_choice_row_draw(refresh, roles, frame.width, lines);
    }
    for (size_t i = 0; i < choices; ++i) {
        FollowUpsRow row;
        row.key = char('1' + i);
        row.text = held.choices[i];
        row.rating = i < held.ratings.size() ? held.ratings[i] : 0;
        row.rating_width = held.rating_width;
        row.marked = (held.marked >> i) & 1;
        row.input_in_use = held.input_in_use;
        row.refreshing = refreshing_row;
        follow_ups_choice_row_draw(row, roles, frame.width, lines);
    }
    follow_ups_footer_draw(view, roles, frame.width, lines);
    view.block_lines = n;
    return n;
}

} // namespace quarnel::screen
