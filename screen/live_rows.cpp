// screen/live_rows.cpp: the live rows above the prompt and their animation primitives.
#include "screen/live_rows.h"

#include <algorithm>
#include <array>

#include "agent/turn_signature.h"
#include "console/fold.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "screen/fold_status.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "tools/shell/discovery.h"

namespace quarnel::screen {

namespace {

// Draws the live rows: notes, polled jobs, running tool calls and an active /ship run, with the
// gauge and shimmer they are animated by. live_rows_draw walks the state, and tool_row_draw
// composes a row by passing one shrinking budget of cells through gauge, tag, label and detail,
// then fits the clock and second detail into what remains. Each animation is worked out from the
// elapsed time alone, so no animation state is kept between frames. Without an elapsed time the
// gauge rests at its first step and the shimmers write plain text.
constexpr uint64_t STEP_MS = 125;
constexpr std::string_view GAUGE_EMPTY = "\xE2\x96\xB1";  // ▱
constexpr std::string_view GAUGE_FILLED = "\xE2\x96\xB0"; // ▰
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

uint64_t step_of(ElapsedMs elapsed)
{
    return elapsed ? *elapsed / STEP_MS : 0;
}

// One gauge segment: the style, the glyphs cut to the budget, the reset; nothing without glyphs.
void gauge_segment(const app::Theme& theme, std::string_view style, uint64_t count, uint64_t& budget,
                   std::string& line)
{
    // Returning before the style is written keeps empty segments from leaving bare style codes in
    // the line.
    if (count == 0 || budget == 0)
        return;
    std::string glyphs;
    for (uint64_t i = 0; i < count; ++i)
        glyphs += GAUGE_EMPTY;
    line += style;
    budget -= render::push_text_ellipsized(line, glyphs, budget);
    line += theme.reset;
}

// Turns a count of cells into a byte offset, because the shimmers work out their bands in cells
// but cut with substr, which counts bytes.
size_t bytes_within(std::string_view text, uint64_t cells)
{
    return render::text_fit_width(text, cells).size();
}

// The text cut for a shimmer: the kept part and whether an ellipsis follows.
struct ShimmerCut {
    std::string_view kept;
    uint64_t width = 0;
    bool cut = false;
};

// The width must be at least 1, since width - 1 would wrap at 0; both shimmers return before that.
// Text of 15 cells in a width of 10 keeps up to 9 and leaves one for the ellipsis. The kept part
// is measured again because a double-width character may not fill the last cell.
ShimmerCut shimmer_cut(std::string_view text, uint64_t width)
{
    ShimmerCut out{text, console::styled_text_width(text), false};
    if (out.width > width) {
        out.kept = render::text_fit_width(text, width - 1);
        out.width = console::styled_text_width(out.kept);
        out.cut = true;
    }
    return out;
}

// Negative values are caught before the cast, which would turn them into huge unsigned numbers.
uint64_t clamp_cells(int64_t value, uint64_t most)
{
    return value < 0 ? 0 : std::min<uint64_t>(uint64_t(value), most);
}

} // namespace

uint64_t push_text_cut(std::string& line, std::string_view text, uint64_t& room)
{
    const uint64_t used = render::push_text_ellipsized(line, text, room);
    room -= std::min(used, room);
    return used;
}

// A missing time gives no value, which turns the shimmers off. A start at or after now gives 0
// instead, which still counts as running.
ElapsedMs elapsed_since(const std::optional<app::Instant>& now, const std::optional<app::Instant>& start)
{
    if (!now || !start)
        return std::nullopt;
    if (*now <= *start)
        return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(*now - *start).count());
}

// Gives the empty cells before and after the filled one. The filled cell goes back and forth over
// 8 steps, one second in all. At 250 ms the step is 2 and p is 2: a row of 40 cells or more gets 2
// before and 1 after, four cells in total; a narrower row halves p and gets 1 before and 0 after,
// two in total.
GaugeCells activity_gauge_cells(ElapsedMs elapsed, uint64_t row_width)
{
    static constexpr std::array<uint8_t, 8> BOUNCE{0, 1, 2, 3, 3, 2, 1, 0};
    const uint8_t p = BOUNCE[step_of(elapsed) % 8];
    if (row_width >= 40)
        return {p, uint64_t(3 - p)};
    return {uint64_t(p / 2), uint64_t(1 - p / 2)};
}

