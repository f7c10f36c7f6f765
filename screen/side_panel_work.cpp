// screen/side_panel_work.cpp: goal, todo, running, queue, jobs and schedule sections.

#include "text/number_format.h"
#include "ai/usage.h"
#include "screen/side_panel_work.h"

#include <algorithm>
#include <limits>

#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

// Milliseconds from `start` to `now`, 0 when now is earlier.
uint64_t elapsed_ms(app::PanelInstant start, app::PanelInstant now)
{
    const int64_t ns = (static_cast<int64_t>(now.seconds) - static_cast<int64_t>(start.seconds)) * 1'000'000'000LL +
                       (static_cast<int64_t>(now.nanos) - static_cast<int64_t>(start.nanos));
    return ns <= 0 ? 0 : static_cast<uint64_t>(ns) / 1'000'000;
}

void push_two_digits(uint64_t n, std::string& out)
{
    out += static_cast<char>('0' + n / 10 % 10);
    out += static_cast<char>('0' + n % 10);
}

// The phase arrives already translated by the snapshot, so it is compared with two wordings. Text
// that matches neither is drawn in the dim role instead of the warning one.
bool is_judging(std::string_view phase) { return phase == "judging" || phase == "\u043e\u0446\u0435\u043d\u043a\u0430"; }

// Puts the turn count with a bar on the heading when there is a ceiling, or the objective when
// there is none; then, unless compact, the objective, status, detail and log get lines of their
// own if they have something to show. A line can be refused (null pointer), and the others are
// still tried.
void draw_goal(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    side_section_gap(w);
    const bool ceiling = s.goal_ceiling != 0;
    HeadingCount count;
    if (ceiling)
        count = {HeadingCount::Form::DoneOfTotal, s.goal_turns, s.goal_ceiling};
    auto [line, used] = side_heading_line(w, PanelTarget::Goal, "Goal", count);
    if (line) {
        // The phase's cells and the space before it are set aside first, so on a narrow panel the
        // bar shrinks and the phase stays readable.
        const uint64_t phase_width = s.goal_phase.empty() ? 0 : panel_cells(s.goal_phase) + 1;
        if (ceiling) {
            const uint64_t cells = std::min(w.bar_width, room_left(w.text_width, used + phase_width + 1));
            if (cells > 0) {
                const uint64_t turns = std::min(s.goal_turns, s.goal_ceiling);
                // Rounds up, so the first turn already shows: 1 turn of 20 on 10 cells is (10 +
                // 19) / 20 = 1, while 0 turns stay at 0. Capping turns at the ceiling keeps filled
                // within cells, and the ceiling is known not to be 0 in this branch.
                const uint64_t filled = (cells * turns + s.goal_ceiling - 1) / s.goal_ceiling;
                *line += ' ';
                push_bar(*line, roles, filled, cells, roles.prompt);
                used += 1 + cells;
            }
        } else if (used < w.text_width) {
            *line += roles.text;
            *line += ' ';
            *line += roles.text;
            used += 1 + push_safe_cut(*line, s.goal_objective, room_left(w.text_width, used + 1));
            *line += roles.reset;
        }
        if (!s.goal_phase.empty() && used < w.text_width) {
            *line += roles.dim;
            *line += ' ';
            *line += is_judging(s.goal_phase) ? roles.warn : roles.dim;
            push_safe_cut(*line, s.goal_phase, room_left(w.text_width, used + 1));
            *line += roles.reset;
        }
    }
    if (w.compact)
        return;
    if (ceiling && !s.goal_objective.empty()) {
        if (std::string* objective = side_next_line(w, PanelTarget::Goal)) {
            *objective += roles.text;
            push_safe_cut(*objective, s.goal_objective, w.text_width);
            *objective += roles.reset;
        }
    }
    std::string_view status;
    if (panel_cells(s.goal_status_long) <= w.text_width)
        status = s.goal_status_long;
    else if (panel_cells(s.goal_status_short) <= w.text_width)
        status = s.goal_status_short;
    if (!status.empty()) {
        if (std::string* status_line = side_next_line(w, PanelTarget::Goal)) {
            *status_line += roles.dim;
            push_safe_cut(*status_line, status, w.text_width);
            *status_line += roles.reset;
        }
    }
    if (!s.goal_detail.empty()) {
        if (std::string* detail = side_next_line(w, PanelTarget::Goal)) {
            *detail += roles.dim;
            push_safe_cut(*detail, s.goal_detail, w.text_width);
            *detail += roles.reset;
        }
    }
    if (s.goal_state == 1) {
        if (std::string* log = side_next_line(w, PanelTarget::GoalLog)) {
            *log += roles.dim;
            push_cut(*log, panel_tr("\u203a log"), w.text_width);
            *log += roles.reset;
        }
    }
}

