// screen/side_panel_refresh.cpp: the per-frame refresh of the side panel: visibility, the clock
// tick, the fingerprint cache, scroll, selection highlight and scroll markers.

#include "app/app_state.h"
#include "text/number_format.h"
#include "screen/side_panel_refresh.h"

#include <algorithm>

#include "console/width.h"
#include "platform/wall_clock.h"
#include "app/side_panel_state.h"

namespace quarnel::screen {

namespace {

constexpr auto CLOCK_TICK_PERIOD = std::chrono::seconds(60);
constexpr auto REFRESH_PERIOD = std::chrono::seconds(60);
constexpr uint64_t PANEL_LINE_LIMIT = 256;

uint64_t wall_seconds_now() { return platform::unix_time_millis() / 1000; }

// The wall clock of the frame: the tick advanced by the time since it.
app::PanelInstant frame_wall_clock(const app::SidePanelState& panel, std::optional<app::Instant> now, WallSecondsReader wall)
{
    // Reached only while no frame has brought an instant, because side_panel_refresh_with sets the
    // tick from the first one that does; until then each such frame reads the wall clock itself.
    if (!panel.tick)
        return {wall(), 0};
    if (!now)
        return {panel.tick->wall_seconds, 0};
    // An instant earlier than the tick counts as no time passed; a negative duration cast to
    // uint64_t would become a huge number of seconds.
    const auto since = std::max(*now - panel.tick->at, app::Instant::duration::zero());
    const uint64_t ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    // With a tick at wall second 1000 and a frame 12.5 s later this gives second 1012 and
    // 500,000,000 ns.
    return {panel.tick->wall_seconds + ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)};
}

void hide(app::AppState& state)
{
    app::SidePanelState& panel = *state.side_panel;
    // The generation moves only on the change from shown to hidden, so the test has to come before
    // drawn is zeroed; further hidden frames leave it alone.
    if (panel.drawn != 0)
        ++panel.generation;
    panel.drawn = 0;
    panel.targets.clear();
    panel.deadline.reset();
    // State 2 matches no cache test, so the first frame after the panel comes back draws it anew.
    panel.key.state = 2;
    state.side_panel_content.clear();
}

} // namespace

uint64_t side_panel_scroll_clamp(uint64_t s, uint64_t n, uint64_t r, uint64_t k)
{
    return n > r && r >= k + 3 ? std::min(s, n - r + 1) : 0;
}

void side_panel_highlight(std::string& line, std::string& scratch, const SidePanelRoles& roles, uint64_t content_width)
{
    // Measured on the line as it came in, before any role is added; both branches decide by this
    // width.
    const uint64_t width = console::styled_text_width(line);
    scratch.clear();
    if (!roles.selected.empty()) {
        scratch += roles.selected;
        size_t at = 0;
        while (true) {
            // An empty reset would be found at every position without moving `at`, and the loop
            // would never end, so it counts as not found.
            const size_t found = roles.reset.empty() ? std::string::npos : line.find(roles.reset, at);
            if (found == std::string::npos) {
                scratch.append(line, at);
                break;
            }
            scratch.append(line, at, found - at + roles.reset.size());
            scratch += roles.selected;
            at = found + roles.reset.size();
        }
        for (uint64_t w = width; w < content_width; ++w)
            scratch += ' ';
        scratch += roles.reset;
    } else {
        // The mark takes a cell of its own, so a line that already fills the width stays as it is.
        if (width >= content_width)
            return;
        scratch += "\u203a";
        scratch += line;
    }
    // Swapping instead of copying leaves the old line's buffer in scratch for the next highlight.
    std::swap(scratch, line);
}

void side_panel_scroll_markers(std::vector<std::string>& lines, uint64_t drawn, const SidePanelRoles& roles,
                               uint64_t s, uint64_t n, uint64_t r, uint64_t k)
{
    if (s > 0 && k + s - 1 < drawn)
        side_panel_scroll_marker(lines[k + s - 1], roles, "\u2191 ", s, {});
    if (r < n && r >= k + 3) {
        const uint64_t e = r + s - (s > 0 ? 1 : 0);
        if (e < n && e >= 1 && e - 1 < drawn)
            side_panel_scroll_marker(lines[e - 1], roles, "\u2193 ", n - e + 1, panel_tr(" \u00b7 scroll"));
    }
}

void side_panel_scroll_marker(std::string& buffer, const SidePanelRoles& roles, std::string_view arrow, uint64_t count,
                              std::string_view suffix)
{
    buffer.clear();
    buffer += roles.dim;
    buffer += arrow;
    text::push_decimal(count, buffer);
    buffer += panel_tr(" more");
    buffer += suffix;
    buffer += roles.reset;
}

void side_panel_refresh(app::AppState& state, const SidePanelRoles& roles, std::optional<app::Instant> now)
{
    side_panel_refresh_with(state, roles, now, wall_seconds_now);
}

