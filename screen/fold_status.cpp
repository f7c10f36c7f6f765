// screen/fold_status.cpp: the history fold's progress row and card.
#include "screen/fold_status.h"

#include <algorithm>
#include <cmath>

#include "agent/turn_signature.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "session/app_event_parts.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

// Draws the progress of a history fold, either as one row or as a six-line card. fold_view first
// derives a FoldView from the live state, and the drawing functions below read that view rather
// than the fold state, so the row and the card agree on phase, silence and counts. Text goes
// through LineBudget, which tracks the cells left on a line; the card's bar instead works out its
// segments so that they add up to the inner width. fold_status_draw picks the form from the frame
// size and the setting.
constexpr std::string_view SEPARATOR = " \xC2\xB7 ";
// Upper limit on the estimate of tokens kept word for word, shared by the bar and the legend so
// that they show the same amount.
constexpr uint64_t KEPT_TOKENS_MAX = 40960;
// The received count at which the bar stands full; larger counts are held to it.
constexpr uint64_t RECEIVED_FULL = 4096;

std::string_view tr(std::string_view english)
{
    return state::translate_ui_text(english);
}

std::string repeat(std::string_view glyph, uint64_t count)
{
    std::string out;
    for (uint64_t i = 0; i < count; ++i)
        out += glyph;
    return out;
}

std::string compact(uint64_t count)
{
    std::string out;
    text::push_count_compact(count, out);
    return out;
}

std::string short_duration(uint64_t ms)
{
    std::string out;
    agent::duration_short_format(ms, out);
    return out;
}

// A line writer with a width budget. A piece that does not fit is cut to the budget; after a
// separator (which sets a rollback point) it takes the line back to that point and ends it.
class LineBudget {
public:
    LineBudget(std::string& line, uint64_t budget) : m_line(line), budget(budget) {}

    // Adds an escape sequence without charging the budget. After the line has ended it is dropped,
    // so a final reset has to be appended to the line directly.
    void style(std::string_view sequence)
    {
        if (!m_done)
            m_line += sequence;
    }
    void text(std::string_view piece)
    {
        if (m_done)
            return;
        const uint64_t width = console::styled_text_width(piece);
        if (width <= budget) {
            m_line += piece;
            budget -= width;
            return;
        }
        // Goes back to before the latest separator, taking the separator and any styles after it
        // along. With 5 cells left, a separator uses 3; a piece of 4 cells then does not fit in 2,
        // so both go and the budget is 5 again.
        if (m_rollback) {
            m_line.resize(m_rollback->first);
            budget = m_rollback->second;
            m_done = true;
            return;
        }
        // With no separator so far, the piece is cut instead and the line stays open for later
        // pieces.
        const std::string_view fit = render::text_fit_width(piece, budget);
        m_line += fit;
        budget -= std::min(budget, console::styled_text_width(fit));
    }
    void separator()
    {
        if (m_done)
            return;
        // The point is recorded before the separator is written, so a separator that does not fit
        // is itself undone and ends the line.
        m_rollback = {m_line.size(), budget};
        text(SEPARATOR);
    }

private:
    std::string& m_line;
    std::optional<std::pair<size_t, uint64_t>> m_rollback;
    bool m_done = false;

public:
    // The cells still free. It is public because the gauge is handed it and card_body_line pads
    // the line with what remains.
    uint64_t budget;
};

// Everything the row and the card show, derived once per frame.
struct FoldView {
    uint8_t reason = 0;
    uint64_t elapsed_ms = 0;
    uint64_t silence_ms = 0;
    bool stalled = false;
    uint8_t mode = 0; // 0 sending, 1 retrying, 2 thinking, 3 writing, 4 no answer
    uint8_t step = 0; // 0 sending, 1 thinking, 2 writing the summary
    uint64_t keep = 0;
    uint64_t history = 0;  // S
    uint64_t received = 0; // R
    bool rate_shown = false;
    double rate = 0;
    bool retrying = false;
    std::string keep_note;
};