// role names a member of SidePanelRoles rather than a colour, so the table can be a constant;
// side_todo_row resolves it against the panel's current roles when it draws.
struct TodoGlyph {
    std::string_view glyph;
    std::string_view SidePanelRoles::*role;
};
constexpr TodoGlyph TODO_GLYPHS[] = {
    {"\u25cb ", &SidePanelRoles::text},   {"\u25cc ", &SidePanelRoles::dim}, {"\u25d0 ", &SidePanelRoles::prompt},
    {"\u25cf ", &SidePanelRoles::dim},    {"\u2298 ", &SidePanelRoles::dim},
};

// Draws the steps in list order if they fit, and otherwise picks: done steps shrink to one
// counting line, steps in progress come first, then open ones, then waiting and blocked ones, with
// a closing line for the number left out. When all are done, the heading alone remains.
void draw_todo(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    const uint64_t total = s.todo.size();
    const uint64_t done = std::count_if(s.todo.begin(), s.todo.end(), [](const auto& t) { return t.display == 3; });
    side_section_gap(w);
    auto [line, used] = side_heading_line(w, PanelTarget::Todo, "Todo", {HeadingCount::Form::DoneOfTotal, done, total});
    if (done == total) {
        if (line && used < w.text_width) {
            *line += roles.dim;
            push_cut(*line, panel_tr(" done"), room_left(w.text_width, used));
            *line += roles.reset;
        }
        return;
    }
    if (w.compact) {
        auto doing = std::find_if(s.todo.begin(), s.todo.end(), [](const auto& t) { return t.display == 2; });
        if (line && doing != s.todo.end() && used < w.text_width) {
            *line += roles.prompt;
            used += push_cut(*line, " \u25d0 ", room_left(w.text_width, used));
            *line += roles.reset;
            *line += roles.dim;
            push_safe_cut(*line, doing->text, room_left(w.text_width, used));
            *line += roles.reset;
        }
        return;
    }
    uint64_t budget = side_list_budget(w);
    // A budget of 0 takes the same path as a list that fits: each step gets a call, done ones
    // included.
    if (budget == 0 || budget >= total) {
        for (size_t i = 0; i < s.todo.size(); ++i)
            side_todo_row(w, static_cast<uint16_t>(i), s.todo[i], s.now);
        return;
    }
    if (done > 0) {
        if (std::string* done_line = side_next_line(w, std::nullopt)) {
            *done_line += roles.dim;
            *done_line += "\u25cf ";
            text::push_decimal(done, *done_line);
            *done_line += panel_tr(" done");
            *done_line += roles.reset;
        }
        --budget;
    }
    const uint64_t open = total - done;
    // One row is kept back for the closing line when the open steps do not fit, and the inner test
    // stops 0 - 1 from wrapping. With 12 steps, 4 done and a budget of 6, the done line leaves 5;
    // 8 steps are not done, so 4 are shown and the last line counts 4.
    const uint64_t shown = budget < open ? (budget == 0 ? 0 : budget - 1) : open;
    uint64_t doing = 0, open_count = 0;
    for (const auto& step : s.todo) {
        doing += step.display == 2;
        open_count += step.display == 0;
    }
    // Steps in progress are taken off first. In that example 1 in progress leaves 3 rows; with 5
    // open steps all 3 go to them and waiting or blocked ones get none.
    const uint64_t rest = room_left(shown, doing);
    uint64_t open_quota = std::min(open_count, rest);
    uint64_t other_quota = rest - open_quota;
    uint64_t drawn = 0;
    // The quotas decide which steps are drawn, not their order, and i stays the step's place in
    // the full list, so a row's target still points at the right step.
    for (size_t i = 0; i < s.todo.size(); ++i) {
        const auto& step = s.todo[i];
        bool draw = false;
        if (step.display == 2)
            draw = true;
        else if (step.display == 0 && open_quota > 0)
            draw = (--open_quota, true);
        else if ((step.display == 1 || step.display == 4) && other_quota > 0)
            draw = (--other_quota, true);
        if (draw) {
            side_todo_row(w, static_cast<uint16_t>(i), step, s.now);
            ++drawn;
        }
    }
    if (drawn < open)
        side_more_line(w, open - drawn);
}

