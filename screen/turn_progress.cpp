// screen/turn_progress.cpp: the turn's progress row and the follow-up row.
#include "screen/turn_progress.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "app/frame_state.h"
#include "app/followups_state.h"
#include "app/goal_cycle.h"
#include "app/stream_state.h"
#include "render/status_line_writer.h"
#include "render/text_fit.h"
#include "screen/live_rows.h"
#include "state/lang/lang.h"
#include "text/number_format.h"

namespace quarnel::screen {

namespace {

constexpr std::string_view PROGRESS_LIGHT_CELL = "\xE2\x96\xB1"; // ▱
constexpr std::string_view PROGRESS_HEAVY_CELL = "\xE2\x96\xB0"; // ▰
constexpr uint64_t TOOL_TITLE_CELLS = 40;

std::string_view tr(bool translates, std::string_view english) { return state::translate_message(translates, english); }

// These three words turn both the gauge and the label to the warn colour, and they also keep
// judging_layout from applying.
bool warned(const TurnStatusWords& words)
{
    return words.word == STATUS_WORD_RETRYING || words.word == STATUS_WORD_OFFLINE || words.word == STATUS_WORD_LIMIT;
}

// A warned word, a subagent count or a tool list takes precedence over judging. The status word is
// compared in English, but the persona is compared with the translated word, because it holds text
// as shown.
bool judging_layout(const TurnProgressView& view)
{
    const TurnStatusWords& words = view.words;
    if (warned(words) || words.count || words.kind != TurnStatusKind::Plain)
        return false;
    return words.word == STATUS_WORD_JUDGING || view.persona == tr(view.translates, "judging");
}

// Returns before writing any colour when there is nothing to draw or the row is full, so no empty
// colour pair is left in the line. `cell` may hold several cells: gauge passes its whole heavy run
// with a count of 1.
void cells_piece(std::string_view colour, std::string_view reset, std::string_view cell, uint64_t count,
                 render::StatusLineWriter& w)
{
    if (count == 0 || w.full())
        return;
    std::string cells;
    for (uint64_t i = 0; i < count; ++i)
        cells += cell;
    w.escape(colour);
    w.push_text(cells);
    w.escape(reset);
}

void gauge(const ProgressRoles& roles, bool judging, bool warn, uint64_t elapsed_ms, uint64_t width,
           render::StatusLineWriter& w)
{
    const std::string_view filled_colour = judging || warn ? roles.warn : roles.prompt;
    uint64_t before = 0;
    uint64_t filled = 1;
    uint64_t after = 0;
    // In a row narrower than 40, judging falls back to the ordinary gauge with one heavy cell,
    // though it keeps the warn colour.
    if (judging && width >= 40) {
        // The number of light cells before the heavy pair, out to 6 and back. Neither end is
        // repeated, so the step from the last entry to the first moves one cell like the others.
        static constexpr std::array<uint8_t, 12> SWEEP{0, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1};
        // One step lasts 125 ms and a round 1.5 s. At 1000 ms the index is 8, so 4 light cells
        // come before the pair and 2 after it.
        before = SWEEP[elapsed_ms / 125 % 12];
        filled = 2;
        // The gauge stays 8 cells long. SWEEP must not exceed 6, or this unsigned subtraction
        // would wrap to a huge count.
        after = 8 - 2 - before;
    } else {
        const GaugeCells cells = activity_gauge_cells(elapsed_ms, width);
        before = cells.before;
        after = cells.after;
    }
    cells_piece(roles.dim, roles.reset, PROGRESS_LIGHT_CELL, before, w);
    std::string heavy;
    for (uint64_t i = 0; i < filled; ++i)
        heavy += PROGRESS_HEAVY_CELL;
    cells_piece(filled_colour, roles.reset, heavy, 1, w);
    cells_piece(roles.dim, roles.reset, PROGRESS_LIGHT_CELL, after, w);
    w.push_text(" ");
}

// The order of the tests is the precedence: a subagent count replaces the word, then come the
// limit text and the tool title, and the plain word is what remains.
void normal_label(const TurnProgressView& view, const ProgressRoles& roles, render::StatusLineWriter& w)
{
    const TurnStatusWords& words = view.words;
    w.escape(warned(words) ? roles.warn : roles.text);
    if (words.count) {
        w.push_number(*words.count);
        w.push_text(" ");
        w.push_text(state::choose_plural_form(view.translates, *words.count, "subagent", "subagents"));
    } else if (words.word == STATUS_WORD_LIMIT) {
        w.push_sanitized(view.limit_text);
    } else if (words.kind == TurnStatusKind::ToolList) {
        std::string title = "\u27f3 ";
        // The title is cut to TOOL_TITLE_CELLS before it is sanitized. With no title set, only the
        // sign is written.
        render::push_text_ellipsized(title, words.tool_title, TOOL_TITLE_CELLS);
        w.push_sanitized(title);
    } else {
        w.push_text(tr(view.translates, words.word));
    }
    w.escape(roles.reset);
    // Dim is left on deliberately past the end of this method so that tail_items comes out dim;
    // turn_progress_row_build writes the closing reset.
    w.escape(roles.dim);
}

void judging_label(const TurnProgressView& view, const ProgressRoles& roles, uint64_t elapsed_ms,
                   render::StatusLineWriter& w)
{
    w.escape(roles.warn);
    // Makes the sign blink: in even half seconds the reset cancels the warn colour just written,
    // so 0 to 499 ms is plain and 500 to 999 ms is coloured. The label sets warn again for itself.
    if (elapsed_ms / 500 % 2 == 0)
        w.escape(roles.reset);
    w.push_text("\u2696 ");
    const uint64_t seconds = view.words.elapsed_seconds;
    // Chosen by whole seconds, so 2.9 s still reads "reading", 3 to 7 "weighing", and 8 onwards
    // "deciding".
    const std::string_view label = seconds <= 2   ? "judging the goal \u00b7 reading"
                                   : seconds <= 7 ? "judging the goal \u00b7 weighing"
                                                  : "judging the goal \u00b7 deciding";
    w.escape(roles.warn);
    w.push_text(tr(view.translates, label));
    w.escape(roles.reset);
}

// Appends the items in a fixed order after the label. Time is always written, while step, jobs and
// tokens are left out at zero.
void tail_items(const TurnProgressView& view, render::StatusLineWriter& w)
{
    const TurnStatusWords& words = view.words;
    w.begin_item();
    if (words.second_timer) {
        std::string timer;
        format_duration_compact(*words.second_timer, timer);
        w.push_text(timer);
    } else {
        w.push_duration(words.elapsed_seconds, words.elapsed_nanos);
    }
    if (view.step != 0) {
        w.push_item(tr(view.translates, "step "));
        w.push_number(view.step);
    }
    if (view.jobs > 0) {
        w.begin_item();
        w.push_number(view.jobs);
        w.push_text(" ");
        w.push_text(state::choose_plural_form(view.translates, view.jobs, "job", "jobs"));
    }
    if (view.tokens_received > 0) {
        w.push_item("\u2193 ");
        w.push_count(view.tokens_received);
    }
    // Silence under 5 seconds is not mentioned. From 5 to 29 it is "quiet"; from 30 it becomes
    // "provider silent" and a further item names the way to stop, which differs while a cycle
    // runs.
    if (words.quiet_seconds && *words.quiet_seconds >= 5) {
        const bool silent = *words.quiet_seconds >= 30;
        w.push_item(tr(view.translates, silent ? "provider silent " : "quiet "));
        w.push_duration(*words.quiet_seconds, 0);
        if (silent)
            w.push_item(tr(view.translates, view.cycle_running ? "/stop stops the cycle" : "Esc stops"));
    }
}

} // namespace

// Appends to `out` without clearing it. From an hour on the seconds are dropped, not rounded: 7559
// gives "2h05m".
void format_duration_compact(uint64_t seconds, std::string& out)
{
    if (seconds < 60) {
        text::push_duration_short(seconds, 0, out);
    } else if (seconds < 3600) {
        text::push_decimal(seconds / 60, out);
        out += "m";
        text::push_decimal(seconds % 60, out);
        out += "s";
    } else {
        text::push_decimal(seconds / 3600, out);
        out += "h";
        // Minutes past the full hour: 7500 / 60 is 125, and 125 % 60 leaves 5. The zero is added
        // below 10 only in this form; under an hour the numbers are not padded.
        const uint64_t minutes = seconds / 60 % 60;
        if (minutes < 10)
            out += "0";
        text::push_decimal(minutes, out);
        out += "m";
    }
}

void turn_progress_row_build(const TurnProgressView& view, const ProgressRoles& roles, std::string& line)
{
    if (view.words.kind == TurnStatusKind::None)
        return;
    render::StatusLineWriter w(line, view.width);
    // Milliseconds of busy time drive both the gauge and the blinking, so 2 s and 750,000,000 ns
    // give 2750.
    const uint64_t elapsed_ms = view.words.elapsed_seconds * 1000 + view.words.elapsed_nanos / 1'000'000;
    const bool judging = judging_layout(view);
    gauge(roles, judging, warned(view.words), elapsed_ms, view.width, w);
    if (judging)
        judging_label(view, roles, elapsed_ms, w);
    else
        normal_label(view, roles, w);
    tail_items(view, w);
    w.escape(roles.reset);
}

void turn_progress_rows(const TurnProgressView& view, const ProgressRoles& roles, render::FrameLines& lines)
{
    // Tested here as well as in turn_progress_row_build, because frame_next_line takes a line as
    // soon as it is called and would leave a blank row.
    if (view.words.kind == TurnStatusKind::None)
        return;
    turn_progress_row_build(view, roles, render::frame_next_line(lines));
}

// The word, tool title and limit text are string views, so the result must be used before the
// state they point into changes.
TurnProgressView turn_progress_view(const app::AppState& state, const app::StatusLine& status)
{
    TurnProgressView view;
    view.width = state.content_width;
    view.translates = state::lang_translates_now();
    TurnStatusWords& words = view.words;
    switch (status.kind) {
    // Returns with the other fields at their defaults; the kind alone makes the row functions draw
    // nothing.
    case app::StatusLineKind::Hidden: words.kind = TurnStatusKind::None; return view;
    case app::StatusLineKind::Word: words.kind = TurnStatusKind::Plain; break;
    case app::StatusLineKind::WorkingRow: words.kind = TurnStatusKind::ToolList; break;
    }
    words.word = status.word;
    // The count is read as nanoseconds and split into seconds and remainder: 2,750,000,000 becomes
    // 2 and 750,000,000.
    const uint64_t busy_ns = uint64_t(status.busy_for.count());
    words.elapsed_seconds = busy_ns / 1'000'000'000;
    words.elapsed_nanos = uint32_t(busy_ns % 1'000'000'000);
    if (status.shown_for)
        words.second_timer = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(*status.shown_for).count());
    if (status.word == app::STATUS_SUBAGENTS)
        words.count = status.subagents;
    if (status.since_output)
        words.quiet_seconds = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(*status.since_output).count());
    // The row index is checked against the live list, so an index past its end leaves the title
    // empty instead of reading out of bounds.
    if (words.kind == TurnStatusKind::ToolList && status.row < state.live.tool_rows.size())
        words.tool_title = state.live.tool_rows[status.row].label;
    view.limit_text = state.stream->stall_label;
    view.step = state.stream->requests;
    view.jobs = state.running_jobs.size();
    // The estimate is clamped first because converting a float of -1 or less to an unsigned
    // integer is undefined.
    view.tokens_received = uint64_t(std::max(0.0f, state.stream->meter.estimated)) + state.stream->meter.output_tokens;
    view.cycle_running = app::auto_cycle_active(state);
    return view;
}