FoldView fold_view(const app::AppState& state, const LiveFrame& frame, const app::ToolCallRow& row)
{
    const app::FoldStatus& fold = state.live.fold;
    FoldView view;
    view.reason = fold.reason;
    view.elapsed_ms = elapsed_since(frame.now, fold.started).value_or(0);
    const bool output_seen = fold.last_output.has_value();
    view.silence_ms = elapsed_since(frame.now, fold.last_output).value_or(0);
    // Silence counts as a stall after 5 seconds, and only once some output has been seen; a long
    // wait for the first output stays in the sending, retrying or thinking mode.
    view.stalled = output_seen && view.silence_ms >= 5000;
    view.retrying = fold.retrying;
    if (!output_seen) {
        view.mode = fold.request_sent ? 2 : fold.retrying ? 1 : 0;
        view.step = fold.request_sent ? 1 : 0;
    } else {
        // A stall replaces the mode but not the step, so the card can still mark the step during
        // which the output stopped.
        view.mode = view.stalled ? 4 : fold.last_output_thinking ? 2 : 3;
        view.step = fold.last_output_thinking ? 1 : 2;
    }
    // The share of history kept, in percent: 20 when the setting is absent, at most 50, and 0 for
    // reason 3, which the legend words as the summary alone.
    view.keep = fold.reason == 3 ? 0 : std::min<uint64_t>(state.settings.compact_keep.value_or(20), 50);
    // The first count is preferred and the second stands in while the first is zero; if both are
    // zero, the size is treated as unknown.
    view.history = fold.history_tokens[0] != 0 ? fold.history_tokens[0] : fold.history_tokens[1];
    // The fraction is rounded and added to the whole count, so 12.6 and 300 give 313. The test
    // above zero keeps a negative value from being converted to unsigned.
    const double rounded = std::round(fold.received_fraction);
    view.received = (rounded > 0 ? uint64_t(rounded) : 0) + fold.received_count;
    view.rate_shown = fold.rate_measured && fold.rate > 0;
    view.rate = fold.rate;
    const size_t keeping = row.label.find(" \xC2\xB7 keeping ");
    // Skips just the separator's 4 bytes, so the note begins with the word "keeping". It is copied
    // into a string because the view comes from a temporary.
    if (keeping != std::string::npos)
        view.keep_note = text::display_safe_text(std::string_view(row.label).substr(keeping + SEPARATOR.size())).view();
    return view;
}

std::string_view phase_title(uint8_t reason)
{
    // A reason past the end of the titles gets the last one instead of reading outside the array.
    return tr(session::FOLD_TITLES[std::min<size_t>(reason, session::FOLD_TITLES.size() - 1)]);
}

std::string mode_text(const FoldView& view)
{
    switch (view.mode) {
    case 0:
        return view.history > 0 ? std::string(tr("sending")) + " " + compact(view.history) + " " + std::string(tr("tokens"))
                                : std::string(tr("sending the history"));
    case 1:
        return std::string(tr("retrying on a trimmed copy (half the bytes)"));
    case 2:
        return std::string(tr("thinking"));
    case 3:
        return std::string(tr("writing the summary"));
    default:
        return std::string(tr("no answer for ")) + short_duration(view.silence_ms);
    }
}

std::string rate_text(double rate)
{
    return std::to_string(uint64_t(std::llround(rate))) + " tps";
}