void draw_running(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    // Bit 1 of the toggles folds the section just as compact mode does; the count then goes on the
    // heading, since the rows are not drawn.
    const bool collapsed = w.compact || (s.toggles & 2) != 0;
    side_section_gap(w);
    HeadingCount count;
    if (collapsed)
        count = {HeadingCount::Form::Total, 0, s.calls.size()};
    auto [line, used] = side_heading_line(w, PanelTarget::Running, "Running", count);
    // Queued messages are mentioned here because side_work_sections_draw leaves out draw_queue
    // while calls run.
    if (line && s.queued > 0 && used < w.text_width) {
        *line += roles.dim;
        used += push_cut(*line, PANEL_SEPARATOR, room_left(w.text_width, used));
        text::push_decimal(s.queued, *line);
        used += decimal_digits(s.queued);
        push_cut(*line, panel_tr(" queued"), room_left(w.text_width, used));
        *line += roles.reset;
    }
    if (collapsed)
        return;
    const uint64_t n = s.calls.size();
    uint64_t details = 0;
    for (const auto& call : s.calls)
        details += !call.first_detail.empty() + !call.second_detail.empty();
    const std::optional<uint64_t> shown = side_list_rows(w, n);
    if (!shown)
        return;
    const uint64_t rows = *shown;
    // Details are all or nothing: 3 calls with 4 detail lines between them need a budget of 7, and
    // with 6 no call shows any.
    const bool with_details = side_list_budget(w) >= n + details;
    for (uint64_t i = 0; i < rows; ++i) {
        const auto& call = s.calls[i];
        const uint16_t index = static_cast<uint16_t>(i);
        std::string* row = side_next_line(w, PanelTarget::RunningCall, index);
        if (!row)
            break;
        const bool advisor = call.advisor[0] != 0 || call.advisor[1] != 0;
        *row += advisor ? roles.advisor : roles.prompt;
        *row += advisor ? "\u25c7 " : "\u25b8 ";
        *row += roles.reset;
        const bool time_known = s.now.known() && call.started.known();
        std::string time;
        if (time_known)
            format_duration_ms(elapsed_ms(call.started, s.now) / 1000 * 1000, time);
        // Keeps back 2 cells for the marker, plus the separator and the time if there is one.
        // time.size() can serve as a width because format_duration_ms writes ASCII alone.
        push_safe_cut(*row, call.label, room_left(w.text_width, time_known ? time.size() + 5 : 2));
        if (time_known) {
            *row += roles.dim;
            *row += PANEL_SEPARATOR;
            *row += time;
            *row += roles.reset;
        }
        if (!with_details)
            continue;
        for (int d = 0; d < 2; ++d) {
            const std::string_view text = d == 0 ? call.first_detail : call.second_detail;
            if (text.empty())
                continue;
            if (std::string* detail = side_next_line(w, PanelTarget::RunningCall, index)) {
                *detail += roles.dim;
                const uint64_t prefix = push_cut(*detail, d == 0 ? "  \u21b3 " : "  ", w.text_width);
                push_safe_cut(*detail, text, room_left(w.text_width, prefix));
                *detail += roles.reset;
            }
        }
    }
    if (rows < n)
        side_more_line(w, n - rows);
}

void draw_queue(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    side_section_gap(w);
    auto [line, used] = side_heading_line(w, PanelTarget::Running, "Queue", {HeadingCount::Form::Total, 0, s.queued});
    if (line && used < w.text_width) {
        *line += w.roles->dim;
        push_cut(*line, panel_tr(" waiting for the turn"), room_left(w.text_width, used));
        *line += w.roles->reset;
    }
}

