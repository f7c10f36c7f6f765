// screen/rsi_row.cpp: the improvement run's progress row.
#include "screen/rsi_row.h"

#include <algorithm>

#include "console/width.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

// Gives the English line of a phase, which is later looked up for its translation. A kind other
// than 1, 4 and 6 yields an empty view, and the draw function takes that as the sign to add no
// row.
std::string_view phase_text(uint32_t kind)
{
    switch (kind) {
    case 1:
        return "rsi \xC2\xB7 auditing recent sessions\xE2\x80\xA6";
    case 4:
        return "rsi \xC2\xB7 capturing baseline snapshot & metric\xE2\x80\xA6";
    case 6:
        return "rsi \xC2\xB7 evaluating iteration\xE2\x80\xA6";
    default:
        return {};
    }
}

// "42s" below a minute, else "3m 07s".
std::string running_time(uint64_t ms)
{
    const uint64_t seconds = ms / 1000;
    if (seconds < 60)
        return std::to_string(seconds) + "s";
    // 187000 ms is 187 seconds, so 3 minutes and a rest of 7, which the added zero turns into "3m
    // 07s".
    const uint64_t rest = seconds % 60;
    return std::to_string(seconds / 60) + "m " + (rest < 10 ? "0" : "") + std::to_string(rest) + "s";
}

// The text cut to the room and at most `cap` cells.
void push_capped(std::string& line, std::string_view text, uint64_t& room, uint64_t cap)
{
    uint64_t capped = std::min(room, cap);
    room -= push_text_cut(line, text, capped);
}

} // namespace

void rsi_progress_row_draw(const app::AppState& state, render::FrameLines& lines, const LiveFrame& frame)
{
    const app::RsiPhaseStatus& phase = state.live.rsi_phase;
    const std::string_view own = phase_text(phase.kind);
    // These checks come before frame_next_line, so a frame without the row gets no blank line in
    // its place.
    if (own.empty() || state.pending_permission || !input_focus_on_prompt(state))
        return;
    const app::Theme& theme = state.theme;
    std::string& line = render::frame_next_line(lines);
    const uint64_t elapsed = elapsed_since(frame.now, phase.started).value_or(0);
    uint64_t room = frame.width;
    activity_gauge(theme, elapsed, frame.width, room, role(theme, ROLE_PROMPT), line);
    if (room > 0) {
        line += ' ';
        --room;
    }
    const text::MaybeOwnedText text = text::display_safe_text(phase.text);
    // The phase's own text wins; the stock line steps in when nothing is left of it after
    // cleaning. The view may point into `text`, which therefore has to outlive the shimmer call.
    const std::string_view shown = text.view().empty() ? state::translate_ui_text(own) : text.view();
    room -= std::min(room, text_shimmer(theme, shown, room, elapsed, line));
    line += role(theme, ROLE_DIM);
    // The separator takes 3 cells, so at least 2 remain for the time.
    if (room > 4) {
        push_capped(line, " \xC2\xB7 ", room, UINT64_MAX);
        push_capped(line, running_time(elapsed), room, UINT64_MAX);
        const text::MaybeOwnedText detail = text::display_safe_text(phase.detail);
        if (!detail.view().empty() && room > 7) {
            push_capped(line, " \xC2\xB7 ", room, UINT64_MAX);
            push_capped(line, detail.view(), room, 36);
        }
    }
    const std::string_view cancel = state::translate_ui_text(" \xC2\xB7 Esc cancels");
    // The hint is drawn whole or left out, so it is measured first.
    if (console::styled_text_width(cancel) <= room)
        line += cancel;
    line += theme.reset;
}

} // namespace quarnel::screen