// Writes the pieces from most to least important. The first one that does not fit after a
// separator ends the line, so a narrow row loses its tail first, beginning with the keep note.
void row_draw(const app::Theme& theme, const FoldView& view, uint64_t width, std::string& line)
{
    const bool stalled = view.mode == 4;
    const std::string_view accent = role(theme, stalled ? ROLE_WARN : ROLE_PROMPT);
    LineBudget out(line, width);
    // The gauge writes to the line itself rather than through LineBudget, so it comes before the
    // first separator, while no rollback can have ended the line.
    activity_gauge(theme, view.elapsed_ms, width, out.budget, accent, line);
    out.text(" ");
    out.style(role(theme, ROLE_TEXT));
    out.text(phase_title(view.reason));
    out.style(theme.reset);
    out.style(role(theme, stalled ? ROLE_WARN : ROLE_TEXT));
    out.separator();
    out.text(mode_text(view));
    out.style(theme.reset);
    out.style(role(theme, ROLE_DIM));
    if (view.received > 0) {
        out.separator();
        out.text("\xE2\x86\x93 " + compact(view.received));
    }
    // The rate is left out during a stall, when the last measured figure no longer describes what
    // is happening.
    if (view.rate_shown && !stalled) {
        out.separator();
        out.text(rate_text(view.rate));
    }
    if (view.elapsed_ms >= 1000) {
        out.separator();
        out.text(short_duration(view.elapsed_ms));
    }
    out.style(theme.reset);
    out.style(role(theme, stalled ? ROLE_WARN : ROLE_DIM));
    out.separator();
    out.text(tr("Esc cancels"));
    out.style(theme.reset);
    if (!view.keep_note.empty()) {
        out.style(role(theme, ROLE_DIM));
        out.separator();
        out.text(view.keep_note);
    }
    // Appended directly because LineBudget ignores styles once a piece has been rolled back, which
    // would leave the colour running on.
    line += theme.reset;
}

// A body line of the card: the left edge, what `fill` writes within `inner` cells, blanks and the
// right edge.
template <class Fill>
void card_body_line(const app::Theme& theme, uint64_t inner, std::string& line, Fill&& fill)
{
    box_left_edge(line, role(theme, ROLE_DIM), theme.reset);
    LineBudget out(line, inner);
    fill(out);
    line += theme.reset;
    // Whatever budget the fill left over is the blank space before the right edge, which keeps the
    // edges of all body lines in one column.
    box_right_edge(line, out.budget, role(theme, ROLE_DIM), theme.reset);
}

void segment(const app::Theme& theme, std::string_view style, std::string_view glyphs, std::string& line,
             bool bold = false)
{
    // An empty segment writes nothing at all, not even its style and reset.
    if (glyphs.empty())
        return;
    if (bold && colours_on(theme))
        line += BOLD;
    line += style;
    line += glyphs;
    line += theme.reset;
}

// From left to right: the filled part of the summary, the track with its moving head, blanks for
// the folded history, and the kept part. With inner 76, a history of 100000, keep 20 and 2048
// received, kept is 15, summary 7, filled 3, folded 27 and free 31, and 3 + 31 + 27 + 15 = 76.
void bar_draw(const app::Theme& theme, const FoldView& view, uint64_t inner, std::string& line)
{
    uint64_t kept = 0;
    if (view.keep > 0) {
        kept = view.history > 0 ? std::min(view.history / 100 * view.keep, KEPT_TOKENS_MAX) * inner / view.history
                                : inner * view.keep / 100;
        // Anything kept shows as at least one cell, and never as more than half the bar, so the
        // summary and the track have room.
        kept = std::min(std::max<uint64_t>(kept, 1), inner / 2);
    }
    const uint64_t rest = inner - kept;
    // An eighth of what is left, or 2 cells when that would be under 3.
    const uint64_t summary = std::min<uint64_t>(rest, rest / 8 < 3 ? 2 : rest / 8);
    const uint64_t r = std::min(view.received, RECEIVED_FULL);
    const uint64_t filled = view.received > 0 ? std::min(summary, std::max<uint64_t>(1, summary * r / RECEIVED_FULL)) : 0;
    const uint64_t folded = (rest - summary) * r / RECEIVED_FULL;
    const uint64_t free = rest > filled + folded ? rest - filled - folded : 0;
    // The head moves one cell every 125 ms and wraps at the end of the track. At 5000 ms with 31
    // free cells it stands at 40 % 31 = 9. A full bar has no free cells, hence the guard against
    // dividing by zero.
    const uint64_t head = free > 0 ? view.elapsed_ms / 125 % free : 0;
    box_left_edge(line, role(theme, ROLE_DIM), theme.reset);
    segment(theme, role(theme, ROLE_PROMPT), repeat("\xE2\x96\x88", filled), line, true);
    segment(theme, role(theme, ROLE_DIM), repeat("\xE2\x96\xB1", std::min(free, head)), line);
    if (free > 0) {
        segment(theme, role(theme, view.stalled ? ROLE_WARN : ROLE_PROMPT), "\xE2\x96\xB0", line, true);
        segment(theme, role(theme, ROLE_DIM), repeat("\xE2\x96\xB1", free - head - 1), line);
    }
    line.append(folded, ' ');
    segment(theme, role(theme, ROLE_PROMPT), repeat("\xE2\x96\xB0", kept), line);
    const uint64_t used = filled + free + folded + kept;
    box_right_edge(line, inner > used ? inner - used : 0, role(theme, ROLE_DIM), theme.reset);
}