void draw_jobs(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    const uint64_t n = s.jobs.size();
    const uint64_t running = std::count_if(s.jobs.begin(), s.jobs.end(), [](const auto& j) { return j.status == 0; });
    side_section_gap(w);
    auto [line, used] = side_heading_line(w, PanelTarget::Jobs, "Jobs", {HeadingCount::Form::Total, 0, n});
    if (line && running > 0 && running < n && used < w.text_width) {
        *line += roles.dim;
        used += push_cut(*line, PANEL_SEPARATOR, room_left(w.text_width, used));
        text::push_decimal(running, *line);
        used += decimal_digits(running);
        push_cut(*line, panel_tr(" running"), room_left(w.text_width, used));
        *line += roles.reset;
    }
    if (running == 0 || w.compact)
        return;
    const std::optional<uint64_t> shown = side_list_rows(w, n);
    if (!shown)
        return;
    const uint64_t rows = *shown;
    for (uint64_t i = 0; i < rows; ++i) {
        const auto& job = s.jobs[i];
        std::string* row = side_next_line(w, PanelTarget::Job, static_cast<uint16_t>(i));
        if (!row)
            break;
        *row += job.status == 0 ? roles.prompt : roles.dim;
        *row += job.status == 0 ? "\u25cf " : "\u25cb ";
        text::push_decimal(job.number, *row);
        *row += ' ';
        *row += roles.reset;
        *row += roles.text;
        const uint64_t status = job_status_width(job, s.now);
        // The 6 covers the marker, the space after the number and the separator. On a line of 40
        // cells, job 12 with the status 5m keeps back 2 + 2 + 6, which leaves 30 for the label.
        push_safe_cut(*row, job.label, room_left(w.text_width, status + decimal_digits(job.number) + 6));
        *row += roles.reset;
        *row += roles.dim;
        *row += PANEL_SEPARATOR;
        push_job_status(job, s.now, *row);
        *row += roles.reset;
    }
    if (rows < n)
        side_more_line(w, n - rows);
}

void draw_schedule(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    const SidePanelRoles& roles = *w.roles;
    side_section_gap(w);
    auto [line, used] =
        side_heading_line(w, PanelTarget::Schedule, "Schedule", {HeadingCount::Form::Total, 0, s.schedule_count});
    if (line && !s.schedule_note.empty()) {
        *line += roles.dim;
        used += push_cut(*line, PANEL_SEPARATOR, room_left(w.text_width, used));
        push_safe_cut(*line, s.schedule_note, room_left(w.text_width, used));
        *line += roles.reset;
    }
    if (w.compact)
        return;
    const uint64_t n = s.schedule.size();
    const std::optional<uint64_t> shown = side_list_rows(w, n);
    if (!shown)
        return;
    const uint64_t rows = *shown;
    for (uint64_t i = 0; i < rows; ++i) {
        const auto& item = s.schedule[i];
        std::string* row = side_next_line(w, PanelTarget::ScheduleRow, static_cast<uint16_t>(i));
        if (!row)
            break;
        *row += item.muted ? roles.dim : roles.heading;
        uint64_t at = push_safe_cut(*row, item.marker, w.text_width);
        *row += roles.reset;
        at += push_cut(*row, " ", room_left(w.text_width, at));
        *row += item.muted ? roles.dim : roles.text;
        // The suffix is measured before the title is written, so a long title is cut and the
        // suffix keeps its room.
        const uint64_t suffix = panel_cells(item.suffix);
        const uint64_t title = push_safe_cut(*row, item.title, room_left(w.text_width, at + suffix + 2));
        *row += roles.reset;
        at += title;
        if (title + 2 < w.text_width && at < w.text_width) {
            *row += roles.dim;
            push_safe_cut(*row, item.suffix, room_left(w.text_width, at));
            *row += roles.reset;
        }
    }
    if (rows < n)
        side_more_line(w, n - rows);
}

} // namespace