// Takes the cells it draws off the caller's budget. When the budget is short, the left segment is
// served first, and the filled cell and the right segment are left out once it is spent.
void activity_gauge(const app::Theme& theme, ElapsedMs elapsed, uint64_t row_width, uint64_t& budget,
                    std::string_view colour, std::string& line)
{
    const auto [before, after] = activity_gauge_cells(elapsed, row_width);
    gauge_segment(theme, role(theme, ROLE_DIM), before, budget, line);
    if (budget > 0) {
        if (colours_on(theme))
            line += BOLD;
        line += colour;
        budget -= render::push_text_ellipsized(line, GAUGE_FILLED, budget);
        line += theme.reset;
    }
    gauge_segment(theme, role(theme, ROLE_DIM), after, budget, line);
}

// Moves a bright band up to 6 cells wide over the text and returns the cells written, the ellipsis
// included. Style codes are not part of that count.
uint64_t text_shimmer(const app::Theme& theme, std::string_view text, uint64_t width, ElapsedMs elapsed,
                      std::string& line)
{
    if (!elapsed || !colours_on(theme))
        return render::push_text_ellipsized(line, text, width);
    if (width == 0)
        return 0;
    const ShimmerCut cut = shimmer_cut(text, width);
    const uint64_t w = cut.width;
    // The band's front moves 3 cells a step and runs 30 positions past a text of w cells, so there
    // is a pause between sweeps.
    const uint64_t g = step_of(elapsed) * 3 % (w + 30);
    const uint64_t a = g > 6 ? g - 6 : 0;
    // For w = 20 and g = 24, a is 18 and b is 20, so the last two cells are lit. For g = 40, a is
    // 34 and the signed difference is negative; it is raised to 0, b equals a, and nothing is lit.
    const uint64_t b = std::max<int64_t>(int64_t(std::min(w, g)) - int64_t(a), 0) + a;
    const size_t at_a = bytes_within(cut.kept, a);
    const size_t at_b = std::max(at_a, bytes_within(cut.kept, b));
    line += cut.kept.substr(0, at_a);
    if (at_b > at_a) {
        line += BOLD;
        line += role(theme, ROLE_HEADING);
        line += cut.kept.substr(at_a, at_b - at_a);
        line += theme.reset;
    }
    line += cut.kept.substr(at_b);
    if (cut.cut)
        line += ELLIPSIS;
    return w + (cut.cut ? 1 : 0);
}

// The advisor's shimmer: a band that grows brighter toward its front, with the same plain fallback
// and the same returned count as text_shimmer.
uint64_t text_shimmer_flagged(const app::Theme& theme, std::string_view text, uint64_t width, ElapsedMs elapsed,
                              std::string& line)
{
    if (!elapsed || !colours_on(theme))
        return render::push_text_ellipsized(line, text, width);
    if (width == 0)
        return 0;
    const ShimmerCut cut = shimmer_cut(text, width);
    const uint64_t w = cut.width;
    // Signed, because the bounds below subtract up to 6 from it and must be able to fall under
    // zero before they are clamped.
    const int64_t h = int64_t(step_of(elapsed) * 4 % (w + 16));
    // For w = 20 and h = 10 the bounds are 0, 4, 6, 8 and 10: cells 0 to 3 plain, then two cells
    // in each of the three brighter styles, and the rest plain. Once h - 6 reaches w, all the
    // later bounds equal w and the whole text falls into the plain part.
    const std::array<uint64_t, 5> bounds{0, clamp_cells(h - 6, w), clamp_cells(h - 4, w), clamp_cells(h - 2, w),
                                         clamp_cells(h, w)};
    // Both joined styles need names of their own, since the styles array holds only views and the
    // strings must live through the loop.
    const std::string bold_advisor = std::string(BOLD) + std::string(role(theme, ROLE_ADVISOR));
    const std::string bold_heading = std::string(BOLD) + std::string(role(theme, ROLE_HEADING));
    const std::array<std::string_view, 4> styles{"", role(theme, ROLE_ADVISOR), bold_advisor, bold_heading};
    size_t from = 0;
    for (size_t i = 0; i < 4; ++i) {
        // An offset never goes back behind the one before, so the pieces join without overlap and
        // the text comes out whole.
        const size_t to = std::max(from, bytes_within(cut.kept, bounds[i + 1]));
        if (to > from) {
            line += styles[i];
            line += cut.kept.substr(from, to - from);
            if (i > 0)
                line += theme.reset;
        }
        from = to;
    }
    line += cut.kept.substr(from);
    if (cut.cut)
        line += ELLIPSIS;
    return w + (cut.cut ? 1 : 0);
}