void legend_draw(const app::Theme& theme, const FoldView& view, uint64_t inner, std::string& line)
{
    card_body_line(theme, inner, line, [&](LineBudget& out) {
        out.style(role(theme, ROLE_DIM));
        std::string history = "\xE2\x96\xB1 " + std::string(tr("history"));
        if (view.history > 0)
            history += " " + compact(view.history);
        out.text(history + " \xE2\x86\x92 ");
        out.style(theme.reset);
        out.style(role(theme, ROLE_TEXT));
        std::string summary = "\xE2\x96\x88 " + std::string(tr("summary"));
        if (view.received > 0)
            summary += " " + compact(view.received);
        out.text(summary);
        out.style(theme.reset);
        out.style(role(theme, ROLE_PROMPT));
        out.separator();
        if (view.keep > 0) {
            // Dividing before multiplying gives 0 for an unknown history or one under 100 tokens,
            // and the percentage is shown instead. A history of 300000 at 20 gives 60000, held to
            // 40960.
            const uint64_t kept = std::min(view.history / 100 * view.keep, KEPT_TOKENS_MAX);
            std::string text = kept > 0 ? "\xE2\x96\xB0 \xE2\x89\x88" + compact(kept)
                                        : "\xE2\x96\xB0 " + std::to_string(view.keep) + "%";
            out.text(text + std::string(tr(" stay word for word")));
        } else {
            out.text(tr("the summary alone"));
        }
    });
}

void steps_draw(const app::Theme& theme, const FoldView& view, uint64_t inner, std::string& line)
{
    card_body_line(theme, inner, line, [&](LineBudget& out) {
        // Steps before the current one get a check mark, the current one a pointer and later ones
        // a dot. The first step carries its details while it is current and shrinks to the plain
        // word afterwards. No separator() is used here, so a line that is too long is cut and not
        // rolled back.
        for (uint8_t i = 0; i < 3; ++i) {
            if (i > 0)
                out.text("  ");
            std::string text;
            if (i == 0 && view.step == 0 && view.retrying)
                text = tr("retrying on a trimmed copy (half the bytes)");
            else if (i == 0 && view.step == 0 && view.history > 0)
                text = std::string(tr("sending")) + " " + compact(view.history) + " " + std::string(tr("tokens"));
            else if (i == 0)
                text = tr("sending");
            else
                text = tr(i == 1 ? "thinking" : "writing the summary");
            if (i < view.step) {
                out.style(role(theme, ROLE_DIM));
                out.text("\xE2\x9C\x93 " + text);
            } else if (i == view.step) {
                if (colours_on(theme))
                    out.style(BOLD);
                out.style(role(theme, view.stalled ? ROLE_WARN : ROLE_PROMPT));
                out.text("\xE2\x96\xB8 " + text);
                if (view.stalled)
                    out.text(" \xE2\x80\x94 " + std::string(tr("no answer for ")) + short_duration(view.silence_ms));
            } else {
                out.style(role(theme, ROLE_DIM));
                out.text("\xC2\xB7 " + text);
            }
            out.style(theme.reset);
        }
    });
}

