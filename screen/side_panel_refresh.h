// screen/side_panel_refresh.h: once per frame, before the transcript area is composed: whether the
// side panel is on the screen, its lines brought up to date (redrawn only when the fingerprint of
// everything it shows changed), its scroll kept consistent, the selected entry highlighted and the
// scroll markers written; and the snapshot of the state the panel is drawn from. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "screen/side_panel.h"
#include "app/side_panel_state.h"

namespace quarnel::screen {

// The panel stands beside the transcript only from this many terminal columns.
inline constexpr uint16_t SIDE_PANEL_MIN_COLUMNS = 120;

// Reads the wall clock in whole Unix seconds; tests give a fixed one.
using WallSecondsReader = uint64_t (*)();

// Everything it produces is left in the state: side_panel_content (lines), side_panel_scroll,
// side_panel_lines, side_panel_rows, side_panel_head (the scroll words) and state.side_panel
// (targets, drawn count, generation, selection, cache key, clock tick, refresh deadline).
// `now` is the frame's instant (none when the frame has none).
void side_panel_refresh(app::AppState& state, const SidePanelRoles& roles, std::optional<app::Instant> now);
void side_panel_refresh_with(app::AppState& state, const SidePanelRoles& roles, std::optional<app::Instant> now,
                             WallSecondsReader wall);

// Copies what the snapshot shows of records other threads share (the todo list) and brings the
// schedule rows up to date; `wall_seconds` 0 when the frame has no wall clock.
void side_panel_sources_refresh(app::AppState& state, uint64_t wall_seconds);

// Fills the snapshot with every value the panel shows, read from the state now. Texts borrow from
// the state. `now` is the wall clock of the frame (unknown when it has none), `instant` the
// frame's monotonic instant (a pending reset confirmation shows until its deadline).
void side_panel_snapshot(const app::AppState& state, bool compact, uint8_t toggles, bool footer,
                         app::PanelInstant now, std::optional<app::Instant> instant, app::SidePanelSnapshot& out);

// A 64-bit fingerprint of everything the snapshot shows, elapsed times in the unit they are
// shown in, so it changes exactly when a shown value changes.
uint64_t side_panel_fingerprint(const app::SidePanelSnapshot& snapshot);

// dim, "↑ " or "↓ ", the count, " more", the suffix, reset.
void side_panel_scroll_marker(std::string& buffer, const SidePanelRoles& roles, std::string_view arrow, uint64_t count,
                              std::string_view suffix);

// The scroll offset kept inside the content: 0 when everything fits or the panel is too short to
// scroll (fewer than 3 rows below the covered top rows), else at most n - r + 1.
uint64_t side_panel_scroll_clamp(uint64_t s, uint64_t n, uint64_t r, uint64_t k);
// The selected line rewritten: in the selected role across the content width, the role taken up
// again after every reset inside it; with colours off "›" before a line narrower than the width.
void side_panel_highlight(std::string& line, std::string& scratch, const SidePanelRoles& roles, uint64_t content_width);
// The up and down markers written over the first and last lines of the view (offset s, content n,
// rows r, covered top rows k).
void side_panel_scroll_markers(std::vector<std::string>& lines, uint64_t drawn, const SidePanelRoles& roles,
                               uint64_t s, uint64_t n, uint64_t r, uint64_t k);

// The lines the frame writer shows beside the frame (the scrolled view of the panel) copied into
// `out` (its buffers reused); returns the panel's column width, 0 while the panel is hidden.
uint64_t side_panel_view_lines(const app::AppState& state, std::vector<std::string>& out);

} // namespace quarnel::screen