void box_left_edge(std::string& line, std::string_view style, std::string_view close)
{
    line += style;
    line += "\xE2\x94\x82 ";
    line += close;
}

void box_right_edge(std::string& line, uint64_t spaces, std::string_view style, std::string_view close)
{
    line.append(spaces, ' ');
    line += style;
    line += " \xE2\x94\x82";
    line += close;
}

std::string_view detected_shell_name()
{
    // Worked out on the first call and kept for the life of the process. Kinds other than the two
    // PowerShell ones are named bash.
    static const std::string_view name = [] {
        switch (tools::shell_kind()) {
        case tools::ShellKind::Pwsh:
            return std::string_view("pwsh");
        case tools::ShellKind::WindowsPowerShell:
            return std::string_view("ps");
        default:
            return std::string_view("bash");
        }
    }();
    return name;
}

bool label_names_shell(std::string_view label)
{
    const std::string_view shell = detected_shell_name();
    // The name must be the whole label or be followed by a space: with bash, "bash ls" matches and
    // "bashful" does not. The size test comes first so that the index stays inside the label.
    return label == shell || (label.size() > shell.size() && label.starts_with(shell) && label[shell.size()] == ' ');
}

// A row with the id "!" counts as a shell command whatever its label says.
bool tool_row_is_shell_command(const app::ToolCallRow& row)
{
    return row.id == "!" || label_names_shell(row.label);
}

