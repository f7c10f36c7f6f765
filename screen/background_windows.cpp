// screen/background_windows.cpp: drawing the jobs and schedule windows.
#include "screen/background_windows.h"
#include "app/app_state.h"

#include <algorithm>

#include "app/frame_state.h"
#include "console/width.h"
#include "render/box_rows.h"
#include "render/text_fit.h"
#include "screen/side_panel_work.h"
#include "state/lang/lang.h"
#include "app/background_windows_state.h"

namespace quarnel::screen {

namespace {

// Draws two boxed list windows, one for jobs and one for schedules, in the rows that
// window_free_rows leaves them. A closed window yields an empty result and one without enough room
// a one-line notice; otherwise the sheet function settles selection and scroll, then pushes title,
// entries, rule, text lines and bottom border in that order. The row builders append styled pieces
// straight to a frame line and carry a running count of used cells, which the closing border
// needs. Drawing also writes the visible row count, selection and scroll back to the window's
// state.
constexpr std::string_view JOBS_TOO_SMALL = "jobs: make the window larger; Esc closes";
constexpr std::string_view JOBS_EMPTY = "no jobs: the model starts one with job_start, and a command's & leaves one";
constexpr std::string_view JOBS_KEYS = "\u2191\u2193 choose \u00B7 Enter output \u00B7 k stop/remove \u00B7 F1 keys \u00B7 Esc close";
constexpr std::string_view SCHEDULE_EMPTY =
    "nothing scheduled: /loop 10m \u2026, /schedule 18:00 \u2026, /remind in 45m \u2026";
constexpr std::string_view SCHEDULE_DELETE_ARMED = "d again deletes this schedule \u00B7 any other key keeps it";
constexpr std::string_view SCHEDULE_KEYS = "\u2191\u2193 choose \u00B7 Enter history \u00B7 Space pause/resume \u00B7 r run "
                                           "now \u00B7 d delete \u00B7 F1 keys \u00B7 Esc close";

bool background_russian()
{
    return state::lang_translates_now();
}

// The notice of a window too small to draw; the frame's small-window flag marks it.
WindowDrawn background_too_small(app::AppState& state, std::string_view message, uint64_t width,
                                 render::FrameLines& lines)
{
    // Both sheets clear this flag once their size test passes, so an open window sets it afresh on
    // each draw. A closed window leaves it as it was.
    state.frame->small_window = true;
    WindowDrawn drawn = window_too_small(message, width, lines);
    // The notice's cursor line becomes the window's top, and the cursor itself is then dropped, so
    // the caller gets a position but no terminal cursor to place.
    drawn.top = drawn.cursor ? std::optional<size_t>(drawn.cursor->first) : std::nullopt;
    drawn.cursor.reset();
    return drawn;
}

// Appends a piece within what is left of `room`; returns the cells used.
uint64_t background_piece(std::string& line, std::string_view role, std::string_view text, uint64_t room,
                          uint64_t& used)
{
    // The role is appended even when no room is left, as it is not counted in cells. The
    // comparison guards the unsigned subtraction: with room 20 and used 22 the piece gets 0 cells
    // instead of a huge wrapped number.
    line += role;
    const uint64_t cells = push_safe_ellipsized(line, text, room > used ? room - used : 0);
    used += cells;
    return cells;
}

// Each piece takes what the earlier ones left, so a narrow box loses the end of the row first: the
// label, then the command. The status differs, being written whole or skipped.
void background_job_row(const app::JobRow& job, bool selected, const WindowRoles& roles, uint64_t width,
                        app::PanelInstant now, std::string& line)
{
    const uint64_t room = render::box_inner_width(width);
    const render::BoxRoles box = roles.box();
    render::box_row_open(box, line);
    if (selected)
        line += roles.selected;
    const std::string_view colour = selected ? roles.prompt : roles.text;
    uint64_t used = 0;
    background_piece(line, colour, selected ? "\u203A " : "  ", room, used);
    background_piece(line, colour, std::to_string(job.number) + " ", room, used);
    // Status 0 means running, here and in the title's count; the two tests must stay alike or the
    // dots and the count would disagree.
    const bool running = job.status == 0;
    background_piece(line, running ? roles.prompt : roles.dim, running ? "\u25CF " : "\u25CB ", room, used);
    const app::PanelJob panel{job.number, job.label, job.status, job.exit_code, job.started};
    // Measured before it is written, with the same `now`, so that a half-cut status never appears.
    // With room 26 and 6 cells used, a status of up to 20 cells is shown.
    if (used + job_status_width(panel, now) <= room) {
        std::string status;
        push_job_status(panel, now, status);
        background_piece(line, roles.dim, status, room, used);
    }
    background_piece(line, roles.text, "  ", room, used);
    background_piece(line, roles.text, job.command, room, used);
    // The separator takes three cells, so four are needed for the label to show at all. With room
    // 40 the label is tried at used 36 and left out at 37.
    if (!job.label.empty() && room >= used + 4) {
        background_piece(line, roles.dim, " \u00B7 ", room, used);
        background_piece(line, roles.text, job.label, room, used);
    }
    // The reset comes before the closing border, so the selection's highlight does not run on into
    // it.
    line += roles.reset;
    render::box_row_close(box, width, used, line);
}

// The time left is built first and its cells are set aside, so that a long prompt is cut rather
// than pushing the time off the right edge.
void background_schedule_row(const app::ScheduleWindowRow& entry, bool selected, const WindowRoles& roles,
                             uint64_t width, app::PanelInstant now, bool russian, std::string& line)
{
    const uint64_t room = render::box_inner_width(width);
    const render::BoxRoles box = roles.box();
    std::string left;
    // The time needs an armed, unpaused entry with a next firing and a known clock. A firing
    // moment already past gives a negative difference, which schedule_time_left shows as 0
    // seconds.
    if (entry.armed && !entry.paused && entry.next_fire && now.known())
        left = (russian ? " через " : " in ") + schedule_time_left(*entry.next_fire - int64_t(now.seconds), russian);
    // Measured in cells, not bytes, because the Russian letters take two bytes each in UTF-8. With
    // room 50, " in 1h2m" takes 8 cells and leaves 42 for the text.
    const uint64_t left_cells = console::styled_text_width(left);
    const uint64_t text_room = room > left_cells ? room - left_cells : 0;
    render::box_row_open(box, line);
    if (selected)
        line += roles.selected;
    const std::string_view colour = entry.paused ? roles.dim : selected ? roles.prompt : roles.text;
    uint64_t used = 0;
    background_piece(line, colour, selected ? "\u203A " : "  ", text_room, used);
    background_piece(line, colour, entry.kind, text_room, used);
    background_piece(line, colour, " ", text_room, used);
    background_piece(line, entry.paused ? roles.dim : roles.heading, entry.when, text_room, used);
    if (!entry.prompt.empty()) {
        background_piece(line, colour, " ", text_room, used);
        background_piece(line, colour, entry.prompt, text_room, used);
    }
    line += roles.reset;
    // Blanks push the time to the right edge: with room 50, 30 cells used and a time of 8, the
    // loop adds 12 blanks and the time then ends at cell 50.
    if (!left.empty() && used + left_cells <= room) {
        line += roles.dim;
        for (; used + left_cells < room; ++used)
            line += ' ';
        line += left;
        used += left_cells;
    }
    render::box_row_close(box, width, used, line);
}

} // namespace

void window_list_keep(size_t count, size_t visible, size_t& selected, size_t& first)
{
    // An empty list puts both the selection and the scroll at 0. The selection must be settled
    // first, as the scroll is computed from it.
    selected = count == 0 ? 0 : std::min(selected, count - 1);
    // The scroll is pulled back to the selection when that lies above it, and to the last full
    // page when the list has shrunk, so no blank rows follow the final entry.
    first = std::min({first, selected, count > visible ? count - visible : size_t(0)});
    // Scrolls down just far enough to make the selection the last visible row: with 20 entries, 5
    // visible, first 3 and selected 12, first becomes 8 and rows 8 to 12 show.
    if (visible > 0 && selected >= first + visible)
        first = selected - visible + 1;
}

// Units are cut, not rounded: 3599 gives "59m", 3659 gives "1h", 3720 gives "1h2m", and 90000
// gives "1d" with its spare hour dropped.
std::string schedule_time_left(int64_t seconds, bool russian)
{
    const uint64_t s = seconds > 0 ? uint64_t(seconds) : 0;
    const std::string_view sec = russian ? "с" : "s";
    const std::string_view min = russian ? "м" : "m";
    const std::string_view hour = russian ? "ч" : "h";
    const std::string_view day = russian ? "д" : "d";
    if (s < 60)
        return std::to_string(s) + std::string(sec);
    if (s < 3600)
        return std::to_string(s / 60) + std::string(min);
    if (s < 86400) {
        std::string text = std::to_string(s / 3600) + std::string(hour);
        if ((s % 3600) / 60 != 0)
            text += std::to_string((s % 3600) / 60) + std::string(min);
        return text;
    }
    return std::to_string(s / 86400) + std::string(day);
}

WindowDrawn jobs_sheet_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                            app::PanelInstant now, render::FrameLines& lines)
{
    app::JobView& window = *state.jobs_window;
    if (!window.open)
        return {};
    const uint64_t width = frame.width;
    const uint64_t rows = window_free_rows(frame, lines);
    // Five rows hold the title, one list row, the rule, the keys and the bottom border. The test
    // must come before `rows - 4` below, which would wrap on fewer than four rows.
    if (width < 30 || rows < 5)
        return background_too_small(state, state::translate_ui_text(JOBS_TOO_SMALL), width, lines);
    state.frame->small_window = false;
    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    const size_t count = window.jobs.size();
    // With 12 rows, 30 jobs show 8 at a time and 3 jobs show 3. An empty list still counts one
    // row, which the empty-state text fills.
    const size_t visible = std::max<size_t>(1, std::min<size_t>(rows - 4, count));
    window.visible_rows = visible;
    window_list_keep(count, visible, window.selected, window.first_visible);

    std::string right;
    if (count > 0) {
        // Counts over the whole list, not just the rows in view, so the title does not change with
        // scrolling.
        const size_t running = size_t(std::count_if(window.jobs.begin(), window.jobs.end(),
                                                     [](const app::JobRow& job) { return job.status == 0; }));
        right = state::translate_filled("{} running of {}", {std::to_string(running), std::to_string(count)});
    }
    frame_push_box_pair(roles, width, state::translate_ui_text("background jobs"), right, lines);
    if (count == 0)
        frame_push_box_text(roles, width, state::translate_ui_text(JOBS_EMPTY), roles.dim, lines);
    for (size_t i = window.first_visible; i < count && i < window.first_visible + visible; ++i)
        background_job_row(window.jobs[i], i == window.selected, roles, width, now, render::frame_next_line(lines));
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);
    frame_push_box_text(roles, width, state::translate_ui_text(JOBS_KEYS), roles.dim, lines);
    frame_push_box_border(roles, width, "\u2570", "\u256F", lines);
    return drawn;
}