void side_panel_refresh_with(app::AppState& state, const SidePanelRoles& roles, std::optional<app::Instant> now,
                             WallSecondsReader wall)
{
    app::SidePanelState& panel = *state.side_panel;
    const state::SidebarMode mode = state.settings.sidebar;
    // 1. Visibility.
    if (!state.side_panel_on || state.term_cols < SIDE_PANEL_MIN_COLUMNS || mode == state::SidebarMode::Off) {
        hide(state);
        return;
    }
    const bool compact = mode == state::SidebarMode::Compact;
    // 2. Clock tick: the wall clock is read at most once a minute, or at a passed deadline.
    bool deadline_passed = false;
    if (now) {
        const bool passed = panel.deadline && *panel.deadline <= *now;
        if (!panel.tick || *now - panel.tick->at >= CLOCK_TICK_PERIOD || passed) {
            panel.tick = app::SidePanelClockTick{*now, wall()};
            // A passed deadline forces a redraw even when the fingerprint is the same. A cache hit
            // would return before step 7 and leave the old deadline in place, and every later
            // frame would read the wall clock again.
            deadline_passed = passed;
        }
    }
    // 3. The lines and targets come out of the state, to go back unchanged or be drawn into.
    std::vector<std::string> lines = std::move(state.side_panel_content);
    std::vector<app::SidePanelTarget> targets = std::move(panel.targets);
    // A moved-from container has no promised contents, so both are emptied here; each way out
    // below has to put lines and targets back.
    state.side_panel_content.clear();
    panel.targets.clear();
    // 4. Snapshot and fingerprint.
    app::SidePanelSnapshot& snapshot = panel.snapshot;
    // Has to follow step 2, since it counts on from the tick set there.
    const app::PanelInstant wall_now = frame_wall_clock(panel, now, wall);
    side_panel_sources_refresh(state, wall_now.known() ? wall_now.seconds : 0);
    side_panel_snapshot(state, compact, panel.toggles, state.turn_running == 0, wall_now, now, snapshot);
    const uint64_t fingerprint = side_panel_fingerprint(snapshot);
    // 5. Cache test.
    const app::SidePanelCacheKey& key = panel.key;
    // Highlight and markers are written into the stored lines themselves, so lines drawn for
    // another offset or selection can't be used again.
    const std::array<uint64_t, 4> scroll{state.side_panel_scroll, state.side_panel_lines, state.side_panel_rows,
                                         state.side_panel_head};
    const bool same_selection = (key.state == 0 && !panel.selection) ||
                                (key.state == 1 && panel.selection && *panel.selection == key.selection);
    if (key.state != 2 && key.fingerprint == fingerprint && key.rows == state.term_rows && same_selection &&
        key.scroll == scroll && !deadline_passed && key.theme == roles.fingerprint) {
        state.side_panel_content = std::move(lines);
        panel.targets = std::move(targets);
        return;
    }
    // 6. Draw, again in the compact pass when the first did not fit.
    SidePanelView view{state.term_rows, PANEL_LINE_LIMIT, false};
    SidePanelResult result = side_panel_draw(snapshot, roles, view, lines, targets);
    // Only the full mode gets a second try; in compact mode the first result stands, whether it
    // fits or not.
    if (result.did_not_fit && !compact) {
        view.compact_pass = true;
        result = side_panel_draw(snapshot, roles, view, lines, targets);
    }
    // The steps below bound themselves by n, not by lines.size().
    const uint64_t n = result.used;
    // 7. The refresh deadline, for content that ages with the clock.
    const bool ages = snapshot.usage_state != 3 || (snapshot.memory_flag == 1 && !snapshot.last_fact.empty());
    if (now && !compact && ages)
        panel.deadline = *now + REFRESH_PERIOD;
    else
        panel.deadline.reset();
    // 8. Scroll state.
    const uint64_t r = state.term_rows;
    const uint64_t k = snapshot.title.empty() ? 0 : 1;
    state.side_panel_rows = r;
    state.side_panel_head = k;
    state.side_panel_lines = n;
    state.side_panel_scroll = side_panel_scroll_clamp(state.side_panel_scroll, n, r, k);
    // 9. Selection highlight: the index clamped to the targets, the line it names rewritten.
    panel.targets = std::move(targets);
    if (panel.selection) {
        const uint64_t count = panel.targets.size();
        // With five targets a selection of 7 becomes 4. With none it becomes 0 but stays set, and
        // the test below then finds nothing to highlight.
        panel.selection = count == 0 ? 0 : std::min<uint64_t>(*panel.selection, count - 1);
        // Runs before the markers, which clear the line they write: where both fall on one line,
        // the marker wins.
        if (*panel.selection < count && panel.targets[*panel.selection].line < n)
            side_panel_highlight(lines[panel.targets[*panel.selection].line], panel.highlight_scratch, roles,
                                 state.side_panel_widths[1]);
    }
    // 10. Scroll markers.
    side_panel_scroll_markers(lines, n, roles, state.side_panel_scroll, n, r, k);
    // 11. The new key.
    panel.key.state = panel.selection ? 1 : 0;
    panel.key.selection = panel.selection.value_or(0);
    panel.key.fingerprint = fingerprint;
    panel.key.rows = state.term_rows;
    // Stores the words as step 8 left them, after the clamp; the values read in step 5 would
    // differ next frame and cause a needless redraw.
    panel.key.scroll = {state.side_panel_scroll, state.side_panel_lines, state.side_panel_rows, state.side_panel_head};
    panel.key.theme = roles.fingerprint;
    panel.drawn = n;
    ++panel.generation;
    state.side_panel_content = std::move(lines);
}

uint64_t side_panel_view_lines(const app::AppState& state, std::vector<std::string>& out)
{
    const app::SidePanelState& panel = *state.side_panel;
    const uint64_t n = std::min<uint64_t>(panel.drawn, state.side_panel_content.size());
    if (n == 0) {
        out.clear();
        return 0;
    }
    const uint64_t s = state.side_panel_scroll;
    const uint64_t first = s > 0 ? s - 1 : 0;
    const uint64_t count = std::min<uint64_t>(std::min<uint64_t>(state.side_panel_rows, n), n - std::min(first, n));
    out.resize(count);
    for (uint64_t i = 0; i < count; ++i)
        out[i].assign(state.side_panel_content[first + i]);
    return state.side_panel_widths[0];
}

} // namespace quarnel::screen