// Much the same facts as the one-line row, but the separators are written as ordinary text. That
// sets no rollback point, so a piece that does not fit is cut at the edge rather than removed.
void status_draw(const app::Theme& theme, const FoldView& view, uint64_t width, uint64_t inner, std::string& line)
{
    card_body_line(theme, inner, line, [&](LineBudget& out) {
        activity_gauge(theme, view.elapsed_ms, width, out.budget, role(theme, view.stalled ? ROLE_WARN : ROLE_PROMPT),
                       line);
        out.style(role(theme, ROLE_DIM));
        if (view.received > 0)
            out.text(" \xE2\x86\x93 " + compact(view.received));
        if (view.rate_shown && !view.stalled)
            out.text(std::string(SEPARATOR) + rate_text(view.rate));
        if (view.elapsed_ms >= 1000)
            out.text(std::string(SEPARATOR) + short_duration(view.elapsed_ms));
        out.style(theme.reset);
        out.style(role(theme, view.stalled ? ROLE_WARN : ROLE_DIM));
        out.text(std::string(SEPARATOR) + std::string(tr("Esc cancels")));
        out.style(theme.reset);
        if (!view.keep_note.empty()) {
            out.style(role(theme, ROLE_DIM));
            out.text(std::string(SEPARATOR) + view.keep_note);
            out.style(theme.reset);
        }
    });
}

void card_draw(const app::Theme& theme, const FoldView& view, uint64_t width, render::FrameLines& lines)
{
    // Each side takes two cells, the border and a space.
    const uint64_t inner = width - 4;
    std::string& top = render::frame_next_line(lines);
    top += role(theme, ROLE_DIM);
    top += "\xE2\x95\xAD\xE2\x94\x80 ";
    top += theme.reset;
    top += role(theme, ROLE_TEXT);
    const uint64_t title = render::push_text_ellipsized(top, phase_title(view.reason), width - 6);
    top += theme.reset;
    top += role(theme, ROLE_DIM);
    top += ' ';
    // The dashes make up the rest of the width. For width 80 and a title of 30 cells there are 45,
    // and 3 + 30 + 1 + 45 + 1 = 80. The title is limited to width - 6, so at least one dash
    // remains.
    top += repeat("\xE2\x94\x80", width - 6 - title + 1);
    top += "\xE2\x95\xAE";
    top += theme.reset;
    bar_draw(theme, view, inner, render::frame_next_line(lines));
    legend_draw(theme, view, inner, render::frame_next_line(lines));
    steps_draw(theme, view, inner, render::frame_next_line(lines));
    status_draw(theme, view, width, inner, render::frame_next_line(lines));
    std::string& bottom = render::frame_next_line(lines);
    bottom += role(theme, ROLE_DIM);
    bottom += "\xE2\x95\xB0" + repeat("\xE2\x94\x80", width - 2) + "\xE2\x95\xAF";
    bottom += theme.reset;
}

// The card needs 60 cells and 16 rows unless the setting asks for the row. The width limit also
// keeps the unsigned subtractions in card_draw from wrapping, so it must not be lowered below what
// they take away.
bool card_form(const app::AppState& state, uint64_t width)
{
    return width >= 60 && state.term_rows >= 16 && state.settings.fold_view != state::FoldView::Row;
}

} // namespace

void fold_status_draw(const app::AppState& state, render::FrameLines& lines, const LiveFrame& frame,
                      const app::ToolCallRow& row)
{
    const FoldView view = fold_view(state, frame, row);
    if (card_form(state, frame.width))
        card_draw(state.theme, view, frame.width, lines);
    else
        row_draw(state.theme, view, frame.width, render::frame_next_line(lines));
}

} // namespace quarnel::screen