// Writes the two largest units and drops the rest: 59,999 ms is 59s, 65,000 is 1m05s and 3,900,000
// is 1h05m. Hours are the top unit, so 90,000,000 is 25h00m. The output is ASCII, which lets
// callers use its size as a width.
void format_duration_ms(uint64_t ms, std::string& out)
{
    if (ms >= 3'600'000) {
        text::push_decimal(ms / 3'600'000, out);
        out += 'h';
        push_two_digits(ms / 60'000 % 60, out);
        out += 'm';
    } else if (ms >= 60'000) {
        text::push_decimal(ms / 60'000, out);
        out += 'm';
        push_two_digits(ms / 1000 % 60, out);
        out += 's';
    } else {
        text::push_decimal(ms / 1000, out);
        out += 's';
    }
}

namespace {

// The running job's time in one unit, or none without a clock.
std::optional<std::pair<uint64_t, char>> job_running_time(const app::PanelJob& job, app::PanelInstant now)
{
    if (!now.known())
        return std::nullopt;
    // A start after now counts as 0 s. The limits below match Fingerprint::age, so the hash
    // changes when this text does: from 3600 s to 7199 s both stay at one hour.
    const uint64_t s = now.seconds > job.started.seconds ? now.seconds - job.started.seconds : 0;
    if (s < 60)
        return std::pair{s, 's'};
    if (s < 3600)
        return std::pair{s / 60, 'm'};
    if (s >= 86400)
        return std::pair{s / 86400, 'd'};
    return std::pair{s / 3600, 'h'};
}

} // namespace

// Writes the text whose width job_status_width counts; the two have to change together, or the
// label in draw_jobs gets the wrong room. The codes are 0 running, 1 exited with a code, 2 killed,
// 3 ended, and stopped for the rest.
void push_job_status(const app::PanelJob& job, app::PanelInstant now, std::string& out)
{
    switch (job.status) {
    case 0:
        if (auto time = job_running_time(job, now)) {
            text::push_decimal(time->first, out);
            out += time->second;
        } else {
            out += panel_tr("running");
        }
        return;
    case 1:
        out += panel_tr("exit ");
        if (job.exit_code < 0)
            out += '-';
        // Widening to 64 bits before negating matters for -2147483648, whose positive value does
        // not fit in a signed 32-bit number. The sign is already written, so the number goes out
        // unsigned.
        text::push_decimal(job.exit_code < 0 ? uint64_t(-int64_t(job.exit_code)) : uint64_t(job.exit_code), out);
        return;
    case 2:
        out += panel_tr("killed");
        return;
    case 3:
        out += panel_tr("ended");
        return;
    default:
        out += panel_tr("stopped");
        return;
    }
}

// Takes the same branches as push_job_status without writing anything, because draw_jobs needs the
// width before it cuts the label. A job running for 45 minutes takes two digits and a unit letter,
// so 3.
uint64_t job_status_width(const app::PanelJob& job, app::PanelInstant now)
{
    switch (job.status) {
    case 0:
        if (auto time = job_running_time(job, now))
            return decimal_digits(time->first) + 1;
        return text_width_translated("running");
    case 1: {
        const uint64_t code = job.exit_code < 0 ? uint64_t(-int64_t(job.exit_code)) : uint64_t(job.exit_code);
        return text_width_translated("exit ") + (job.exit_code < 0 ? 1 : 0) + decimal_digits(code);
    }
    case 2:
        return text_width_translated("killed");
    case 3:
        return text_width_translated("ended");
    default:
        return text_width_translated("stopped");
    }
}

// Draws one step: glyph, text and, for a step in progress, its time at the right edge. index is
// the step's place in the full list and becomes part of the row's target.
void side_todo_row(SidePanelWriter& w, uint16_t index, const app::PanelTodoStep& step, app::PanelInstant now)
{
    std::string* row = side_next_line(w, PanelTarget::TodoStep, index);
    if (!row)
        return;
    const SidePanelRoles& roles = *w.roles;
    // A display value above 4 gets the last entry instead of reading past the table.
    const TodoGlyph& glyph = TODO_GLYPHS[std::min<uint8_t>(step.display, 4)];
    *row += roles.*glyph.role;
    if (w.text_width > 16 && step.sub_step)
        *row += "  ";
    *row += glyph.glyph;
    const uint64_t room = room_left(w.text_width, step.sub_step ? 4 : 2);
    std::string time;
    if (step.display == 2 && (step.started.known() || step.accumulated_ms > 0)) {
        uint64_t ms = step.accumulated_ms;
        // With no clock or no start the accumulated time is shown by itself; the addition stops at
        // the maximum instead of wrapping.
        if (now.known() && step.started.known())
            ms = ai::saturating_add(ms, elapsed_ms(step.started, now));
        format_duration_ms(ms, time);
    }
    // The time is shown if at least 12 cells of text and a space fit beside it. With 30 cells and
    // 1m05s, 30 >= 18 holds, the text gets up to 24 cells, spaces fill up to 25 and the time ends
    // at 30.
    if (!time.empty() && room >= time.size() + 13) {
        const uint64_t text_room = room - time.size() - 1;
        uint64_t used = push_safe_cut(*row, step.text, text_room);
        for (; used < room - time.size(); ++used)
            *row += ' ';
        *row += roles.dim;
        *row += time;
    } else {
        push_safe_cut(*row, step.text, room);
    }
    *row += roles.reset;
}

// The order here is the order on the panel. Empty sections are skipped before the call, which
// draw_todo relies on: with no steps its done count would equal the total and it would report the
// list as done.
void side_work_sections_draw(SidePanelWriter& w, const app::SidePanelSnapshot& s)
{
    if (s.goal_state != 2)
        draw_goal(w, s);
    if (!s.todo.empty())
        draw_todo(w, s);
    if (!s.calls.empty())
        draw_running(w, s);
    else if (s.queued > 0)
        draw_queue(w, s);
    if (!s.jobs.empty())
        draw_jobs(w, s);
    if (!s.schedule.empty())
        draw_schedule(w, s);
}

} // namespace quarnel::screen
