// transcript/thinking_lines.cpp: the tail window walks the display copy's lines from the end and
// stops once five rows are found, so a long thinking is never wrapped whole.
#include "transcript/thinking_lines.h"

#include "app/stream_state.h"
#include "console/fold.h"
#include "render/text_fit.h"
#include "render/transcript_log.h"
#include "text/number_format.h"
#include "text/white_space.h"
#include "transcript/stream_lines.h"

namespace quarnel::transcript {

namespace {

// The theme's thinking style: the dim secondary style of the app's table (call point: the
// theme's own thinking style once `Theme` lives in render/).
constexpr uint8_t STYLE_THINKING = 6;

// The counting in thinking_tail_window and the folding in wrapped_rows_next both ask this, so a
// line that adds no rows to the window yields no piece either.
bool blank(std::string_view line)
{
    return text::trim_unicode_white_space(line).empty();
}

// Folds from the line's start with the same break finder as wrapped_rows_next, because
// thinking_tail_window turns this count into the number of pieces to skip there.
uint64_t piece_count(std::string_view line, uint64_t width)
{
    uint64_t count = 0;
    size_t start = 0;
    while (start < line.size()) {
        const console::FoldBreak cut = console::fold_find_break(line, start, width);
        ++count;
        // A break that does not move forward would repeat forever, so the count ends with that
        // piece.
        if (cut.next <= start)
            break;
        start = cut.next;
    }
    return count;
}

} // namespace

WrappedRows wrapped_rows(std::string_view text, size_t start, uint64_t width, uint64_t skip)
{
    WrappedRows rows;
    rows.text = text;
    // A start past the end is clamped, so the first step finds no line and answers none.
    rows.line_start = std::min(start, text.size());
    rows.width = width == 0 ? 1 : width;
    rows.skip = skip;
    return rows;
}

// The position lives in `rows` between calls: `in_line` says that line_start and line_end frame a
// line that is not blank and that piece_start is where its next piece begins. The pieces are views
// into the text, which must outlive them.
std::optional<std::string_view> wrapped_rows_next(WrappedRows& rows)
{
    for (;;) {
        if (!rows.in_line) {
            // The next line that is not blank.
            for (;;) {
                if (rows.line_start >= rows.text.size())
                    return std::nullopt;
                size_t end = rows.text.find('\n', rows.line_start);
                if (end == std::string_view::npos)
                    end = rows.text.size();
                const std::string_view line = rows.text.substr(rows.line_start, end - rows.line_start);
                if (!blank(line)) {
                    rows.line_end = end;
                    rows.piece_start = rows.line_start;
                    rows.in_line = true;
                    break;
                }
                // After the last line this is one past the text's size, so the end check above
                // compares with >= before anything is cut from the text.
                rows.line_start = end + 1;
            }
        }
        const std::string_view line = rows.text.substr(rows.line_start, rows.line_end - rows.line_start);
        const size_t at = rows.piece_start - rows.line_start;
        // The line is used up; stepping over its line feed sends the loop back to look for the
        // next line that is not blank.
        if (at >= line.size()) {
            rows.in_line = false;
            rows.line_start = rows.line_end + 1;
            continue;
        }
        const console::FoldBreak cut = console::fold_find_break(line, at, rows.width);
        const std::string_view piece = line.substr(at, cut.end - at);
        // The next piece begins at the break's `next`, not at its `end`, and at least one byte
        // further on, so the iterator moves forward whatever the break says.
        rows.piece_start = rows.line_start + std::max(cut.next, at + 1);
        // Skipped pieces are folded too, since each break depends on where the piece before it
        // ended.
        if (rows.skip > 0) {
            --rows.skip;
            continue;
        }
        return piece;
    }
}

// Adds up rows from the last line backwards and stops at the line that brings the total to five or
// more; the surplus is skipped at that line's front. With a last line of 4 pieces and 2 in the
// line before, the total goes 4, then 6, so the window starts at the earlier line with skip 1 and
// shows 5 rows.
ThinkingWindow thinking_tail_window(std::string_view view, uint64_t width)
{
    const uint64_t w = width == 0 ? 1 : width;
    uint64_t total = 0;
    size_t end = view.size();
    for (;;) {
        // `end` is 0 when the text begins with a line feed; end - 1 would then wrap around and
        // search the whole text again.
        const size_t newline = end == 0 ? std::string_view::npos : view.rfind('\n', end - 1);
        const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        const std::string_view line = view.substr(start, end - start);
        if (!blank(line)) {
            total += piece_count(line, w);
            if (total > THINKING_TAIL_ROWS - 1)
                return {start, total - THINKING_TAIL_ROWS, THINKING_TAIL_ROWS};
        }
        if (newline == std::string_view::npos)
            break;
        end = newline;
    }
    // Fewer than five rows in all: the window is the whole text with nothing skipped.
    return {0, 0, total};
}

std::optional<std::string> thinking_line_next(const app::AppState& state, WrappedRows& rows)
{
    const std::optional<std::string_view> piece = wrapped_rows_next(rows);
    if (!piece)
        return std::nullopt;
    const app::Theme& theme = state.theme;
    std::string line = theme.styles[STYLE_THINKING];
    // An empty reset means the theme has no colours, and an italic code could then not be ended.
    if (!theme.reset.empty())
        line += SGR_ITALIC;
    render::push_text_ellipsized(line, *piece, transcript_width(state));
    line += theme.reset;
    return line;
}

void thinking_flush_lines(app::AppState& state)
{
    app::StreamState& stream = *state.stream;
    // Thinking of white space alone leaves no rows, no closing line and no log item, but its start
    // time must still go, or the next block could be timed from it.
    if (blank(stream.thinking_text)) {
        stream.thinking_text.clear();
        stream.thinking_view.clear();
        stream.thinking_since.reset();
        return;
    }
    const uint64_t width = transcript_width(state);
    const ThinkingWindow window = thinking_tail_window(stream.thinking_view, width);
    // `rows` only views the display copy, so the copy is cleared after the loop has drawn the last
    // row.
    WrappedRows rows = wrapped_rows(stream.thinking_view, window.start, width, window.skip);
    while (std::optional<std::string> line = thinking_line_next(state, rows))
        transcript_push_line(state, std::move(*line));
    stream.thinking_view.clear();
    // Copied before the reset because the closing line below still needs the start time.
    const std::optional<app::StreamInstant> since = stream.thinking_since;
    stream.thinking_since.reset();
    render::output_log_push(state.output_log, render::TranscriptItemKind::Thinking, stream.thinking_text);
    stream.thinking_text.clear();

    const app::Theme& theme = state.theme;
    std::string closing = theme.styles[STYLE_THINKING];
    if (!theme.reset.empty())
        closing += SGR_ITALIC;
    closing += "\xe2\x88\x97 thought"; // "∗ thought"
    // Without a start time, or with a last event not after it, the line names no duration; a
    // negative span would become a huge number in the unsigned casts below.
    if (since && stream.last_event_at > *since) {
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(stream.last_event_at - *since).count();
        // Spans under 100 ms are left out. 2,350,000,000 ns is passed on as 2 s and 350,000,000
        // ns.
        if (took >= 100'000'000) {
            closing += " for ";
            text::push_duration_short(uint64_t(took) / 1'000'000'000, uint32_t(uint64_t(took) % 1'000'000'000),
                                      closing);
        }
    }
    closing += " \xc2\xb7 Ctrl+O";
    closing += theme.reset;
    transcript_push_line(state, std::move(closing));
}

} // namespace quarnel::transcript