WindowDrawn schedule_sheet_draw(app::AppState& state, const WindowRoles& roles, const WindowFrame& frame,
                                app::PanelInstant now, render::FrameLines& lines)
{
    app::ScheduleWindowState& window = *state.schedule_window;
    if (!window.open)
        return {};
    const bool russian = background_russian();
    const uint64_t width = frame.width;
    const uint64_t rows = window_free_rows(frame, lines);
    // One row more than the jobs window needs, since a history or delete prompt line stands
    // between the rule and the keys; `rows - 5` below relies on this minimum.
    if (width < 40 || rows < 6)
        return background_too_small(state,
                                    russian ? "расписание: увеличьте окно; Esc закрывает"
                                            : "schedule: make the window larger; Esc closes",
                                    width, lines);
    state.frame->small_window = false;
    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    const size_t count = window.entries.size();
    const size_t visible = std::max<size_t>(1, std::min<size_t>(rows - 5, count));
    window.visible_rows = visible;
    window_list_keep(count, visible, window.selected, window.first_visible);

    const std::string right = count == 0 ? std::string() : std::to_string(count) + (russian ? " шт." : " kept");
    frame_push_box_pair(roles, width, russian ? "расписание" : "schedule", right, lines);
    if (count == 0)
        frame_push_box_text(roles, width, state::translate_ui_text(SCHEDULE_EMPTY), roles.dim, lines);
    for (size_t i = window.first_visible; i < count && i < window.first_visible + visible; ++i)
        background_schedule_row(window.entries[i], i == window.selected, roles, width, now, russian,
                                render::frame_next_line(lines));
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);
    // The armed delete prompt takes the place of the selected entry's history. window_list_keep
    // has already put the selection below `count`, and the count test keeps the index off an empty
    // list, where a blank line holds the place.
    if (window.delete_armed && count > 0)
        frame_push_box_text(roles, width, state::translate_ui_text(SCHEDULE_DELETE_ARMED), roles.error, lines);
    else
        frame_push_box_text(roles, width, count > 0 ? std::string_view(window.entries[window.selected].history) : "",
                            roles.dim, lines);
    frame_push_box_text(roles, width, state::translate_ui_text(SCHEDULE_KEYS), roles.dim, lines);
    frame_push_box_border(roles, width, "\u2570", "\u256F", lines);
    return drawn;
}

} // namespace quarnel::screen
