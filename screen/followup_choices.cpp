// screen/followup_choices.cpp: drawing the follow-up choices above the prompt.

#include "screen/followup_choices.h"

#include <algorithm>

#include "app/frame_state.h"
#include "console/fold.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "screen/followup_chips.h"
#include "screen/live_rows.h"
#include "state/lang/lang.h"
#include "app/followups_state.h"

namespace quarnel::screen {

namespace {

// Decides whether the block may appear, whether it fits, and then draws it from the held
// follow-ups. follow_ups_display_sync has to run before the drawing, since the rows and the footer
// read the `input_in_use` flag it stores. The drawing makes both checks before it touches the
// frame, then writes the refresh row, up to eight choices and a footer. Input in use takes
// precedence over a running refresh throughout.
bool follow_ups_russian()
{
    return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
}

// Visual rows of the input wrapped at `width`, each logical line on rows of its own.
uint64_t follow_ups_input_rows(std::string_view text, uint64_t width)
{
    // Text that ends in a newline gets one more pass with an empty line, so the row the cursor has
    // moved to is measured as well.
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

// The hint row: the erase or cancel hint, else the key hint's wording that fits, its prefix in
// bold prompt, "1-N" only when more than two cells are left for it.
void follow_ups_footer_draw(const app::FollowUpsView& view, const WindowRoles& roles, uint64_t width,
                            render::FrameLines& lines)
{
    // Needs `view.held` to be set; follow_ups_block_draw checks it first.
    const app::FollowUpsState& held = *view.held;
    std::string& line = render::frame_next_line(lines);
    if (held.input_in_use || view.refreshing) {
        line += roles.dim;
        render::push_text_ellipsized(line, held.input_in_use ? followup_erase_hint(width) : followup_cancel_hint(width),
                                     width);
        line += roles.reset;
        return;
    }
    const size_t count = std::min<size_t>(held.choices.size(), 8);
    const KeyHintVariant hint = followup_key_hint(held.marked != 0, held.mode != 0, count, width);
    uint64_t left = width;
    // The clamp keeps `left` from wrapping below zero if a text reports more cells than remained.
    const auto push = [&](std::string_view text) { left -= std::min(left, render::push_text_ellipsized(line, text, left)); };
    if (!hint.prefix.empty()) {
        if (roles.colours_on())
            line += "\x1b[1m";
        line += roles.prompt;
        push(hint.prefix);
        line += roles.reset;
    }
    line += roles.dim;
    push(hint.lead);
    // For plain mode, four choices and width 49, the lead leaves 37 cells, "1-4" leaves 34, and
    // the tail fills them exactly.
    if (hint.choice_digit && left > 2) {
        line += "1-";
        line += char('0' + *hint.choice_digit);
        left -= 3;
    }
    push(hint.tail);
    line += roles.reset;
}

} // namespace

// Attachments count as input even when the text is empty. Without held follow-ups there is no flag
// to update.
void follow_ups_display_sync(app::AppState& state)
{
    if (!state.follow_ups->held)
        return;
    state.follow_ups->held->input_in_use = !state.input.text.empty() || !state.attachments.empty();
}

// Finished jobs may stay in the list without hiding the block; a single unfinished one hides it.
bool follow_ups_may_show(const app::AppState& state, uint8_t may_show)
{
    (void)may_show;
    if (state.turn_running != 0 || !state.queued_messages.empty() || state.switches_in_flight != 0)
        return false;
    return std::none_of(state.running_jobs.begin(), state.running_jobs.end(),
                        [](const app::JobRecord& job) { return !job.finished; });
}

// The block gives way to the input: it shows only if the wrapped input still fits in the rows left
// over.
bool follow_ups_fit(const app::AppState& state, const FollowUpsFrame& frame, size_t lines_in_frame,
                    uint64_t block_lines)
{
    if (frame.width <= 2)
        return false;
    uint64_t e = 2;
    if (frame.rows >= 20 && frame.width >= 100 && frame.spend_row_shows)
        e = frame.side_panel_on ? 2 : 3;
    // With 24 rows, width 80, 10 lines drawn and a block of 6, this is 10 + 6 + 2 + 2 = 20, so an
    // input of up to 4 rows lets the block show.
    const uint64_t reserved = lines_in_frame + block_lines + (frame.rows >= 8 ? 2 : 0) + e;
    const uint64_t free = frame.rows > reserved ? frame.rows - reserved : 0;
    if (free == 0)
        return false;
    // Width 3 would give 0 columns, hence the minimum of 1; smaller widths have returned above.
    const uint64_t wrap = std::max<uint64_t>(frame.width - 3, 1);
    return follow_ups_input_rows(state.input.text, wrap) <= free;
}

// A return of 0 means that no line was added to the frame.
uint64_t follow_ups_block_draw(app::AppState& state, const WindowRoles& roles, const FollowUpsFrame& frame,
                               render::FrameLines& lines)
{
    app::FollowUpsView& view = *state.follow_ups;
    if (!view.held || !follow_ups_may_show(state, view.held->may_show))
        return 0;
    const app::FollowUpsState& held = *view.held;
    const size_t choices = std::min<size_t>(held.choices.size(), 8);
    // One row per choice plus the refresh row and the footer. It must equal the lines written
    // below, as the fit test relies on it.
    const uint64_t n = choices + 2;
    if (!follow_ups_fit(state, frame, lines.count, n))
        return 0;
    const bool refreshing_row = view.refreshing && !held.input_in_use;
    if (refreshing_row) {
        followup_refreshing_row(roles, elapsed_since(state.frame->now, state.status.followups_requested_at),
                                frame.width, lines);
    } else {
        FollowUpChip refresh;
        refresh.key = '0';
        refresh.text = follow_ups_russian() ? "\u041E\u0431\u043D\u043E\u0432\u0438\u0442\u044C \u0432\u0430\u0440\u0438\u0430\u043D\u0442\u044B"
                                            : "Refresh follow-ups";
        // The refresh row has no stars but reserves the same column, so its text lines up with the
        // choices.
        refresh.max_stars = held.rating_width;
        refresh.inactive = held.input_in_use;
        followup_chip_row(roles, refresh, frame.width, lines);
    }
    for (size_t i = 0; i < choices; ++i) {
        FollowUpChip chip;
        chip.key = char('1' + i);
        // `visible` and `ratings` may be shorter than `choices`; the full choice and rank 0 then
        // stand in.
        chip.text = i < held.visible.size() ? held.visible[i] : held.choices[i];
        chip.stars = i < held.ratings.size() ? held.ratings[i] : 0;
        chip.max_stars = held.rating_width;
        // Bit i marks choice i: a mask of 5 selects keys 1 and 3.
        chip.selected = (held.marked >> i) & 1;
        chip.inactive = held.input_in_use;
        chip.refreshing = refreshing_row;
        followup_chip_row(roles, chip, frame.width, lines);
    }
    follow_ups_footer_draw(view, roles, frame.width, lines);
    view.block_lines = n;
    return n;
}

} // namespace quarnel::screen