namespace {

bool shown_by_subagent(const app::AppState& state, const app::ToolCallRow& row)
{
    return std::any_of(state.live.subagents.begin(), state.live.subagents.end(),
                       [&](const app::SubagentBrief& agent) { return agent.id == row.id && agent.state < 2; });
}

void tool_row_draw(const app::AppState& state, const LiveFrame& frame, const app::ToolCallRow& row,
                   std::string& line)
{
    const app::Theme& theme = state.theme;
    const ElapsedMs e = elapsed_since(frame.now, row.started);
    const bool advisor = row.advisor();
    // The cells still free in the row. Each visible part lowers it, while style codes are added
    // without being counted.
    uint64_t t = frame.width;
    activity_gauge(theme, e, frame.width, t, role(theme, advisor ? ROLE_ADVISOR : ROLE_PROMPT), line);
    // The space counts against the budget too, so that the row never passes the width.
    if (t > 0) {
        line += ' ';
        --t;
    }
    if (advisor) {
        line += role(theme, ROLE_ADVISOR);
        // The advisor's mark blinks in half seconds: bold from 0 to 499 ms, normal from 500 to
        // 999, and so on.
        if (e && colours_on(theme) && (*e / 500) % 2 == 0)
            line += BOLD;
        push_text_cut(line, "\xE2\x97\x87 ", t);
        line += theme.reset;
    }
    if (!row.tag.empty()) {
        line += role(theme, ROLE_PROMPT);
        push_text_cut(line, text::display_safe_text(row.tag).view(), t);
        line += theme.reset;
    }
    const bool clocked = e && *e >= 1000;
    // From the first full second, 8 cells are held back from the label for the clock: with 40 left
    // the label may use 32. With fewer than 8 left the label gets none.
    const uint64_t room = clocked ? (t >= 8 ? t - 8 : 0) : t;
    const text::MaybeOwnedText label = text::display_safe_text(row.label);
    const uint64_t used = advisor ? text_shimmer_flagged(theme, label.view(), room, e, line)
                                  : text_shimmer(theme, label.view(), room, e, line);
    // Subtracted from t and not from room, so the cells held back and those the label did not use
    // are available to the detail.
    t -= std::min(used, t);
    if (!row.detail.empty()) {
        push_text_cut(line, " \xE2\x80\xB9 ", t);
        push_text_cut(line, text::display_safe_text(row.detail).view(), t);
    }
    // The clock and the hint are drawn only when they fit what is left, so that a clock of a
    // minute or more (9 cells) never pushes the row past the width.
    std::string clock = " \xC2\xB7 ";
    if (clocked)
        agent::duration_short_format(*e, clock);
    const uint64_t clock_width = console::styled_text_width(clock);
    if (clocked && t > 7 && t >= clock_width) {
        line += role(theme, ROLE_DIM);
        line += clock;
        const std::string_view hint = state::translate_ui_text(" \xC2\xB7 Ctrl+B background");
        const uint64_t hint_width = console::styled_text_width(hint);
        // Whole seconds are compared, so the hint first appears at 3000 ms, and only for a shell
        // command running in the foreground with room for both clock and hint.
        if (state.live.foreground_command && tool_row_is_shell_command(row) && *e / 1000 > 2 &&
            t >= hint_width + std::max<uint64_t>(8, clock_width))
            line += hint;
        line += theme.reset;
    }
    if (!row.detail2.empty()) {
        const text::MaybeOwnedText second = text::display_safe_text(row.detail2);
        if (t >= console::styled_text_width(second.view()) + 11) {
            line += role(theme, ROLE_DIM);
            line += " \xC2\xB7 ";
            line += second.view();
            line += theme.reset;
        }
    }
}

} // namespace

void live_rows_draw(const app::AppState& state, render::FrameLines& lines, const LiveFrame& frame, bool skip)
{
    if (skip)
        return;
    for (const app::LiveNote& note : state.live.notes) {
        std::string& line = render::frame_next_line(lines);
        render::push_text_ellipsized(line, text::display_safe_text(note.text).view(), frame.width);
    }
    // A job the model keeps polling with no progress: one line that counts the polls.
    for (const app::JobPollFeed& feed : state.job_poll_feeds)
        render::push_text_ellipsized(render::frame_next_line(lines), feed.text, frame.width);
    for (const app::ToolCallRow& row : state.live.tool_rows) {
        // A call that a subagent's own display covers is left out here, unless its first flag is
        // set or the frame has no time.
        if (frame.now && row.flags[0] == 0 && shown_by_subagent(state, row))
            continue;
        const bool no_flags = std::all_of(row.flags.begin(), row.flags.end(), [](uint8_t flag) { return flag == 0; });
        // The fold's row is handed over with the whole frame and not a line, so no line is taken
        // for it beforehand.
        if (row.id == "\xE2\x89\xA1" && no_flags && state.live.fold.reason != app::FOLD_REASON_NONE) {
            fold_status_draw(state, lines, frame, row);
            continue;
        }
        tool_row_draw(state, frame, row, render::frame_next_line(lines));
    }
    // The typed `/ship`'s open activity row: where the run stands, for as long as it runs.
    if (!state.ship_run)
        return;
    for (const app::JobRecord& job : state.running_jobs) {
        if (job.finished || job.title != "/ship" || job.status_text.empty())
            continue;
        // A temporary row lets the job go through the same drawing as a tool call, with its status
        // text as the label and its own start time driving the gauge and clock.
        app::ToolCallRow row;
        row.id = job.title;
        row.label = job.status_text;
        row.started = job.started;
        tool_row_draw(state, frame, row, render::frame_next_line(lines));
    }
}

} // namespace quarnel::screen