void turn_progress_rows_draw(const app::AppState& state, render::FrameLines& lines)
{
    const TurnProgressView view = turn_progress_view(state, app::status_line_words(state));
    const app::Theme& theme = state.theme;
    // Filled by position, so the order must match the fields of ProgressRoles: text, prompt, dim,
    // warn, reset.
    const ProgressRoles roles{theme.role(render::ThemeRole::Text), theme.role(render::ThemeRole::Prompt),
                              theme.role(render::ThemeRole::Dim), theme.role(render::ThemeRole::Warn), theme.reset};
    turn_progress_rows(view, roles, lines);
}

void followup_generation_row_build(const FollowUpGenerationView& view, const ProgressRoles& roles,
                                   std::string& line)
{
    line += roles.prompt;
    // The same half-second blink as the judging sign, here dropping the prompt colour.
    if (view.elapsed_ms / 500 % 2 == 0)
        line += roles.reset;
    // The marker goes straight into the line, and the cells it took are subtracted from the width
    // given to the writer below.
    const uint64_t marker = render::push_text_ellipsized(line, "\u25c7 ", view.width);
    line += roles.reset;
    std::string text;
    if (view.count) {
        text = tr(view.translates, "generating ");
        text::push_decimal(*view.count, text);
        text += tr(view.translates, " follow-ups\u2026");
    } else {
        text = tr(view.translates, "generating follow-ups\u2026");
    }
    render::StatusLineWriter w(line, view.width - marker);
    w.push_text(text);
    w.escape(roles.dim);
    w.push_item("");
    // Milliseconds are split for push_duration: 2750 becomes 2 s and 750,000,000 ns.
    w.push_duration(view.elapsed_ms / 1000, uint32_t(view.elapsed_ms % 1000) * 1'000'000);
    w.escape(roles.reset);
}

void followup_generation_row_draw(const app::AppState& state, render::FrameLines& lines)
{
    const app::StatusFacts& status = state.status;
    // A running turn or a block waiting to be shown suppresses this row; the test comes before a
    // frame line is taken.
    if (!(status.followups_after_turn || status.followups_by_command) || state.follow_ups->pending_block ||
        state.turn_running != 0)
        return;
    FollowUpGenerationView view;
    view.width = state.content_width;
    view.translates = state::lang_translates_now();
    // Only a count the person asked for is known; after a turn the model picks how many.
    if (status.followups_by_command)
        view.count = status.followups_asked;
    view.elapsed_ms = elapsed_since(state.frame->now, status.followups_requested_at).value_or(0);
    const app::Theme& theme = state.theme;
    const ProgressRoles roles{theme.role(render::ThemeRole::Text), theme.role(render::ThemeRole::Prompt),
                              theme.role(render::ThemeRole::Dim), theme.role(render::ThemeRole::Warn), theme.reset};
    followup_generation_row_build(view, roles, render::frame_next_line(lines));
}

} // namespace quarnel::screen
